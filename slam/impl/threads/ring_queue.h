// w::RingQueue: a first-in first-out queue on one circular array that doubles when full, so that
// a queue passing one item at a time allocates nothing once it has reached its working size.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

namespace w {

// The part of std::deque's interface a drop-oldest input queue uses: push_back, front, pop_front,
// indexing from the front, size and clear. Not locked. Slots outside the queued range hold
// default-constructed items, so a removed item releases what it owns at once.
template <typename T>
class RingQueue {
public:
    bool empty() const { return count == 0; }
    std::size_t size() const { return count; }

    void push_back(const T& item) {
        if (count == slots.size()) grow();
        slots[(head + count) & mask] = item;
        ++count;
    }
    void push_back(T&& item) {
        if (count == slots.size()) grow();
        slots[(head + count) & mask] = std::move(item);
        ++count;
    }

    // The queue must not be empty.
    T& front() { return slots[head]; }
    const T& front() const { return slots[head]; }
    void pop_front() {
        release(slots[head]);
        head = (head + 1) & mask;
        --count;
    }

    // i-th item from the front, i < size().
    const T& operator[](std::size_t i) const { return slots[(head + i) & mask]; }

    // Keeps the array for the next items.
    void clear() {
        while (count > 0) pop_front();
        head = 0;
    }

private:
    static void release(T& slot) {
        if constexpr (!std::is_trivially_destructible_v<T>) slot = T();
    }

    void grow() {
        std::vector<T> larger(slots.empty() ? 16 : 2 * slots.size());
        for (std::size_t i = 0; i < count; ++i) larger[i] = std::move(slots[(head + i) & mask]);
        slots.swap(larger);
        head = 0;
        mask = slots.size() - 1;
    }

    std::vector<T> slots;  // size 0 or a power of two
    std::size_t head = 0;
    std::size_t count = 0;
    std::size_t mask = 0;
};

}  // namespace w
