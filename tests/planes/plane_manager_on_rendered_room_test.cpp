// The public plane manager on thirty noisy rendered ToF frames of a room corner (floor 1.5 m below
// the sensor, two walls, a 0.5 m box and a 45° ramp): planes against the scene's truth and against
// Open3D's sequential RANSAC on the same world points.
#include "fq/plane_manager.h"
#include "slam/planes/convex_hull.h"
#include "slam/planes/plan.h"
#include "slam/planes/planes_manager.h"
#include "tests/planes/tof_planes_fixtures.h"
#include "tests/support/one_openmp_thread.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <open3d/geometry/PointCloud.h>
#include <open3d/utility/Random.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>

namespace rendered_room_test {

using namespace tof_planes_test;

constexpr double kDeg = 180.0 / M_PI;

// A plane n·p = d of the y-up world, with a point of the seen patch.
struct Found {
    Eigen::Vector3d normal;
    double d;
    Eigen::Vector3d at;
    double area = 0;  // m²: the border's for ours, the inliers' hull for Open3D's
    std::string id;
};

struct Truth {
    const char* name;
    Eigen::Vector3d normal;  // y-up
    double d;
    double visible_area = 0;
};

// Angle between the planes' normals (either sign), degrees, and the truth's distance from a point
// of the found plane.
std::pair<double, double> errors(const Truth& t, const Found& f) {
    const double angle = std::acos(std::min(1.0, std::abs(t.normal.dot(f.normal)))) * kDeg;
    return {angle, std::abs(t.normal.dot(f.at) - t.d)};
}

// The largest plane within 5° and 5 cm of the truth (a face split by an occluder gives pieces).
std::optional<std::size_t> best_match(const Truth& t, const std::vector<Found>& found) {
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto [angle, offset] = errors(t, found[i]);
        if (angle < 5.0 && offset < 0.05 && (!best || found[i].area > found[*best].area)) best = i;
    }
    return best;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? NAN : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Open3D's RANSAC draws from one seeded generator on every OpenMP thread: one thread gives the same
// planes on every run.
std::vector<Found> open3d_planes(const w::PlanePoints3d& points) {
    const wq::test::OneOpenMpThreadScope one_thread;
    open3d::utility::random::Seed(1);
    open3d::geometry::PointCloud cloud;
    cloud.points_.assign(points.begin(), points.end());
    std::vector<Found> out;
    while (cloud.points_.size() >= 500 && out.size() < 10) {
        const auto [model, inliers] = cloud.SegmentPlane(0.02, 3, 1000);
        if (inliers.size() < 500) break;
        const double len = model.head<3>().norm();
        Found f{model.head<3>() / len, -model(3) / len, Eigen::Vector3d::Zero(), 0.0, ""};
        for (std::size_t i : inliers) f.at += cloud.points_[i];
        f.at /= double(inliers.size());
        const Eigen::Matrix3d basis = w::build_orthobasis(f.normal);
        w::Points2d uv;
        for (std::size_t i : inliers) {
            const Eigen::Vector3d q = basis.transpose() * (cloud.points_[i] - f.at);
            uv.emplace_back(q.y(), q.z());
        }
        w::ConvexHull hull;
        hull.add_points(uv);
        f.area = hull.area;
        f.id = std::to_string(inliers.size());
        out.push_back(f);
        cloud = *cloud.SelectByIndex(inliers, true);
    }
    return out;
}

TEST(PlaneManagerApi, RenderedRoomCornerAgainstTruthAndOpen3D) {
    std::srand(1);  // the detector's shuffles, whatever ran before
    using wq::test::TofScene;
    TofScene scene;
    scene.primitives = {
        TofPrimitive::plane(Eigen::Vector3d::UnitZ(), 0.0),    // floor
        TofPrimitive::plane(-Eigen::Vector3d::UnitX(), -3.0),  // wall x = 3
        TofPrimitive::plane(-Eigen::Vector3d::UnitY(), -3.0),  // wall y = 3
        TofPrimitive::box({1.0, 0.8, 0.0}, {1.5, 1.3, 0.5}),
        TofPrimitive::ramp({1.8, 0.4, 0.0}, {2.4, 1.0, 0.6}),
    };
    const TofNoise holes0{0.005, 0.005, 0.02, false, 5.0, 0.1, 0.3, 1};
    const TofNoise holesNaN{0.005, 0.005, 0.02, true, 5.0, 0.1, 0.3, 2};
    const TofRenderer zeros(scene, default_tof_model(), holes0), nans(scene, default_tof_model(), holesNaN);
    const Eigen::Vector3d target(2.2, 1.8, 0.3);

    fq::PlaneManager manager;
    PlanesManager reference;  // the same frames, for the world points Open3D is given
    std::vector<wq::test::TofFrame> frames;
    std::vector<std::string> first_ids;
    bool stable = true;
    for (int k = 0; k < 30; ++k) {
        const auto T = look_at(Eigen::Vector3d(0.01 * k, -0.005 * k, 1.5), target);
        const wq::test::TofFrame frame = (k % 2 ? nans : zeros).render(T, std::uint32_t(k));
        frames.push_back(frame);
        const w::PoseT pose = detection_pose(T, k / 30.0);
        manager.updateTofPlanes(std::make_shared<fq::ToF>(frame.asTof()), api_pose(pose));
        reference.detect_tof(as_frame(frame), pose);
        if (k == 10) {
            const auto tof_list = manager.tofPlanes();
            for (const fq::Plane& p : *tof_list) first_ids.push_back(p.id);
        }
        if (k > 10) {
            std::vector<std::string> now;
            const auto tof_list = manager.tofPlanes();
            for (const fq::Plane& p : *tof_list) now.push_back(p.id);
            for (const std::string& id : first_ids)
                stable = stable && std::find(now.begin(), now.end(), id) != now.end();
        }
    }
    EXPECT_TRUE(stable) << "a plane of frame 10 lost its identifier";
    ASSERT_FALSE(first_ids.empty());
    EXPECT_EQ(first_ids.front(), "0");

    // The truth in the y-up world: (x, y, z) → (x, z, −y).
    std::vector<Truth> truth = {
        {"floor", {0, 1, 0}, 0.0},
        {"wall x = 3", {1, 0, 0}, 3.0},
        {"wall y = 3", {0, 0, -1}, 3.0},
        {"box top", {0, 1, 0}, 0.5},
    };
    // Visible areas: the convex hull of the noise-free points each face showed.
    const Eigen::Matrix3d A = z_up_to_y_up();
    const std::vector<Eigen::Vector3d> seen = zeros.seenSurface(frames, 2);
    for (Truth& t : truth) {
        w::Points2d uv;
        for (const Eigen::Vector3d& p : seen) {
            const Eigen::Vector3d q = A * p;
            if (std::abs(t.normal.dot(q) - t.d) > 0.005) continue;
            if (t.d == 0.5 && (q.x() < 1.0 || q.x() > 1.5 || q.z() < -1.3 || q.z() > -0.8)) continue;  // the box top alone
            const Eigen::Vector3d n = t.normal;
            uv.emplace_back(n.y() != 0 ? q.x() : (n.x() != 0 ? q.z() : q.x()), n.y() != 0 ? q.z() : q.y());
        }
        w::ConvexHull hull;
        hull.add_points(uv);
        t.visible_area = hull.area;
    }

    std::vector<Found> ours;
    const auto tof_list = manager.tofPlanes();
    for (const fq::Plane& p : *tof_list) {
        Found f{Eigen::Vector3d(p.normal[0], p.normal[1], p.normal[2]), p.distance,
                Eigen::Vector3d(p.origin[0], p.origin[1], p.origin[2]), 0.0, p.id};
        // Shoelace area of the closed border in 3-D.
        Eigen::Vector3d sum = Eigen::Vector3d::Zero();
        for (std::size_t i = 0; i + 1 < p.points.size(); ++i)
            sum += Eigen::Vector3d(p.points[i][0], p.points[i][1], p.points[i][2])
                       .cross(Eigen::Vector3d(p.points[i + 1][0], p.points[i + 1][1], p.points[i + 1][2]));
        f.area = 0.5 * sum.norm();
        ours.push_back(f);
        std::cout << "ours " << p.id << ": n " << f.normal.transpose() << " d " << f.d << " at " << f.at.transpose()
                  << " area " << f.area << std::endl;
    }
    const std::vector<Found> theirs = open3d_planes(reference.tof_cloud);

    std::vector<double> our_angles, our_offsets, their_angles, their_offsets;
    for (const Truth& t : truth) {
        SCOPED_TRACE(t.name);
        const auto mine = best_match(t, ours);
        ASSERT_TRUE(mine) << "no plane of ours";
        const auto [angle, offset] = errors(t, ours[*mine]);
        EXPECT_LT(angle, 2.0);
        EXPECT_LT(offset, 0.02);
        our_angles.push_back(angle);
        our_offsets.push_back(offset);
        const double area = ours[*mine].area;
        std::cout << t.name << ": " << angle << " deg, " << offset * 100 << " cm, area " << area << " of "
                  << t.visible_area;
        // The hulls grow from at most 500 sampled cells per frame and stop at occluders.
        EXPECT_GT(area, 0.3 * t.visible_area);
        EXPECT_LT(area, 1.15 * t.visible_area);
        if (const auto other = best_match(t, theirs)) {
            const auto [a, o] = errors(t, theirs[*other]);
            their_angles.push_back(a);
            their_offsets.push_back(o);
            std::cout << "; Open3D " << a << " deg, " << o * 100 << " cm";
        }
        std::cout << std::endl;
    }
    std::cout << "median: ours " << median(our_angles) << " deg " << median(our_offsets) * 100 << " cm, Open3D "
              << median(their_angles) << " deg " << median(their_offsets) * 100 << " cm" << std::endl;
    EXPECT_LE(median(our_angles), median(their_angles));
    EXPECT_LE(median(our_offsets), median(their_offsets));

    // Every horizontal or vertical Open3D plane has a match among ours, but for the box's sides
    // (0.25 m² each), smaller than the 0.4 m² the vertical merge keeps.
    const std::vector<Truth> box_sides = {{"box side x = 1", {1, 0, 0}, 1.0}, {"box side y = 0.8", {0, 0, -1}, 0.8}};
    for (const Found& f : theirs) {
        const bool horizontal = std::acos(std::min(1.0, std::abs(f.normal.y()))) * kDeg < 5.0;
        const bool vertical = std::abs(std::asin(std::min(1.0, std::abs(f.normal.y())))) * kDeg < 5.0;
        if (!horizontal && !vertical) continue;
        const auto side = std::find_if(box_sides.begin(), box_sides.end(), [&](const Truth& t) {
            const auto [angle, offset] = errors(t, f);
            return angle < 5.0 && offset < 0.05;
        });
        if (side != box_sides.end()) {
            std::cout << "Open3D plane on the " << side->name << " left out" << std::endl;
            continue;
        }
        // A RANSAC plane that lies on no face of the scene (one drawn across the ramp and the box
        // top, in some runs) is the reference's own error, not a plane we missed.
        const bool on_a_face = std::any_of(truth.begin(), truth.end(), [&](const Truth& t) {
            const auto [angle, offset] = errors(t, f);
            return angle < 5.0 && offset < 0.05;
        });
        if (!on_a_face) {
            std::cout << "Open3D plane of " << f.id << " inliers on no face of the scene left out" << std::endl;
            continue;
        }
        const Truth as_truth{"open3d", f.normal, f.d};
        bool matched = false;
        for (const Found& o : ours) {
            const auto [angle, offset] = errors(as_truth, o);
            matched = matched || (angle < 5.0 && offset < 0.05);
        }
        EXPECT_TRUE(matched) << "Open3D plane of " << f.id << " inliers, n " << f.normal.transpose() << " d " << f.d;
    }
    // The ramp gives no plane: none of ours lies on its slope.
    const Eigen::Vector3d ramp_normal = Eigen::Vector3d(-1, 1, 0).normalized();  // y-up
    for (const Found& o : ours) EXPECT_GT(std::acos(std::min(1.0, std::abs(o.normal.dot(ramp_normal)))) * kDeg, 20.0);
}

}  // namespace rendered_room_test
