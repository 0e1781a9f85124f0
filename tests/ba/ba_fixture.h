// Fixtures of the bundle-adjustment tests: the test configuration and a builder map with
// observation noise and a perturbed start.
#pragma once

#include "slam/config/config.h"
#include "slam/map/solution.h"
#include "slam/optimization/reprojection.h"
#include "tests/support/map_builder.h"

#include <Eigen/Geometry>

#include <cmath>
#include <atomic>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace ba_test {

using Vec3 = Eigen::Vector3d;

inline Config ba_config() {
    Config c;
    c.INCREMENTAL_THRESHOLD = 1e4;  // the perturbed start must keep every observation
    c.r3d_min_inlier_3d = 2;
    c.nb_opt_key_frames = 10;
    c.nb_lm_iteration_incremental = 10;
    c.lm_delta = 0.001;
    return c;
}

// Builder map with 0.5 px observation noise; `truth` keeps the exact poses and points.
struct NoisyMap {
    Solution map;
    w::Poses true_poses;
    Solution::P3ds true_points;

    NoisyMap(int keyframes, int points, std::uint32_t seed = 3) {
        wq::test::MapBuilderOptions o;
        o.keyframes = keyframes;
        o.points = points;
        o.seed = seed;
        map = wq::test::build_map(o);
        true_poses = map.poses;
        true_points = map.p3ds;
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.0f, 0.5f);
        for (auto& p : map.p2ds) p += Eigen::Vector2f(noise(rng), noise(rng));
    }

    // Poses of the listed keyframes by 2° and 5 cm, every point by 5 cm.
    void perturb(const std::set<std::int32_t>& keyframes, std::uint32_t seed = 5) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const auto direction = [&] { return Vec3(u(rng), u(rng), u(rng)).normalized(); };
        for (std::int32_t k : keyframes) {
            map.poses[k].R = map.poses[k].R * Eigen::AngleAxisd(2.0 * M_PI / 180.0, direction()).toRotationMatrix();
            map.poses[k].t += 0.05 * direction();
        }
        for (auto& p : map.p3ds) p += 0.05 * direction();
    }
};

// A thread copying the map's poses under its mutex until stop(); every copy must be the poses
// before or after a solve, never a mix.
class PoseReader {
public:
    explicit PoseReader(Solution& map)
        : thread_([this, &map] {
              while (!done_.load()) {
                  std::lock_guard<std::mutex> lock(*map.map_mutex);
                  copies_.push_back(map.poses);
              }
          }) {}
    ~PoseReader() { stop(); }
    const std::vector<w::Poses>& stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return copies_;
    }

private:
    std::atomic<bool> done_{false};
    std::vector<w::Poses> copies_;
    std::thread thread_;
};

inline double rms(const Solution& map, const Config& c) {
    double sum = 0;
    std::size_t n = 0;
    map.for_each_inlier(
        1e30,
        [&](const w::Observation& o) {
            Eigen::Vector2d r;
            if (!ReprojectionP3D_<0>(*o.model, *o.pose, *o.camera, *o.p2d)(*o.p3d, r)) return;
            sum += r.squaredNorm();
            n += 2;
        },
        c.r3d_min_inlier_3d);
    return std::sqrt(sum / double(n));
}

}  // namespace ba_test
