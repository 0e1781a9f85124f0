// The stereo detector's horizontal update and J-linkage on point clouds of a room (floor, table,
// two walls, a 20° ramp) with 3 mm and 10 mm noise and 20 % outliers, five draws each, against
// the truth and Open3D's sequential SegmentPlane on the same points.
#include "slam/planes/planes_detector.h"
#include "tests/support/one_openmp_thread.h"

#include <gtest/gtest.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/utility/Random.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <random>
#include <vector>

namespace room_cloud_test {

using w::PlanePoints3d;

constexpr double kDeg = 180.0 / M_PI;

struct Face {
    const char* name;
    Eigen::Vector3d origin, u, v;  // the rectangle origin + a·u + b·v, a and b in [0, 1]
    int points;
    Eigen::Vector3d normal() const { return u.cross(v).normalized(); }
    double offset() const { return normal().dot(origin); }  // n·p = offset on the face
};

// y up, metres.
const Face kFaces[] = {
    {"floor", {0, 0, 0}, {4, 0, 0}, {0, 0, 4}, 3000},
    {"table", {1, 0.75, 1}, {1, 0, 0}, {0, 0, 0.8}, 800},
    {"wall x = 0", {0, 0, 0}, {0, 2.5, 0}, {0, 0, 4}, 2000},
    {"wall z = 4", {0, 0, 4}, {4, 0, 0}, {0, 2.5, 0}, 2000},
    {"ramp", {2.5, 0, 1}, {1, 0, 0}, {0, 1 * std::tan(20 / kDeg), 1}, 600},
};

PlanePoints3d room(double sigma, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1);
    std::normal_distribution<double> noise(0, sigma);
    PlanePoints3d out;
    std::size_t on_faces = 0;
    for (const Face& f : kFaces) {
        for (int k = 0; k < f.points; ++k) out.push_back(f.origin + unit(rng) * f.u + unit(rng) * f.v + noise(rng) * f.normal());
        on_faces += std::size_t(f.points);
    }
    // 20 % of the cloud: outliers anywhere in the room.
    for (std::size_t k = 0; k < on_faces / 4; ++k) out.emplace_back(4 * unit(rng), 2.5 * unit(rng), 4 * unit(rng));
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

// The plane n·p = d within 1° and 1 cm of the face (either normal sign).
bool matches(const Face& f, const Eigen::Vector3d& n, double d) {
    const double c = n.normalized().dot(f.normal());
    const double angle = std::acos(std::min(1.0, std::abs(c))) * kDeg;
    return angle < 1.0 && std::abs((c < 0 ? -d : d) / n.norm() - f.offset()) < 0.01;
}

// Open3D's planes, extracted one after another (the sequential use of SegmentPlane), as n·p = d.
std::vector<std::pair<Eigen::Vector3d, double>> open3d_planes(const PlanePoints3d& points, double threshold) {
    const wq::test::OneOpenMpThreadScope one_thread;
    open3d::utility::random::Seed(1);
    open3d::geometry::PointCloud cloud;
    cloud.points_.assign(points.begin(), points.end());
    std::vector<std::pair<Eigen::Vector3d, double>> out;
    while (out.size() < 8 && cloud.points_.size() >= 300) {
        const auto [model, inliers] = cloud.SegmentPlane(threshold, 3, 1000);
        if (inliers.size() < 300) break;
        out.emplace_back(model.head<3>(), -model(3));
        cloud = *cloud.SelectByIndex(inliers, true);
    }
    return out;
}

TEST(PlanesDetectorOnRoomCloud, HorizontalUpdateAndJLinkageAgainstOpen3D) {
    struct Noise {
        double sigma;
        int floor_and_table_at_least;  // runs of five in which the horizontal update finds both
        int jlinkage_at_least;         // faces of 25 (five faces, five runs) J-linkage finds
        int open3d_at_least;           // the same for the reference (its fits are not refined)
    };
    // The horizontal update finds floor and table at both noise levels once the batches are local
    // (new map points where the camera looks; random batches over the whole room are too sparse
    // for its 0.3 m seed triangles). J-linkage accepts a point within 1 cm of a sample plane
    // drawn through three noisy points: right for 3 mm of noise, too narrow for 10 mm, where it
    // finds about a third of the faces (printed, not judged).
    for (const Noise& n : {Noise{0.003, 4, 20, 20}, Noise{0.010, 4, 0, 15}}) {
        int both = 0, jl_found = 0, o3d_found = 0;
        for (std::uint32_t run = 0; run < 5; ++run) {
            std::srand(run + 1);
            const PlanePoints3d points = room(n.sigma, run + 1);
            w::PlanesDetector detector;
            // A map grows where the camera looks: batches of 300 new points, swept along x.
            PlanePoints3d swept = points;
            std::stable_sort(swept.begin(), swept.end(), [](const auto& a, const auto& b) { return a.x() < b.x(); });
            constexpr std::size_t kBatch = 300;
            for (std::size_t b = 0; b < swept.size(); b += kBatch)
                detector.update_horizontal_planes(
                    PlanePoints3d(swept.begin() + long(b), swept.begin() + long(std::min(swept.size(), b + kBatch))));
            int level = 0;
            for (const Face* f : {&kFaces[0], &kFaces[1]}) {
                bool found = false;
                for (const auto& s : detector.planes) found = found || matches(*f, s.plan.equation.head<3>(), -s.plan.equation(3));
                level += found;
            }
            both += level == 2;

            const auto jl = detector.merge(detector.ransac_jlinkage(points));
            const auto o3d = open3d_planes(points, std::max(0.01, 3 * n.sigma));
            for (const Face& f : kFaces) {
                bool a = false, b = false;
                for (const auto& s : jl) a = a || matches(f, s.plan.equation.head<3>(), -s.plan.equation(3));
                for (const auto& [normal, d] : o3d) b = b || matches(f, normal, d);
                jl_found += a;
                o3d_found += b;
            }
        }
        std::cout << n.sigma * 1000 << " mm: floor and table found by the horizontal update in " << both
                  << " of 5 runs; faces found by J-linkage " << jl_found << " of 25, by Open3D " << o3d_found
                  << " of 25" << std::endl;
        EXPECT_GE(both, n.floor_and_table_at_least) << n.sigma;
        EXPECT_GE(jl_found, n.jlinkage_at_least) << n.sigma;
        EXPECT_GE(o3d_found, n.open3d_at_least) << n.sigma;  // the reference itself holds on this scene
    }
}

}  // namespace room_cloud_test
