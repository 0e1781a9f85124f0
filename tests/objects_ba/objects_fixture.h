// Fixtures of the map objects' bundle-adjustment tests: the configuration, rotation and pose
// perturbations, and builder maps whose points include a chessboard's corners or that hold tags
// with their projected corner observations.
#pragma once

#include "slam/config/config.h"
#include "slam/core/rotation.h"
#include "slam/features/detectors/apriltag/tag.h"
#include "slam/map/chessboard.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/solution.h"
#include "tests/ba/ba_fixture.h"
#include "tests/support/map_builder.h"
#include "tests/support/rotation_angle.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace objects_test {

using Vec3 = Eigen::Vector3d;

// The bundle-adjustment tests' configuration, without inertial factors.
inline Config objects_config() {
    Config c = ba_test::ba_config();
    c.cslam = true;
    return c;
}

// Rows of the iteration table in a solver report, the initial row included.
inline int report_rows(const std::string& report) {
    static const std::regex row(R"(^ *\d+  .*$)");
    int n = 0;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) n += std::regex_match(line, row);
    return n;
}

using wq::test::angle_deg;

// Board to world: board x along world x, board y along world z, normal towards the cameras (−y).
inline Eigen::Matrix3d facing_cameras() {
    Eigen::Matrix3d R;
    R.col(0) = Vec3::UnitX();
    R.col(1) = Vec3::UnitZ();
    R.col(2) = R.col(0).cross(R.col(1));
    return R;
}

// Tag to world for a tag the rig reads: x along world x, z away from the cameras (+y), so the
// images show its front (tests/support/tag_images.h).
inline Eigen::Matrix3d read_by_cameras() {
    Eigen::Matrix3d R;
    R.col(0) = Vec3::UnitX();
    R.col(1) = -Vec3::UnitZ();
    R.col(2) = R.col(0).cross(R.col(1));
    return R;
}

// Moves the pose by `distance` metres and `angle_deg` degrees about random directions.
inline void perturb(fq::Transform_<double>& T, double distance, double angle, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const auto direction = [&] { return Vec3(u(rng), u(rng), u(rng)).normalized(); };
    T.R = T.R * Eigen::AngleAxisd(angle * M_PI / 180.0, direction()).toRotationMatrix();
    T.t += distance * direction();
}

// The builder's random points (before the extra ones) and keyframes; the extra points are seen
// like the others.
inline Solution builder_map_with(const std::vector<Vec3>& extra, int keyframes, int points, std::uint32_t seed) {
    Solution map;
    map.cameras = wq::test::make_builder_rig(2, false);
    std::mt19937 rng(seed);
    const double x_end = (keyframes - 1) * 0.25;
    std::uniform_real_distribution<double> ux(-3.0, x_end + 3.0), uy(3.0, 6.0), uz(-1.5, 1.5);
    for (int i = 0; i < points; ++i) {
        const double x = ux(rng), y = uy(rng), z = uz(rng);
        map.add(Vec3(x, y, z));
        map.i3d_to_i2d.emplace_back();
    }
    for (const Vec3& p : extra) {
        map.add(p);
        map.i3d_to_i2d.emplace_back();
    }
    for (int k = 0; k < keyframes; ++k) wq::test::add_builder_keyframe(map, wq::test::builder_pose(k, 0.25));
    return map;
}

// A map of five keyframes (0 and 1 held) whose last 54 points are the corners of a 9 × 6 board of 0.2 m squares,
// 2.5 m in front of the rig; the objects hold that board as "board".
struct BoardMap {
    static constexpr int kRandomPoints = 300;
    w::ChessBoard truth{9, 6, 0.2, fq::Transform_<double>(facing_cameras(), Vec3(-0.3, 2.5, -0.5))};
    Solution map;
    ConstraintObjects objects;
    Solution::P3ds true_points;

    explicit BoardMap(std::uint32_t seed = 2) {
        std::vector<Vec3> corners;
        for (std::size_t k = 0; k < truth.numel(); ++k) corners.push_back(truth.world_coordinate(k));
        map = builder_map_with(corners, 5, kRandomPoints, seed);
        map.fixed_poses = {0, 1};
        true_points = map.p3ds;
        objects.chessboards.emplace("board", ConstraintChessboard{truth, {}, 0.0});
    }
    w::ChessBoard& board() { return objects.chessboards.at("board").board; }
    // The board by 3 cm, 2° and 5 % of its square size, every point by 2 mm.
    void perturb(std::uint32_t seed = 11) {
        std::mt19937 rng(seed);
        board() = truth;
        objects_test::perturb(board().pose, 0.03, 2.0, rng);
        board().square_size *= 1.05;
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (auto& p : map.p3ds) p += 0.002 * Vec3(u(rng), u(rng), u(rng)).normalized();
    }
};

// Appends a tag of `family` at `pose` seen by every keyframe of the map in every camera: its
// corners' true projections plus Gaussian noise.
inline Tag& add_seen_tag(ConstraintObjects& objects, const Solution& map, const std::string& family, std::int32_t id,
                         double side, const fq::Transform_<double>& pose, double pixel_noise, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, pixel_noise);
    Tag& tag = objects.tags[family].emplace_back(id, side);
    tag.square.pose = pose;
    for (std::size_t k = 0; k < map.poses.size(); ++k) {
        PatternDetection d;
        for (const Camera& camera : map.cameras.cameras) {
            PatternDetection::Corners corners;
            for (std::size_t j = 0; j < 4; ++j) {
                Eigen::Vector2d r;
                tag.compute_residual(camera, map.poses[k], j, Eigen::Vector2d::Zero(), r);
                corners[j] = r + Eigen::Vector2d(noise(rng), noise(rng));
            }
            d.corners.push_back(corners);
        }
        tag.detections.emplace(std::int32_t(k), d);
    }
    return tag;
}

// A copy of the objects with the tags' detections, which copies of a tag leave behind.
inline ConstraintObjects copy_with_detections(const ConstraintObjects& objects) {
    ConstraintObjects out = objects;
    for (auto& [family, tags] : out.tags)
        for (std::size_t i = 0; i < tags.size(); ++i) tags[i].detections = objects.tags.at(family)[i].detections;
    return out;
}

// A map of six keyframes (0 and 1 held) with two 0.3 m tags 1.5 m in front of the rig, family
// "tag36h11", each seen by every keyframe in both cameras; corner observations are the true
// projections plus Gaussian noise of `pixel_noise`.
struct TagMap {
    Solution map;
    ConstraintObjects objects;
    std::vector<fq::Transform_<double>> truth;

    explicit TagMap(double pixel_noise = 0.3, std::uint32_t seed = 4) {
        map = builder_map_with({}, 6, 300, seed);
        map.fixed_poses = {0, 1};
        truth = {fq::Transform_<double>(read_by_cameras(), Vec3(0.1, 1.5, 0.1)),
                 fq::Transform_<double>(read_by_cameras() * Eigen::AngleAxisd(0.3, Vec3::UnitY()).toRotationMatrix(),
                                        Vec3(0.9, 1.6, 0.4))};
        std::mt19937 rng(seed);
        for (std::size_t i = 0; i < truth.size(); ++i)
            add_seen_tag(objects, map, "tag36h11", std::int32_t(i), 0.3, truth[i], pixel_noise, rng);
    }
    std::vector<Tag>& tags() { return objects.tags.at("tag36h11"); }
    // Every tag by 3 cm and 3°.
    void perturb(std::uint32_t seed = 21) {
        std::mt19937 rng(seed);
        for (Tag& tag : tags()) objects_test::perturb(tag.square.pose, 0.03, 3.0, rng);
    }
};

// RMS of every corner observation of the tags against the current poses, pixels.
inline double corner_rms(const TagMap& m) {
    double sum = 0;
    int n = 0;
    for (const Tag& tag : m.objects.tags.at("tag36h11"))
        for (const auto& [k, detection] : tag.detections)
            for (std::size_t c = 0; c < detection.corners.size(); ++c)
                for (std::size_t j = 0; j < 4; ++j) {
                    Eigen::Vector2d r;
                    if (!tag.compute_residual(m.map.cameras.cameras[c], m.map.poses[std::size_t(k)], j,
                                              detection.corners[c][j], r))
                        continue;
                    sum += r.squaredNorm();
                    n += 2;
                }
    return std::sqrt(sum / n);
}

// Runs solve() while one thread clears `run` and another copies the map's poses under map_mutex:
// every copy must be the poses before or after the whole solve.
template <class Solve>
void expect_solve_seen_whole(Solution& map, std::atomic<bool>& run, Solve solve) {
    const w::Poses before = map.poses;
    std::atomic<bool> done{false};
    std::vector<w::Poses> copies;
    std::thread reader([&] {
        while (!done.load()) {
            std::lock_guard<std::mutex> lock(*map.map_mutex);
            copies.push_back(map.poses);
        }
    });
    std::thread stopper([&] { run = false; });
    solve();
    stopper.join();
    done = true;
    reader.join();
    const auto same = [](const w::Poses& a, const w::Poses& b) {
        for (std::size_t k = 0; k < a.size(); ++k)
            if (a[k].t != b[k].t || a[k].R != b[k].R) return false;
        return true;
    };
    for (const w::Poses& copy : copies) EXPECT_TRUE(same(copy, before) || same(copy, map.poses));
}

}  // namespace objects_test
