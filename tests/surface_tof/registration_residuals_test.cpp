/*
 * Checks the residuals that tie depth planes and points to keyframes, and the builder that
 * collects them for registration. Expected values come from independent formulas or from walls at
 * known poses, where distance and angle can be worked out by hand. The builder is tested first
 * with a single plane near its acceptance bounds, then entry by entry against a plain reference
 * loop over planes and keyframes. The remaining cases cover what happens when no target plane is
 * found: a functor returns the fallback it was built with, and a missing keyframe is skipped.
 */
#include "slam/surface/registration_residuals.h"

#include "slam/map/pose_graph.h"
#include "tests/support/slam_console_capture.h"
#include "tof_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using namespace tof_test;
constexpr double kPi = 3.14159265358979323846;
// As a fallback, NaN cannot be mistaken for a residual: it fails the comparisons in the reference
// loop below.
const Eigen::Vector2d kNone(std::nan(""), std::nan(""));

TEST(PitchYawDiff, AngleBetweenOpticalAxesIgnoringRoll) {
    const Eigen::Matrix3d I = Eigen::Matrix3d::Identity();
    struct Row {
        Eigen::Matrix3d R;
        double expected;
    } rows[] = {
        {rotation(1.2, Eigen::Vector3d::UnitZ()), 0.0},  // roll about the optical axis
        {rotation(0.3, Eigen::Vector3d::UnitX()), 0.3},
        {rotation(-0.7, Eigen::Vector3d::UnitY()), 0.7},
        {rotation(kPi, Eigen::Vector3d::UnitX()), kPi},  // dot product −1, clamped
        {rotation(0.4, Eigen::Vector3d::UnitX()) * rotation(2.0, Eigen::Vector3d::UnitZ()), 0.4},
    };
    // Near a dot product of ±1 the angle magnifies rounding: an error of 1e-16 there already
    // shifts it by about 1.4e-8 rad, so the tolerance cannot be as tight as for plain arithmetic.
    for (const Row& r : rows) EXPECT_NEAR(sr::pitch_yaw_diff(I, r.R), r.expected, 1e-7) << r.expected;
    // A product that exceeds 1 by rounding stays finite.
    Eigen::Matrix3d nearly = I;
    // The arccosine of a value above 1 is NaN, so without clamping this entry would fail the exact
    // comparison with 0.
    nearly(2, 2) = 1.0 + 1e-15;
    EXPECT_EQ(sr::pitch_yaw_diff(I, nearly), 0.0);
}

// The residual against the textbook world-frame form: signed distance of the source point to the
// target plane, and the angle between the two normals from atan2(|n×m|, n·m).
TEST(PlaneToPlaneResidual, MatchesTheWorldFrameDistanceAndAngle) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < 50; ++i) {
        const fq::Transform_<double> T(rotation(u(rng), Eigen::Vector3d(u(rng), u(rng), u(rng))),
                                       Eigen::Vector3d(u(rng), u(rng), u(rng)));
        const fq::Transform_<double> Tt(rotation(u(rng), Eigen::Vector3d(u(rng), u(rng), u(rng))),
                                        Eigen::Vector3d(u(rng), u(rng), u(rng)));
        sr::TangentPlane s, t;
        s.point = Eigen::Vector3f(float(u(rng)), float(u(rng)), 2.0f);
        // The fixed z of -1 before normalizing keeps the vector's length at 1 or more, so a draw
        // can never give a zero normal.
        s.normal = Eigen::Vector3f(float(u(rng)), float(u(rng)), -1.0f).normalized();
        t.point = Eigen::Vector3f(float(u(rng)), float(u(rng)), 2.5f);
        t.normal = Eigen::Vector3f(float(u(rng)), float(u(rng)), -1.0f).normalized();
        const Eigen::Vector3d pw = T * s.point.cast<double>(), qw = Tt * t.point.cast<double>();
        const Eigen::Vector3d nw = T.R * s.normal.cast<double>(), mw = Tt.R * t.normal.cast<double>();
        // The distance is measured along the target's normal, not the source's. With normals that
        // are not parallel the two differ, so the order of the arguments matters.
        const double distance = (pw - qw).dot(mw);
        const double angle = std::atan2(nw.cross(mw).norm(), nw.dot(mw));
        const Eigen::Vector2d r = sr::planeToPlaneResidual(s, T, t, Tt);
        EXPECT_NEAR(r[0], distance, 1e-6);
        // The angle is weighted by 0.05, which puts it on a scale with metres: 1 rad counts as
        // much as 5 cm.
        EXPECT_NEAR(r[1], 0.05 * angle, 1e-6);
    }
}

// A keyframe at the origin sees the wall z = 2; the current frame holds one plane in the image
// centre, moved towards the camera by offset and tilted by angle.
struct OnePlaneFixture {
    std::shared_ptr<fq::CameraModel_<double>> model = wq::test::tofDefaultModel();
    sr::KeyframeMap keyframes;
    sr::SnapshotMap snapshots;
    sr::Keyframe current;
    std::uint32_t cell = 0;

    OnePlaneFixture(double offset, double angle) {
        keyframes[0] = wallKeyframe(*model, {}, Eigen::Vector3d::UnitZ(), 2.0, 0);
        snapshots[0] = sr::SafeKeyframe(*keyframes[0]);
        current.planes = sr::TangentPlanes(224, 172, 7);
        // Middle row times the row length, plus the middle column: a grid 32 cells wide and 24
        // high would give 32·12 + 16 = 400.
        cell = std::uint32_t(current.planes.rectCols * (current.planes.rectRows / 2) + current.planes.rectCols / 2);
        sr::TangentPlane& p = current.planes.planes[cell];
        p = keyframes[0]->planes.planes[cell];
        // The wall's normal is (0, 0, -1), so a shift towards the camera gives a positive
        // distance: for 0.04, (1.96 - 2)·(-1) = 0.04. Tilting the source normal leaves that
        // distance alone, since it is taken along the target's normal.
        p.point.z() -= float(offset);
        p.normal = (rotation(angle, Eigen::Vector3d::UnitX()) * Eigen::Vector3d(0, 0, -1)).cast<float>();
        current.planes.planeCount = 1;
    }
};

TEST(RegistrationFunctors, AssociationBoundsAndRejectedOnlyCount) {
    const double deg = kPi / 180;
    // The rows lie on both sides of the bounds, 5 cm and 30°. Two rows break exactly one bound
    // each, and the last stays just inside both with a negative offset.
    struct Row {
        double offset, angle;
        bool associated;
    } rows[] = {{0.04, 20 * deg, true}, {0.0, 0.0, true}, {0.06, 0.0, false}, {0.0, 35 * deg, false},
                {-0.049, 29 * deg, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.offset << " m, " << row.angle / deg << "°");
        OnePlaneFixture f(row.offset, row.angle);
        sr::RegistrationFunctors list;
        // The keys choose which keyframes are tried; the values count the planes associated with
        // each.
        std::map<std::int32_t, std::int32_t> counters{{0, 0}};
        // A previous frame that sees nothing: rejections count, nothing is tied to it.
        auto previous = std::make_shared<sr::Keyframe>();
        previous->planes = sr::TangentPlanes(224, 172, 7);
        const auto [associated, rejectedOnly] =
            sr::make_registration_functors(list, f.keyframes, f.snapshots, counters, previous, f.current, f.model);
        EXPECT_EQ(associated, row.associated ? 1 : 0);
        EXPECT_EQ(rejectedOnly, row.associated ? 0 : 1);
        EXPECT_EQ(counters[0], row.associated ? 1 : 0);
        ASSERT_EQ(list.size(), row.associated ? 1u : 0u);
        if (!row.associated) continue;
        // The list holds a pointer into the current frame, not a copy of its pose, so that frame
        // must outlive the list.
        EXPECT_EQ(list[0].second, &f.current.depthPose);
        Eigen::Vector2d r;
        list[0].first(f.current.depthPose, r);
        EXPECT_NEAR(r[0], row.offset, 1e-6);
        EXPECT_NEAR(r[1], 0.05 * row.angle, 1e-6);
        // The fallback is twice the residual at the pose used for building, so losing the plane
        // costs more than the start did. For 0.04 m and 20° the residual is about (0.04, 0.0175)
        // and the fallback (0.08, 0.035).
        EXPECT_TRUE(list[0].first.fallback.isApprox(2 * r, 1e-12) || r.isZero());
    }
    // Without a previous frame nothing counts as rejected only.
    OnePlaneFixture f(0.06, 0.0);
    sr::RegistrationFunctors list;
    std::map<std::int32_t, std::int32_t> counters{{0, 0}};
    // The same offset gave a rejected count of 1 in the loop above, where a previous frame was
    // passed.
    EXPECT_EQ(sr::make_registration_functors(list, f.keyframes, f.snapshots, counters, nullptr, f.current, f.model),
              std::make_pair(0, 0));
}

TEST(RegistrationFunctors, ReversedNormalAndUnseenPlaneGiveTheFallback) {
    OnePlaneFixture f(0.0, kPi);
    const sr::TangentPlane& source = f.current.planes.planes[f.cell];
    const sr::ReprojectionTpTp live(source, f.keyframes[0]->planes, f.keyframes[0]->depthPose, f.model.get(),
                                    Eigen::Vector2d(7, 8));
    Eigen::Vector2d r;
    live(f.current.depthPose, r);
    EXPECT_NEAR(r[0], 0.0, 1e-6);
    // The functor itself applies no angle bound: a normal turned by 180° still gives its residual,
    // about 0.157, though the builder would reject the pair.
    EXPECT_NEAR(r[1], 0.05 * kPi, 1e-3);
    // Moved so that the point projects out of the keyframe's image: the fallback.
    const fq::Transform_<double> away(Eigen::Matrix3d::Identity(), Eigen::Vector3d(5, 0, 0));
    live(away, r);
    EXPECT_EQ(r, Eigen::Vector2d(7, 8));
    // This functor looks up its target once, at the pose given to the constructor. Built at the
    // pose that misses the image, it keeps no match and returns the fallback even when called with
    // a pose that sees the plane, unlike the live one, which looks again on each call.
    const sr::ReprojectionTpTpFixedAssoc fixed(source, f.keyframes[0]->planes, away, f.keyframes[0]->depthPose,
                                               f.model.get(), Eigen::Vector2d(1, 2));
    EXPECT_EQ(fixed.matched, nullptr);
    fixed(f.current.depthPose, r);
    EXPECT_EQ(r, Eigen::Vector2d(1, 2));
}

TEST(RegistrationFunctors, MissingKeyframeIsSkippedWithAWarning) {
    OnePlaneFixture f(0.0, 0.0);
    sr::RegistrationFunctors list;
    // Key 9 has no keyframe behind it. The plane still associates with keyframe 0, hence the
    // expected (1, 0).
    std::map<std::int32_t, std::int32_t> counters{{0, 0}, {9, 0}};
    wq::test::SlamConsoleCapture capture(fq::log::WARNING);
    const auto result = sr::make_registration_functors(list, f.keyframes, f.snapshots, counters, nullptr, f.current, f.model);
    const std::string text = capture.text();
    EXPECT_EQ(result, std::make_pair(1, 0));
    EXPECT_NE(text.find("Surface: keyframe 9 missing, skipped in registration"), std::string::npos) << text;
}

// The builder against the loop that constructs a functor per plane and keyframe, in cell order:
// the same residuals in the same order, with the same target planes, poses and fallbacks, and the
// same counts. The current frame sees a wall tilted by 20° through the keyframes' wall, so its
// planes land within, and beyond, 5 cm of the keyframes' planes; one keyframe looks away, one holds
// planes whose normals are not numbers (neither associated nor rejected), and a previous frame that
// sees the tilted wall takes the planes no keyframe takes.
TEST(RegistrationFunctors, SameResidualsAsAFunctorPerPlaneAndKeyframe) {
    const auto model = wq::test::tofDefaultModel();
    const Eigen::Vector3d n = Eigen::Vector3d::UnitZ();
    sr::KeyframeMap keyframes;
    const fq::Transform_<double> poses[] = {
        {rotation(0.05, Eigen::Vector3d(1, 2, 0)), Eigen::Vector3d(0.1, -0.05, 0.02)},
        {rotation(0.3, Eigen::Vector3d::UnitY()), Eigen::Vector3d(-0.6, 0.1, 0.1)},
        {rotation(0.2, Eigen::Vector3d(2, -1, 0.5)), Eigen::Vector3d(0.3, 0.4, -0.2)},
        {rotation(kPi, Eigen::Vector3d::UnitX()), Eigen::Vector3d(0, 0, 0)},  // looks away
        {rotation(0.1, Eigen::Vector3d::UnitX()), Eigen::Vector3d(0.05, 0.05, 0)},
    };
    for (int k = 0; k < 5; ++k) keyframes[k] = wallKeyframe(*model, poses[k], n, 2.0, k);
    // The radius stays positive, so these cells still count as planes and are matched; only the
    // residual turns into NaN.
    for (auto& p : keyframes[4]->planes.planes)
        if (p.radius > 0) p.normal = Eigen::Vector3f::Constant(std::nanf(""));
    sr::SnapshotMap snapshots;
    // Target poses are read from the snapshots, while the target planes come from the keyframes
    // themselves.
    for (const auto& [k, kf] : keyframes) snapshots.emplace(k, sr::SafeKeyframe(*kf));
    const Eigen::Vector3d tilted = rotation(20 * kPi / 180, Eigen::Vector3d(1, 0.3, 0)) * n;
    const fq::Transform_<double> T(rotation(0.08, Eigen::Vector3d(0, 1, 1)), Eigen::Vector3d(0.02, 0.01, 0.05));
    sr::Keyframe current;
    // This wall cuts the keyframes' wall at (0, 0, 2). At 20° the angle bound holds, so distance
    // decides: a point s metres from the cutting line is s·sin 20° off, which reaches 5 cm at
    // about 0.15 m.
    current.planes = wallPlanes(*model, T, tilted, tilted.dot(Eigen::Vector3d(0, 0, 2)));
    current.depthPose = w::PoseT(T, 0.0);
    current.id = 2;  // a keyframe itself: skipped as a target
    // Shifting the wall's anchor by 1 cm sideways moves it only about 1 mm along its normal, so
    // the previous frame's planes stay well within the bounds. Its id, -1, is not among the
    // counter keys.
    const auto previous = wallKeyframe(*model, T, tilted, tilted.dot(Eigen::Vector3d(0.01, 0, 2)), -1);

    struct Entry {
        const sr::TangentPlane* plane;
        const sr::TangentPlane* matched;
        fq::Transform_<double> targetPose;
        Eigen::Vector2d fallback;
    };
    auto reference = [&](std::map<std::int32_t, std::int32_t>& counters, const std::shared_ptr<sr::Keyframe>& prev,
                         std::vector<Entry>& out) {
        std::pair<int, int> counts{0, 0};
        // Dividing by 0.05 undoes the weight, leaving radians to compare with π/6, or 30°. The
        // angle is not negative, so only the distance needs an absolute value.
        auto within = [](const Eigen::Vector2d& r) { return std::abs(r[0]) < 0.05 && r[1] / 0.05 < 0.5235987755982988; };
        for (const sr::TangentPlane& p : current.planes.planes) {
            // A radius of zero marks a cell without a plane.
            if (p.radius == 0.0f) continue;
            int found = 0;
            bool rejected = false;
            for (auto& [k, count] : counters) {
                if (k == current.id) continue;
                sr::ReprojectionTpTpFixedAssoc f(p, keyframes.at(k)->planes, current.depthPose,
                                                 snapshots.at(k).depthPose, model.get(), kNone);
                if (!f.matched) continue;
                Eigen::Vector2d r;
                f(current.depthPose, r);
                // This must come before the bounds check: comparisons with NaN are false, so the
                // pair would otherwise be counted as rejected.
                if (std::isnan(r[0])) continue;
                if (!within(r)) {
                    rejected = true;
                    continue;
                }
                // A plane gets one entry for each keyframe that accepts it. With two accepting
                // keyframes it adds two entries and raises both their counters, but counts once as
                // associated.
                out.push_back({&p, f.matched, f.targetPose, 2.0 * r});
                ++found;
                ++count;
            }
            if (found >= 1) {
                ++counts.first;
            } else if (prev) {
                // The rejection counts even if the previous frame then takes the plane. Entries
                // tied to the previous frame change neither the counts nor the counters.
                if (rejected) ++counts.second;
                sr::ReprojectionTpTpFixedAssoc g(p, prev->planes, current.depthPose, prev->depthPose, model.get(), kNone);
                Eigen::Vector2d r;
                // The comma runs the functor first, so r is filled before the bounds are checked
                // and the fallback is taken from it.
                if (g.matched && (g(current.depthPose, r), within(r))) out.push_back({&p, g.matched, g.targetPose, 2.0 * r});
            }
        }
        return counts;
    };
    auto same = [](const fq::Transform_<double>& a, const fq::Transform_<double>& b) {
        return a.R == b.R && a.t == b.t;
    };
    for (const bool withPrevious : {false, true}) {
        SCOPED_TRACE(withPrevious ? "with a previous frame" : "without a previous frame");
        const auto prev = withPrevious ? previous : nullptr;
        // Both maps start from zero in each pass because the calls add to them. A std::map is
        // walked in key order, which fixes the order of entries within a plane and lets the lists
        // be compared by position.
        std::map<std::int32_t, std::int32_t> expectedCounters{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
        std::vector<Entry> expected;
        const auto expectedCounts = reference(expectedCounters, prev, expected);
        std::map<std::int32_t, std::int32_t> counters{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}};
        sr::RegistrationFunctors list;
        const auto counts = sr::make_registration_functors(list, keyframes, snapshots, counters, prev, current, model);
        EXPECT_EQ(counts, expectedCounts);
        EXPECT_EQ(counters, expectedCounters);
        ASSERT_EQ(list.size(), expected.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            const auto& [f, pose] = list[i];
            // Comparing addresses shows that the very same cells were paired, not merely planes
            // with equal values.
            ASSERT_EQ(f.plane, expected[i].plane) << i;
            ASSERT_EQ(f.matched, expected[i].matched) << i;
            ASSERT_TRUE(same(f.targetPose, expected[i].targetPose)) << i;
            ASSERT_EQ(f.fallback, expected[i].fallback) << i;  // bit for bit: the same arithmetic
            ASSERT_EQ(pose, &current.depthPose);
        }
        // Both kinds of outcome occur, so the comparison covers both.
        EXPECT_GT(counts.first, 100);
        // Some planes find no keyframe, so the branch for the previous frame is exercised as well.
        EXPECT_LT(counts.first, current.planes.planeCount);
        EXPECT_EQ(expectedCounters[3], 0);
        EXPECT_EQ(expectedCounters[4], 0);
        if (withPrevious) EXPECT_GT(counts.second, 0);
    }
}

TEST(PointToPlane, ResidualCosineAndFallbacks) {
    const auto model = wq::test::tofDefaultModel();
    auto kf = wallKeyframe(*model, {}, Eigen::Vector3d::UnitZ(), 2.0, 0);
    // Hole: the centre cell's pixels unlabelled.
    const std::uint32_t hole = std::uint32_t(kf->planes.rectCols * 2 + 2);
    // Both corners are inclusive. The whole cell is cleared, so the ray through its middle meets
    // an unlabelled pixel whichever neighbour the projection rounds to.
    const auto [lo, hi] = kf->planes.getRectPixels(hole);
    for (int y = lo.y(); y <= hi.y(); ++y)
        for (int x = lo.x(); x <= hi.x(); ++x) kf->planes.planeIndex[std::size_t(y) * 224 + std::size_t(x)] = 0xFFFFFFFFu;
    const Eigen::Vector2d holePixel((lo.x() + hi.x()) / 2.0, (lo.y() + hi.y()) / 2.0);
    Eigen::Vector3d holeRay;
    model->raytrace(holePixel.data(), holeRay.data());

    // The two fallbacks differ, so a result tells which functor gave it. The first takes the pose
    // with each call, the second at construction.
    const sr::ErrorVisionP3dVsTofDepth f(kf->planes, model.get(), -5.0);
    const sr::ErrorVisionP3dVsFixedTofDepth g(kf->planes, model.get(), kf->depthPose, -6.0);
    // Expected residuals follow from the normal (0, 0, -1): z = 2.3 gives -(2.3 - 2) = -0.3 and z
    // = 1.9 gives 0.1. The hole's ray is scaled to z = 2, so that point lies on the wall and only
    // the missing label can make it fail.
    struct Row {
        Eigen::Vector3d P;
        bool found;
        double residual;
    } rows[] = {
        {Eigen::Vector3d(0.0, 0.0, 2.3), true, -0.3},            // 30 cm behind the wall (normal toward the camera)
        {Eigen::Vector3d(0.2, -0.1, 1.9), true, 0.1},
        {holeRay * (2.0 / holeRay.z()), false, 0.0},             // unlabelled pixel
        {Eigen::Vector3d(5.0, 0.0, 2.0), false, 0.0},            // outside the image
        {Eigen::Vector3d(0.0, 0.0, -1.0), false, 0.0},           // behind the camera
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.P.transpose());
        double e = 0;
        // The cosine is written only when a plane is found. Starting at 0.25, below the 0.9 asked
        // for a hit, shows whether it was touched.
        float cosine = 0.25f, cosineFixed = 0.25f;
        f.check(kf->depthPose, row.P, e, cosine);
        double e2 = 0;
        g.check(row.P, e2, cosineFixed);
        if (row.found) {
            EXPECT_NEAR(e, row.residual, 1e-6);
            EXPECT_NEAR(e2, row.residual, 1e-6);
            EXPECT_GT(cosine, 0.9f);
            EXPECT_EQ(cosine, cosineFixed);
        } else {
            EXPECT_EQ(e, -5.0);
            EXPECT_EQ(e2, -6.0);
            EXPECT_EQ(cosine, 0.25f);
            EXPECT_EQ(cosineFixed, 0.25f);
        }
    }
}

}  // namespace
