// fq::KeyedHeap: a binary min-heap of (float key, 32-bit index) pairs that makes exactly the moves of
// fq::Heap with std::greater on elements ordered by key alone, so equal keys pop in the same order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace fq {

// The keys and the indices live in two arrays: the comparisons along a pop read only keys, a
// third of the bytes of a whole element. Entry 15 of each array starts a 64-byte line, so the
// 2^k entries k ≤ 4 levels below any entry lie in one aligned piece of a line, and a pop compares
// four levels of them at once. Storage grows by doubling and is kept by clear() for the next run.
class KeyedHeap {
public:
    KeyedHeap() = default;
    KeyedHeap(const KeyedHeap& other) { *this = other; }
    KeyedHeap& operator=(const KeyedHeap& other) {
        if (this == &other) return *this;
        size_ = 0;
        capacity_ = 0;
        if (other.size_) {
            grow(other.size_);
            std::memcpy(keys_, other.keys_, other.size_ * sizeof(float));
            std::memcpy(indices_, other.indices_, other.size_ * sizeof(std::uint32_t));
            size_ = other.size_;
        }
        return *this;
    }
    KeyedHeap(KeyedHeap&& other) noexcept { swap(other); }
    KeyedHeap& operator=(KeyedHeap&& other) noexcept {
        KeyedHeap taken(std::move(other));
        swap(taken);
        return *this;
    }

    void swap(KeyedHeap& other) noexcept {
        std::swap(keyBlock_, other.keyBlock_);
        std::swap(indexBlock_, other.indexBlock_);
        std::swap(keys_, other.keys_);
        std::swap(indices_, other.indices_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }

    // The heap must not be empty.
    float topKey() const { return keys_[0]; }
    std::uint32_t topIndex() const { return indices_[0]; }
    // The index of entry k < size() of the tree: the children of the top (k = 1, 2) hold the one
    // popped after the top, unless a smaller key is pushed first.
    std::uint32_t indexAt(std::size_t k) const { return indices_[k]; }

    void push(float key, std::uint32_t index) {
        if (size_ == capacity_) grow();
        siftUp(size_++, key, index);
    }

    // std::pop_heap's moves (see fq::Heap::pop): the hole at the root goes down to a leaf along the
    // right child unless its key is greater than the left one's, then the former last entry goes
    // up from there. The heap must not be empty.
    void pop() {
        const std::size_t len = --size_;
        const float key = keys_[len];
        const std::uint32_t index = indices_[len];
        float* const keys = keys_;
        std::uint32_t* const indices = indices_;
        std::size_t hole = 0;
        if (len > 2) {
            const std::size_t last = (len - 1) / 2;
            // Four levels at a time while the whole step stays above the last parent: the keys of
            // the 2 + 4 + 8 + 16 entries below the hole are compared at once, then the path is
            // read from the bits.
            while (8 * hole + 14 < last) hole = descendFour(hole);
            // The last (at most three) levels are the largest, rarely cached: their lines are
            // requested together rather than one after the other's comparison.
            for (std::size_t run = 2; run <= 8; run *= 2) {
                const std::size_t first = run * (hole + 1) - 1;
                if (first >= len) break;
                __builtin_prefetch(keys + first);
                __builtin_prefetch(indices + first);
            }
            while (hole < last) {
                std::size_t child = 2 * (hole + 1);
                child -= std::size_t(keys[child] > keys[child - 1]);
                keys[hole] = keys[child];
                indices[hole] = indices[child];
                hole = child;
            }
        }
        if ((len & 1) == 0 && len >= 2 && hole == (len - 2) / 2) {
            const std::size_t child = 2 * hole + 1;
            keys[hole] = keys[child];
            indices[hole] = indices[child];
            hole = child;
        }
        if (len > 0) siftUp(hole, key, index);
    }

    // Empties the heap; the storage stays for the next pushes.
    void clear() { size_ = 0; }

private:
    struct Free {
        void operator()(void* p) const { ::operator delete(p, std::align_val_t(64)); }
    };
    using Block = std::unique_ptr<void, Free>;

    // One entry before the start of a 64-byte aligned block, so entry 15 starts the next line.
    template <typename T>
    static T* place(Block& block, std::size_t capacity) {
        block.reset(::operator new((capacity + 1) * sizeof(T), std::align_val_t(64)));
        return static_cast<T*>(block.get()) + 1;
    }

    void grow(std::size_t atLeast = 0) {
        const std::size_t capacity = std::max(atLeast, capacity_ ? 2 * capacity_ : 1024);
        Block keyBlock, indexBlock;
        float* keys = place<float>(keyBlock, capacity);
        std::uint32_t* indices = place<std::uint32_t>(indexBlock, capacity);
        if (size_) {
            std::memcpy(keys, keys_, size_ * sizeof(float));
            std::memcpy(indices, indices_, size_ * sizeof(std::uint32_t));
        }
        keyBlock_ = std::move(keyBlock);
        indexBlock_ = std::move(indexBlock);
        keys_ = keys;
        indices_ = indices;
        capacity_ = capacity;
    }

    // Bit j: the right entry of pair j of the n keys at k is greater than the left one.
    static unsigned rightGreater(const float* k, int n) {
        unsigned bits = 0;
        for (int j = 0; j < n / 2; ++j) bits |= unsigned(k[2 * j + 1] > k[2 * j]) << j;
        return bits;
    }

    // Four of pop's single-level steps from hole h; returns the new hole 4 levels down.
    std::size_t descendFour(std::size_t h) {
        float* const keys = keys_;
        std::uint32_t* const indices = indices_;
        const std::size_t b1 = 2 * h + 1, b2 = 4 * h + 3, b3 = 8 * h + 7, b4 = 16 * h + 15;
        const unsigned m12 = pairBits2And4(keys + b1, keys + b2);
        const unsigned m1 = m12 & 1, m2 = m12 >> 2;
        const unsigned m3 = pairBits8(keys + b3);
        const unsigned m4 = pairBits8(keys + b4) | pairBits8(keys + b4 + 8) << 4;
        const unsigned n1 = 1 - (m1 & 1);
        const unsigned n2 = 2 * n1 + 1 - ((m2 >> n1) & 1);
        const unsigned n3 = 2 * n2 + 1 - ((m3 >> n2) & 1);
        const unsigned n4 = 2 * n3 + 1 - ((m4 >> n3) & 1);
        const std::size_t c1 = b1 + n1, c2 = b2 + n2, c3 = b3 + n3, c4 = b4 + n4;
        keys[h] = keys[c1];
        keys[c1] = keys[c2];
        keys[c2] = keys[c3];
        keys[c3] = keys[c4];
        indices[h] = indices[c1];
        indices[c1] = indices[c2];
        indices[c2] = indices[c3];
        indices[c3] = indices[c4];
        return c4;
    }

    // The four pair bits of eight keys at a 32-byte boundary (see rightGreater).
    static unsigned pairBits8(const float* k) {
#if defined(__SSE2__)
        const __m128 a = _mm_load_ps(k), b = _mm_load_ps(k + 4);
        const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        return unsigned(_mm_movemask_ps(_mm_cmpgt_ps(right, left)));
#else
        return rightGreater(k, 8);
#endif
    }

    // The pair bit of the two keys at p in bit 0, the two of the four keys at q (16-byte
    // boundary) in bits 2 and 3.
    static unsigned pairBits2And4(const float* p, const float* q) {
#if defined(__SSE2__)
        const __m128 a = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(p));
        const __m128 b = _mm_load_ps(q);
        const __m128 left = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 0, 0));
        const __m128 right = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 1, 1));
        return unsigned(_mm_movemask_ps(_mm_cmpgt_ps(right, left)));
#else
        return rightGreater(p, 2) | rightGreater(q, 4) << 2;
#endif
    }

    // std::push_heap's moves: the entry goes up from the hole while its parent's key is greater.
    void siftUp(std::size_t hole, float key, std::uint32_t index) {
        while (hole > 0) {
            const std::size_t parent = (hole - 1) / 2;
            if (!(keys_[parent] > key)) break;
            keys_[hole] = keys_[parent];
            indices_[hole] = indices_[parent];
            hole = parent;
        }
        keys_[hole] = key;
        indices_[hole] = index;
    }

    Block keyBlock_;
    Block indexBlock_;
    float* keys_ = nullptr;
    std::uint32_t* indices_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace fq
