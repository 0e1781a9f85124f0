// fq::Heap: a binary heap on one growable array, the standard push-heap/pop-heap order with a
// stateless comparator (std::greater gives the smallest element on top).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace fq {

// Equal elements are not ordered among themselves: their pop order is the one std::push_heap and
// std::pop_heap give, so it depends only on the sequence of insertions and removals.
template <typename T, typename Compare = std::greater<T>>
class Heap {
public:
    bool empty() const { return items_.empty(); }
    std::size_t size() const { return items_.size(); }

    template <typename... Args>
    void emplace(Args&&... args) {
        items_.emplace_back(std::forward<Args>(args)...);
        T value = std::move(items_.back());
        siftUp(items_.size() - 1, std::move(value));
    }

    // The heap must not be empty.
    const T& top() const { return items_.front(); }

    // std::pop_heap's moves: the hole left at the root goes down to a leaf along the promoted
    // children (the right one unless the comparator puts it after the left one), the former last
    // element goes up from there. The child is chosen without a branch: on a queue of arrival
    // values the choice is a coin toss that a predictor loses half the time.
    void pop() {
        const std::size_t len = items_.size() - 1;
        T value = std::move(items_[len]);
        std::size_t hole = 0;
        std::size_t child = 0;
        if (len > 2) {
            while (child < (len - 1) / 2) {
                child = 2 * (child + 1);
                child -= std::size_t(compare(items_[child], items_[child - 1]));
                items_[hole] = std::move(items_[child]);
                hole = child;
            }
        }
        if ((len & 1) == 0 && len >= 2 && child == (len - 2) / 2) {
            child = 2 * (child + 1);
            items_[hole] = std::move(items_[child - 1]);
            hole = child - 1;
        }
        if (len > 0) siftUp(hole, std::move(value));
        items_.pop_back();
    }

    // Empties the heap and releases its storage.
    void clear() { std::vector<T>().swap(items_); }

private:
    static bool compare(const T& a, const T& b) { return Compare{}(a, b); }

    // std::push_heap's moves: value goes up from the hole while its parent is put after it.
    void siftUp(std::size_t hole, T value) {
        while (hole > 0) {
            const std::size_t parent = (hole - 1) / 2;
            if (!compare(items_[parent], value)) break;
            items_[hole] = std::move(items_[parent]);
            hole = parent;
        }
        items_[hole] = std::move(value);
    }

    std::vector<T> items_;
};

}  // namespace fq
