/*
 * Stands in for the coordinator: it cuts a live map out of a complete one, feeds keyframe records
 * to the loop-closure manager and passes it the live map when a result is popped. Growing cuts the
 * map afresh from the stored full copy, so corrections adopted earlier are not carried over.
 */
#include "tests/support/loop_closure_driver.h"

#include <numeric>

namespace wq::test {

namespace {

Solution prefix(const Solution& full, std::size_t n) {
    // A request beyond the map's size is clamped: n = 50 on a map of 20 keyframes selects 0 to 19.
    std::vector<unsigned> keyframes(std::min(n, full.poses.size()));
    std::iota(keyframes.begin(), keyframes.end(), 0u);
    Solution out = full.extract_keyframes(keyframes);
    out.fixed_poses = {0};
    return out;
}

}  // namespace

ResultLoc keyframe_record(const Solution& map, std::uint32_t k) {
    ResultLoc r;
    // Only the transform part of the pose is assigned here; the time stamp is copied separately.
    static_cast<fq::Transform_<double>&>(r.pose) = map.poses.at(k);
    r.pose.time = map.poses.at(k).time;
    for (std::size_t c = 0; c < map.ncam(); ++c) {
        const w::Range& range = map.ranges.at(k * map.ncam() + c);
        const std::uint64_t first = r.p2ds.size();
        for (std::uint64_t j = range.first; j < range.end; ++j) {
            r.p2ds.push_back(map.p2ds[j]);
            r.descriptors.push_back(map.descriptors[j]);
        }
        // Ranges are rebased to the record's own arrays and keyframe 0: if the first camera holds
        // map features 120 to 149, its range here is 0 to 30, end excluded.
        r.ranges.emplace_back(0, c, first, r.p2ds.size());
    }
    return r;
}

LoopClosureDriver::LoopClosureDriver(const Solution& full, std::size_t keyframes, const Config& config,
                                     bool asynchronous, fq::LoopClosureManager::Seams seams,
                                     MappingServices services)
    : live(prefix(full, keyframes)), full_(full) {
    // The index is filled before the manager is built on it.
    index.reset(live);
    if (!live.poses.empty()) current = live.poses.back();
    manager = std::make_unique<fq::LoopClosureManager>(index, live, config, asynchronous, std::move(services),
                                                       std::move(seams));
}

void LoopClosureDriver::grow_to(std::size_t n, bool with_index) {
    live = prefix(full_, n);
    // Needs at least one keyframe, since back() on an empty list is undefined; the constructor
    // checks for that case.
    current = live.poses.back();
    if (with_index) index_live();
}

void LoopClosureDriver::index_live() { index.reset(live); }

void LoopClosureDriver::submit(const std::vector<std::uint32_t>& keyframes) {
    std::vector<fq::LoopClosureManager::Queued> pairs;
    for (const std::uint32_t k : keyframes)
        pairs.emplace_back(k, k < live.poses.size() ? keyframe_record(live, k) : ResultLoc());
    manager->submit_loop_closure(pairs);
}

bool LoopClosureDriver::pop(const std::vector<std::uint32_t>& local_keyframes) {
    return manager->pop_result(live, backup, local_keyframes, current);
}

}  // namespace wq::test
