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
        std::push_heap(items_.begin(), items_.end(), Compare{});
    }

    // The heap must not be empty.
    const T& top() const { return items_.front(); }
    void pop() {
        std::pop_heap(items_.begin(), items_.end(), Compare{});
        items_.pop_back();
    }

    // Empties the heap and releases its storage.
    void clear() { std::vector<T>().swap(items_); }

private:
    std::vector<T> items_;
};

}  // namespace fq
