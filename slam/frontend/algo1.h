// Algo1: the legacy front end. Per frame set it localises with the keyframe-map localiser, rejects
// poses that jump faster than the configured speeds, decides on keyframes and hands keyframe,
// local-map, optimisation, relocalisation and extra-point jobs to a mapping adapter.
#pragma once

#include "slam/config/config.h"
#include "slam/core/transform.h"
#include "slam/frontend/algo.h"
#include "slam/frontend/mapping_adapters.h"
#include "slam/localisation/keyframe_map_localization.h"
#include "slam/mapping/map_condition.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// Makes the localisation engine from the front end's Config.
using LocalizationFactory = std::function<std::shared_ptr<Localization>(const Config&)>;

// Makes the mapping adapter from the front end's Config.
using MappingAdapterFactory = std::function<std::unique_ptr<CallMapping>(const Config&)>;

// What Algo1 is built with beyond its Config; an empty member takes the default (a Localization,
// the adapter that parallel_mapping selects, a Mapping as its coordinator).
struct Algo1Options {
    LocalizationFactory make_localization;
    MappingFactory make_coordinator;  // used by the default adapters
    MappingAdapterFactory make_adapter;
};

// Threads: every operation runs on the SLAM thread; with parallel_mapping the adapter runs the
// jobs on its own worker and works on copies of the results.
class Algo1 : public Algo {
public:
    // The adapter is AsynchronousMapping when parallel_mapping is on (its worker starts here),
    // otherwise CallMapping.
    explicit Algo1(Config config, Algo1Options options = {});
    ~Algo1() override;

    // reset_localization: the engine's reset; reset_mapping: the adapter's reset. Counters and
    // pose memory start over either way; mapping is allowed again.
    void reset(bool reset_localization, bool reset_mapping) override;
    // True when a keyframe job was accepted by the adapter.
    bool slam(const w::Frames& frames, ResultLoc& result, Config& config) override;
    const LocalBase& get_local_base() const override { return localization->base; }
    const MappingInterface* get_mapping() const override { return mapping->coordinator(); }
    MappingInterface* get_mapping() override { return mapping->coordinator(); }
    void set_detector_threshold(int threshold) override;
    void set_detector_target(int target) override;

    void restart();
    // Forwarded to a Mapping coordinator; another coordinator gets a WARNING.
    void add_grid(std::string name, fq::Transform_<double> transform, int a, int b, double size, double d);
    // The adapter's loop closure, then the local map is emptied.
    void call_loop_closure();

    CallMapping& get_adapter() { return *mapping; }

private:
    friend struct Algo1TestAccess;

    // The counters and pose memory of a fresh front end.
    void clear_state();
    // The retries while lost from an initialised map; true when a keyframe job was accepted.
    bool lost_from_map(ResultLoc& result, const Config& config);

    MapCondition condition;
    bool has_been_completely_lost = false;
    std::int32_t count_more = 1;
    std::int32_t count_more_reloc = 0;
    std::int32_t object_update_count = 0;
    std::unique_ptr<CallMapping> mapping;
    std::shared_ptr<Localization> localization;
    std::int32_t total_loc_since_start = 0;
    std::int32_t total_loc_on_map_since_start = 0;
    std::int32_t nb_frames = 0;
    w::PoseT last_localized_pose;
    double last_localized_time = -1.0;
    std::int32_t last_jump_count = 0;
    // 0 idle; 1 a keyframe job was accepted; 2 the local map followed, an optimisation is due.
    std::int32_t post_keyframe_step = 0;
};
