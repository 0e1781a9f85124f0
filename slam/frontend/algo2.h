// Algo2: an inert front end. It keeps a reference map handed to it and answers every frame set
// with false; it owns no mapping coordinator.
#pragma once

#include "slam/config/config.h"
#include "slam/core/frame.h"
#include "slam/frame/local_base.h"
#include "slam/frontend/algo.h"
#include "slam/map/solution.h"
#include "slam/mapping/map_condition.h"

#include <cstdint>
#include <memory>
#include <vector>

class Algo2 : public Algo {
public:
    explicit Algo2(Config config);
    ~Algo2() override;

    // Does nothing.
    void reset(bool a, bool b) override;
    // Leaves the result untouched and returns false.
    bool slam(const w::Frames& frames, ResultLoc& result, Config& config) override;
    bool operator()(const w::Frames& frames, ResultLoc& result, Config config);
    // An empty local map (ids 0, 0): no coordinator builds one.
    const LocalBase& get_local_base() const override { return local_base; }
    // Null: get_solution throws std::logic_error.
    const MappingInterface* get_mapping() const override { return mapping.get(); }
    MappingInterface* get_mapping() override { return mapping.get(); }

    // The reference map becomes a copy of map.
    virtual void set_cslam_solution(const Solution& map);
    // Writes " !!! receiving new map !!! " to standard output; the bytes are not read.
    virtual void share_map(const std::vector<std::uint8_t>& data);
    // True when the reference map holds keyframe poses.
    bool has_ref_map() const { return !ref_map.poses.empty(); }
    const Solution& get_ref_map() const { return ref_map; }

private:
    MapCondition condition;
    std::shared_ptr<MappingInterface> mapping;
    LocalBase local_base{std::array<std::uint64_t, 2>{0, 0}};
    Solution ref_map;
    w::Frames frames;
};
