#include "slam/optimization/recalibration.h"

#include "recalibration_fixture.h"
#include "slam/cameras/kbcm.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using Matches = RecalibrateRotationFromMatches::Matches;

struct Console {
    std::string out;
    std::string err;
};

template <class F>
Console run(F&& f) {
    wq::test::SlamConsoleCapture err(fq::log::WARNING);
    testing::internal::CaptureStdout();
    f();
    Console c;
    c.out = testing::internal::GetCapturedStdout();
    c.err = err.text();
    return c;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// fx, fy, u0, v0 of camera i's double model, and of its float model.
Eigen::Vector4d focal(const MultiCameras& rig, std::size_t i) {
    const auto& m = *rig.cameras.at(i).ucm.model_d();
    return Eigen::Vector4d(m.fx(), m.fy(), m.u0(), m.v0());
}
Eigen::Vector4d focal_f(const MultiCameras& rig, std::size_t i) {
    const auto& m = *rig.cameras.at(i).ucm.model_f();
    return Eigen::Vector4d(m.fx(), m.fy(), m.u0(), m.v0());
}

// Bitwise equality of extrinsics and of every model value.
bool same_rig(const MultiCameras& a, const MultiCameras& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a.cameras[i].R != b.cameras[i].R || a.cameras[i].t != b.cameras[i].t) return false;
        const auto da = a.cameras[i].ucm.model_d()->data(), db = b.cameras[i].ucm.model_d()->data();
        if (!std::equal(da.begin(), da.end(), db.begin(), db.end())) return false;
    }
    return true;
}

TEST(FocalResidual, ExactCorrespondenceAndTheDepthLimitOfTheSecondCamera) {
    const MultiCameras rig = wq::test::builder_pair(true);
    const lma::IntrinsicFocal A(*dynamic_cast<const fq::KBCM_<double, 1>*>(rig.cameras[0].ucm.model_d().get()));
    const lma::IntrinsicFocal B = A;

    // A point 4 m from camera 0, seen by both cameras (pixels by projection, no back-projection).
    const Eigen::Vector3d in_a = 4.0 * Eigen::Vector3d(-0.45, -0.3, 1.0).normalized();
    const Eigen::Vector3d X = rig.cameras[0].R * in_a + rig.cameras[0].t;
    Eigen::Vector2d pa, pb;
    ASSERT_TRUE(rig.cameras[0].ucm.project(in_a, pa));
    ASSERT_TRUE(rig.cameras[1].ucm.project(Eigen::Vector3d(rig.cameras[1].R.transpose() * (X - rig.cameras[1].t)), pb));
    const recalibration::Error exact(3.0, rig.cameras[0], rig.cameras[1], pa, pb);
    Eigen::Vector2d r;
    ASSERT_TRUE(exact(A, B, 4.0, r));
    EXPECT_LT(r.norm(), 1e-9);
    ASSERT_TRUE(exact(A, B, 4.4, r));
    EXPECT_GT(r.norm(), 0.5);

    // The residual follows camera A's focal length smoothly down to the numeric Jacobian's step:
    // forward differences at 2^-25 agree with central differences at 1e-4 (the back-projection's
    // own 1e-7 root tolerance would make the small step see nothing or a jump).
    {
        const double h = std::ldexp(1.0, -25), H = 1e-4;
        auto at = [&](double df) {
            lma::IntrinsicFocal moved = A;
            moved.fx() += df;
            moved.fy() += df;
            Eigen::Vector2d out;
            EXPECT_TRUE(exact(moved, B, 4.0, out));
            return out;
        };
        const Eigen::Vector2d small = (at(h) - at(0.0)) / h, large = (at(H) - at(-H)) / (2 * H);
        EXPECT_GT(large.norm(), 1e-3);
        EXPECT_LT((small - large).norm(), 1e-3 * large.norm()) << small.transpose() << " vs " << large.transpose();
    }

    // Camera A at the origin looking along z, B 0.99 m ahead: the point at depth 1 on A's axis
    // lies at z = 0.01 in B (kept) or, with B 0.99001 m ahead, at 0.00999 (dropped).
    const Eigen::Vector2d centre(A.u0(), A.v0());
    const fq::Transform_<double> origin;
    struct Case {
        double tz;
        bool valid;
    };
    for (const Case k : {Case{0.99, true}, Case{0.99001, false}, Case{1.5, false}}) {
        const recalibration::Error e(3.0, origin, fq::Transform_<double>(Eigen::Matrix3d::Identity(), {0, 0, k.tz}),
                                     centre, centre);
        EXPECT_EQ(e(A, B, 1.0, r), k.valid) << "tz " << k.tz;
        if (k.valid) {
            EXPECT_LT(r.norm(), 1e-6);
        }
    }
    // A pixel the model rejects gives a NaN ray: no residual instead of a NaN cost.
    const recalibration::Error outside(3.0, origin, rig.cameras[1], Eigen::Vector2d(-50.0, 10.0), centre);
    EXPECT_FALSE(outside(A, B, 3.0, r));
}

// Camera 1's fx = fy +1 % and v0 +2 px off the calibration the matches come from.
struct FocalScene {
    MultiCameras truth = wq::test::builder_pair(true);
    MultiCameras rig = truth;
    RecalibrateRotationFromMatches store;

    explicit FocalScene(double noise_px, int n = 3000) {
        const auto m = wq::test::project_matches(truth, 0, 1, n, noise_px, 21);
        store.overlap_matches[{0, 1}] = {m.a, m.b};
        wq::test::perturb_focal(rig, 1, 1.01, 2.0);
    }
};

TEST(RefineIntrinsic, RecoversTheFocalRatioAndRowOffsetOfAStereoPair) {
    FocalScene s(0.3);
    const Eigen::Vector4d start0 = focal(s.rig, 0), start1 = focal(s.rig, 1);
    const Console c = run([&] { s.store.refine_intrinsic(s.rig); });
    const Eigen::Vector4d a = focal(s.rig, 0), b = focal(s.rig, 1);
    EXPECT_NEAR(b[0] / a[0], 1.0, 1e-3);
    EXPECT_EQ(a[0], a[1]);
    EXPECT_EQ(b[0], b[1]);
    EXPECT_NEAR(b[3] - a[3], 0.0, 0.2);
    // What a near-parallel pair barely observes, the common focal length and u0, stays near its
    // start: only the distortion tells them, and the 0.3 px of noise on the first camera's pixels
    // (taken as exact by the residual) moves the cost's minimum by 0.45 % and 1.7 px here.
    EXPECT_NEAR(std::sqrt(a[0] * b[0]) / std::sqrt(start0[0] * start1[0]), 1.0, 1e-2);
    EXPECT_NEAR(a[2], start0[2], 3.0);
    EXPECT_NEAR(b[2], start1[2], 3.0);
    std::printf("focal ratio %.6f (truth 1), v0 offset %.4f px (truth 0), common focal %.5f of start, u0 %+.3f %+.3f px\n",
                b[0] / a[0], b[3] - a[3], std::sqrt(a[0] * b[0] / (start0[0] * start1[0])), a[2] - start0[2],
                b[2] - start1[2]);
    // The float models follow the double ones; the distortion is untouched.
    EXPECT_TRUE(focal_f(s.rig, 1).isApprox(b, 1e-6));
    const auto dk = s.rig.cameras[1].ucm.model_d()->data(), tk = s.truth.cameras[1].ucm.model_d()->data();
    for (int k = 6; k < 10; ++k) EXPECT_EQ(dk[k], tk[k]);
    EXPECT_EQ(count(c.out, "Intrinsic[0]KBCM "), 2);
    EXPECT_EQ(count(c.out, "Intrinsic[1]KBCM "), 2);
}

// An entry keyed (1, 0) holds camera 1's pixels first; its residuals are built in the blocks'
// fixed order (camera 0 first), so it is the same problem as the entry (0, 1).
TEST(RefineIntrinsic, AnEntryInEitherCameraOrderIsTheSameProblem) {
    FocalScene forward(0.3, 400), backward(0.3, 400);
    auto& entry = backward.store.overlap_matches;
    const auto points = entry.at({0, 1});
    entry.clear();
    entry[{1, 0}] = {points.second, points.first};
    run([&] { forward.store.refine_intrinsic(forward.rig); });
    run([&] { backward.store.refine_intrinsic(backward.rig); });
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(focal(forward.rig, i), focal(backward.rig, i));
        EXPECT_NE(focal(forward.rig, i), focal(forward.truth, i) + Eigen::Vector4d(0, 0, 0, i == 1 ? 2.0 : 0.0))
            << "nothing was refined";
    }
}

TEST(RefineIntrinsic, LeavesOutWhatCannotTakePart) {
    // A third, pinhole camera paired with camera 0, an entry (1, 1), and an entry (0, 1) whose
    // pixels are the same in both cameras (parallel rays: nothing triangulates).
    MultiCameras rig = wq::test::builder_pair(true);
    const MultiCameras pinhole = wq::test::builder_pair(false);
    rig.cameras.push_back(pinhole.cameras[1]);
    rig.cameras[2].t.x() += 0.2;
    const MultiCameras before = rig;
    RecalibrateRotationFromMatches store;
    const auto m02 = wq::test::project_matches(rig, 0, 2, 50, 0.0, 4);
    store.overlap_matches[{0, 2}] = {m02.a, m02.b};
    store.overlap_matches[{1, 1}] = {m02.a, m02.a};
    store.overlap_matches[{0, 1}] = {m02.a, m02.a};
    const Console c = run([&] { store.refine_intrinsic(rig); });
    EXPECT_TRUE(same_rig(rig, before));
    EXPECT_EQ(count(c.err, "Camera 2 is not a Kannala-Brandt camera"), 1) << c.err;
    EXPECT_EQ(count(c.err, "Skip the matches of camera 1 with itself"), 1) << c.err;
    EXPECT_EQ(c.err.find("Bundle adjustment using"), std::string::npos) << "a problem without residuals was solved";
}

// Far more correspondences than a fixed depth store of 100,000 would hold: every residual keeps
// its depth (run under ASan in CI), and the calibration the matches come from stays.
TEST(RefineIntrinsic, ManyCorrespondencesKeepTheirDepths) {
    MultiCameras rig = wq::test::builder_pair(true);
    const MultiCameras before = rig;
    RecalibrateRotationFromMatches store;
    const auto m = wq::test::project_matches(rig, 0, 1, 150000, 0.3, 2);
    ASSERT_EQ(m.a.size(), 150000u);
    store.overlap_matches[{0, 1}] = {m.a, m.b};
    run([&] { store.refine_intrinsic(rig); });
    const Eigen::Vector4d a = focal(rig, 0), b = focal(rig, 1);
    EXPECT_NEAR(b[0] / a[0], 1.0, 1e-4);
    EXPECT_NEAR(b[3] - a[3], 0.0, 0.05);
    // The pair's common focal length is nearly a gauge of matches alone (a rectified pinhole pair
    // keeps its rows under any common scale; only the distortion tells it): 0.3 px of noise moves
    // it by 0.8 % here, while the ratio and the v0 offset stay.
    EXPECT_NEAR(a[0] / focal(before, 0)[0], 1.0, 1.5e-2);
}

TEST(RefineIntrinsic, RejectsEntriesOutsideTheRigBeforeAnyChange) {
    struct Case {
        std::pair<int, int> key;
        int second_length_change;
    };
    for (const Case& k : {Case{{0, 2}, 0}, Case{{-1, 0}, 0}, Case{{0, 1}, -1}}) {
        FocalScene s(0.0, 40);
        const auto good = s.store.overlap_matches.at({0, 1});
        s.store.overlap_matches.clear();
        auto entry = good;
        if (k.second_length_change < 0) entry.second.pop_back();
        s.store.overlap_matches[k.key] = entry;
        const MultiCameras before = s.rig;
        testing::internal::CaptureStdout();
        EXPECT_THROW(s.store.refine_intrinsic(s.rig), std::out_of_range);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(same_rig(s.rig, before));
    }
}

// -----------------------------------------------------------------------------------------------

// Three cameras: the builder pair and a third 0.3 m to the right of camera 1, camera 2 perturbed.
struct ThreeCameras {
    MultiCameras truth = wq::test::builder_pair(true);
    MultiCameras rig;
    ThreeCameras() {
        truth.cameras.push_back(truth.cameras[1]);
        truth.cameras[2].t.x() += 0.3;
        rig = truth;
        wq::test::perturb_camera(rig, 0, 2, 0.5 * M_PI / 180, 1.0 * M_PI / 180);
        wq::test::perturb_camera(rig, 1, 2, 0.0, 0.0);
    }
};

TEST(Refine, MergesMirroredEntries) {
    wq::test::InFolder here;
    MultiCameras rig = wq::test::builder_pair(true);
    RecalibrateRotationFromMatches store;
    const Eigen::Vector2d a0(10, 20), a1(11, 21), a2(12, 22), b0(30, 40), b1(31, 41), b2(32, 42);
    store.overlap_matches[{0, 1}] = {{a0, a1}, {b0, b1}};
    store.overlap_matches[{1, 0}] = {{b2}, {a2}};
    const Console c = run([&] { EXPECT_TRUE(store.refine(rig)); });
    ASSERT_EQ(store.overlap_matches.size(), 1u);
    const auto& [first, second] = store.overlap_matches.at({0, 1});
    EXPECT_EQ(first, (std::vector<Eigen::Vector2d>{a0, a1, a2}));
    EXPECT_EQ(second, (std::vector<Eigen::Vector2d>{b0, b1, b2}));
    EXPECT_NE(c.out.find("Opt overlap[0,1] matches: (3,3)"), std::string::npos) << c.out;
    EXPECT_TRUE(store.is_refined);
}

TEST(Refine, EachCameraIsRecalibratedByItsFirstSuccessfulPair) {
    for (const bool first_succeeds : {true, false}) {
        SCOPED_TRACE(first_succeeds ? "(0, 2) succeeds" : "(0, 2) fails");
        wq::test::InFolder here;
        ThreeCameras s;
        RecalibrateRotationFromMatches store;
        const auto m02 = wq::test::project_matches(s.truth, 0, 2, first_succeeds ? 300 : 11, 0.0, 8);
        const auto m12 = wq::test::project_matches(s.truth, 1, 2, 300, 0.0, 9);
        store.overlap_matches[{0, 2}] = {m02.a, m02.b};
        store.overlap_matches[{1, 2}] = {m12.a, m12.b};
        store.overlap_matches[{2, 2}] = {m12.b, m12.b};
        const Console c = run([&] { store.refine(s.rig); });
        EXPECT_NE(c.out.find("Opt overlap[0,2]"), std::string::npos);
        EXPECT_EQ(c.out.find("Opt overlap[1,2]") != std::string::npos, !first_succeeds) << c.out;
        EXPECT_EQ(c.out.find("Opt overlap[2,2]"), std::string::npos);
        EXPECT_GE(count(c.err, "Skip the matches of camera 2 with itself"), 1);
        // Whichever pair did it, camera 2 is back at its calibration relative to its partner.
        const auto got = wq::test::relative(s.rig, 0, 2), want = wq::test::relative(s.truth, 0, 2);
        EXPECT_LT(wq::test::angle_deg(got.R, want.R), 1e-3);
        EXPECT_LT(wq::test::direction_angle_deg(got.t, want.t), 1e-2);
        EXPECT_EQ(s.rig.cameras[0].R, s.truth.cameras[0].R);
        EXPECT_EQ(s.rig.cameras[1].t, s.truth.cameras[1].t);
    }
}

TEST(Refine, AnEntryOutsideTheRigThrowsWithNothingWritten) {
    wq::test::InFolder here;
    ThreeCameras s;
    RecalibrateRotationFromMatches store;
    const auto m02 = wq::test::project_matches(s.truth, 0, 2, 300, 0.0, 8);
    store.overlap_matches[{0, 2}] = {m02.a, m02.b};
    store.overlap_matches[{1, 3}] = {m02.a, m02.b};
    const MultiCameras before = s.rig;
    const auto stored = store.overlap_matches;
    testing::internal::CaptureStdout();
    EXPECT_THROW(store.refine(s.rig), std::out_of_range);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(same_rig(s.rig, before));
    EXPECT_EQ(store.overlap_matches, stored);
    EXPECT_FALSE(std::filesystem::exists("calib.txt"));
    EXPECT_FALSE(store.is_refined);
}

// A rig of known values: the rotations and translations need all ten digits.
MultiCameras golden_rig() {
    MultiCameras rig = wq::test::builder_pair(true);
    rig.cameras[0].R = Eigen::Matrix3d::Identity();
    rig.cameras[0].t = Eigen::Vector3d(0.0, 0.0, 0.0);
    rig.cameras[1].R = wq::test::axis_rotation(0.1, Eigen::Vector3d::UnitZ());
    rig.cameras[1].t = Eigen::Vector3d(0.1234567890123, -0.0000123456789, 2.5);
    return rig;
}

TEST(Refine, WritesTheCalibrationWithTenDigits) {
    wq::test::InFolder here;
    MultiCameras rig = golden_rig();
    RecalibrateRotationFromMatches store;
    const Console c = run([&] { EXPECT_TRUE(store.refine(rig)); });
    std::ifstream in("calib.txt");
    std::stringstream text;
    text << in.rdbuf();
    const std::string model = "KBCM 640 480 300 300 320 240 0.02 -0.01 0.002 -0.0005 ";
    EXPECT_EQ(text.str(), "2\n"
                          "R=\n"
                          "1 0 0\n"
                          "0 1 0\n"
                          "0 0 1\n"
                          "T= 0 0 0\n" +
                              model +
                              "\n"
                              "R=\n"
                              "  0.9950041653 -0.09983341665              0\n"
                              " 0.09983341665   0.9950041653              0\n"
                              "             0              0              1\n"
                              "T=     0.123456789 -1.23456789e-05             2.5\n" +
                              model + "\n");
    EXPECT_NE(c.out.find(" REFINE CALIBRATION \n"), std::string::npos);
    EXPECT_NE(c.out.find("\n2\nR=\n1 0 0\n"), std::string::npos) << c.out;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"calib.txt"});
}

TEST(Refine, AFailedWriteIsAWarningAndLeavesNoTemporary) {
    // "calib.txt.tmp" a folder: the temporary cannot be opened. "calib.txt" a folder: the rename fails.
    for (const char* blocker : {"calib.txt.tmp", "calib.txt"}) {
        SCOPED_TRACE(blocker);
        wq::test::InFolder here;
        std::filesystem::create_directory(blocker);
        MultiCameras rig = golden_rig();
        RecalibrateRotationFromMatches store;
        bool result = false;
        const Console c = run([&] { result = store.refine(rig); });
        EXPECT_TRUE(result);
        EXPECT_NE(c.err.find("WARNING"), std::string::npos) << c.err;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(".")) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{blocker});
        EXPECT_TRUE(std::filesystem::is_directory(blocker));
    }
}

}  // namespace
