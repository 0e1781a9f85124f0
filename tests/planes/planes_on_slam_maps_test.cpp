// The stereo plane detector on the map points of host SLAM runs with inertial fusion: the
// synthetic room against its known faces and against Open3D's RANSAC on the same points, the stereo
// planes the loop itself publishes on that run, and the EuRoC excerpt against Open3D.
#include "ate.h"
#include "slam/planes/planes_detector.h"
#include "slam/planes/sampled_planes.h"
#include "tests/support/one_openmp_thread.h"
#include "tests/support/planes_slam_run.h"
#include "tests/support/synth_scene.h"

#include <Eigen/SVD>
#include <gtest/gtest.h>
#include <open3d/geometry/PointCloud.h>
#include <open3d/utility/Random.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>

namespace {

using w::PlanePoints3d;
using wq::test::SynthFace;

constexpr double kDeg = 180.0 / M_PI;

std::filesystem::path synthetic_root() { return std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s"; }
std::filesystem::path euroc_mav0() { return std::filesystem::path(WQ_SHARED_DATA_DIR) / "euroc-micro" / "mav0"; }

// A plane found on the map with the number of points it stands on.
struct FoundPlane {
    Eigen::Vector4d equation;  // unit normal, run's world
    std::size_t support = 0;
    PlanePoints3d points;  // the points or the border, run's world
    const char* source = "";
};

using PlaneRun = wq::test::PlanesSlamRun;
using wq::test::run_with_planes;

// Rigid motion taking the run's world into the truth's, from the localised positions.
Eigen::Matrix4d run_to_truth(const wq::test::SlamRunReport& report, const wq::test::EurocGroundTruth& truth) {
    std::vector<Eigen::Vector3d> est, gt;
    for (const auto& f : report.frames) {
        if (!f.localized || f.time < truth.begin_time() || f.time > truth.end_time()) continue;
        est.push_back(f.pose.t);
        gt.push_back(truth.pose_at(f.time).t);
    }
    if (est.size() < 3) return Eigen::Matrix4d::Zero();
    return wq::replay::align(est, gt, false).T;
}

// The rotation between the two worlds: the chordal mean of R_truth·R_runᵀ over the localised frames.
Eigen::Matrix3d world_rotation(const wq::test::SlamRunReport& report, const wq::test::EurocGroundTruth& truth) {
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    for (const auto& f : report.frames) {
        if (!f.localized || f.time < truth.begin_time() || f.time > truth.end_time()) continue;
        sum += truth.pose_at(f.time).R * f.pose.R.transpose();
    }
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(sum, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
    D(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0 ? -1 : 1;
    return svd.matrixU() * D * svd.matrixV().transpose();
}

Eigen::Vector4d transform_plane(const Eigen::Matrix4d& T, const Eigen::Vector4d& e) {
    const Eigen::Vector3d n = T.topLeftCorner<3, 3>() * e.head<3>();
    Eigen::Vector4d out;
    out << n, e(3) - n.dot(T.topRightCorner<3, 1>());
    return out;
}

// Normal angle (degrees, either sign) and offset difference once the normals agree.
std::pair<double, double> plane_error(const Eigen::Vector4d& e, const Eigen::Vector4d& truth) {
    const double dot = e.head<3>().dot(truth.head<3>());
    const double s = dot < 0 ? -1 : 1;
    return {std::acos(std::min(1.0, std::abs(dot))) * kDeg, std::abs(s * e(3) - truth(3))};
}

struct Match {
    std::ptrdiff_t face = -1;
    double deg = 1e9, offset = 1e9, outside = 1e9;
};

// The face whose plane is nearest (angle first within 5°, then offset) among those the points
// lie over (median distance outside the rectangle below 0.3 m).
Match best_face(const wq::test::SynthScene& scene, const Eigen::Matrix4d& T, const FoundPlane& p) {
    const Eigen::Vector4d e = transform_plane(T, p.equation);
    std::vector<Eigen::Vector3d> pts;
    for (const auto& q : p.points) pts.push_back(T.topLeftCorner<3, 3>() * q + T.topRightCorner<3, 1>());
    Match best;
    for (std::size_t k = 0; k < scene.faces().size(); ++k) {
        const SynthFace& f = scene.faces()[k];
        const auto [deg, offset] = plane_error(e, f.plane());
        if (deg > 5) continue;
        std::vector<double> outside;
        for (const auto& q : pts) outside.push_back(f.distance_outside(q));
        std::nth_element(outside.begin(), outside.begin() + std::ptrdiff_t(outside.size() / 2), outside.end());
        const double med = outside.empty() ? 0 : outside[outside.size() / 2];
        if (med > 0.3) continue;
        if (offset < best.offset) best = Match{std::ptrdiff_t(k), deg, offset, med};
    }
    return best;
}

// Mean signed distance of the points (run's world) to the face: a plane's height error where it
// stands, free of the lever arm a small tilt has at the room's origin.
double offset_over_points(const SynthFace& f, const Eigen::Matrix4d& T, const PlanePoints3d& points) {
    double sum = 0;
    for (const auto& q : points) sum += f.plane().head<3>().dot(T.topLeftCorner<3, 3>() * q + T.topRightCorner<3, 1>()) + f.plane()(3);
    return points.empty() ? 0.0 : sum / double(points.size());
}

// Open3D's sequential extraction: SegmentPlane(0.02, 3, 1000), inliers removed, until fewer than
// 100 inliers (or planes_wanted planes, when given). Its RANSAC draws from one seeded generator on
// every OpenMP thread: one thread gives the same planes on every run.
std::vector<FoundPlane> open3d_planes(const PlanePoints3d& points, std::size_t planes_wanted = 0) {
    const wq::test::OneOpenMpThreadScope one_thread;
    open3d::utility::random::Seed(1);
    open3d::geometry::PointCloud cloud;
    cloud.points_.assign(points.begin(), points.end());
    std::vector<FoundPlane> out;
    while (cloud.points_.size() >= 100 && (planes_wanted == 0 || out.size() < planes_wanted)) {
        const auto [model, inliers] = cloud.SegmentPlane(0.02, 3, 1000);
        if (inliers.size() < 100) break;
        FoundPlane p;
        p.equation = model / model.head<3>().norm();
        p.support = inliers.size();
        for (std::size_t i : inliers) p.points.push_back(cloud.points_[i]);
        p.source = "open3d";
        out.push_back(std::move(p));
        cloud = *cloud.SelectByIndex(inliers, true);
    }
    return out;
}

// Our planes on the final map: vertical planes (a random 1,500 points), RANSAC planes, J-linkage.
std::vector<FoundPlane> our_planes(PlaneRun& run) {
    std::vector<FoundPlane> out;
    PlanePoints3d subset = run.map_points;
    std::srand(1);
    for (std::size_t i = 1; i < subset.size(); ++i) std::swap(subset[i], subset[std::size_t(std::rand()) % (i + 1)]);
    if (subset.size() > 1500) subset.resize(1500);
    for (const auto& s : run.detector.detect_vertical_planes(subset))
        out.push_back({s.plan.equation, s.points.size(), PlanePoints3d(s.points.begin(), s.points.end()), "vertical"});
    std::vector<int> labels;
    for (const auto& s : w::compute_ransac_planes(run.map_points, labels))
        out.push_back({s.plan.equation, s.points.size(), PlanePoints3d(s.points.begin(), s.points.end()), "ransac"});
    for (const auto& s : run.detector.ransac_jlinkage(run.map_points)) {
        std::size_t support = 0;
        for (const auto& p : run.map_points) support += s.is_near(p, 0.2, 0.01);
        out.push_back({s.plan.equation, support, s.border, "jlinkage"});
    }
    return out;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The moving sequence's room, its run (one run serves every test of the room) and the rigid
// motion from the run's world into the room's.
struct RoomRun {
    std::optional<wq::test::SynthScene> scene;
    PlaneRun* run = nullptr;
    Eigen::Matrix4d T = Eigen::Matrix4d::Zero();
};

// Empty when the room and its run are there, else what is missing.
std::string load_room(RoomRun& room) {
    const auto mav0 = synthetic_root() / "mav0";
    if (!std::filesystem::exists(mav0)) return "synthetic sequence missing: " + mav0.string();
    std::string error;
    room.scene = wq::test::SynthScene::read(synthetic_root() / "synth-sequence.yaml", error);
    if (!room.scene) return error;
    static PlaneRun run = run_with_planes(mav0);
    room.run = &run;
    room.T = run_to_truth(run.report, wq::test::EurocGroundTruth::read(mav0));
    if (room.T.isZero()) return "too few localised frames";
    return {};
}

TEST(PlanesOnSlamMaps, SyntheticRoom) {
    RoomRun room;
    const std::string missing = load_room(room);
    ASSERT_TRUE(missing.empty()) << missing;
    const auto& scene = room.scene;
    PlaneRun& run = *room.run;
    const Eigen::Matrix4d& T = room.T;
    // The horizontal rule takes the run's y axis as vertical.
    const Eigen::Vector3d y_in_truth = T.topLeftCorner<3, 3>() * Eigen::Vector3d::UnitY();
    const double tilt = std::acos(std::min(1.0, std::abs(y_in_truth.z()))) * kDeg;
    std::cout << "map points " << run.map_points.size() << ", batches " << run.batches.size() << ", y axis " << tilt
              << " deg from the vertical" << std::endl;
    ASSERT_LT(tilt, 2.0);
    std::cout << "horizontal surfaces " << run.detector.horizontal_planes.size() << std::endl;
    {
        // How the map's points lie on the faces: the detectors' 1 cm rules need points that close.
        std::vector<double> d;
        std::size_t on_floor = 0, on_tops = 0;
        for (const auto& p : run.map_points) {
            const Eigen::Vector3d q = T.topLeftCorner<3, 3>() * p + T.topRightCorner<3, 1>();
            double best = 1e9;
            std::size_t face = 0;
            for (std::size_t k = 0; k < scene->faces().size(); ++k) {
                const SynthFace& f = scene->faces()[k];
                const double e = std::abs(f.plane().head<3>().dot(q) + f.plane()(3)) + f.distance_outside(q);
                if (e < best) {
                    best = e;
                    face = k;
                }
            }
            d.push_back(best);
            if (best < 0.05 && scene->faces()[face].kind == SynthFace::Kind::Floor) ++on_floor;
            if (best < 0.05 && scene->faces()[face].kind == SynthFace::Kind::BoxTop) ++on_tops;
        }
        std::size_t within_1cm = 0;
        for (double e : d) within_1cm += e < 0.01;
        std::cout << "map points: median distance to the nearest face " << median(d) * 100 << " cm, "
                  << within_1cm << " within 1 cm, " << on_floor << " on the floor, " << on_tops << " on box tops"
                  << std::endl;
    }

    // Horizontal surfaces: on the floor, a box top (or the ceiling), hull over that face.
    bool floor = false;
    for (const auto& s : run.detector.planes) {
        FoundPlane p{s.plan.equation, s.points.size(), s.border, "horizontal"};
        const Match m = best_face(*scene, T, p);
        ASSERT_GE(m.face, 0) << "horizontal surface " << s.id << " over no face";
        const SynthFace& f = scene->faces()[std::size_t(m.face)];
        const double height_error = offset_over_points(f, T, PlanePoints3d(s.points.begin(), s.points.end()));
        std::cout << "horizontal " << s.id << ": " << s.points.size() << " points, face " << m.face << ", "
                  << m.offset * 100 << " cm at the room's origin, " << height_error * 100
                  << " cm over its points, hull outside " << m.outside << " m" << std::endl;
        EXPECT_TRUE(f.horizontal());
        EXPECT_LT(std::abs(height_error), 0.01) << "surface " << s.id;
        double worst = 0;
        for (const auto& q : s.border)
            worst = std::max(worst, f.distance_outside(T.topLeftCorner<3, 3>() * q + T.topRightCorner<3, 1>()));
        EXPECT_LT(worst, 0.2) << "surface " << s.id;
        floor = floor || f.kind == SynthFace::Kind::Floor;
    }

    // This map carries two walls densely (about 2000 points each); the floor (about 400 points
    // within 5 cm over 48 m²) and the box tops (about 100) are too thin for the 1 cm rules, and
    // planes of 100 to about 350 points gather clutter inside RANSAC's 10 cm band (one of 321
    // points lies on no face). Those are printed, the dense ones judged.
    const std::vector<FoundPlane> ours = our_planes(run);
    std::set<std::size_t> walls;
    std::vector<double> our_deg, our_off;
    for (const auto& p : ours) {
        if (p.support <= 100) {
            std::cout << p.source << ": " << p.support << " points (not judged)" << std::endl;
            continue;
        }
        const Match m = best_face(*scene, T, p);
        std::cout << p.source << ": " << p.support << " points, face " << m.face << ", " << m.deg << " deg, "
                  << m.offset * 100 << " cm" << (p.support <= 500 ? " (not judged)" : "") << std::endl;
        if (p.support <= 500) continue;
        ASSERT_GE(m.face, 0) << p.source << " plane over no face";
        EXPECT_LT(m.deg, 2.0) << p.source;
        EXPECT_LT(m.offset, 0.03) << p.source;
        our_deg.push_back(m.deg);
        our_off.push_back(m.offset);
        const SynthFace& f = scene->faces()[std::size_t(m.face)];
        if (f.kind == SynthFace::Kind::Wall) walls.insert(std::size_t(m.face));
        floor = floor || f.kind == SynthFace::Kind::Floor;
    }
    std::cout << "floor found: " << floor << ", walls found: " << walls.size() << std::endl;
    EXPECT_GE(walls.size(), 2u);

    // The reference on the same points: every plane of 200 points or more that is horizontal or
    // vertical has a match among ours.
    std::vector<double> ref_deg, ref_off;
    const std::vector<FoundPlane> reference = open3d_planes(run.map_points);
    for (const auto& r : reference) {
        const Match m = best_face(*scene, T, r);
        std::cout << "open3d: " << r.support << " points, face " << m.face << ", " << m.deg << " deg, "
                  << m.offset * 100 << " cm" << std::endl;
        if (m.face < 0) continue;
        ref_deg.push_back(m.deg);
        ref_off.push_back(m.offset);
        const Eigen::Vector4d e = transform_plane(T, r.equation);
        const double vertical = std::acos(std::min(1.0, std::abs(e.z()))) * kDeg;
        const bool axis = vertical < 5 || vertical > 85;
        if (r.support < 200 || !axis) continue;
        bool matched = false;
        for (const auto& p : ours) {
            const auto [deg, off] = plane_error(p.equation, r.equation);
            if (deg < 3 && off < 0.05) matched = true;
        }
        for (const auto& s : run.detector.planes) {
            const auto [deg, off] = plane_error(s.plan.equation, r.equation);
            if (deg < 3 && off < 0.05) matched = true;
        }
        EXPECT_TRUE(matched) << "Open3D plane of " << r.support << " points over face " << m.face << " unmatched";
    }
    EXPECT_GE(reference.size(), 2u);
    std::cout << "median normal error " << median(our_deg) << " deg (Open3D " << median(ref_deg) << "), offset "
              << median(our_off) * 100 << " cm (Open3D " << median(ref_off) * 100 << ")" << std::endl;
}

// The loop's own plane manager on the moving sequence, fed by the loop after every localised frame
// with the local map's points as the library does: what it publishes last, against the room.
TEST(PlanesOnSlamMaps, StereoPlanesTheLoopPublishes) {
    RoomRun room;
    const std::string missing = load_room(room);
    ASSERT_TRUE(missing.empty()) << missing;
    const auto& scene = room.scene;
    const PlaneRun& run = *room.run;
    const Eigen::Matrix4d& T = room.T;
    // The run's vertical in the truth's world, from the orientations alone: the map's own tilt,
    // which the normal of every horizontal plane carries.
    const Eigen::Matrix3d A = world_rotation(run.report, wq::test::EurocGroundTruth::read(synthetic_root() / "mav0"));
    const double tilt = std::acos(std::min(1.0, std::abs((A * Eigen::Vector3d::UnitY()).z()))) * kDeg;
    std::cout << "publications " << run.publications << ", planes in the last " << run.published.size()
              << "; the run's y axis " << tilt << " deg from the vertical by the orientations" << std::endl;
    // The map's points on each horizontal face (within 3 cm of it, inside it), and how far their
    // heights in the run's world spread: the detector takes a point only within 1 cm of a surface's
    // mean height.
    for (std::size_t k = 0; k < scene->faces().size(); ++k) {
        const SynthFace& f = scene->faces()[k];
        if (!f.horizontal()) continue;
        std::vector<double> heights, off;
        std::size_t within_1cm = 0;
        for (const auto& q : run.map_points) {
            const Eigen::Vector3d t = T.topLeftCorner<3, 3>() * q + T.topRightCorner<3, 1>();
            const double e = f.plane().head<3>().dot(t) + f.plane()(3);
            if (std::abs(e) >= 0.03 || f.distance_outside(t) > 0) continue;
            heights.push_back(q.y());
            off.push_back(e);
            within_1cm += std::abs(e) < 0.01;
        }
        if (heights.size() < 3) continue;
        std::sort(heights.begin(), heights.end());
        std::sort(off.begin(), off.end());
        std::cout << "face " << k << ": " << heights.size() << " map points within 3 cm, " << within_1cm
                  << " within 1 cm; 5-95 % spread of their run heights "
                  << (heights[heights.size() * 95 / 100] - heights[heights.size() * 5 / 100]) * 100
                  << " cm, of their distances to the face " << (off[off.size() * 95 / 100] - off[off.size() * 5 / 100]) * 100
                  << " cm" << std::endl;
    }
    // Every published plane lies over a horizontal face: its normal (the run's y axis) within 1° of
    // the face's, its height within 1 cm of the face where its points are (the run's tilt moves the
    // offset at the room's origin, metres away, by more). The floor is among them. The ceiling has
    // more points within 1 cm than the floor, but a batch of new local-map points holds too few of
    // them for seed triangles to merge beyond 10 points within their update; the whole final map
    // handed over as one batch does seed ceiling patches (with clutter from wall points of equal
    // height).
    ASSERT_GT(run.publications, 0u);
    bool floor = false;
    for (const auto& [key, s] : run.published) {
        FoundPlane p{s.plan.equation, s.points.size(), s.border, "published"};
        const Match m = best_face(*scene, T, p);
        ASSERT_GE(m.face, 0) << "published plane " << key << " over no face";
        const SynthFace& f = scene->faces()[std::size_t(m.face)];
        const double mean = offset_over_points(f, T, PlanePoints3d(s.points.begin(), s.points.end()));
        std::cout << "published " << key << ": " << s.points.size() << " points, face " << m.face << ", " << m.deg
                  << " deg, " << m.offset * 100 << " cm at the room's origin, " << mean * 100
                  << " cm over its points" << std::endl;
        EXPECT_TRUE(f.horizontal()) << key;
        EXPECT_LT(m.deg, 1.0) << key;
        EXPECT_LT(std::abs(mean), 0.01) << key;
        floor = floor || (f.kind == SynthFace::Kind::Floor && s.points.size() > 100);
    }
    EXPECT_TRUE(floor) << "no floor among the published planes";
}

TEST(PlanesOnSlamMaps, EurocExcerpt) {
    ASSERT_TRUE(std::filesystem::exists(euroc_mav0())) << "shared data missing: " << euroc_mav0();
    PlaneRun run = run_with_planes(euroc_mav0());
    std::cout << "map points " << run.map_points.size() << ", batches " << run.batches.size() << std::endl;
    const std::vector<FoundPlane> reference = open3d_planes(run.map_points);
    for (const auto& r : reference)
        std::cout << "open3d: " << r.support << " points, " << r.equation.transpose() << std::endl;
    const std::vector<FoundPlane> ours = our_planes(run);
    std::size_t large = 0;
    bool floor = false;
    // No truth here: every plane of ours with more than 100 supporters must have an Open3D plane
    // within 3°. The offsets are printed: this map's floor is a few centimetres thick, so the
    // 10 cm band of our RANSAC and Open3D's 2 cm band settle 3 to 6 cm apart (Open3D's own
    // draws move its plane by 2 cm from one run to the next).
    for (const auto& p : ours) {
        if (p.support <= 100) continue;
        ++large;
        double best_deg = 1e9, best_off = 1e9;
        for (const auto& r : reference) {
            const auto [deg, off] = plane_error(p.equation, r.equation);
            if (deg < best_deg) {
                best_deg = deg;
                best_off = off;
            }
        }
        std::cout << p.source << ": " << p.support << " points, " << p.equation.transpose() << ", Open3D " << best_deg
                  << " deg, " << best_off * 100 << " cm" << std::endl;
        EXPECT_LT(best_deg, 3.0) << p.source << " plane of " << p.support << " points without an Open3D match";
        // The world's y axis is vertical (inertial fusion): the floor is the plane normal to it.
        if (std::abs(p.equation.y()) > std::cos(3 / kDeg)) floor = true;
    }
    EXPECT_GE(large, 1u);
    EXPECT_TRUE(floor);
}

}  // namespace
