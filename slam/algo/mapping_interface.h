// MappingInterface: the mapping coordinator as the front ends reach it (the live map, map-level
// jobs run where the coordinator allows map access, and a shared map handed over).
#pragma once

#include <functional>

class Solution;

class MappingInterface {
public:
    virtual ~MappingInterface() = default;

    virtual const Solution& get_solution() const = 0;
    virtual Solution& get_solution() = 0;
    virtual void set_cslam_solution(const Solution& solution) = 0;
    // Runs f on the coordinator at a point where map access is allowed.
    virtual void apply_on_mapping(std::function<void(MappingInterface*)> f) = 0;
};
