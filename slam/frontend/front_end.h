// The host front ends: fq::Algo3, the default one, and fq::Algo4, the alternative one. Per frame
// set they take over the local map the mapping worker rebuilt, localise the frame against it
// (jumps, relocalisation, low speed, static device, constant velocity), service a second map
// handed over for switching, and hand the keyframe or map job the keyframe conditions ask for to
// the mapping worker "wq_slam_map".
#pragma once

#include "slam/config/config.h"
#include "slam/coordinator/front_end_coordinator.h"
#include "slam/frame/local_base.h"
#include "slam/frontend/algo.h"
#include "slam/frontend/localizator.h"
#include "slam/frontend/mapping_thread.h"
#include "slam/impl/threads/worker.h"
#include "slam/mapping/map_condition.h"

#include <boost/circular_buffer.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace fq {

// What a front end is built with beyond its Config; an empty member takes the default (the host
// coordinator, ::localization, w::now).
struct FrontEndOptions {
    CoordinatorFactory make_coordinator;
    LocalizationFunction localization;
    std::function<double()> clock;  // seconds; paces the second map's relocalisation attempts
};

// The state and steps both front ends share. Threads: `slam`, `reset` and everything they call run
// on the SLAM thread; try_switch_to_map and stop_switch_to_map on the session's thread. map2_mutex
// guards map2, on_switched, switch_requested and the second map's collection; the SLAM thread only
// try-locks it; the switch calls may wait for "wq_slam_map2" while holding it. Callbacks run with
// no lock held.
class FrontEndCore : public Algo {
public:
    ~FrontEndCore() override;
    FrontEndCore(const FrontEndCore&) = delete;
    FrontEndCore& operator=(const FrontEndCore&) = delete;

    void reset(bool reset_localizer, bool reset_map) override;
    const LocalBase& get_local_base() const override { return localizator->local_base; }
    const MappingInterface* get_mapping() const override { return mapping.vezuzovizaze.get(); }
    MappingInterface* get_mapping() override { return mapping.vezuzovizaze.get(); }
    void set_detector_threshold(int) override {}
    void set_detector_target(int) override {}
    void set_detector_blur(int) override {}
    bool try_switch_to_map(const Solution& map, std::function<void(fq::Transform_<double>)> on_switched,
                           const Config& config) override;
    bool stop_switch_to_map() override;

    // Returns once both mapping workers have run what they were handed (their results are
    // collected by the next frames); the map may then be read from this thread.
    void wait_for_mapping() override;

protected:
    FrontEndCore(Config config, FrontEndOptions options, bool alternative);

    // Localises the frame on the localiser's local map (config is this frame's private copy).
    void localize(const w::Frames& frames, ResultLoc& loc, Config config);
    // Keyframe decision and mapping job; true when a keyframe job was handed over.
    bool map(const w::Frames& frames, ResultLoc& loc, Config config);
    // Hands a job to "wq_slam_map2" when it is idle; drops it otherwise.
    void forward_to_mapping2(std::function<void()> job, const std::string& name);

    // Steps of `slam`.
    bool reject_empty(const w::Frames& frames, ResultLoc& loc);
    void wait_and_collect();
    void reset_shared_map(const w::Frames& frames, ResultLoc& loc, Config& config);
    void start_second_map_relocalisation(const w::Frames& frames, const ResultLoc& loc, const Config& config);
    // Collection of the second map's relocalisation (try-lock, catch-all, callback after unlock);
    // `body` runs under the lock once the job has finished and fills the transform to report.
    bool with_finished_second_map(const std::function<bool(fq::Transform_<double>&)>& body);

    bool local_base_updated = false;
    MappingThread mapping;
    LocalBase local_base2;
    std::atomic<bool> pending2{false};
    std::atomic<bool> finished2{false};  // the second worker's job has run to its end
    AsyncRun worker2;
    double last_reloc2_time = -1.0;
    std::mutex map2_mutex;
    std::unique_ptr<FrontEndCoordinator> map2;
    std::function<void(fq::Transform_<double>)> on_switched;
    bool switch_requested = false;
    bool cslam_reset_pending = true;
    std::shared_ptr<Localizator> localizator;
    MapCondition condition;
    bool completely_lost = false;
    int nb_localized = 0;
    int nb_localized_on_map = 0;
    int nb_frames = 0;
    int last_jump_count = 0;
    double first_localized_time = -1.0;  // the default front end only
    int post_keyframe_step = 0;
    boost::circular_buffer<std::pair<w::PoseT, bool>> pose_history{3};

    const bool alternative;
    CoordinatorFactory make_coordinator;
    std::function<double()> clock;

    friend struct FrontEndTestAccess;
};

// The default front end.
class Algo3 final : public FrontEndCore {
public:
    explicit Algo3(Config config, FrontEndOptions options = {});
    ~Algo3() override;
    bool slam(const w::Frames& frames, ResultLoc& loc, Config& config) override;

private:
    void collect_second_map(const w::Frames& frames, ResultLoc& loc, const Config& config);
};

// The alternative front end: a second map found by relocalisation is always jumped to (re-based at
// the current pose) and collected before the frame is localised; its localiser prints a
// reprojection diagnostic to standard output; simpler guards and logs.
class Algo4 final : public FrontEndCore {
public:
    explicit Algo4(Config config, FrontEndOptions options = {});
    ~Algo4() override;
    bool slam(const w::Frames& frames, ResultLoc& loc, Config& config) override;

private:
    // True when the frame jumped to the second map (and was localised there).
    bool collect_second_map(const w::Frames& frames, ResultLoc& loc, const Config& config);
};

}  // namespace fq
