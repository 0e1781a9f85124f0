// fq::descriptors::LoopDetectorManager: one asynchronous loop detection at a time, relocalising a
// frame against its five nearest keyframes of a vocabulary index on a detection thread.
#pragma once

#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/config/config.h"
#include "slam/localisation/relocalization_set.h"
#include "slam/loopclosure/descriptors_index.h"
#include "slam/map/solution.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

namespace fq::descriptors {

class DescriptorsIndexManager;

// Relocalises query against target without a pose prior: writes the query's pose and matches,
// adds the target's 3-D points to it, and returns the match count when the query counts as
// localised, else 0. The loop-closure Parts reuse this seam.
using Relocaliser = std::function<std::uint64_t(Localization& query, const Localization& target, Config config)>;
// fq::fast_result_localization__.
Relocaliser default_relocaliser();

// Threads: one caller thread (the mapping worker) submits, fetches and resets; the detection
// thread only runs check_loop_detection and writes result before raising done.
class LoopDetectorManager {
public:
    struct Result {
        Localization localization;  // the frame localised against the accepted keyframe
        std::uint64_t keyframe = 0;  // row of the accepted keyframe in the index = its number in the map
        std::vector<std::pair<Localization::P2dId, std::uint64_t>> matches;  // (frame point, map point id)
        std::uint64_t inliers = 0;  // 0: nothing accepted
        Solution solution;          // the map copy the detection worked on
        LocalBase local_base;       // the local map of the accepted keyframe
    };

    explicit LoopDetectorManager(Relocaliser relocaliser = default_relocaliser());
    // reset(): waits for a running detection.
    ~LoopDetectorManager();

    LoopDetectorManager(const LoopDetectorManager&) = delete;
    LoopDetectorManager& operator=(const LoopDetectorManager&) = delete;

    // Starts a detection on copies of the arguments unless one runs or waits to be fetched (then
    // the request is dropped); never waits for a detection. True when a detection started.
    // The index manager must outlive the detection. Thread creation failure: std::system_error,
    // the detector stays idle.
    bool submit_loop_detection(const DescriptorsIndexManager& index_manager, const DescriptorList& descriptors,
                               const ResultLoc& loc, const Solution& solution, const Config& config);
    // A finished detection: joins its thread, copies its result and answers inliers > 10. Otherwise
    // false at once, result untouched.
    bool pop_result(Result& result);
    // Waits for a running detection; the detector is then idle (result keeps its content).
    void reset();

    // A detection has stored its result and waits to be fetched.
    bool finished() const { return thread.joinable() && done; }
    // Keyframe candidates the last fetched detection examined (at most 5).
    std::size_t candidates_examined() const { return fetched_candidates; }

    // The detection itself: the 5 keyframes nearest to the descriptors, each relocalised against
    // with the relocaliser (timed as "fast loc v2"); the one of most inliers above 3 times
    // min_inlier_to_be_localized wins, the nearest on ties. candidates, when given, receives the
    // number of keyframes examined. Map errors (std::out_of_range) propagate.
    static Result check_loop_detection(const DescriptorsIndexManager& index_manager, const DescriptorList& descriptors,
                                       const ResultLoc& loc, const Solution& solution, const Config& config,
                                       const Relocaliser& relocaliser = default_relocaliser(),
                                       std::size_t* candidates = nullptr);

private:
    struct DetectionTask;
    void run(DetectionTask& task);

    std::thread thread;
    std::atomic<bool> done{false};
    Result result;
    Relocaliser relocaliser;
    std::size_t candidates = 0;  // written with result, by the detection thread
    std::size_t fetched_candidates = 0;
};

}  // namespace fq::descriptors
