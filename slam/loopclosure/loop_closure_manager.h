// fq::LoopClosureManager: online loop closure of a mapping coordinator's live map. Submitted
// keyframes are searched for loops against older keyframes, a private map copy is corrected
// (spanning trees, essential graph, point update and refinement, loop point merging, anchored
// adjustment), the keyframes added meanwhile are relocalised into it, and the coordinator adopts it
// with pop_result. Runs on the worker "wq_loopcl" or inside the submitting call.
#pragma once

#include "slam/frame/local_base.h"
#include "slam/mapping/mapping_services.h"
#include "slam/frame/result.h"
#include "slam/config/config.h"
#include "slam/stereo/overlap.h"
#include "slam/loopclosure/essential_graph.h"
#include "slam/loopclosure/loop_detector_manager.h"
#include "slam/map/solution.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

// Process-wide flag, false at start: set by the loop-closure worker when a loop moves a keyframe
// pose, read by applications from any thread.
std::atomic<bool>& is_viewer_paused();

namespace fq {

namespace descriptors {
class DescriptorsIndexManager;
}

// The observation set of those keyframes: per camera, the keyframes' points numbered in order
// (sorted by row), their 3-D points and matches. A keyframe without its ranges: std::out_of_range.
Localization solution_to_local_base(const Solution& map, const std::set<std::uint64_t>& keyframes);
// The same for one keyframe, with its pose.
Localization solution_to_local_base(const Solution& map, std::uint64_t keyframe);
// A frame record of the set's observations, camera by camera by ascending row (equal rows in id
// order), with its pose and no inliers. A rig camera missing from the set: std::out_of_range "Unknown camera with id [n].".
ResultLoc localization_to_resultloc_obs(const Localization& set, std::uint32_t keyframe);

// Threads: the coordinator's mapping thread calls every public operation; the worker runs the
// passes. Locks: queue_mutex before snapshot_mutex, result_mutex before snapshot_mutex, wake_mutex
// before queue_mutex; snapshot_mutex is never held while taking another of them; the index
// manager's own lock is taken last, only through its calls. The live map is only read, on the
// mapping thread (snapshots); pop_result writes the map it is given.
class LoopClosureManager : public LoopClosureManagerInterface {
public:
    using Edge = LoopClosureEdge;
    using SpanningTree = fq::SpanningTree;
    using Queued = std::pair<std::uint32_t, ResultLoc>;
    // Pose of a frame record against a local map: its inlier count (the record's pose restored
    // when it does not count as localised).
    using PoseComputer = std::function<std::uint64_t(LocalBase& local, ResultLoc& record, const Config& config)>;

    // The relocalisations the manager runs; tests replace them to force counts.
    struct Seams {
        descriptors::Relocaliser relocalise;            // without prior
        descriptors::Relocaliser relocalise_with_pose;  // from the query's pose
        PoseComputer compute_pose;
    };
    static Seams default_seams();

    struct Result {
        LoopList loops;
        std::vector<SpanningTree> trees;
        Solution corrected;
        Solution before_essential_graph;
        Solution after_essential_graph;
        std::array<std::vector<Edge>, 2> edges;
        Solution::P3ds points_after_mean;
        Solution::P3ds points_after_refinement;
    };

    // How long a pass waits for the vocabulary index to hold the snapshot's keyframes.
    static constexpr double kIndexWaitSeconds = 2.0;

    // Keeps references to the index manager and the live map (both must outlive the manager), a
    // copy of config and the services that optimise the keyframes it inserts again (those of the
    // coordinator that owns it); starts the worker when asynchronous.
    LoopClosureManager(descriptors::DescriptorsIndexManager& index_manager, const Solution& live_map,
                       const Config& config, bool asynchronous, MappingServices services,
                       Seams seams = default_seams());
    ~LoopClosureManager() override;

    LoopClosureManager(const LoopClosureManager&) = delete;
    LoopClosureManager& operator=(const LoopClosureManager&) = delete;

    // After destroy only: overlaps from the config, flags cleared, worker started (asynchronous).
    void init() override;
    // Stops and joins the worker (a running pass finishes first), empties the result and the
    // snapshot; queued keyframes stay queued.
    void destroy() override;
    void reset();

    // Queues the pairs, takes a snapshot of the live map and wakes the worker; synchronous: runs a
    // pass before returning.
    void submit_loop_closure(const std::vector<Queued>& keyframes) override;
    // False unless a corrected map is held. Otherwise backup = map, the keyframes added since are
    // relocalised into the corrected map; on equal pose counts the pose is moved as the local
    // keyframes were (the mean of C_k · pose, C_k = corrected_k · live_k⁻¹) and map becomes the
    // corrected map (true). On differing counts: ERROR, false, the result stays held.
    bool pop_result(Solution& map, Solution& backup, const std::vector<std::uint32_t>& keyframes,
                    w::PoseT& pose) override;
    void fetch_solution();
    Result result() const;
    bool holding() const { return hold; }
    // Keyframes submitted and not yet taken by a pass (a pass takes them all with its snapshot).
    std::size_t queued() const;

    // One loop closure on a copy of map for the keyframes; true when result.corrected holds a
    // loop-closed map. A visual-inertial map (config.enable_imu_fusion, world y along gravity) is
    // corrected in position and yaw only. Errors of the stages propagate (a pass catches them).
    bool loop_closure(const Solution& map, const descriptors::DescriptorsIndexManager& index, const Config& config,
                      const std::vector<std::uint32_t>& keyframes);
    // Loops of each keyframe: up to 5 of its nearest older keyframes (distance at most 0.85) that
    // are not among its recent covisible neighbours (the last 20 keyframes), relocalised against
    // the points of their two best neighbours outside those 20 that the keyframe does not observe
    // (a candidate without such a neighbour is passed over and does not count among the 5; the
    // search ends at the first candidate farther than 0.85, the list being nearest first): from
    // the keyframe's pose when the candidate is covisible (relocalise_with_pose, when set), else
    // without prior and, on a visual-inertial map (config.enable_imu_fusion) when that finds too
    // few, from the keyframe's pose; kept above 3 × min_inlier_to_be_localized inliers. A keyframe
    // the map does not hold: std::runtime_error.
    static LoopList detect_loops(const Solution& map, const Config& config,
                                 const descriptors::DescriptorsIndexManager& index,
                                 const std::vector<std::uint32_t>& keyframes,
                                 const descriptors::Relocaliser& relocalise,
                                 const descriptors::Relocaliser& relocalise_with_pose = {});
    static LoopList detect_all_loops(const Solution& map, const Config& config,
                                     const descriptors::DescriptorsIndexManager& index,
                                     const descriptors::Relocaliser& relocalise,
                                     const descriptors::Relocaliser& relocalise_with_pose = {});
    // The set relocalised against the keyframes of map, from its pose then without it; prints
    // the outcome to standard output.
    bool relocate(Localization& set, const Solution& map, std::set<std::uint64_t> keyframes) const;
    // The real pose computation (match_and_compute_pose).
    static std::uint64_t localize(LocalBase& local, ResultLoc& record, const Config& config);

private:
    void loop();
    bool process_queue();
    void relocate_new_frames(bool synchronous);
    void add_keyframes_to_solution(Solution& target, bool synchronous);
    void insert_keyframe(Solution& target, ResultLoc record, const std::vector<unsigned>& keyframes, Config config,
                         PoseGraph& graph);
    // Polls the index every millisecond until it holds `poses` keyframes; false on stop or after
    // kIndexWaitSeconds (WARNING).
    bool wait_for_index(std::size_t poses, bool stop_ends);
    void wake_worker();

    const Solution& live_map;
    Solution snapshot;
    const Config config;
    descriptors::DescriptorsIndexManager& index_manager;
    std::vector<w::Overlap> overlaps;
    std::deque<Queued> queue;
    Result result_;
    mutable std::mutex queue_mutex, wake_mutex, result_mutex, snapshot_mutex;
    std::condition_variable wake;
    std::atomic<bool> hold{false};
    std::atomic<bool> stop{false};
    std::thread worker;
    const bool asynchronous;
    const MappingServices services;
    const Seams seams;
};

}  // namespace fq
