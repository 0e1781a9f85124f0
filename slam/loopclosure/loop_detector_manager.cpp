#include "slam/loopclosure/loop_detector_manager.h"

#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/named_timings.h"
#include "slam/localisation/fast_relocalization.h"
#include "slam/loopclosure/descriptors_index_manager.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace fq::descriptors {

namespace {

constexpr const char* kCheckTimer = "check loop detection";
constexpr const char* kRelocTimer = "fast loc v2";
constexpr std::uint64_t kCandidates = 5;

// The points of the keyframe-camera spans of a record, camera c at span position c, point j at
// position j of its span: calls add(c, j, index of the point in the record's lists).
template <typename Add>
void for_each_span_point(const std::vector<w::Range>& spans, std::size_t points, std::size_t descriptors, Add&& add) {
    for (std::size_t c = 0; c < spans.size(); ++c) {
        const w::Range& span = spans[c];
        if (span.first > span.end || span.end > points || span.end > descriptors)
            throw std::out_of_range("Range of camera " + std::to_string(c) + " leaves its " + std::to_string(points) +
                                    " points.");
        for (std::uint64_t i = span.first; i < span.end; ++i)
            add(Localization::P2dId{std::uint16_t(c), std::uint32_t(i - span.first)}, std::size_t(i));
    }
}

}  // namespace

Relocaliser default_relocaliser() {
    return [](Localization& query, const Localization& target, Config config) {
        return fast_result_localization__(query, target, std::move(config));
    };
}

struct LoopDetectorManager::DetectionTask {
    const DescriptorsIndexManager* index_manager;
    LoopDetectorManager* detector;
    DescriptorList descriptors;
    ResultLoc loc;
    Solution solution;
    Config config;
};

LoopDetectorManager::LoopDetectorManager(Relocaliser relocaliser_) : relocaliser(std::move(relocaliser_)) {}

LoopDetectorManager::~LoopDetectorManager() { reset(); }

bool LoopDetectorManager::submit_loop_detection(const DescriptorsIndexManager& index_manager,
                                                const DescriptorList& descriptors, const ResultLoc& loc,
                                                const Solution& solution, const Config& config) {
    if (thread.joinable()) {
        FQ_LOG(fq::log::DEV) << "LoopDetectorManager::busy";
        return false;
    }
    FQ_LOG(fq::log::DEV) << "LoopDetectorManager::available";
    auto task = std::make_unique<DetectionTask>(DetectionTask{&index_manager, this, descriptors, loc, solution, config});
    // The thread owns the task from its start; a failed start frees it with the lambda.
    thread = std::thread([owned = std::move(task)]() mutable {
        DetectionTask& t = *owned;
        t.detector->run(t);
        owned.reset();
    });
    FQ_LOG(fq::log::DEV) << "LoopDetectorManager::Starting thread LoopDetection " << thread.get_id();
    return true;
}

void LoopDetectorManager::run(DetectionTask& task) {
    // Nothing leaves the thread: a failed detection is an empty result, and done is raised anyway.
    try {
        std::size_t examined = 0;
        Result r;
        try {
            r = check_loop_detection(*task.index_manager, task.descriptors, task.loc, task.solution, task.config,
                                     relocaliser, &examined);
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::ERROR) << "Loop detection failed: " << e.what();
            r = Result();
            examined = 0;
        }
        result = std::move(r);
        candidates = examined;
    } catch (...) {
        FQ_LOG(fq::log::ERROR) << "Loop detection failed: its result could not be stored.";
        candidates = 0;
    }
    done = true;
}

bool LoopDetectorManager::pop_result(Result& out) {
    if (!thread.joinable() || !done) return false;
    FQ_LOG(fq::log::DEV) << "LoopDetectorManager::Work is done, join loop detection thread";
    thread.join();
    FQ_LOG(fq::log::DEV) << "LoopDetectorManager::Loop detection thread is joined";
    done = false;
    out = result;
    fetched_candidates = candidates;
    FQ_LOG(fq::log::DEV) << " LoopDetectorManager::Getting async loop detector with " << result.inliers << " inliers ";
    return result.inliers > 10;
}

void LoopDetectorManager::reset() {
    FQ_LOG(fq::log::DEV) << "Result LoopDetectorManager ";
    if (thread.joinable()) {
        FQ_LOG(fq::log::DEV) << "Result LoopDetectorManager::join ";
        thread.join();
        FQ_LOG(fq::log::DEV) << "Result LoopDetectorManager::joined ";
    }
    done = false;
}

LoopDetectorManager::Result LoopDetectorManager::check_loop_detection(
    const DescriptorsIndexManager& index_manager, const DescriptorList& descriptors, const ResultLoc& loc,
    const Solution& solution, const Config& config, const Relocaliser& relocaliser, std::size_t* candidates) {
    FQ_LOG(fq::log::DEBUG) << "Start thread [LoopDetection]: " << std::this_thread::get_id();
    NamedLap check_lap(kCheckTimer);

    Result out;
    out.solution = solution;
    out.localization = Localization(solution.cameras);

    Localization query(solution.cameras);
    for_each_span_point(loc.ranges, loc.p2ds.size(), loc.descriptors.size(),
                        [&](const Localization::P2dId& id, std::size_t i) {
                            query.add(id, loc.p2ds[i].cast<double>(), loc.descriptors[i]);
                        });

    const Neighbours nearest = index_manager.find_nearest_keyframes(descriptors, kCandidates);
    if (candidates != nullptr) *candidates = nearest.size();
    std::uint64_t best = 0;
    bool accepted = false;
    for (const auto& [keyframe, distance] : nearest) {
        LocalBase local = solution.local2({std::uint32_t(keyframe)}, config);
        const LocalMap& points = local.local_map;
        Localization target(solution.cameras);
        for_each_span_point(points.ranges, points.p2ds.size(), points.descriptors.size(),
                            [&](const Localization::P2dId& id, std::size_t i) {
                                if (i >= points.p3ds.size() || i >= points.i3ds.size())
                                    throw std::out_of_range("Local map point " + std::to_string(i) +
                                                            " has no 3-D point.");
                                target.add(id, points.p3ds[i].cast<double>(), points.i3ds[i],
                                           points.p2ds[i].cast<double>(), points.descriptors[i]);
                            });

        Localization candidate = query;
        NamedLap reloc_lap(kRelocTimer);
        const std::uint64_t n = relocaliser(candidate, target, config);
        reloc_lap.stop();
        if (n > 3 * config.min_inlier_to_be_localized && n > best) {
            best = n;
            accepted = true;
            out.keyframe = keyframe;
            out.localization = std::move(candidate);
            out.local_base = std::move(local);
        }
    }

    if (accepted) {
        for (std::size_t i = 0; i < solution.cameras.size(); ++i) {
            const auto camera = std::uint16_t(i);
            for (const Localization::MatchPoint& m : out.localization.matched_points(camera))
                out.matches.emplace_back(Localization::P2dId{camera, m.p2d_id}, m.p3d_id);
        }
        out.inliers = best;
    }
    check_lap.toc_and_disp();
    return out;
}

}  // namespace fq::descriptors
