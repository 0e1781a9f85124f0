#include "slam/localisation/inertial_pose_refinement.h"

#include "localisation_fixtures.h"
#include "slam/cameras/camera_system.h"
#include "slam/lma/exceptions.h"
#include "slam/lma/type_name.h"
#include "slam/localisation/inertial_residuals.h"
#include "slam/localisation/reprojection_pose.h"
#include "tests/support/fresh_process.h"
#include "tests/support/test_folder.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// The diagnostic files are opened once per process, under the folder of the first row written: the
// tests that read them run their body in a fresh process of their own, whatever ran before in this
// one.
using wq::test::in_fresh_process;

using namespace loc_test;

// A rig moving at constant velocity without turning; frame k at 1 + 0.1·k s.
struct Motion {
    w::PoseT start = truth_pose();
    Eigen::Vector3d velocity{0.3, 0.0, -0.2};
    unsigned seed = 11;

    double time(int k) const { return 1.0 + 0.1 * k; }
    w::PoseT truth(int k) const {
        w::PoseT p = start;
        p.t += velocity * (time(k) - time(0));
        p.time = time(k);
        return p;
    }
    Scene scene(int k) const {
        return make_scene(fisheye_rig(), truth(k),
                          {.per_camera = 30, .noise_px = 0.2, .outlier_ratio = 0.0, .seed = seed + unsigned(k)});
    }
    // Level and unaccelerated: the accelerometer reads the body's −y of the world in units of G.
    ImuData imu(int k) const {
        ImuData s;
        s.accel = start.R.transpose() * Eigen::Vector3d(0, -1, 0);
        s.time = time(k);
        return s;
    }
};

// The window after frames 0, 1 and 2 of the motion, ready for both inertial residuals.
InertialMachin full_window(const Motion& m) {
    InertialMachin window;
    window.t0 = m.time(0);
    window.t1 = m.time(1);
    window.t2 = m.time(2);
    window.P0 = m.truth(0).transform<float>();
    window.P1 = m.truth(1).transform<float>();
    window.P2 = m.truth(2).transform<float>();
    window.previous_matches = m.scene(2).base;
    window.previous_imu = m.imu(1);
    return window;
}

Config window_config(const std::string& prefix) {
    Config c;
    c.nb_lm_iteration_compute_pose = 10;
    c.output_prefix = prefix;
    c.output_index = 2;
    return c;
}

// What one call printed on standard output and logged at DEV.
struct CallOutput {
    std::string out;
    std::string log;
};

// Frame k refined on the window, the sample of frame k − 1 given.
CallOutput call(InertialMachin& window, const Motion& m, int k, bool commit, const Config& c, w::PoseT& pose,
                w::PoseT& previous) {
    const Scene s = m.scene(k);
    pose = perturbed(s.truth, 0.05, 0.002);
    CallOutput o;
    LogAtDev log;
    testing::internal::CaptureStdout();
    robuste_compute_pose_lma_2(window, s.base, pose, previous, m.velocity, m.imu(k - 1), Eigen::Vector3d::Zero(),
                               Eigen::Vector3d::Zero(), 9.80665, c, false, commit);
    o.out = testing::internal::GetCapturedStdout();
    o.log = log.text();
    return o;
}

std::string count_line(const std::string& name, int n) { return name + " (" + std::to_string(n) + ")"; }

// The report lists every residual type of the problem, with 0 for those not registered.
bool registered(const std::string& log, const std::string& name) {
    return log.find(name + " (") != std::string::npos && log.find(name + " (0)") == std::string::npos;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// 15 comma-separated fixed-point values with six decimals.
bool is_row(const std::string& line) {
    std::stringstream ss(line);
    std::string field;
    int n = 0;
    while (std::getline(ss, field, ',')) {
        ++n;
        const std::size_t start = field.rfind('-', 0) == 0 ? 1 : 0;
        const std::size_t dot = field.find('.');
        if (dot == std::string::npos || dot == start || field.size() - dot - 1 != 6) return false;
        for (std::size_t i = start; i < field.size(); ++i)
            if (i != dot && !std::isdigit(static_cast<unsigned char>(field[i]))) return false;
    }
    return n == 15 && line.back() != ',';
}

std::string fixed6(double v) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(6) << v;
    return s.str();
}

bool same_transform(const fq::Transform_<float>& a, const fq::Transform_<float>& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Everything of the window but P3, bit for bit.
void expect_window_kept(const InertialMachin& a, const InertialMachin& b) {
    EXPECT_TRUE(same_transform(a.P0, b.P0));
    EXPECT_TRUE(same_transform(a.P1, b.P1));
    EXPECT_TRUE(same_transform(a.P2, b.P2));
    EXPECT_EQ(a.t0, b.t0);
    EXPECT_EQ(a.t1, b.t1);
    EXPECT_EQ(a.t2, b.t2);
    EXPECT_EQ(a.previous_matches.p2ds, b.previous_matches.p2ds);
    EXPECT_EQ(a.previous_matches.ranges.size(), b.previous_matches.ranges.size());
    EXPECT_EQ(a.previous_imu.time, b.previous_imu.time);
    EXPECT_EQ(a.previous_imu.accel, b.previous_imu.accel);
    EXPECT_EQ(a.velocity, b.velocity);
}

// The window's life from empty: the first commit fills P2 only, rows appear from the second call,
// inertial residuals from the third; a call without commit leaves the window but P3. The rows of
// both files: the header once, 15 fixed-point columns, plain norms before and squared norms after.
void window_table_and_diagnostic_files() {
    const wq::test::TestFolder folder;
    const Config c = window_config(folder.path("run_"));
    const std::string before_path = folder.path("run_loc_before_3.txt");
    const std::string after_path = folder.path("run_loc_after_3.txt");
    const Motion m;
    const std::string reproj = ttt::name<ReprojectionPose<float, 0>>();
    const std::string inertial = ttt::name<LastChanceError>();
    const std::string inertial0 = ttt::name<LastChanceError0>();
    InertialMachin window;
    w::PoseT pose, previous;

    // 1: empty window.
    CallOutput o = call(window, m, 1, true, c, pose, previous);
    EXPECT_FALSE(registered(o.log, inertial));
    EXPECT_NE(o.log.find(count_line(reproj, 60)), std::string::npos) << o.log;
    EXPECT_FALSE(std::filesystem::exists(before_path));
    EXPECT_FALSE(std::filesystem::exists(after_path));
    EXPECT_EQ(window.t0, 0.0);
    EXPECT_EQ(window.t1, 0.0);
    EXPECT_EQ(window.t2, m.time(1));
    EXPECT_EQ(previous.time, 0.0);
    EXPECT_LT(angle_deg(pose.R, m.truth(1).R), 0.05);
    EXPECT_LT((pose.t - m.truth(1).t).norm(), 0.005);
    EXPECT_EQ(pose.time, m.time(1));
    EXPECT_TRUE(same_transform(window.P2, pose_to_transform<float>(pose)));
    EXPECT_EQ(window.previous_imu.time, m.time(0));
    EXPECT_NE(o.out.find(" weight = 1 1 0 1"), std::string::npos) << o.out;

    // 2: rows, the stored matches refine P2, still no inertial residual (t1 is 0).
    const Scene s2 = m.scene(2);
    o = call(window, m, 2, true, c, pose, previous);
    EXPECT_FALSE(registered(o.log, inertial));
    EXPECT_NE(o.log.find(count_line(reproj, 120)), std::string::npos) << o.log;
    EXPECT_EQ(previous.time, m.time(1));
    EXPECT_EQ(window.t1, m.time(1));
    EXPECT_EQ(window.t2, m.time(2));
    {
        const auto rows = lines_of(before_path);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0], "ts1,ts2,p1norm,p2norm,imu_anorm,imu_gnorm,imu_banorm,imu_bgnorm,vel1norm,slam_accel,"
                           "slam_gyro,reproj,accel_error,gyro_error,vel_error");
            EXPECT_EQ(rows[1].substr(0, 17), fixed6(m.time(1)) + "," + fixed6(m.time(2)));
    }

    // 3: the inertial residuals join, the stored sample being the one at t1.
    o = call(window, m, 3, true, c, pose, previous);
    EXPECT_NE(o.log.find(count_line(inertial, 1)), std::string::npos) << o.log;
    EXPECT_NE(o.log.find(count_line(inertial0, 1)), std::string::npos) << o.log;
    EXPECT_NE(o.log.find(" CAN USE MORE IMU CONSTRAINT ! "), std::string::npos);
    EXPECT_NE(o.out.find(" error before "), std::string::npos);
    EXPECT_TRUE(pose.R.allFinite() && pose.t.allFinite());

    // 4: no commit. The window keeps everything but P3; the outputs are still written.
    const InertialMachin kept = window;
    w::PoseT start4;
    o = call(window, m, 4, false, c, pose, previous);
    expect_window_kept(window, kept);
    EXPECT_TRUE(same_transform(window.P3, pose_to_transform<float>(pose)));
    EXPECT_EQ(previous.time, window.t2);
    EXPECT_NE(o.log.find(count_line(reproj, 0)), std::string::npos) << o.log;

    for (const std::string& path : {before_path, after_path}) {
        SCOPED_TRACE(path);
        const auto rows = lines_of(path);
        ASSERT_EQ(rows.size(), 4u);  // calls 2, 3 and 4
        for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(is_row(rows[i])) << rows[i];
    }
}
TEST(InertialPoseRefinement, WindowTableAndDiagnosticFiles) { in_fresh_process(window_table_and_diagnostic_files); }

// The reproj column: before, the sum of plain norms at the input pose over every measurable
// match (those above the 2.0 limit included); after, the sum of squared norms at the result.
void reprojection_columns_and_the_registration_limit() {
    const wq::test::TestFolder folder;
    const Config c = window_config(folder.path("r_"));
    const Motion m;
    InertialMachin window;
    window.t2 = m.time(0);
    window.P2 = m.truth(0).transform<float>();
    Scene s = m.scene(1);
    // One match 5 px off: measured, not registered.
    s.base.p2ds[3] += Eigen::Vector2f(3, 4);
    w::PoseT pose = perturbed(s.truth, 0.05, 0.002), previous;
    const w::PoseT input = pose;
    LogAtDev log;
    testing::internal::CaptureStdout();
    robuste_compute_pose_lma_2(window, s.base, pose, previous, m.velocity, m.imu(0), Eigen::Vector3d::Zero(),
                               Eigen::Vector3d::Zero(), 9.80665, c, false, true);
    testing::internal::GetCapturedStdout();
    const std::string text = log.text();
    EXPECT_NE(text.find(ttt::name<ReprojectionPose<float, 0>>() + " (59)"), std::string::npos) << text;

    double norms = 0.0, squares = 0.0;
    for (const w::Range& r : s.base.ranges) {
        const auto a = s.base.cameras.compose(input.transform<float>(), r.camera);
        const auto b = s.base.cameras.compose(pose.transform<float>(), r.camera);
        for (std::uint64_t i = r.first; i < r.end; ++i) {
            Eigen::Vector2f e;
            if (a.residual(s.base.p3ds[i], s.base.p2ds[i], e)) norms += e.norm();
            if (b.residual(s.base.p3ds[i], s.base.p2ds[i], e)) squares += e.squaredNorm();
        }
    }
    const auto column = [](const std::string& row, int k) {
        std::stringstream ss(row);
        std::string field;
        for (int i = 0; i <= k; ++i) std::getline(ss, field, ',');
        return std::stod(field);
    };
    EXPECT_NEAR(column(lines_of(folder.path("r_loc_before_3.txt")).at(1), 11), norms, 1e-3);
    EXPECT_NEAR(column(lines_of(folder.path("r_loc_after_3.txt")).at(1), 11), squares, 1e-3);
    EXPECT_GT(norms, 5.0);  // the 5-pixel match counts
}
TEST(InertialPoseRefinement, ReprojectionColumnsAndTheRegistrationLimit) {
    in_fresh_process(reprojection_columns_and_the_registration_limit);
}

// A diagnostic file that cannot be opened loses its rows, with one WARNING line naming it; the
// refinement goes on.
void unopenable_files_warn_once() {
    const wq::test::TestFolder folder;
    const Config c = window_config(folder.path("no/such/folder/"));
    const Motion m;
    InertialMachin window;
    w::PoseT pose, previous;
    std::string log;
    for (int k = 1; k <= 3; ++k) log += call(window, m, k, true, c, pose, previous).log;
    const std::string path = folder.path("no/such/folder/loc_before_3.txt");
    std::size_t warnings = 0;
    for (std::size_t at = log.find("Cannot open"); at != std::string::npos; at = log.find("Cannot open", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 2u) << log;  // before and after, once each
    EXPECT_NE(log.find(path), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(pose.R.allFinite() && pose.t.allFinite());
}
TEST(InertialPoseRefinement, UnopenableFilesWarnOnce) { in_fresh_process(unopenable_files_warn_once); }

// A full window of true poses with the samples of a trajectory that agrees with them: both
// inertial residuals register and the refined poses stay on the truth.
TEST(InertialPoseRefinement, ConsistentWindowKeepsTheTruth) {
    const wq::test::TestFolder folder;
    const Config c = window_config(folder.path("ok_"));
    const Motion m;
    InertialMachin window = full_window(m);
    w::PoseT pose, previous;
    const CallOutput o = call(window, m, 3, true, c, pose, previous);
    EXPECT_NE(o.log.find(count_line(ttt::name<LastChanceError>(), 1)), std::string::npos) << o.log;
    EXPECT_NE(o.log.find(count_line(ttt::name<LastChanceError0>(), 1)), std::string::npos) << o.log;
    EXPECT_LT((pose.t - m.truth(3).t).norm(), 0.003);
    EXPECT_LT(angle_deg(pose.R, m.truth(3).R), 0.05);
    EXPECT_LT((previous.t - m.truth(2).t).norm(), 0.003);
    EXPECT_EQ(previous.time, m.time(2));
}

// A squared residual of exactly 2.0 is not registered, one just below is.
TEST(InertialPoseRefinement, RegistrationBoundIsStrict) {
    MiniBase b;
    b.cameras.cameras.emplace_back(fq::Transform_<float>(), pinhole_model());
    b.ranges.emplace_back(0, 0, 0, 0);
    push_match(b, Eigen::Vector2f(319, 239), Eigen::Vector3f(0, 0, 1));       // residual (1, 1)
    push_match(b, Eigen::Vector2f(419, 239.25f), Eigen::Vector3f(0.25f, 0, 1));  // (1, 0.75)
    push_match(b, Eigen::Vector2f(520, 240), Eigen::Vector3f(0.5f, 0, 1));    // (0, 0)
    b.ranges.back().end = 3;
    InertialMachin window;
    w::PoseT pose, previous;
    pose.time = 1.0;
    LogAtDev log;
    testing::internal::CaptureStdout();
    robuste_compute_pose_lma_2(window, b, pose, previous, Eigen::Vector3d::Zero(), ImuData(), Eigen::Vector3d::Zero(),
                               Eigen::Vector3d::Zero(), 9.80665, window_config(""), false, true);
    testing::internal::GetCapturedStdout();
    const std::string text = log.text();
    EXPECT_NE(text.find(ttt::name<ReprojectionPose<float, 0>>() + " (2)"), std::string::npos) << text;
}

// Hand-made windows: which inertial residuals join, and the report's first line.
TEST(InertialPoseRefinement, InertialRegistrationTable) {
    const wq::test::TestFolder folder;
    const Config c = window_config(folder.path("t_"));
    struct Case {
        const char* what;
        double t0, t1, t2, imu_time, t3;
        bool lce, lce0, can;
    };
    const Case cases[] = {
        {"increasing, sample at t1", 1.0, 2.0, 3.0, 2.0, 4.0, true, true, true},
        {"sample not at t1", 1.0, 2.0, 3.0, 2.5, 4.0, true, false, false},
        {"t1 not above t0", 2.0, 2.0, 3.0, 2.0, 4.0, true, false, true},
        {"t1 at 0", -1.0, 0.0, 3.0, 0.0, 4.0, false, false, true},
        {"t3 not above t2", 1.0, 2.0, 3.0, 2.0, 3.0, false, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        InertialMachin window;
        window.t0 = k.t0;
        window.t1 = k.t1;
        window.t2 = k.t2;
        window.previous_imu.time = k.imu_time;
        window.previous_imu.accel = Eigen::Vector3d(0, -1, 0);
        // Poses on a line at unit speed: finite kinematics wherever the times differ.
        window.P0.t = Eigen::Vector3f(float(k.t0), 0, 0);
        window.P1.t = Eigen::Vector3f(float(k.t1), 0, 0);
        window.P2.t = Eigen::Vector3f(float(k.t2), 0, 0);
        ImuData imu;
        imu.accel = Eigen::Vector3d(0, -1, 0);
        imu.time = k.t2;
        w::PoseT pose, previous;
        pose.t = Eigen::Vector3d(k.t3, 0, 0);
        pose.time = k.t3;
        LogAtDev log;
        testing::internal::CaptureStdout();
        robuste_compute_pose_lma_2(window, MiniBase(), pose, previous, Eigen::Vector3d(1, 0, 0), imu,
                                   Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), 9.80665, c, false, false);
        testing::internal::GetCapturedStdout();
        const std::string text = log.text();
        EXPECT_EQ(registered(text, ttt::name<LastChanceError>()), k.lce) << text;
        EXPECT_EQ(text.find(ttt::name<LastChanceError0>() + " (1)") != std::string::npos, k.lce0) << text;
        EXPECT_EQ(text.find(" CAN USE MORE IMU CONSTRAINT ! ") != std::string::npos, k.can);
        EXPECT_EQ(text.find(" CANNOT USE MORE IMU CONSTRAINT ! ") != std::string::npos, !k.can);
        EXPECT_EQ(text.find(" MISMATCH IMU TIMESTAMP") != std::string::npos, false);
    }
}

// Bad input: the exception, and the pose, the previous-pose output and the whole window (P3
// included) bit for bit as they were.
TEST(InertialPoseRefinement, FailureTable) {
    const wq::test::TestFolder folder;
    const Config c = window_config(folder.path("f_"));
    const Motion m;
    const std::vector<float> ucma{640, 400, 280, 280, 320, 200, 0.5f};
    enum class Error { Range, Argument, Nan };
    struct Case {
        const char* what;
        std::function<void(MiniBase&, InertialMachin&, double&)> change;
        Error error;
    };
    const Case cases[] = {
        {"camera index = rig size", [](MiniBase& b, InertialMachin&, double&) { b.ranges[1].camera = 2; },
         Error::Range},
        {"stored matches beyond the rig",
         [](MiniBase&, InertialMachin& w, double&) { w.previous_matches.ranges[0].camera = 2; }, Error::Range},
        {"stored matches past their points",
         [](MiniBase&, InertialMachin& w, double&) { w.previous_matches.ranges[1].end += 1; }, Error::Range},
        {"model without derivatives",
         [&](MiniBase& b, InertialMachin&, double&) {
             b.cameras.cameras[0].model = fq::CameraModel_<float>::create(Types::UCMALPHA, ucma);
         },
         Error::Argument},
        {"gravity 0", [](MiniBase&, InertialMachin&, double& g) { g = 0.0; }, Error::Nan},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        InertialMachin window = full_window(m);
        window.P3.t = Eigen::Vector3f(9, 9, 9);
        MiniBase base = m.scene(3).base;
        double gravity = 9.80665;
        k.change(base, window, gravity);
        const InertialMachin kept = window;
        w::PoseT pose = perturbed(m.truth(3), 0.05, 0.002), previous = m.truth(0);
        const w::PoseT pose0 = pose, previous0 = previous;
        testing::internal::CaptureStdout();
        const auto run = [&] {
            robuste_compute_pose_lma_2(window, base, pose, previous, m.velocity, m.imu(2), Eigen::Vector3d::Zero(),
                                       Eigen::Vector3d::Zero(), gravity, c, false, true);
        };
        switch (k.error) {
            case Error::Range: EXPECT_THROW(run(), std::out_of_range); break;
            case Error::Argument: EXPECT_THROW(run(), std::invalid_argument); break;
            case Error::Nan: EXPECT_THROW(run(), lma::NAN_ERROR); break;
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::memcmp(&pose, &pose0, sizeof pose), 0);
        EXPECT_EQ(std::memcmp(&previous, &previous0, sizeof previous), 0);
        expect_window_kept(window, kept);
        EXPECT_TRUE(same_transform(window.P3, kept.P3));
    }
}

// Two windows refined on two threads at once give, bit for bit, what each gives alone: the shared
// statistics and diagnostic files are the only state they meet (run under ThreadSanitizer).
void two_windows_on_two_threads() {
    const wq::test::TestFolder folder;
    const Config c = window_config(folder.path("threads_"));
    const auto run = [&](int t) {
        Motion m;
        m.seed = 100 + 50 * unsigned(t);
        m.velocity = t == 0 ? Eigen::Vector3d(0.3, 0, -0.2) : Eigen::Vector3d(-0.1, 0.1, 0.4);
        InertialMachin window;
        w::PoseT pose, previous;
        for (int k = 1; k <= 5; ++k) {
            const Scene s = m.scene(k);
            pose = perturbed(s.truth, 0.05, 0.002);
            robuste_compute_pose_lma_2(window, s.base, pose, previous, m.velocity, m.imu(k - 1), Eigen::Vector3d::Zero(),
                                       Eigen::Vector3d::Zero(), 9.80665, c, false, true);
        }
        return std::pair{pose, previous};
    };
    testing::internal::CaptureStdout();
    const auto alone0 = run(0), alone1 = run(1);
    std::pair<w::PoseT, w::PoseT> both[2];
    std::thread other([&] { both[1] = run(1); });
    both[0] = run(0);
    other.join();
    testing::internal::GetCapturedStdout();
    for (const auto& [a, b] : {std::pair{&alone0, &both[0]}, std::pair{&alone1, &both[1]}}) {
        EXPECT_TRUE(a->first.R.allFinite() && a->first.t.allFinite());
        EXPECT_EQ(a->first, b->first);
        EXPECT_EQ(a->second, b->second);
    }
    const auto rows = lines_of(folder.path("threads_loc_after_3.txt"));
    ASSERT_EQ(rows.size(), 1u + 4u * 4u);  // four rows per run after the header
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_TRUE(is_row(rows[i])) << rows[i];
}

TEST(InertialPoseRefinementThreads, TwoWindowsOnTwoThreads) { in_fresh_process(two_windows_on_two_threads); }

}  // namespace
