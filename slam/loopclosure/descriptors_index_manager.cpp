/*
 * Lets queries use a keyframe index while new keyframes are being added to it. A submission goes
 * into queue; update_index drains the queue, extends a copy of the index, swaps the copy in and
 * then emits keyframes_indexed. That step runs in the loop of the update thread, or inside the
 * submitting call when the manager is synchronous. reset and init turn their input into descriptor
 * lists and share rebuild, which has to stop the thread before it clears the queue and starts on a
 * fresh index.
 */
#include "slam/loopclosure/descriptors_index_manager.h"

#include "slam/impl/log/logger.h"
#include "slam/impl/profiling/named_timings.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/map/solution.h"

#include <map>
#include <stdexcept>
#include <string>

namespace fq::descriptors {

namespace {

constexpr const char* kUpdateTimer = "update keyframes descriptors index";

}  // namespace

DescriptorList descriptor_values(const w::DescriptorFACD* first, const w::DescriptorFACD* last) {
    DescriptorList values;
    values.reserve(std::size_t(last - first));
    // The values are copied into the list, so it stays valid after the source descriptors change
    // or go away.
    for (auto it = first; it != last; ++it) values.emplace_back(Eigen::Map<const Descriptor>(it->values.data()));
    return values;
}

DescriptorList descriptor_values(const w::Descriptors& descriptors) {
    return descriptor_values(descriptors.data(), descriptors.data() + descriptors.size());
}

DescriptorList descriptor_values(const KeyframeDescriptors& descriptors) {
    DescriptorList values;
    values.reserve(descriptors.size());
    for (const auto& d : descriptors) values.emplace_back(Eigen::Map<const Descriptor>(d.data()));
    return values;
}

DescriptorsIndexManager::DescriptorsIndexManager(bool asynchronous_) : asynchronous(asynchronous_) {
    // Called in the body, once the members the thread uses are initialised. It also means index is
    // set before the first query dereferences it.
    start(DescriptorLists{});
}

// The join is required: destroying a std::thread that is still joinable terminates the program.
DescriptorsIndexManager::~DescriptorsIndexManager() { destroy(); }

void DescriptorsIndexManager::reset(const Solution& solution) {
    // The ordered map gives ascending rows and joins the ranges of one keyframe: ranges of poses
    // 5, 2, 5 make row 0 from pose 2 and row 1 from both ranges of pose 5.
    std::map<std::uint64_t, DescriptorList> by_keyframe;
    for (const w::Range& range : solution.ranges) {
        if (range.first > range.end || range.end > solution.descriptors.size())
            throw std::out_of_range("Keyframe " + std::to_string(range.pose) + " camera " +
                                    std::to_string(range.camera) + ": its range leaves the map's " +
                                    std::to_string(solution.descriptors.size()) + " descriptors.");
        // Creates the entry even for an empty range, so that keyframe still gets a row and later
        // row numbers do not shift.
        DescriptorList& list = by_keyframe[range.pose];
        const DescriptorList values = descriptor_values(solution.descriptors.data() + range.first,
                                                        solution.descriptors.data() + range.end);
        list.insert(list.end(), values.begin(), values.end());
    }
    DescriptorLists lists;
    lists.reserve(by_keyframe.size());
    for (auto& keyframe : by_keyframe) lists.push_back(std::move(keyframe.second));
    rebuild(lists);
}

void DescriptorsIndexManager::init(const std::vector<KeyframeDescriptors>& keyframes) {
    DescriptorLists lists;
    lists.reserve(keyframes.size());
    for (const KeyframeDescriptors& keyframe : keyframes) lists.push_back(descriptor_values(keyframe));
    rebuild(lists);
}

void DescriptorsIndexManager::rebuild(const DescriptorLists& lists) {
    // The thread must be joined first; otherwise a running update step could swap an extended copy
    // of the old index over the new one.
    destroy();
    {
        const std::lock_guard lock(queue_mutex);
        queue.clear();
    }
    start(lists);
}

void DescriptorsIndexManager::submit_keyframe_descriptors(const DescriptorList& descriptors, const ResultLoc& loc) {
    {
        // The entry and pending change under the same lock that update_index holds while it
        // empties the queue and clears pending, so an entry is never left queued with pending
        // false.
        const std::lock_guard lock(queue_mutex);
        queue.push_back(Entry{loc, descriptors});
        pending = true;
    }
    {
        // Taking wake_mutex after pending is set closes the gap between the thread's test of the
        // condition and its sleep. Without it the notification could fall into that gap and be
        // lost.
        const std::lock_guard lock(wake_mutex);
        wake.notify_all();
    }
    // In this mode a failing update throws to the submitter, whereas run logs it.
    if (!asynchronous) update_index();
}

void DescriptorsIndexManager::submit_keyframe_descriptors(const KeyframeDescriptors& descriptors, const ResultLoc& loc) {
    submit_keyframe_descriptors(descriptor_values(descriptors), loc);
}

Neighbours DescriptorsIndexManager::find_nearest_keyframes(DescriptorList::const_iterator first,
                                                           DescriptorList::const_iterator last,
                                                           std::uint64_t k) const {
    const std::lock_guard lock(index_mutex);
    return index->find_nearest_keyframes(first, last, k);
}

Neighbours DescriptorsIndexManager::find_nearest_keyframes(const DescriptorList& descriptors, std::uint64_t k) const {
    return find_nearest_keyframes(descriptors.begin(), descriptors.end(), k);
}

Neighbours DescriptorsIndexManager::find_nearest_keyframes(std::uint64_t row, std::uint64_t k) const {
    const std::lock_guard lock(index_mutex);
    return index->find_nearest_keyframes(row, k);
}

std::vector<std::pair<std::uint32_t, double>> DescriptorsIndexManager::find_nearest_keyframes(
    const KeyframeDescriptors& descriptors, std::size_t n) {
    const Neighbours neighbours = find_nearest_keyframes(descriptor_values(descriptors), n);
    std::vector<std::pair<std::uint32_t, double>> out;
    out.reserve(neighbours.size());
    // The narrowing keeps the row number, as the index refuses more than 2^31 - 1 rows.
    for (const auto& [row, distance] : neighbours) out.emplace_back(std::uint32_t(row), double(distance));
    return out;
}

std::int32_t DescriptorsIndexManager::nb_keyframes() const {
    const std::lock_guard lock(index_mutex);
    return index->nb_keyframes;
}

void DescriptorsIndexManager::start(const DescriptorLists& lists) {
    // Cleared before the thread exists; a new thread that still saw stop set would end at once.
    pending = false;
    stop = false;
    // Built before the lock is taken, so queries keep using the old index meanwhile.
    auto fresh = std::make_unique<DescriptorsIndex>(lists);
    {
        const std::lock_guard lock(index_mutex);
        index.swap(fresh);
    }
    // After the swap this is the old index, or null on the first start. Freeing it outside the
    // lock keeps queries from waiting.
    fresh.reset();
    if (asynchronous) thread = std::thread([this] { run(); });
}

// May be called repeatedly and without a thread, thanks to the joinable test. In asynchronous mode
// it must not be called from a keyframes_indexed handler, because the update thread would then
// join itself.
void DescriptorsIndexManager::destroy() {
    {
        const std::lock_guard lock(wake_mutex);
        stop = true;
        pending = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
}

void DescriptorsIndexManager::update_index() {
    NamedLap lap(kUpdateTimer);
    // The entries are taken first: a step that fails drops them instead of retrying forever.
    DescriptorLists lists;
    IndexedKeyframes indexed;
    {
        const std::lock_guard lock(queue_mutex);
        lists.reserve(queue.size());
        indexed.reserve(queue.size());
        for (Entry& entry : queue) {
            lists.push_back(std::move(entry.descriptors));
            // The row number is a placeholder until the size of the copied index is known.
            indexed.emplace_back(0, std::move(entry.loc));
        }
        queue.clear();
        pending = false;
    }
    // Only this step and start replace index, and never at the same time, so the copy is read
    // without index_mutex: the readers holding it only read.
    auto copy = std::make_unique<DescriptorsIndex>(*index);
    // Rows are appended in queue order, so entry i gets row first_row + i: with 40 rows present,
    // three entries become 40, 41 and 42.
    const auto first_row = std::uint64_t(copy->nb_keyframes);
    for (std::size_t i = 0; i < indexed.size(); ++i) indexed[i].first = first_row + i;
    copy->add_keyframe_descriptors(lists);
    {
        const std::lock_guard lock(index_mutex);
        index.swap(copy);
    }
    // Emitted after the swap and without index_mutex, so a handler can query the new rows; under
    // the lock, that query would block on a mutex its own thread holds.
    keyframes_indexed(indexed);
    lap.toc_and_disp();
}

void DescriptorsIndexManager::run() {
    set_current_thread_name("wq_loopdet");
    while (!stop) {
        // An exception leaving the thread's function would terminate the program, so it is logged
        // here and the loop goes on.
        try {
            update_index();
        } catch (const std::exception& e) {
            FQ_LOG(fq::log::ERROR) << "Keyframe descriptors index update failed, its keyframes are dropped: "
                                   << e.what();
        } catch (...) {
            FQ_LOG(fq::log::ERROR) << "Keyframe descriptors index update failed, its keyframes are dropped.";
        }
        if (stop) break;
        std::unique_lock lock(wake_mutex);
        // Submissions that arrived during the update have already set pending, so the wait returns
        // at once and one step takes them together. The condition also covers spurious wake-ups.
        wake.wait(lock, [this] { return pending.load() || stop.load(); });
    }
}

}  // namespace fq::descriptors
