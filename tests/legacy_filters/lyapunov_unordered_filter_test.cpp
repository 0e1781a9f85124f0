// The unordered wrapper: late poses give the outputs of in-order delivery, the interpolation gap,
// loss after 0.35 s with the gyro-only rotation and the re-initialisation on the next pose, the
// prediction and its cap, the pruning rule, the gyro stillness test, the five CSV files at their
// levels; post_filtering against the textbook first-order low-pass.
#include "slam/filters/legacy/lyapunov_unordered_filter.h"

#include "slam/impl/log/logger.h"
#include "tests/legacy_filters/legacy_csv_folder.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace unordered_filter_test {

using Vec3 = Eigen::Vector3d;
using Filter = LyapunovUnorderedFilter;
constexpr double kG = 9.80665;

// A rig turning about z at 0.2 rad/s on a small circle: IMU at 200 Hz (times on a whole-ms grid),
// poses at 30 Hz off the IMU grid, with noise.
struct Stream {
    struct Imu {
        double t;
        Vec3 acc_g, gyro;
    };
    std::vector<Imu> imu;
    std::vector<w::PoseT> poses;
};

Eigen::Matrix3d rotationAt(double t) { return Eigen::AngleAxisd(0.2 * t, Vec3::UnitZ()).toRotationMatrix(); }
Vec3 positionAt(double t) { return Vec3(0.2 * std::sin(t), 0.1 * std::cos(t), 0); }

Stream makeStream(double seconds, unsigned seed) {
    Stream s;
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0, 1);
    for (int ms = 0; ms <= seconds * 1000; ms += 5) {
        const double t = ms * 1e-3;
        const Vec3 a(-0.2 * std::sin(t), -0.1 * std::cos(t), 0);
        const Vec3 f = rotationAt(t).transpose() * (a - Vec3(0, kG, 0));
        s.imu.push_back({t, f / kG, Vec3(0, 0, 0.2)});
    }
    for (double t = 0.0012; t <= seconds; t += 1.0 / 30) {
        const Eigen::Matrix3d noise = Eigen::AngleAxisd(0.002 * n(rng), Vec3(n(rng), n(rng), n(rng)).normalized()).toRotationMatrix();
        s.poses.emplace_back(fq::Transform_<double>(rotationAt(t) * noise, positionAt(t) + 0.002 * Vec3(n(rng), n(rng), n(rng))), t);
    }
    return s;
}

// Delivers the stream: pose k when the IMU clock reaches arrival[k]; a query at the IMU time after
// each pose once two poses were delivered. Returns the output at the end, after every pose.
Filter::OutputState deliver(Filter& f, const Stream& s, const std::vector<double>& arrival) {
    std::size_t next = 0;
    for (const Stream::Imu& m : s.imu) {
        while (next < s.poses.size() && arrival[next] <= m.t) {
            f.add_extero(s.poses[next], 50);
            if (++next >= 2) f.get_output_state(m.t);
        }
        f.add_imu(m.acc_g, m.gyro, m.t);
    }
    for (; next < s.poses.size(); ++next) f.add_extero(s.poses[next], 50);
    return f.get_output_state(s.imu.back().t);
}

TEST(LyapunovUnorderedFilter, LatePosesGiveTheOutputsOfInOrderDelivery) {
    const Stream s = makeStream(6, 1);
    std::vector<double> inOrder, late;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> delay(0, 0.08);
    for (std::size_t k = 0; k < s.poses.size(); ++k) {
        inOrder.push_back(s.poses[k].time);
        // Up to 80 ms late, still in their order (the first two on time, as the seed needs them).
        const double a = k < 2 ? s.poses[k].time : s.poses[k].time + delay(rng);
        late.push_back(k == 0 ? a : std::max(a, late.back()));
    }
    Filter a, b;
    const Filter::OutputState x = deliver(a, s, inOrder);
    const Filter::OutputState y = deliver(b, s, late);
    ASSERT_GT(x.pose.time, 5.9);
    EXPECT_NEAR(x.pose.time, y.pose.time, 1e-12);
    EXPECT_LT((x.pose.R - y.pose.R).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LT((x.pose.t - y.pose.t).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LT((x.linear_velocity - y.linear_velocity).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LT((x.linear_acceleration - y.linear_acceleration).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_LT((x.angular_velocity - y.angular_velocity).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_EQ(x.confidence, y.confidence);
    ASSERT_EQ(a.states().size(), b.states().size());
    // And the output follows the motion.
    EXPECT_LT((x.pose.t - positionAt(x.pose.time)).norm(), 0.01);
    EXPECT_LT(Eigen::AngleAxisd(x.pose.R.transpose() * rotationAt(x.pose.time)).angle(), 0.01);
    EXPECT_FALSE(a.lost());
}

TEST(LyapunovUnorderedFilter, PosesTooFarApartAreNotInterpolated) {
    Filter f;
    f.add_extero(w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Vec3::Zero()), 0.0), 50);
    for (int ms = 0; ms <= 200; ms += 5) f.add_imu(Vec3(0, -1, 0), Vec3::Zero(), ms * 1e-3);
    f.add_extero(w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Vec3(0.1, 0, 0)), 0.15), 50);
    for (const auto& [t, d] : f.input_records()) EXPECT_EQ(d.confidence, -1) << t;
    EXPECT_EQ(f.get_output_state(0.2).pose.time, -1);  // no record with a pose: nothing to start from

    // 0.1 s is still too far; just under it interpolates linearly with the mean confidence.
    f.add_extero(w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Vec3(0.2, 0, 0)), 0.25), 50);
    EXPECT_EQ(f.input_records().at(0.2).confidence, -1);
    f.add_extero(w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Vec3(0.3, 0, 0)), 0.2499 + 0.0999), 30);
    f.add_extero(w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Vec3(0.3, 0, 0)), 0.16), 5);  // < 10: 0
    EXPECT_EQ(f.extero_records().at(0.16).confidence, 0);
    f.add_extero(w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Vec3(0.19, 0, 0)), 0.19), 70);
    const Filter::Input& mid = f.input_records().at(0.17);
    EXPECT_EQ(mid.confidence, 60);  // (50 + 70)/2, from the pose at 0.15 (the one at 0.16 is skipped)
    EXPECT_NEAR(mid.translation.x(), 0.1 + (0.17 - 0.15) / 0.04 * 0.09, 1e-12);
    EXPECT_EQ(f.input_records().at(0.145).confidence, -1);
}

TEST(LyapunovUnorderedFilter, LossAfterAQuarterAndATenthOfASecond) {
    const Stream s = makeStream(3, 2);
    Filter f;
    std::size_t next = 0;
    double lastPose = 0;
    for (const Stream::Imu& m : s.imu) {
        // Poses stop after 1.5 s.
        while (next < s.poses.size() && s.poses[next].time <= m.t && s.poses[next].time < 1.5) {
            lastPose = s.poses[next].time;
            f.add_extero(s.poses[next++], 50);
        }
        f.add_imu(m.acc_g, m.gyro, m.t);
    }
    f.get_output_state(1.0);
    std::string text;
    {
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        f.get_output_state(3.0);
        text = capture.text();
    }
    EXPECT_TRUE(f.lost());
    // The first record more than 0.35 s after the last pose.
    const double expected = std::ceil((lastPose + 0.35) / 0.005) * 0.005;
    char line[64];
    std::snprintf(line, sizeof line, "Filter detect lost at %.4f", expected);
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("Filter detect lost at", text.find(line) + 1), std::string::npos);  // once
    const auto& h = f.states();
    std::size_t firstLost = 0;
    while (firstLost < h.size() && !h[firstLost].is_lost) ++firstLost;
    ASSERT_LT(firstLost, h.size());
    EXPECT_NEAR(h[firstLost].t, expected, 1e-9);
    // While lost the position holds and the orientation turns by the gyro alone (0.2 rad/s).
    const auto& end = h.back();
    EXPECT_EQ(end.output_position, h[firstLost].output_position);
    EXPECT_EQ(end.output_velocity, Vec3::Zero());
    const double turned = Eigen::AngleAxisd(h[firstLost].rotation.transpose() * end.rotation).angle();
    EXPECT_NEAR(turned, (end.t - h[firstLost].t) * std::abs(0.2 - end.gyro_offset.z()), 1e-9);
    // Confidence −1 while lost with the newest pose long gone.
    EXPECT_EQ(f.get_output_state(3.0).confidence, -1);

    // The next valid pose re-initialises the filter on itself.
    const w::PoseT back(fq::Transform_<double>(rotationAt(3.0), positionAt(3.0)), 2.9901);
    f.add_extero(w::PoseT(back, 2.9601), 50);
    f.add_extero(back, 50);
    f.get_output_state(3.0);
    EXPECT_FALSE(f.lost());
}

TEST(LyapunovUnorderedFilter, PredictionLatestAndReinitialisation) {
    const Stream s = makeStream(2, 3);
    Filter f;
    std::vector<double> arrival;
    for (const w::PoseT& p : s.poses) arrival.push_back(p.time);
    const Filter::OutputState end = deliver(f, s, arrival);
    const double newest = f.states().back().t;
    EXPECT_DOUBLE_EQ(end.pose.time, newest);

    const Filter::OutputState latest = f.get_output_state(newest + 0.3, true);
    EXPECT_EQ(latest.pose.time, newest);
    EXPECT_EQ(latest.confidence, 50);
    const Filter::OutputState ahead = f.get_output_state(newest + 2.0);
    EXPECT_DOUBLE_EQ(ahead.pose.time, newest + 0.8);
    EXPECT_LT((ahead.pose.t - (latest.pose.t + 0.8 * latest.linear_velocity)).norm(), 1e-12);
    EXPECT_EQ(ahead.confidence, -1);  // no pose at or after the query
    const Filter::OutputState behind = f.get_output_state(newest - 0.05);
    EXPECT_DOUBLE_EQ(behind.pose.time, newest - 0.05);

    // At the oldest state: a new seed, appended behind the newer states, output without prediction.
    const std::size_t before = f.states().size();
    const double oldest = f.states().front().t;
    const Filter::OutputState again = f.get_output_state(oldest);
    EXPECT_EQ(f.states().size(), before + 1);
    EXPECT_LE(f.states().back().t, oldest + 1e-9);
    EXPECT_EQ(again.pose.time, f.states().back().t);
    EXPECT_EQ(again.confidence, 50);

    // The ring of states: 5,000 from construction, 32-byte aligned.
    EXPECT_EQ(f.states().capacity(), 5000u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(f.states().array_one().first) % 32, 0u);

    Filter empty;
    EXPECT_EQ(empty.states().capacity(), 5000u);
    EXPECT_EQ(empty.get_output_state(1).confidence, -1);
    EXPECT_EQ(empty.get_output_state(1).pose.time, -1);
}

TEST(LyapunovUnorderedFilter, PruningAndGyroStillness) {
    for (int older : {500, 501}) {
        std::map<double, Filter::Input> inputs;
        std::map<double, Filter::Extero> exteros;
        for (int i = 0; i < older; ++i) inputs[i * 1e-3] = Filter::Input(), exteros[i * 1e-3] = Filter::Extero();
        for (int i = 0; i < 10; ++i) inputs[3.6 + 0.01 * i] = Filter::Input(), exteros[3.6 + 0.01 * i] = Filter::Extero();
        Filter::remove_old(inputs);
        Filter::remove_old(exteros);
        EXPECT_EQ(inputs.size(), older == 500 ? 510u : 10u) << older;
        EXPECT_EQ(exteros.size(), older == 500 ? 510u : 10u) << older;
    }

    struct Case {
        int samples;
        double rate;
        bool still;
    } cases[] = {{9, 0, false}, {10, 0, true}, {50, 0.001, true}, {50, 1.0, false}};
    for (const Case& c : cases) {
        Filter f;
        EXPECT_FALSE(f.is_gyro_static(0.1, 0.05));
        // Old samples outside the 2·tau window, then c.samples inside it.
        for (int i = 0; i < 20; ++i) f.add_imu(Vec3(0, -1, 0), Vec3(5, 5, 5), 0.002 * i);
        for (int i = 0; i < c.samples; ++i) f.add_imu(Vec3(0, -1, 0), Vec3(c.rate, 0, 0), 1.0 + 0.002 * i);
        const double tau = (c.samples - 0.5) * 0.002 / 2;  // the window holds exactly those samples
        EXPECT_EQ(f.is_gyro_static(0.1, tau), c.still) << c.samples << " " << c.rate;
    }
}

TEST(LyapunovUnorderedFilter, CsvFilesAtTheirLevels) {
    const Stream s = makeStream(0.5, 4);
    std::vector<double> arrival;
    for (const w::PoseT& p : s.poses) arrival.push_back(p.time);
    {
        wq::test::LegacyCsvFolder csv(10);  // DEV: above 5, every file
        Filter f;
        deliver(f, s, arrival);
        const std::vector<std::pair<std::string, std::string>> headers = {
            {"exteros.csv", "t,timestamp,pitch,yaw,roll,x,y,z,n,delay,d_rot"},
            {"inputs_extero.csv", "t,timestamp,pitch,yaw,roll,x,y,z"},
            {"simulation/lyap_imu_data.csv", "t_pc,t,ax,ay,az,gx,gy,gz"},
            {"lyap_extero_update.csv", "t,timestamp,pitch,yaw,roll,x,y,z,rx,ry,rz,imu_only,vx,vy,vz"},
            {"lyap_output.csv", "t,timestamp,pitch,yaw,roll,x,y,z,vx,vy,vz,wx,wy,wz,conf"}};
        for (const auto& [name, header] : headers) {
            const auto lines = csv.lines(name);
            ASSERT_GT(lines.size(), 1u) << name;
            EXPECT_EQ(lines[0], header) << name;
            const std::size_t columns = std::count(header.begin(), header.end(), ',') + 1;
            const std::size_t rowColumns = std::count(lines[1].begin(), lines[1].end(), ',') + 1;
            EXPECT_EQ(rowColumns, name == "exteros.csv" ? 8u : columns) << name << ": " << lines[1];
        }
        EXPECT_EQ(csv.lines("simulation/lyap_imu_data.csv").size(), s.imu.size() + 1);
    }
    {
        wq::test::LegacyCsvFolder csv(9);  // VERBOSE: above 4, the output log only
        Filter f;
        deliver(f, s, arrival);
        EXPECT_GT(csv.lines("lyap_output.csv").size(), 1u);
        for (const char* name : {"exteros.csv", "inputs_extero.csv", "lyap_extero_update.csv"})
            EXPECT_FALSE(std::filesystem::exists(csv.path(name))) << name;
        EXPECT_FALSE(std::filesystem::exists(csv.path("simulation")));

        // Every 1,000th query with the output log on shows the two stopwatches (the count is
        // process-wide: 1,000 queries cross one multiple of it).
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        const double t = s.imu.back().t;
        for (int i = 0; i < 1000; ++i) f.get_output_state(t, true);
        const std::string text = capture.text();
        EXPECT_EQ(text.find("Time of get_output_state_1"), text.rfind("Time of get_output_state_1")) << text;
        EXPECT_NE(text.find("Time of get_output_state_1"), std::string::npos) << text;
        EXPECT_NE(text.find("Time of get_output_state_2"), std::string::npos) << text;
    }
}

// Textbook discrete first-order low-pass, y += α·(x − y) with α = Δ/(RC + Δ), RC = 1/(2πf), on
// inputs built so that |x − y_prev|/Δ stays at V: the cutoff 1 + 0.5·V is then constant.
TEST(PostFiltering, TextbookLowPassAtAConstantCutoff) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> step(0.002, 0.02);
    std::normal_distribution<double> n(0, 1);
    const double V = 0.8;
    const double f = 1 + 0.5 * V;
    const double RC = 1 / (2 * M_PI * f);
    std::map<double, LyapunovPoseFilter::State> states;
    LyapunovPoseFilter::State s0;
    s0.t = 10;
    s0.output_position = Vec3(1, 2, 3);
    states[s0.t] = s0;
    Vec3 y = s0.output_position;
    double t = s0.t;
    while (t < 12) {
        const double delta = step(rng);
        t += delta;
        LyapunovPoseFilter::State s;
        s.t = t;
        s.output_position = y + delta * V * Vec3(n(rng), n(rng), n(rng)).normalized();
        states[t] = s;
        const double alpha = delta / (RC + delta);
        y += alpha * (s.output_position - y);
    }
    // Later records past the query are not read.
    LyapunovPoseFilter::State later;
    later.t = t + 1;
    later.output_position = Vec3(100, 0, 0);
    states[later.t] = later;

    Vec3 out;
    testing::internal::CaptureStdout();
    post_filtering(states, t, out, false);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_LT((out - y).cwiseAbs().maxCoeff(), 1e-12) << (out - y).transpose();
    double cutoff = 0;
    int used = 0;
    ASSERT_EQ(std::sscanf(printed.c_str(), "nb it post filt: %d %lf", &used, &cutoff), 2) << printed;
    EXPECT_EQ(used, static_cast<int>(states.size()) - 2);
    EXPECT_NEAR(cutoff, f, 1e-4);
}

TEST(PostFiltering, StartRecord) {
    // Records every 0.5 s from 0 to 10; the query at 10 starts at the newest record ≤ 7 s, or right
    // after the newest lost record inside the last 3 s.
    auto make = [](double lostAt) {
        std::map<double, LyapunovPoseFilter::State> m;
        for (int i = 0; i <= 20; ++i) {
            LyapunovPoseFilter::State s;
            s.t = 0.5 * i;
            s.output_position = Vec3(s.t, 0, 0);
            s.is_lost = s.t == lostAt;
            m[s.t] = s;
        }
        return m;
    };
    struct Case {
        double lostAt;
        int used;  // records blended after the start
    } cases[] = {{-1, 6}, {8.5, 2}, {9.5, 0}, {10, 6}, {6.5, 6}};  // a lost newest record is no predecessor
    for (const Case& c : cases) {
        Vec3 out;
        testing::internal::CaptureStdout();
        post_filtering(make(c.lostAt), 10, out, true);
        const std::string printed = testing::internal::GetCapturedStdout();
        int used = -1;
        double cutoff = 0;
        ASSERT_EQ(std::sscanf(printed.c_str(), "nb it post filt: %d %lf", &used, &cutoff), 2);
        EXPECT_EQ(used, c.used) << c.lostAt;
    }
    Vec3 untouched(7, 7, 7);
    post_filtering({}, 1, untouched, false);
    EXPECT_EQ(untouched, Vec3(7, 7, 7));
}

}  // namespace unordered_filter_test
