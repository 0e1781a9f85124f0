/*
 * Detects when recent keyframes return to an old part of the map and prepares a corrected copy of
 * the map. Submitted keyframes are queued with a snapshot of the live map; a pass, on the worker
 * thread or in the caller, looks for loops, optimises the pose graph, moves and merges the points
 * and refines the result. Keyframes added meanwhile are then inserted into the corrected map. The
 * hold flag marks a finished result and keeps the worker idle until pop_result swaps it into the
 * live map or drops it.
 */
#include "slam/loopclosure/loop_closure_manager.h"

#include "slam/core/rotation_stats.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/named_timings.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/localisation/fast_relocalization.h"
#include "slam/localisation/localization.h"
#include "slam/loopclosure/descriptors_index_manager.h"
#include "slam/map/pose_graph.h"
#include "slam/mapping/incremental_optimization.h"
#include "slam/mapping/r3d.h"
#include "slam/optimization/bundle_adjustment.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

// A function-local static is initialised once even under concurrent first calls, and the atomic
// lets the loop closure thread set the flag while another thread reads it.
std::atomic<bool>& is_viewer_paused() {
    static std::atomic<bool> paused{false};
    return paused;
}

namespace fq {

namespace {

// The index's distances are floats: compared as one, a candidate at 0.85 is tried (as a double,
// 0.85f lies above 0.85).
constexpr float kMaxCandidateDistance = 0.85f;
// Bounds the relocalisation work per keyframe: only candidates that have an old neighbourhood left
// count towards it.
constexpr std::size_t kCandidatesTried = 5;
// Upper bound on the corrected map's keyframes that form the local map for one inserted keyframe.
constexpr std::size_t kNewKeyframeNeighbours = 6;
// A loop is a return to keyframes older than this many: the newer ones are the tracking's own
// neighbourhood, whether or not they share points with the keyframe.
constexpr std::uint64_t kRecentKeyframes = 20;
// Exceeding this distance is logged and pauses the viewer; it does not reject the result.
constexpr double kReportedMove = 1.5;  // metres

// A negative count is clamped to zero first, since the cast would otherwise turn it into a huge
// size that satisfies any wait.
std::size_t index_count(const descriptors::DescriptorsIndexManager& index) {
    return std::size_t(std::max(0, index.nb_keyframes()));
}

// The keyframe's points, cameras numbered in the map's range order.
Localization keyframe_observations(const Solution& map, std::uint64_t keyframe) {
    // Finds the keyframe's ranges by scanning them all, so it does not depend on where they stand
    // in the list. The n-th range found becomes camera n, and observation ids count from the start
    // of that range.
    Localization set(map.cameras);
    std::uint16_t camera = 0;
    for (const w::Range& r : map.ranges) {
        if (r.pose != keyframe) continue;
        if (r.first > r.end || r.end > map.p2ds.size() || r.end > map.descriptors.size())
            throw std::out_of_range("Keyframe [" + std::to_string(keyframe) + "] range leaves the map's points.");
        for (std::uint64_t j = r.first; j < r.end; ++j)
            set.add({camera, std::uint32_t(j - r.first)}, map.p2ds[j].cast<double>(), map.descriptors[j]);
        ++camera;
    }
    // A keyframe without a single range is an error here, while one whose ranges are empty gives
    // an observation set without points.
    if (camera == 0) throw std::runtime_error("Keyframe [" + std::to_string(keyframe) + "] not found in solution.");
    return set;
}

// The 3-D points the keyframe's observations are linked to.
std::set<std::uint64_t> observed_points(const Solution& map, std::uint64_t keyframe) {
    // A negative link means the observation has no 3-D point. A point seen by several cameras of
    // the keyframe is held once.
    std::set<std::uint64_t> points;
    for (const w::Range& r : map.ranges) {
        if (r.pose != keyframe) continue;
        for (std::uint64_t j = r.first; j < r.end && j < map.i2d_to_i3d.size(); ++j)
            if (map.i2d_to_i3d[j] >= 0) points.insert(std::uint64_t(map.i2d_to_i3d[j]));
    }
    return points;
}

// The local map's points as a relocalisation target, without the excluded ones: block c is
// camera c.
Localization local_map_target(const Solution& map, const LocalBase& local, const std::set<std::uint64_t>& excluded) {
    // Ids are positions within the block and are not closed up when a point is excluded: a block
    // from 100 to 103 with point 101 excluded gives ids 0 and 2.
    const LocalMap& points = local.local_map;
    Localization target(map.cameras);
    for (std::size_t c = 0; c < points.ranges.size(); ++c) {
        const w::Range& span = points.ranges[c];
        if (span.first > span.end || span.end > points.p2ds.size() || span.end > points.descriptors.size() ||
            span.end > points.p3ds.size() || span.end > points.i3ds.size())
            throw std::out_of_range("Local map block " + std::to_string(c) + " leaves its points.");
        for (std::uint64_t i = span.first; i < span.end; ++i)
            if (!excluded.count(points.i3ds[i]))
                target.add({std::uint16_t(c), std::uint32_t(i - span.first)}, points.p3ds[i].cast<double>(),
                           points.i3ds[i], points.p2ds[i].cast<double>(), points.descriptors[i]);
    }
    return target;
}

// Query 57 with loops to 3 and 4 gives "detected loops : [ 57(3 4 ) ]".
std::string loops_text(const LoopList& loops) {
    std::ostringstream os;
    os << "detected loops : [ ";
    for (const auto& [k, results] : loops) {
        os << k << "(";
        for (const auto& r : results) os << r.keyframe << " ";
        os << ") ";
    }
    os << "]";
    return os.str();
}

}  // namespace

// Collects the observations of several keyframes into one set with one block per camera, as if a
// single rig had seen them. Links are gathered on the way and added last, once the set holds both
// the observations and the points that they join.
Localization solution_to_local_base(const Solution& map, const std::set<std::uint64_t>& keyframes) {
    const std::size_t ncam = map.ncam();
    Localization::ObsMap observations;
    std::vector<std::pair<Eigen::Vector3d, std::uint64_t>> points;
    std::map<std::uint64_t, Localization::P2dId> linked;  // map 2-D index → observation, ascending
    for (std::size_t c = 0; c < ncam; ++c) {
        CameraObs obs(static_cast<std::uint16_t>(c));
        // The count runs on across the keyframes of a camera, which keeps ids unique in the block:
        // if the first keyframe has 100 points there, the second one starts at id 100.
        std::uint32_t count = 0;
        for (const std::uint64_t k : keyframes) {
            // Relies on ranges being stored keyframe by keyframe with ncam entries each; at()
            // throws for a keyframe that has no such entry.
            const w::Range& r = map.ranges.at(k * ncam + c);
            if (r.first > r.end || r.end > map.p2ds.size() || r.end > map.descriptors.size() ||
                r.end > map.i2d_to_i3d.size())
                throw std::out_of_range("Keyframe [" + std::to_string(k) + "] range leaves the map's points.");
            for (std::uint64_t j = r.first; j < r.end; ++j, ++count) {
                obs.add_p2d(count, map.p2ds[j].cast<double>(), map.descriptors[j]);
                // An observation without a usable link stays in the set as a plain 2-D point.
                const std::int32_t p = map.i2d_to_i3d[j];
                if (p < 0 || std::size_t(p) >= map.p3ds.size()) continue;
                points.emplace_back(map.p3ds[std::size_t(p)], std::uint64_t(p));
                linked.emplace(j, Localization::P2dId{static_cast<std::uint16_t>(c), count});
            }
        }
        obs.sort_by_p2d_y();
        observations.emplace(static_cast<std::uint16_t>(c), std::move(obs));
    }
    Localization set(map.cameras, observations);
    for (const auto& [p, id] : points) set.add_p3d(p, id);
    for (const auto& [j, key] : linked) set.add_match(std::uint64_t(map.i2d_to_i3d[j]), key);
    return set;
}

// The overload for several keyframes sets no pose, as they share none; with a single keyframe its
// own pose becomes that of the set.
Localization solution_to_local_base(const Solution& map, std::uint64_t keyframe) {
    Localization set = solution_to_local_base(map, std::set<std::uint64_t>{keyframe});
    set.pose() = map.poses.at(keyframe);
    return set;
}

ResultLoc localization_to_resultloc_obs(const Localization& set, std::uint32_t keyframe) {
    ResultLoc record;
    // The cast assigns the rotation and translation part alone, so the time of the record's pose
    // is left for the caller to fill in.
    static_cast<Transform_<double>&>(record.pose) = set.pose();
    record.nb_inliers = 0;
    for (std::size_t n = 0; n < set.cameras().size(); ++n) {
        CameraObs::Points points = set.cam_obs(static_cast<std::uint16_t>(n)).points();
        // By row, as keyframe insertion matches them; equal rows in id order.
        std::sort(points.begin(), points.end(), [](const auto& a, const auto& b) {
            return a.p2d.y() < b.p2d.y() || (a.p2d.y() == b.p2d.y() && a.id < b.id);
        });
        // One range is written per camera, also for a camera without points, so that range n is
        // always camera n.
        const std::uint64_t start = record.p2ds.size();
        for (const CameraObs::Point& p : points) {
            record.p2ds.push_back(p.p2d.cast<float>());
            record.descriptors.push_back(p.descriptor);
        }
        record.ranges.emplace_back(keyframe, n, start, record.p2ds.size());
    }
    return record;
}

// The three calls that estimate poses go through function objects, so a caller can pass
// replacements to the constructor and leave the rest of the flow as it is.
LoopClosureManager::Seams LoopClosureManager::default_seams() {
    Seams s;
    s.relocalise = descriptors::default_relocaliser();
    s.relocalise_with_pose = [](Localization& query, const Localization& target, Config config) {
        return fast_result_localization_with_pose__(query, target, std::move(config));
    };
    s.compute_pose = &LoopClosureManager::localize;
    return s;
}

LoopClosureManager::LoopClosureManager(descriptors::DescriptorsIndexManager& index_manager_, const Solution& live,
                                       const Config& config_, bool asynchronous_, MappingServices services_,
                                       Seams seams_)
    : live_map(live), config(config_), index_manager(index_manager_), asynchronous(asynchronous_),
      services(std::move(services_)), seams(std::move(seams_)) {
    // Comes last because it may start the worker, which uses the members at once.
    init();
}

// The worker must be joined before the members go away: it uses them, and destroying a joinable
// std::thread ends the process.
LoopClosureManager::~LoopClosureManager() { destroy(); }

void LoopClosureManager::init() {
    try {
        overlaps = create_overlaps(config);
    } catch (const std::exception& e) {
        // Without overlaps no keyframe can be added to a corrected map; the hand-back reports it.
        FQ_LOG(fq::log::WARNING) << "LP no camera overlap: " << e.what();
        // With the list empty, insert_keyframe refuses every keyframe; loop detection and
        // correction do not need it.
        overlaps.clear();
    }
    // Both flags are reset before the thread exists, since a stop left over from destroy would
    // make loop return at once.
    stop = false;
    hold = false;
    if (asynchronous)
        worker = std::thread([this] {
            set_current_thread_name("wq_loopcl");
            loop();
        });
}

void LoopClosureManager::destroy() {
    {
        const std::lock_guard lock(wake_mutex);
        // Setting the flag under wake_mutex means the worker cannot test its wait condition, miss
        // the change and then sleep through the notification.
        stop = true;
    }
    wake.notify_all();
    // Waits for the running pass, which looks at stop only between its larger steps. The result
    // and the snapshot are cleared afterwards, when the worker can no longer write them.
    if (worker.joinable()) worker.join();
    worker = std::thread();
    {
        const std::lock_guard lock(result_mutex);
        result_ = Result{};
    }
    const std::lock_guard lock(snapshot_mutex);
    snapshot = Solution{};
}

void LoopClosureManager::reset() {
    destroy();
    init();
}

// The queue is guarded by another mutex, so a change to it could fall between the worker's test
// and its sleep. Taking and releasing wake_mutex forces the notification to come after the worker
// is really waiting, or before it tests again.
void LoopClosureManager::wake_worker() {
    { const std::lock_guard lock(wake_mutex); }
    wake.notify_all();
}

void LoopClosureManager::submit_loop_closure(const std::vector<Queued>& keyframes) {
    {
        const std::lock_guard lock(queue_mutex);
        for (const Queued& q : keyframes) {
            FQ_LOG(fq::log::VERBOSE) << "LP submit loop closure with " << q.first << " keyframes and "
                                     << q.second.p2ds.size() << " features";
            queue.push_back(q);
        }
    }
    // The snapshot is refreshed before the wake-up, so the woken worker finds the map that goes
    // with the queued keyframes. Without a worker the pass runs here, in the caller's thread, and
    // its outcome is seen through hold and pop_result.
    fetch_solution();
    wake_worker();
    if (!asynchronous) process_queue();
}

// Takes a full copy, so that a pass never reads the map while tracking extends it. Call it from a
// thread on which the live map is not changing at that moment.
void LoopClosureManager::fetch_solution() {
    const std::lock_guard lock(snapshot_mutex);
    snapshot = live_map;
}

std::size_t LoopClosureManager::queued() const {
    const std::lock_guard lock(queue_mutex);
    return queue.size();
}

LoopClosureManager::Result LoopClosureManager::result() const {
    const std::lock_guard lock(result_mutex);
    // Returns a copy made under the lock. While a pass is running it can show the intermediate
    // stages of that pass beside the corrected map of an earlier one.
    return result_;
}

void LoopClosureManager::loop() {
    hold = false;
    while (true) {
        if (stop) return;
        FQ_LOG(fq::log::DEV) << "LP start processing keyframes queue for loop closure (size=" << [&] {
            const std::lock_guard lock(queue_mutex);
            return queue.size();
        }() << ")";
        // The queue is processed before the first wait, so keyframes queued before the thread
        // started need no notification.
        process_queue();
        FQ_LOG(fq::log::DEV) << "LP end processing keyframes queue for loop closure";
        std::unique_lock lock(wake_mutex);
        // Stop wins over hold, so shutdown works while a result is waiting. Hold wins over the
        // queue: new keyframes pile up until pop_result has taken or dropped the result, which a
        // new pass would overwrite.
        wake.wait(lock, [&] {
            if (stop) return true;
            if (hold) return false;
            const std::lock_guard q(queue_mutex);
            return !queue.empty();
        });
    }
}

// Polls every millisecond until the index holds at least the given number of keyframes, and
// returns true at once if it already does. With stop_ends false a shutdown does not cut the wait
// short, so it can last up to kIndexWaitSeconds.
bool LoopClosureManager::wait_for_index(std::size_t poses, bool stop_ends) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kIndexWaitSeconds);
    std::size_t count = index_count(index_manager);
    for (int polls = 1; count < poses; ++polls) {
        if (stop_ends && stop) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            FQ_LOG(fq::log::WARNING) << "LP index wait timed out: " << count << " < " << poses;
            return false;
        }
        if (polls % 10 == 0)
            FQ_LOG(fq::log::DEV) << "LP wait because all keyframes not already in index: " << count << "<" << poses;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = index_count(index_manager);
    }
    return true;
}

bool LoopClosureManager::process_queue() {
    std::vector<Queued> pending;
    Solution working;
    {
        // Where locks nest in this class, the order is result_mutex, wake_mutex, queue_mutex,
        // snapshot_mutex; taking them in another order could deadlock with the worker or with
        // pop_result. Here the queue is emptied and the snapshot copied in one step, so one pass
        // serves everything submitted so far.
        const std::lock_guard q(queue_mutex);
        pending.assign(queue.begin(), queue.end());
        queue.clear();
        const std::lock_guard s(snapshot_mutex);
        working = snapshot;
    }
    if (stop) return false;
    // Nothing leaves a pass: a failed one holds nothing, drops its keyframes and leaves the live map.
    try {
        const bool indexed = wait_for_index(working.poses.size(), true);
        if (!indexed && !stop) return false;
        std::vector<std::uint32_t> keyframes;
        for (const Queued& q : pending) keyframes.push_back(q.first);
        const bool closed = loop_closure(working, index_manager, config, keyframes);
        FQ_LOG(fq::log::DEV) << "LP loop detection:" << (closed ? "true" : "false");
        if (stop || !closed) return false;
        std::ptrdiff_t added = 0;
        {
            std::size_t snapshot_poses = 0;
            {
                const std::lock_guard s(snapshot_mutex);
                snapshot_poses = snapshot.poses.size();
            }
            const std::lock_guard r(result_mutex);
            // Computed signed so that a larger corrected map does not wrap around. A pass started
            // on 120 poses while the snapshot has since grown to 123 gives 3, and keyframes 120 to
            // 122 are then inserted.
            added = std::ptrdiff_t(snapshot_poses) - std::ptrdiff_t(result_.corrected.poses.size());
        }
        if (added != 0) {
            FQ_LOG(fq::log::DEBUG) << couleur.red() << "LP warning: need relocate " << added
                                   << " keyframes because added during loop closure processing (asynchronous)"
                                   << couleur.reset();
            relocate_new_frames(false);
        }
        {
            const std::lock_guard lock(wake_mutex);
            // Publishes the result: from here pop_result accepts it and the worker's wait
            // condition stays false.
            hold = true;
        }
        return true;
    } catch (const std::exception& e) {
        // An exception that left the worker's function would end the process through
        // std::terminate, so both handlers log and fall through to false.
        FQ_LOG(fq::log::ERROR) << "LP loop closure failed: " << e.what();
    } catch (...) {
        FQ_LOG(fq::log::ERROR) << "LP loop closure failed: unknown error";
    }
    return false;
}

// The synchronous form takes no lock and is for a caller that already holds result_mutex and
// snapshot_mutex. The other form holds result_mutex for the whole insertion, so pop_result and
// result() wait for it.
void LoopClosureManager::relocate_new_frames(bool synchronous) {
    if (synchronous) {
        add_keyframes_to_solution(result_.corrected, true);
        return;
    }
    const std::lock_guard r(result_mutex);
    add_keyframes_to_solution(result_.corrected, false);
}

bool LoopClosureManager::pop_result(Solution& map, Solution& backup, const std::vector<std::uint32_t>& keyframes,
                                    w::PoseT& pose) {
    // Held to the end, so that the result cannot change while keyframes are added to it and it is
    // copied out.
    const std::lock_guard r(result_mutex);
    // Without a finished result the map, the backup and the pose are left as they were. Past this
    // point the backup is overwritten, even if the result is dropped below.
    if (!hold) return false;
    backup = map;
    // Must come before the lock on the next line: fetch_solution takes snapshot_mutex itself, and
    // locking it twice from one thread would deadlock.
    fetch_solution();
    std::unique_lock s(snapshot_mutex);
    Solution& corrected = result_.corrected;
    if (corrected.poses.size() < snapshot.poses.size()) {
        FQ_LOG(fq::log::INFO) << "LP need relocate " << snapshot.poses.size() - corrected.poses.size()
                              << " keyframes because added during loop closure processing (synchronous)";
        // Passes true because both mutexes are already held here.
        add_keyframes_to_solution(corrected, true);
    }
    if (corrected.poses.size() != snapshot.poses.size()) {
        // A keyframe the insertion refused (or a live map that shrank): this result can never
        // match the live map, so it is dropped and the worker may take the next submission.
        FQ_LOG(fq::log::ERROR) << couleur.red()
                               << "LP Solution with loop closure has not the same number of poses than current "
                                  "solution ("
                               << corrected.poses.size() << "!=" << snapshot.poses.size() << "): result dropped."
                               << couleur.reset();
        // Released first to respect the lock order, as wake_mutex must not be taken while
        // snapshot_mutex is held.
        s.unlock();
        {
            const std::lock_guard lock(wake_mutex);
            hold = false;
        }
        wake.notify_all();
        return false;
    }
    // Each local keyframe's correction C_k = corrected_k · live_k⁻¹ is a motion of the world frame:
    // the current pose moves as the keyframes around it did, C_k · pose, averaged over them (the
    // rotation on the left, and the position carried about each keyframe's own position).
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    std::vector<Eigen::Matrix3d> rotations;
    for (const std::uint32_t k : keyframes) {
        // Keyframes unknown to either map are skipped. If none is left, the pose is not corrected,
        // though the map is still replaced.
        if (k >= corrected.poses.size() || k >= map.poses.size()) continue;
        const Eigen::Matrix3d C = corrected.poses[k].R * map.poses[k].R.transpose();
        // Example with no rotation: the live keyframe is at x = 10, its corrected pose at 12 and
        // the current pose at 11, so this keyframe votes for 12 + (11 - 10) = 13.
        position += corrected.poses[k].t + C * (pose.t - map.poses[k].t);
        rotations.push_back(C);
    }
    // Also guards the division below, which would otherwise be by zero.
    if (!rotations.empty()) {
        pose.t = position / double(rotations.size());
        pose.R = w::rotation_mean(rotations.begin(), rotations.end()) * pose.R;
    }
    // Follows the averaging, which still needs the live poses in map. The snapshot is then set to
    // the corrected map as well, so the next pass starts from it.
    map = corrected;
    snapshot = map;
    s.unlock();  // snapshot_mutex is never held while taking another lock
    {
        const std::lock_guard lock(wake_mutex);
        hold = false;
    }
    wake.notify_all();
    return true;
}

bool LoopClosureManager::loop_closure(const Solution& map, const descriptors::DescriptorsIndexManager& index,
                                      const Config& cfg, const std::vector<std::uint32_t>& keyframes) {
    Solution working = map;
    // With fewer than two indexed keyframes there is nothing to return to; the stored result is
    // left untouched.
    if (index_count(index) < 2) return false;
    NamedLap find_lap("find constraints v2");
    LoopList loops = detect_loops(working, cfg, index, keyframes, seams.relocalise, seams.relocalise_with_pose);
    // A query keyframe needs at least two accepted loops. One that matched keyframes 3 and 4
    // stays, one that matched keyframe 3 alone is dropped.
    std::erase_if(loops, [](const auto& entry) { return entry.second.size() < 2; });
    // Built before the test for loops, so the stored trees are refreshed even when the pass finds
    // nothing to close.
    std::vector<SpanningTree> trees = spanning_tree(working);
    update_anchors(working, trees, loops);
    if (loops.empty()) {
        const std::lock_guard r(result_mutex);
        result_.trees = trees;
        return false;
    }
    FQ_LOG(fq::log::DEBUG) << "LP " << loops_text(loops);
    {
        const std::lock_guard r(result_mutex);
        // Each intermediate stage is stored under a short lock of its own, so readers of the
        // result are not blocked during the long optimisations in between.
        result_.before_essential_graph = working;
    }
    find_lap.stop();
    NamedLap correct_lap("loop closure with spanning tree");

    // The optimisation replaces the poses in working, and moving the points needs both the old and
    // the new ones.
    const w::Poses old_poses = working.poses;
    EssentialGraphSettings settings;
    settings.gravity_aligned = cfg.enable_imu_fusion;
    const auto edges = optimise_essential_graph(working, trees, loops, settings);
    // Kept as the reference for the check near the end, which measures how far the later
    // refinement moves each pose.
    const w::Poses essential_poses = working.poses;
    {
        const std::lock_guard r(result_mutex);
        result_.edges = edges;
        result_.after_essential_graph = working;
    }
    // The points still lie where the old poses saw them. They have to follow their keyframes
    // before they are refined and merged, since both steps compare them with the new poses.
    update_3d_points_mean(old_poses, working);
    {
        const std::lock_guard r(result_mutex);
        result_.points_after_mean = working.p3ds;
    }
    optimise_all_p3d(working, cfg);
    {
        const std::lock_guard r(result_mutex);
        result_.points_after_refinement = working.p3ds;
    }
    FQ_LOG(fq::log::VERBOSE) << "LP " << "before merge p3D inliers 3d sum=" << working.accurate_count_inliers(4);
    merge_P3D(working, loops, cfg);
    FQ_LOG(fq::log::VERBOSE) << "LP " << "after merge p3D inliers 3d sum=" << working.accurate_count_inliers(4);
    {
        // Purely diagnostic: a loop whose two keyframes still share no point after the merge is
        // logged, and the result is kept.
        const PoseGraph graph(working);
        for (const auto& [k, results] : loops)
            for (const auto& r : results)
                if (graph.nb_shared(std::int32_t(k), std::int32_t(r.keyframe)) == 0)
                    FQ_LOG(fq::log::DEBUG) << "LP after optimisation solution has lost loop " << k << "->"
                                           << r.keyframe;
    }
    optimise_all_anchor(working, cfg);
    std::vector<std::vector<unsigned>> observed;
    for (std::size_t i = 0; i < working.poses.size() && i < essential_poses.size(); ++i) {
        const double d = (working.poses[i].t - essential_poses[i].t).norm();
        if (d <= kReportedMove) continue;
        // The list of observations per pose is built on the first large move and reused, so a pass
        // without one does not pay for it.
        if (observed.empty()) observed = working.list_of_poses_p3ds();
        FQ_LOG(fq::log::DEBUG) << couleur.yellow() << "LP pose " << i << " has move of " << d << " m ("
                               << observed[i].size() << "inliers)";
        is_viewer_paused() = true;
    }
    // Merging and refinement have changed which keyframes share points, so the trees used for the
    // optimisation no longer describe the final map.
    trees = spanning_tree(working);
    correct_lap.stop();
    // The corrected map, its loops and its trees are published under one lock, so no reader sees a
    // mix of two passes.
    const std::lock_guard r(result_mutex);
    result_.corrected = std::move(working);
    result_.loops = std::move(loops);
    result_.trees = std::move(trees);
    return true;
}

// For each query keyframe, asks the index for similar older keyframes and relocalises the query
// against the local map around each candidate. A candidate becomes a loop when enough inliers
// support it, and its matches are stored for the optimisation and the point merge.
LoopList LoopClosureManager::detect_loops(const Solution& map, const Config& cfg,
                                          const descriptors::DescriptorsIndexManager& index,
                                          const std::vector<std::uint32_t>& keyframes,
                                          const descriptors::Relocaliser& relocalise,
                                          const descriptors::Relocaliser& relocalise_with_pose) {
    const CovisibilityRows graph(map);
    LoopList loops;
    for (const std::uint32_t k : keyframes) {
        const Localization observations = keyframe_observations(map, k);
        if (k >= map.poses.size())
            throw std::runtime_error("Keyframe [" + std::to_string(k) + "] not found in solution.");
        // For keyframe 100, keyframe 81 counts as recent and keyframe 80 does not. Adding on the
        // left avoids an unsigned underflow for k below 20, where every keyframe is recent.
        const auto recent = [&](std::uint64_t o) { return o + kRecentKeyframes > k; };
        const std::vector<std::uint32_t> neighbours = graph.neighbours(k);
        // Asks for five more than there are neighbours, so that removing the recent neighbours
        // does not use up the whole list.
        descriptors::Neighbours candidates = index.find_nearest_keyframes(std::uint64_t(k), neighbours.size() + 5);
        for (const std::uint32_t n : neighbours) {
            // An older neighbour stays a candidate: sharing points with a keyframe that old is
            // itself a revisit.
            if (!recent(n)) continue;
            const auto it = std::find_if(candidates.begin(), candidates.end(),
                                         [&](const auto& c) { return c.first == n; });
            if (it != candidates.end()) candidates.erase(it);
        }
        // Removes the query itself and everything newer, so a loop always runs from the newer
        // keyframe to an older one.
        std::erase_if(candidates, [&](const auto& c) { return c.first >= k; });
        // Points the keyframe already observes say nothing about its drift against the old map.
        const std::set<std::uint64_t> own = observed_points(map, k);
        // The first kCandidatesTried candidates with an older neighbourhood are tried. One whose
        // best covisible keyframes are all among the last kRecentKeyframes (a keyframe of the
        // tracking's own neighbourhood that the vocabulary finds near) has no old map to be
        // relocalised against: it takes no turn from an older candidate further down the list.
        std::size_t tried = 0;
        for (std::size_t i = 0; i < candidates.size() && tried < kCandidatesTried; ++i) {
            const auto [c, distance] = candidates[i];
            // Candidates come nearest first: once one is too far, so are the rest.
            if (distance > kMaxCandidateDistance) break;
            std::vector<std::uint32_t> local_keyframes = graph.best_neighbours(c, 2, 10);
            // A recent keyframe carries the same drift as the query, so its points must not take
            // part in the old map used as target.
            std::erase_if(local_keyframes, recent);
            if (local_keyframes.empty()) continue;
            ++tried;
            const LocalBase local = map.local2(std::vector<unsigned>(local_keyframes.begin(), local_keyframes.end()), cfg);
            const Localization target = local_map_target(map, local, own);
            // A fresh copy for every candidate, because relocalisation writes its pose and matches
            // into the query.
            Localization query = observations;
            // A revisit of a covisible keyframe lies within the tracking's drift of the keyframe's
            // own pose; the search without a prior only matches within its coarse window of the old
            // keyframe's pixels. On a visual-inertial map the drift over a whole loop stays that
            // small, so a candidate the search without a prior fails on (a revisit from another
            // viewpoint puts its points beyond that window) is searched again from the pose.
            const bool covisible = std::find(neighbours.begin(), neighbours.end(), c) != neighbours.end();
            // The bar is three times the usual minimum and must be exceeded: with a minimum of 20,
            // 60 inliers fail and 61 pass.
            const std::uint64_t needed = 3 * cfg.min_inlier_to_be_localized;
            std::uint64_t inliers = 0;
            // The search without a prior is skipped for a covisible candidate, unless no search
            // with a pose was supplied.
            if (!covisible || !relocalise_with_pose) inliers = relocalise(query, target, cfg);
            if (inliers <= needed && relocalise_with_pose && (covisible || cfg.enable_imu_fusion)) {
                // Discards whatever the first search left in the query before the keyframe's own
                // pose is set as the starting point.
                query = observations;
                query.pose() = map.poses[k];
                inliers = relocalise_with_pose(query, target, cfg);
            }
            if (inliers <= needed) continue;
            descriptors::LoopDetectorManager::Result result;
            result.keyframe = c;
            result.inliers = inliers;
            // The matches of all cameras go into one list, keyed by camera and 2-D id. This has to
            // happen before the query is moved into the result below.
            for (std::size_t cam = 0; cam < map.cameras.size(); ++cam)
                for (const Localization::MatchPoint& m : query.matched_points(std::uint16_t(cam)))
                    result.matches.emplace_back(Localization::P2dId{std::uint16_t(cam), m.p2d_id}, m.p3d_id);
            result.localization = std::move(query);
            // The entry for k is created here and nowhere else, so a keyframe without a loop is
            // absent from the list and an empty list means no loop at all.
            loops[k].push_back(std::move(result));
        }
    }
    return loops;
}

LoopList LoopClosureManager::detect_all_loops(const Solution& map, const Config& cfg,
                                              const descriptors::DescriptorsIndexManager& index,
                                              const descriptors::Relocaliser& relocalise,
                                              const descriptors::Relocaliser& relocalise_with_pose) {
    std::vector<std::uint32_t> keyframes;
    // Every indexed keyframe is queried, so the map must hold at least as many keyframes as the
    // index; otherwise detect_loops throws.
    for (std::uint32_t i = 0; i < index_count(index); ++i) keyframes.push_back(i);
    return detect_loops(map, cfg, index, keyframes, relocalise, relocalise_with_pose);
}

std::uint64_t LoopClosureManager::localize(LocalBase& local, ResultLoc& record, const Config& cfg) {
    NamedLap lap("Compute pose");
    // Matching may overwrite the pose even when it fails, so the incoming one is restored unless
    // the record counts as localised. The inlier count is returned in either case and the caller
    // applies its own threshold.
    const w::PoseT saved = record.pose;
    match_and_compute_pose(local.local_map, record, cfg);
    lap.toc_and_disp();
    record.nb_inliers = record.matched_p3ds.size();
    if (!record.is_localized(cfg)) record.pose = saved;
    return record.nb_inliers;
}

void LoopClosureManager::insert_keyframe(Solution& target, ResultLoc record, const std::vector<unsigned>& keyframes,
                                         Config cfg, PoseGraph& graph) {
    // The target then does not grow, and pop_result later drops the result because the numbers of
    // poses differ.
    if (overlaps.empty()) {
        FQ_LOG(fq::log::ERROR) << "Loop closure overlaps not set";
        return;
    }
    // The configuration and the record are passed by value, so this change stays within the one
    // insertion.
    cfg.check_noise_on_frames = false;
    R3D(target, record, keyframes, cfg, graph, overlaps, services);
}

// Brings the corrected map level with the snapshot by inserting the keyframes it lacks, in order.
// Each one is placed by matching against the corrected map; if that fails it goes in at its
// predicted pose, which is then fixed.
void LoopClosureManager::add_keyframes_to_solution(Solution& target, bool synchronous) {
    PoseGraph target_graph(target);
    Solution snap;
    if (synchronous) {
        // The synchronous caller already holds snapshot_mutex. The other path locks just for the
        // copy, so that submissions are not blocked during the relocalisations.
        snap = snapshot;
    } else {
        const std::lock_guard s(snapshot_mutex);
        snap = snapshot;
    }
    const PoseGraph snap_graph(snap);
    const std::uint64_t min_inliers = config.min_inlier_to_be_localized;
    for (std::size_t i = target.poses.size(); i < snap.poses.size(); ++i) {
        // Neighbours come from two sources: the keyframes that share points with i in the
        // snapshot, and those that share points with its predecessor in the corrected map, where
        // merged points can add links to the old part of the loop.
        std::vector<std::pair<std::uint32_t, std::uint64_t>> candidates;
        for (const std::uint32_t o : snap_graph.all_neighbours(i))
            if (o < i) candidates.emplace_back(o, snap_graph.nb_shared(std::int32_t(i), std::int32_t(o)));
        if (i > 0 && i - 1 < target.poses.size() && i - 1 < target_graph.graph.size())
            for (const std::uint32_t t : target_graph.all_neighbours(i - 1))
                if (t < i) candidates.emplace_back(t, target_graph.nb_shared(std::int32_t(i - 1), std::int32_t(t)));
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        // A keyframe found through both sources is taken once, at the place of its higher count.
        // Indices the corrected map does not have yet are passed over.
        std::vector<unsigned> chosen;
        for (const auto& [k, shared] : candidates)
            if (chosen.size() < kNewKeyframeNeighbours && k < target.poses.size() &&
                std::find(chosen.begin(), chosen.end(), k) == chosen.end())
                chosen.push_back(k);

        Localization observations = solution_to_local_base(snap, std::uint64_t(i));
        // Predicts the pose by applying the step between the two live keyframes to the last
        // corrected pose. Without rotation, a live step from x = 10 to 11 after a corrected pose
        // at 12 gives 13.
        if (!target.poses.empty() && i > 0)
            observations.pose() = target.poses.back() * w::relative(snap.poses[i - 1], snap.poses[i]);
        // The links just loaded refer to point indices of the snapshot, which need not mean the
        // same points in the corrected map.
        observations.remove_p3ds();

        LocalBase local = target.local(chosen, config);
        ResultLoc record = localization_to_resultloc_obs(observations, std::uint32_t(i));
        record.pose.time = snap.poses[i].time;
        const Localization target_set =
            solution_to_local_base(target, std::set<std::uint64_t>(chosen.begin(), chosen.end()));
        // First attempt: direct matching against the local map, starting from the predicted pose.
        bool relocalised = seams.compute_pose(local, record, config) > min_inliers;
        if (!relocalised) {
            // Works on a copy, so that a failed search leaves the prediction in observations for
            // the fallback below.
            Localization trial = observations;
            if (seams.relocalise(trial, target_set, config) > min_inliers) {
                static_cast<Transform_<double>&>(record.pose) = trial.pose();
                // The pose found by the search is only a start; the keyframe counts as relocalised
                // when matching from that pose also passes the threshold.
                relocalised = seams.compute_pose(local, record, config) > min_inliers;
                if (relocalised) observations = std::move(trial);
            }
        }
        if (relocalised) {
            insert_keyframe(target, record, chosen, config, target_graph);
            continue;
        }
        // Kept at its prediction with its pose fixed, once the index holds the corrected map's
        // keyframes (or the wait gave up).
        wait_for_index(target.poses.size(), false);
        // Built again from the observations, since the failed attempts may have changed the pose
        // and the matches in record.
        ResultLoc predicted = localization_to_resultloc_obs(observations, std::uint32_t(i));
        predicted.pose.time = snap.poses[i].time;
        Config unoptimised = config;
        unoptimised.enable_opt_inc = false;
        insert_keyframe(target, predicted, chosen, unoptimised, target_graph);
        // Fixed only if the insertion really added the pose, as the index would otherwise name a
        // keyframe that does not exist. A fixed pose later serves as an anchor when the spanning
        // trees are built.
        if (target.poses.size() > i) target.fixed_poses.insert(std::int32_t(i));
    }
}

// Tries to place the set against the given keyframes, first from its current pose and then without
// one. The set is replaced only by a successful trial and otherwise keeps its pose and matches.
bool LoopClosureManager::relocate(Localization& set, const Solution& map, std::set<std::uint64_t> keyframes) const {
    const Localization target = solution_to_local_base(map, keyframes);
    Localization trial = set;
    std::uint64_t a = seams.relocalise_with_pose(trial, target, config);
    const char* message = nullptr;
    bool ok = false;
    if (a > config.min_inlier_to_be_localized) {
        set = std::move(trial);
        message = "relocated with keyframes used in SLAM and pose (inliers: ";
        ok = true;
    } else {
        std::cout << "not relocated with keyframes used in SLAM and pose (inliers: " << a << ")  try without pose"
                  << std::endl;
        // Starts again from the untouched set, because the first attempt may have altered the
        // trial.
        trial = set;
        a = seams.relocalise(trial, target, config);
        if (a > config.min_inlier_to_be_localized) {
            set = std::move(trial);
            message = "relocated with keyframes used in SLAM : (inliers: ";
            ok = true;
        } else {
            message = "not relocated with keyframes used in SLAM: (inliers: ";
        }
    }
    std::cout << message << a << ")" << std::endl;
    return ok;
}

}  // namespace fq
