// SeedSource: the seeds of one session's random engines, all drawn from the session's one seed, so
// that a session started with the same seed draws the same values on every run.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace w {

// The consumers of a session's seeds. Each has its own sequence: how many seeds one of them took
// (on its own thread) does not shift the seeds another one gets.
enum class SeedStream : std::uint32_t {
    bias_walk,                 // the reference bias random walk of new keyframes
    patch_trees,               // the randomised k-d trees of the patch descriptor indexes
    controller_relocalisation, // the LED triples a controller relocalisation tries
    count
};

// Thread-safe. Successive seeds of a stream differ; two sources made with the same seed give the
// same seeds in the same order.
class SeedSource {
public:
    static constexpr std::uint64_t kDefaultSeed = 1;

    explicit SeedSource(std::uint64_t seed = kDefaultSeed);
    SeedSource(const SeedSource&) = delete;
    SeedSource& operator=(const SeedSource&) = delete;

    std::uint64_t seed() const { return seed_; }
    std::uint32_t next(SeedStream stream);

private:
    const std::uint64_t seed_;
    std::array<std::atomic<std::uint64_t>, std::size_t(SeedStream::count)> drawn_{};
};

}  // namespace w
