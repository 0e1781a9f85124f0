// FrontEndCoordinator: the mapping coordinator as the default and alternative front ends drive it
// (the coordinator interface plus map start, inertial initialisation, merging and re-basing), and
// the factory through which a front end makes its coordinators.
#pragma once

#include "slam/coordinator/mapping_interface.h"
#include "slam/core/transform.h"

#include <functional>
#include <memory>

class LocalBase;
class ResultLoc;
class Solution;
struct Config;

class FrontEndCoordinator : public MappingInterface {
public:
    // The map has been started (for an inertial start, once the initialisation succeeded).
    virtual bool map_is_initialized() const = 0;
    // Inertial map initialisation from a frame result; may move the result's pose.
    virtual bool motion_init(ResultLoc& result) = 0;
    // Merges `other` into this coordinator's map: other_result is the frame localised on this
    // map, result the same frame as it was on `other`. Writes the transform between the maps.
    virtual bool merge_map(const Solution& other, ResultLoc& other_result, ResultLoc& result,
                           fq::Transform_<double>& transform) = 0;
    // A new map from the current pose, keeping the nearby keyframes; its local map.
    virtual LocalBase set_new_map_from_current_pose(const ResultLoc& result) = 0;
};

// Makes one coordinator from a copy of the session's Config.
using CoordinatorFactory = std::function<std::unique_ptr<FrontEndCoordinator>(const Config&)>;

// The host coordinator (Vezuzovizaze) built from a copy of the Config.
std::unique_ptr<FrontEndCoordinator> make_default_coordinator(const Config& config);
