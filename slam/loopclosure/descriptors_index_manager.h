// fq::descriptors::DescriptorsIndexManager: one map's keyframe vocabulary index, rebuilt from the
// map on demand and extended with new keyframes on its update thread wq_loopdet (or inline).
#pragma once

#include "slam/core/frame.h"
#include "slam/frame/result.h"
#include "slam/loopclosure/descriptors_index.h"
#include "slam/mapping/mapping_services.h"

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class Solution;

namespace fq::descriptors {

// The 16 values of each descriptor, in order.
DescriptorList descriptor_values(const w::DescriptorFACD* first, const w::DescriptorFACD* last);
DescriptorList descriptor_values(const w::Descriptors& descriptors);
DescriptorList descriptor_values(const KeyframeDescriptors& descriptors);

// Row r of the index is keyframe r of the map it was last built from (keyframes with at least one
// keyframe-camera range, ascending), followed by the submitted keyframes in submission order.
//
// Threads: one thread at a time submits and resets (the mapping worker); any thread queries.
// Locks: index_mutex, queue_mutex and wake_mutex are never held together; queries hold
// index_mutex for their whole call, the update thread only for the swap of a complete copy.
// keyframes_indexed is emitted with no lock held, on the update thread (asynchronous) or in
// submit_keyframe_descriptors (synchronous).
class DescriptorsIndexManager : public DescriptorsIndexManagerInterface {
public:
    // (row, result submitted with it) for each keyframe an update step appended.
    using IndexedKeyframes = std::vector<std::pair<std::uint64_t, ResultLoc>>;

    // An empty index; asynchronous: the update thread starts here.
    explicit DescriptorsIndexManager(bool asynchronous);
    // Stops the update thread first.
    ~DescriptorsIndexManager() override;

    DescriptorsIndexManager(const DescriptorsIndexManager&) = delete;
    DescriptorsIndexManager& operator=(const DescriptorsIndexManager&) = delete;

    // Stops the update thread, discards the entries still queued (the new rows already hold
    // their keyframes, or they belong to a replaced map), builds one row per keyframe of the map
    // that has a keyframe-camera range, then restarts the thread. std::out_of_range, the manager
    // unchanged, when a range leaves the map's descriptors.
    void reset(const Solution& solution) override;
    // As reset, from per-keyframe descriptor lists (row r = list r).
    void init(const std::vector<KeyframeDescriptors>& keyframes) override;
    // Stops and joins the update thread; submissions then wait in the queue until the next reset
    // or init.
    void destroy() override;

    // Queues the keyframe; asynchronous: returns at once, synchronous: indexed before returning.
    void submit_keyframe_descriptors(const DescriptorList& descriptors, const ResultLoc& loc);
    void submit_keyframe_descriptors(const KeyframeDescriptors& descriptors, const ResultLoc& loc) override;

    // The index's queries under index_mutex. The row query throws the index's
    // std::out_of_range with index_mutex released.
    Neighbours find_nearest_keyframes(DescriptorList::const_iterator first, DescriptorList::const_iterator last,
                                      std::uint64_t k) const;
    Neighbours find_nearest_keyframes(const DescriptorList& descriptors, std::uint64_t k) const;
    Neighbours find_nearest_keyframes(std::uint64_t row, std::uint64_t k) const;
    // The descriptor query in the seam's form: (row, L1 distance), nearest first.
    std::vector<std::pair<std::uint32_t, double>> find_nearest_keyframes(const KeyframeDescriptors& descriptors,
                                                                         std::size_t n) override;

    // Direct access: f(const DescriptorsIndex&) runs under index_mutex; its result is returned.
    template <typename F>
    decltype(auto) with_index(F&& f) const {
        const std::lock_guard lock(index_mutex);
        return std::forward<F>(f)(static_cast<const DescriptorsIndex&>(*index));
    }
    std::int32_t nb_keyframes() const;
    bool is_asynchronous() const { return asynchronous; }

    // Emitted after every update step with the rows it added (also when it added none).
    boost::signals2::signal<void(const IndexedKeyframes&)> keyframes_indexed;

private:
    struct Entry {
        ResultLoc loc;
        DescriptorList descriptors;
    };

    // Stops the thread, discards the queue, then a fresh index of the lists and a new thread.
    void rebuild(const DescriptorLists& lists);
    void start(const DescriptorLists& lists);
    void update_index();
    void run();

    std::unique_ptr<DescriptorsIndex> index;
    std::deque<Entry> queue;
    mutable std::mutex index_mutex;
    std::mutex queue_mutex;
    std::thread thread;
    std::condition_variable wake;
    std::mutex wake_mutex;
    std::atomic<bool> pending{false};
    std::atomic<bool> stop{false};
    const bool asynchronous;
};

}  // namespace fq::descriptors
