// Detection across threads: one worker per camera against the calling thread, and the
// process-wide base cache under concurrent requests for new angles (run under TSan too).
#include "slam/features/detector.h"
#include "slam/features/ufacd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <thread>

namespace {

// Noise smoothed by a 3 x 3 box, made here: OpenCV's own thread pool is not instrumented and
// would make the thread checker report its internals.
w::Frame textured_frame(unsigned seed, std::uint64_t index) {
    constexpr int width = 160, height = 120;
    std::mt19937 rng(seed);
    std::vector<int> noise(width * height);
    // std::mt19937 yields the same sequence on every platform, and masking avoids the library's
    // distributions, whose results may differ, so a seed gives the same image everywhere.
    for (int& v : noise) v = int(rng() & 0xFF);
    std::vector<std::uint8_t> pixels(noise.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Coordinates are clamped to the border, so a corner pixel counts its edge neighbours
            // more than once and there are always nine samples. The sum is at most 9 * 255 = 2295,
            // and dividing by 9 fits a byte again.
            int sum = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    sum += noise[std::size_t(std::clamp(y + dy, 0, height - 1) * width +
                                             std::clamp(x + dx, 0, width - 1))];
            pixels[std::size_t(y * width + x)] = std::uint8_t(sum / 9);
        }
    w::Frame f;
    // The pixel vector dies with this call, so the frame needs its own copy.
    f.image.create_by_copy(height, width, 0, pixels.data());
    f.index = index;
    return f;
}

std::vector<std::shared_ptr<Detector>> detectors_for(int cameras) {
    std::vector<std::shared_ptr<Detector>> out;
    for (int i = 0; i < cameras; ++i) {
        ConfigDetection c;
        c.detector_mode = i % 2 ? DFast2 : DFast;
        c.width = 160;
        c.height = 120;
        c.target = 150;
        c.blur = 2;
        c.detector_flag = true;
        // Four angles, enough for the four cameras the test asks for; set_icam selects the entry.
        // Smoothing and the adaptive threshold are on, so results depend on state kept between
        // rounds.
        c.camera_rotation = DescriptorCameraRotation({0.0f, 0.5f, 1.0f, -0.5f});
        out.push_back(create(c.set_icam(i)));
    }
    return out;
}

TEST(DetectorThreads, ParallelEqualsSequential) {
    w::Frames frames;
    for (int i = 0; i < 4; ++i) frames.frames.push_back(textured_frame(unsigned(100 + i), std::uint64_t(i)));
    const auto sequential = detectors_for(4), parallel = detectors_for(4);
    w::Points2f ps, pp;
    w::Descriptors ds, dp;
    std::vector<w::Range> rs, rp;
    for (int round = 0; round < 5; ++round) {
        detecte_and_add(sequential, frames, {&ps, &ds, &rs}, false);
        detecte_and_add(parallel, frames, {&pp, &dp, &rp}, true);
    }
    // Requires 1000 points, 50 per image on average over 4 cameras and 5 rounds, so two nearly
    // empty lists can't pass as equal.
    EXPECT_GT(ps.size(), 4u * 5u * 50u);
    EXPECT_EQ(ps, pp);
    EXPECT_EQ(ds, dp);
    ASSERT_EQ(rs.size(), rp.size());
    for (std::size_t i = 0; i < rs.size(); ++i) {
        EXPECT_EQ(rs[i].first, rp[i].first);
        EXPECT_EQ(rs[i].end, rp[i].end);
        // Each round appends its ranges in camera order whichever worker finishes first, so range
        // 6 belongs to camera 2 of the second round.
        EXPECT_EQ(rp[i].pose, i % 4);
    }
}

TEST(DetectorThreads, BaseReferencesStayValidWhileOthersAreAdded) {
    constexpr int threads = 8, per_thread = 6;
    std::vector<std::vector<std::pair<float, const w::Base*>>> seen(threads);
    std::vector<std::thread> pool;
    // The index is captured by value because the loop changes it. `seen` needs no lock: it is
    // never resized, and each thread touches only its own entry.
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, &seen] {
            for (int k = 0; k < per_thread; ++k) {
                // Some keys are shared between threads, most are new.
                const double degrees = 100.0 + 2.0 * (t * per_thread + k) * (k % 3 ? 1 : 0);
                const float angle = float(degrees * std::numbers::pi / 180.0);
                seen[std::size_t(t)].emplace_back(angle, &w::UFACD::base(angle));
                // Read the earlier references while other threads insert.
                for (const auto& [a, b] : seen[std::size_t(t)]) ASSERT_EQ(b->rows(), 225);
            }
        });
    for (auto& th : pool) th.join();
    for (const auto& list : seen)
        for (const auto& [angle, b] : list) {
            // Asking again must return the same address, so an entry is neither moved nor created
            // twice when threads request it together.
            EXPECT_EQ(b, &w::UFACD::base(angle));
            // Rounding to the nearest even degree removes the float error of the conversion, so
            // the base is regenerated from exactly 116 and not from a value slightly beside it.
            const double degrees = std::round(double(angle) * 180.0 / std::numbers::pi / 2.0) * 2.0;
            EXPECT_EQ(*b, w::UFACD::generateRotInv15x15(float(degrees * std::numbers::pi / 180.0)));
        }
}

}  // namespace
