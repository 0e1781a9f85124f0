#include "slam/core/seed_source.h"

namespace w {

namespace {

// The finaliser of SplitMix64: a bijection of 64-bit values whose outputs for consecutive inputs
// look independent.
std::uint64_t mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace

SeedSource::SeedSource(std::uint64_t seed) : seed_(seed) {}

std::uint32_t SeedSource::next(SeedStream stream) {
    const std::size_t s = std::size_t(stream);
    const std::uint64_t k = drawn_[s].fetch_add(1, std::memory_order_relaxed);
    const std::uint64_t base = mix(seed_ + 0x9e3779b97f4a7c15ull * (std::uint64_t(s) + 1));
    return std::uint32_t(mix(base + 0x9e3779b97f4a7c15ull * (k + 1)) >> 32);
}

}  // namespace w
