// sr::VoxelMap: a map from voxel number to a record, held in dense blocks of 8 × 8 × 8 voxels that
// an open-addressing table of block numbers finds, so that neighbouring voxels share memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace sr {

// Any 64-bit number is a key. A voxel number holds x, y and z in its 16-bit fields 0, 1 and 2; the
// low three bits of each of these fields place the voxel inside its block, the remaining bits
// (field 3 included) number the block. Records never move: a reference stays valid while other
// entries are added, until clear() or destruction. Iteration runs block by block in the order the
// blocks were created, and inside a block in x, then y, then z order.
template <typename D>
class VoxelMap {
    static constexpr int kSide = 8;
    static constexpr int kVoxels = kSide * kSide * kSide;
    static constexpr std::uint64_t kInBlock = 0x0000000700070007ull;

    struct Block {
        std::uint64_t first = 0;
        std::uint64_t present[kVoxels / 64] = {};
        D records[kVoxels];
    };

public:
    using key_type = std::uint64_t;
    using mapped_type = D;

    template <bool Const>
    class Iterator {
        using Map = std::conditional_t<Const, const VoxelMap, VoxelMap>;
        using Record = std::conditional_t<Const, const D, D>;

    public:
        using value_type = std::pair<const std::uint64_t, Record&>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        struct Arrow {
            value_type entry;
            const value_type* operator->() const { return &entry; }
        };
        using pointer = Arrow;
        using reference = value_type;

        Iterator() = default;
        // A mutable iterator converts to a constant one.
        template <bool C = Const, typename = std::enable_if_t<C>>
        Iterator(const Iterator<false>& o) : map_(o.map_), block_(o.block_), slot_(o.slot_) {}

        value_type operator*() const {
            const Block& b = *map_->blocks_[block_];
            return value_type(b.first | voxelBits(slot_), map_->blocks_[block_]->records[slot_]);
        }
        Arrow operator->() const { return Arrow{**this}; }
        Iterator& operator++() {
            ++slot_;
            settle();
            return *this;
        }
        Iterator operator++(int) {
            Iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) {
            return a.block_ == b.block_ && a.slot_ == b.slot_;
        }

    private:
        friend class VoxelMap;
        template <bool>
        friend class Iterator;
        Iterator(Map* map, std::size_t block, int slot) : map_(map), block_(block), slot_(slot) {}
        // Moves to the first present record at or after the current place.
        void settle() {
            while (block_ < map_->blocks_.size()) {
                const Block& b = *map_->blocks_[block_];
                for (int w = slot_ >> 6; w < kVoxels / 64 && slot_ < kVoxels; ++w) {
                    const std::uint64_t bits = b.present[w] & (~std::uint64_t(0) << (slot_ & 63));
                    if (bits) {
                        slot_ = w * 64 + std::countr_zero(bits);
                        return;
                    }
                    slot_ = (w + 1) * 64;
                }
                ++block_;
                slot_ = 0;
            }
            slot_ = 0;
        }

        Map* map_ = nullptr;
        std::size_t block_ = 0;
        int slot_ = 0;
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;

    VoxelMap() = default;
    VoxelMap(VoxelMap&&) noexcept = default;
    VoxelMap& operator=(VoxelMap&&) noexcept = default;
    VoxelMap(const VoxelMap& o) : table_(o.table_), shift_(o.shift_), size_(o.size_) {
        blocks_.reserve(o.blocks_.size());
        for (const auto& b : o.blocks_) blocks_.push_back(std::make_unique<Block>(*b));
    }
    VoxelMap& operator=(const VoxelMap& o) {
        if (this != &o) *this = VoxelMap(o);
        return *this;
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() {
        blocks_.clear();
        table_.clear();
        shift_ = 64;
        size_ = 0;
    }

    // An absent number is inserted with D's default value.
    D& operator[](std::uint64_t number) {
        Block& b = blockFor(number & ~kInBlock);
        const int slot = slotOf(number);
        std::uint64_t& word = b.present[slot >> 6];
        const std::uint64_t bit = std::uint64_t(1) << (slot & 63);
        if (!(word & bit)) {
            word |= bit;
            b.records[slot] = D{};
            ++size_;
        }
        return b.records[slot];
    }

    iterator find(std::uint64_t number) { return findIn<false>(this, number); }
    const_iterator find(std::uint64_t number) const { return findIn<true>(this, number); }
    std::size_t count(std::uint64_t number) const { return find(number) == end() ? 0 : 1; }
    bool contains(std::uint64_t number) const { return count(number) == 1; }

    // Throws std::out_of_range for an absent number.
    D& at(std::uint64_t number) { return const_cast<D&>(std::as_const(*this).at(number)); }
    const D& at(std::uint64_t number) const {
        const const_iterator it = find(number);
        if (it == end()) throw std::out_of_range("VoxelMap::at: no such voxel");
        return blocks_[it.block_]->records[it.slot_];
    }

    iterator begin() { return first<false>(this); }
    iterator end() { return iterator(this, blocks_.size(), 0); }
    const_iterator begin() const { return first<true>(this); }
    const_iterator end() const { return const_iterator(this, blocks_.size(), 0); }

private:
    static int slotOf(std::uint64_t number) {
        return int((number & 7u) | ((number >> 13) & 0x38u) | ((number >> 26) & 0x1C0u));
    }
    static std::uint64_t voxelBits(int slot) {
        const std::uint64_t s = std::uint64_t(slot);
        return (s & 7u) | ((s & 0x38u) << 13) | ((s & 0x1C0u) << 26);
    }
    std::size_t home(std::uint64_t first) const {
        return shift_ >= 64 ? 0 : std::size_t((first * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    // Index of the block in blocks_, or -1; table_ holds index + 1, 0 for an empty slot.
    std::ptrdiff_t blockIndex(std::uint64_t first) const {
        if (table_.empty()) return -1;
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = home(first);; i = (i + 1) & mask) {
            const std::uint32_t e = table_[i];
            if (e == 0) return -1;
            if (blocks_[e - 1]->first == first) return std::ptrdiff_t(e - 1);
        }
    }
    Block& blockFor(std::uint64_t first) {
        const std::ptrdiff_t i = blockIndex(first);
        if (i >= 0) return *blocks_[std::size_t(i)];
        // The table stays at most half full.
        if (2 * (blocks_.size() + 1) > table_.size()) grow();
        blocks_.push_back(std::make_unique<Block>());
        blocks_.back()->first = first;
        place(blocks_.size() - 1);
        return *blocks_.back();
    }
    void place(std::size_t index) {
        const std::size_t mask = table_.size() - 1;
        std::size_t i = home(blocks_[index]->first);
        while (table_[i] != 0) i = (i + 1) & mask;
        table_[i] = std::uint32_t(index + 1);
    }
    void grow() {
        const std::size_t n = table_.empty() ? 64 : table_.size() * 2;
        table_.assign(n, 0);
        shift_ = 64 - std::countr_zero(n);
        for (std::size_t b = 0; b < blocks_.size(); ++b) place(b);
    }
    template <bool Const, typename Map>
    static Iterator<Const> findIn(Map* map, std::uint64_t number) {
        const std::ptrdiff_t b = map->blockIndex(number & ~kInBlock);
        if (b < 0) return Iterator<Const>(map, map->blocks_.size(), 0);
        const int slot = slotOf(number);
        if (!((map->blocks_[std::size_t(b)]->present[slot >> 6] >> (slot & 63)) & 1u))
            return Iterator<Const>(map, map->blocks_.size(), 0);
        return Iterator<Const>(map, std::size_t(b), slot);
    }
    template <bool Const, typename Map>
    static Iterator<Const> first(Map* map) {
        Iterator<Const> it(map, 0, 0);
        it.settle();
        return it;
    }

    std::vector<std::unique_ptr<Block>> blocks_;
    std::vector<std::uint32_t> table_;
    int shift_ = 64;
    std::size_t size_ = 0;
};

}  // namespace sr
