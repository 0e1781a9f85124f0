/*
 * Checks the descriptor matchers in three ways: against an exhaustive reimplementation of the rule
 * on random points, on small hand-worked cases, and on a two-camera scene whose epipolar lines are
 * compared with OpenCV's. Observations go into a CameraObs that is then sorted by row, because the
 * plain matcher throws when its second list is out of row order. The pairs it yields hold the id
 * from the first list, then the id from the second. The epipolar case runs both matchers on the
 * same points, so the effect of the line test shows up as the difference between them.
 */
#include "slam/localisation/match_2d_points.h"

#include "relocalization_scene.h"
#include "slam/geometry/epipolar.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>

#include <cmath>
#include <map>
#include <random>

namespace {

using fq::CameraObs;
using fq::IdPairs;
using namespace reloc_test;

w::PointsMatcherConfig setting(float min_score, int window) {
    w::PointsMatcherConfig s;
    s.min_score = min_score;
    s.window_x = window;
    s.window_y = window;
    return s;
}

w::DescriptorFACD unit_descriptor(int axis, float cosine = 1.0f) {
    std::array<float, 16> v{};
    v[axis] = cosine;
    v[(axis + 1) % 16] = std::sqrt(1.0f - cosine * cosine);
    return w::DescriptorFACD(v);
}

// The rule written out over every pair of points, without binary search or band reuse.
IdPairs brute_force(const CameraObs::Points& a, const CameraObs::Points& b, const w::PointsMatcherConfig& s) {
    // The conversion keeps the window modulo 65536, so 70000 becomes 4464 and 65536 becomes 0, the
    // behaviour the table of cases expects from the matcher.
    const double wx = std::uint16_t(s.window_x), wy = std::uint16_t(s.window_y);
    std::map<std::uint32_t, std::pair<std::uint32_t, float>> table;
    for (const auto& p : a) {
        // Starting from min_score with a strict comparison below does two things: a score equal to
        // the minimum is rejected, and among equal candidates the first in b's order stays chosen.
        float best = s.min_score;
        const CameraObs::Point* choice = nullptr;
        for (const auto& q : b) {
            if (q.p2d.y() < p.p2d.y() - wy || q.p2d.y() > p.p2d.y() + wy) continue;
            if (q.p2d.x() < p.p2d.x() - wx || q.p2d.x() > p.p2d.x() + wx) continue;
            const float score = p.descriptor.compare(q.descriptor);
            if (score > best) best = score, choice = &q;
        }
        if (!choice) continue;
        // One entry per point of b. A later point of a replaces the holder only with a strictly
        // higher score, and the point that loses is dropped, not offered its second choice.
        auto [it, inserted] = table.try_emplace(choice->id, p.id, best);
        if (!inserted && best > it->second.second) it->second = {p.id, best};
    }
    IdPairs out;
    // The map iterates by key, so the pairs come out in ascending order of b's id, which the exact
    // comparison of lists relies on.
    for (const auto& [id, c] : table) out.emplace_back(c.first, id);
    return out;
}

// 2,000 points per list: b holds noisy moved copies of a's points (some sharing rows, descriptors
// perturbed) and random ones; a is unsorted. The matcher equals the brute-force rule exactly.
TEST(Match2dPoints, EqualsBruteForceOnRandomSets) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> x(0, 640), y(0, 480), shift(-60, 60);
        std::normal_distribution<float> n(0, 0.3f);
        CameraObs::Points a;
        CameraObs b(0);
        for (std::uint32_t k = 0; k < 2000; ++k) {
            // Rounding y to multiples of 4 puts many points of a on the same row.
            CameraObs::Point p{k, {x(rng), std::round(y(rng) / 4) * 4}, random_descriptor(rng)};
            a.push_back(p);
            std::array<float, 16> v = p.descriptor.values;
            for (float& e : v) e += n(rng);
            if (k % 3 == 0)
                b.add_p2d(5000 - k, {x(rng), y(rng)}, random_descriptor(rng));
            else
                b.add_p2d(5000 - k, p.p2d + Eigen::Vector2d(shift(rng), shift(rng)), w::DescriptorFACD(v));
        }
        b.sort_by_p2d_y();
        // The last window acts as 4464, wider than the whole 640 by 480 area, so there only the
        // descriptors decide.
        for (const auto& s : {setting(0.8f, 80), setting(0.5f, 30), setting(0.9f, 70000)}) {
            IdPairs got{{7, 7}};  // appended to, never cleared
            fq::match_2d_points(a, b.points(), got, s);
            IdPairs expected{{7, 7}};
            const IdPairs brute = brute_force(a, b.points(), s);
            expected.insert(expected.end(), brute.begin(), brute.end());
            EXPECT_EQ(got, expected);
            // Keeps the equality above from passing on two nearly empty lists.
            EXPECT_GT(got.size(), 100u);
        }
    }
}

TEST(Match2dPoints, TiesScoresWindowsAndOrder) {
    const w::DescriptorFACD d = unit_descriptor(0);
    struct Case {
        const char* what;
        CameraObs::Points a;
        std::vector<CameraObs::Point> b;
        w::PointsMatcherConfig s;
        IdPairs expected;
    };
    // Taken from compare itself, not written as 0.8, so that the threshold equals the score to the
    // last bit. One float step lower, by nextafter, is then enough to accept the pair.
    const float at_08 = unit_descriptor(0).compare(unit_descriptor(0, 0.8f));
    const Case cases[] = {
        {"equal scores: the earlier point of a keeps the pair",
         {{1, {100, 100}, d}, {2, {101, 100}, d}}, {{9, {100, 100}, d}}, setting(0.8f, 10), {{1, 9}}},
        {"a higher score takes it over",
         {{1, {100, 100}, unit_descriptor(0, 0.95f)}, {2, {101, 100}, d}}, {{9, {100, 100}, d}}, setting(0.8f, 10),
         {{2, 9}}},
        {"the first of equal candidates is chosen",
         {{1, {100, 100}, d}}, {{9, {100, 99}, d}, {8, {100, 101}, d}}, setting(0.8f, 10), {{1, 9}}},
        {"a score equal to min_score is rejected",
         {{1, {100, 100}, d}}, {{9, {100, 100}, unit_descriptor(0, 0.8f)}}, setting(at_08, 10), {}},
        {"just above it is kept",
         {{1, {100, 100}, d}}, {{9, {100, 100}, unit_descriptor(0, 0.8f)}},
         setting(std::nextafter(at_08, 0.0f), 10), {{1, 9}}},
        {"pairs ordered by b's id",
         {{1, {10, 10}, unit_descriptor(1)}, {2, {200, 10}, unit_descriptor(2)}, {3, {400, 10}, unit_descriptor(3)}},
         {{30, {10, 12}, unit_descriptor(1)}, {10, {200, 12}, unit_descriptor(2)}, {20, {400, 12}, unit_descriptor(3)}},
         setting(0.8f, 5), {{2, 10}, {3, 20}, {1, 30}}},
        {"window edges included", {{1, {100, 100}, d}}, {{9, {105, 95}, d}}, setting(0.8f, 5), {{1, 9}}},
        {"just outside the window", {{1, {100, 100}, d}}, {{9, {105.01, 100}, d}, {8, {100, 94.99}, d}},
         setting(0.8f, 5), {}},
        {"70000 acts as 4464: inside", {{1, {0, 0}, d}}, {{9, {4464, 4464}, d}}, setting(0.8f, 70000), {{1, 9}}},
        {"70000 acts as 4464: outside", {{1, {0, 0}, d}}, {{9, {4464.5, 0}, d}}, setting(0.8f, 70000), {}},
        {"65536 acts as 0", {{1, {7, 7}, d}}, {{8, {7, 7}, d}, {9, {7.5, 7}, d}}, setting(0.8f, 65536), {{1, 8}}},
        {"no ratio test", {{1, {0, 0}, d}}, {{9, {1, 0}, d}, {8, {2, 0}, unit_descriptor(0, 0.999f)}}, setting(0.8f, 5),
         {{1, 9}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        CameraObs b(0);
        for (const auto& q : k.b) b.add_p2d(q.id, q.p2d, q.descriptor);
        // Sorting settles which candidate counts as first: in the equal-candidates case id 9 on
        // row 99 precedes id 8 on row 101, although its id is larger.
        b.sort_by_p2d_y();
        IdPairs got;
        fq::match_2d_points(k.a, b.points(), got, k.s);
        EXPECT_EQ(got, k.expected);
    }
    IdPairs got;
    // Rows 5 then 4. The random sets pass an unsorted first list without trouble, so it is the
    // second argument that causes the exception.
    const CameraObs::Points unsorted{{1, {0, 5}, d}, {2, {0, 4}, d}};
    EXPECT_THROW(fq::match_2d_points(unsorted, unsorted, got, setting(0.8f, 5)), std::invalid_argument);
}

// A rig pair: camera 0 of body A and camera 1 of body B. The lines agree with OpenCV's
// computeCorrespondEpilines (pixel lines, up to scale), and the epipolar matcher finds the true
// pairs while refusing an equal descriptor inside the window but off the line.
TEST(Match2dPoints, EpipolarLinesAgainstOpenCv) {
    const MultiCameras rig = wq::test::make_builder_rig(2, false);
    const fq::Transform_<double> A = body_pose(0, Eigen::Vector3d::Zero());
    const fq::Transform_<double> B = body_pose(4, Eigen::Vector3d(0.15, -0.05, 0.02));
    const CameraPose c1 = camera_to_world(A, rig.camera(0));
    const CameraPose c2 = camera_to_world(B, rig.camera(1));
    const World w = make_world(rig, A, 60, 4, 60.0);
    // Essential and fundamental matrices of the pair: x2ᵀ F x1 = 0.
    const fq::Transform_<double> rel = c2.inverse() * static_cast<const fq::Transform_<double>&>(c1);
    // Cross-product matrix of rel.t: tx * v equals rel.t × v.
    Eigen::Matrix3d tx;
    tx << 0, -rel.t.z(), rel.t.y(), rel.t.z(), 0, -rel.t.x(), -rel.t.y(), rel.t.x(), 0;
    Eigen::Matrix3d K;
    // These intrinsics must agree with the rig's cameras, since the points given to OpenCV are
    // pixels projected through the rig.
    K << 300, 0, 320, 0, 300, 240, 0, 0, 1;
    const Eigen::Matrix3d F = K.inverse().transpose() * tx * rel.R * K.inverse();
    cv::Mat Fcv;
    cv::eigen2cv(F, Fcv);

    CameraObs a(0), b(1);
    fq::EpipolarLinesById lines;
    std::vector<cv::Point2d> cv_points;
    std::vector<Eigen::Vector3d> ours;
    std::uint32_t next = 0;
    for (std::size_t j = 0; j < w.points.size(); ++j) {
        Eigen::Vector2d p1, p2;
        // Only points seen by both cameras are used. The ids encode the origin: j in a, 1000 + j
        // for its true partner and 3000 + j for a decoy.
        if (!project(c1, w.points[j], p1) || !project(c2, w.points[j], p2)) continue;
        a.add_p2d(std::uint32_t(j), p1, w.descriptors[j]);
        b.add_p2d(std::uint32_t(1000 + j), p2, w.descriptors[j]);
        // A decoy with the same descriptor, 15 pixels off the line, listed before the true point.
        if (next++ % 2 == 0) b.add_p2d(std::uint32_t(3000 + j), p2 + Eigen::Vector2d(0, -15), w.descriptors[j]);
        lines[std::uint32_t(j)] = epipolar_line(c1, c2, p1);
        cv_points.emplace_back(p1.x(), p1.y());
        ours.push_back(lines[std::uint32_t(j)]);
    }
    ASSERT_GT(ours.size(), 30u);
    std::vector<cv::Vec3d> cv_lines;
    // The argument 1 says the points belong to the first image, so the lines returned lie in the
    // second.
    cv::computeCorrespondEpilines(cv_points, 1, Fcv, cv_lines);
    for (std::size_t k = 0; k < ours.size(); ++k) {
        // Our lines act on rays scaled to z = 1; the inverse transpose of K carries them to
        // pixels. After normalisation the cross product vanishes for parallel vectors, whatever
        // their scale or sign.
        const Eigen::Vector3d pixel_line = (K.inverse().transpose() * ours[k]).normalized();
        const Eigen::Vector3d ref = Eigen::Vector3d(cv_lines[k][0], cv_lines[k][1], cv_lines[k][2]).normalized();
        EXPECT_LT(pixel_line.cross(ref).norm(), 1e-9) << k;
    }
    a.sort_by_p2d_y();
    // The decoy sits 15 rows above its true point, so sorting puts it first and it wins the tie
    // between equal descriptors unless the line test removes it.
    b.sort_by_p2d_y();
    // One point of a without a line: no candidate.
    const std::uint32_t lineless = a.points().front().id;
    lines.erase(lineless);
    // Two pixels divided by the focal length of 300, about 0.0067, because the line test works at
    // z = 1 and not in pixels.
    const double threshold = 2.0 / 300.0;
    IdPairs got;
    fq::match_2d_points_epipolar_lines(a, b, lines, w::EpipolarConstraintLine{threshold, rig.camera(1)}, got,
                                       setting(0.8f, 80));
    // Every point finds its partner except the one whose line was erased.
    EXPECT_EQ(got.size(), ours.size() - 1);
    for (const auto& [ida, idb] : got) {
        EXPECT_EQ(idb, ida + 1000);
        EXPECT_NE(ida, lineless);
        const Eigen::Vector3d ray = rig.camera(1).ucm.raytrace(b.p2d(idb));
        EXPECT_LT(std::abs(lines.at(ida).dot(ray / ray.z())), threshold);
    }
    // Without the line test the decoys listed first win half of the points.
    IdPairs plain;
    fq::match_2d_points(a, b, plain, setting(0.8f, 80));
    std::size_t decoys = 0;
    for (const auto& [ida, idb] : plain) decoys += idb >= 3000;
    // Shows that the decoys are a real temptation, so their absence from the epipolar result is
    // due to the line test.
    EXPECT_GT(decoys, 0u);
}

}  // namespace
