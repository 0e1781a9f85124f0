#include "slam/optimization/inertial_bundle_adjustment.h"

#include "slam/config/config.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/optimization/bundle_adjustment.h"
#include "slam/optimization/inertial_ba_solvers.h"
#include "slam/optimization/vision_factors.h"
#include "tests/ba/euroc_inertial_fixture.h"
#include "tests/ba/inertial_fixture.h"
#include "tests/slam/misc_test_support.h"
#include "tests/support/shared_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using namespace inertial_test;
using misc_test::LogLevels;
using misc_test::StderrCapture;
using misc_test::StreamCapture;

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A map of n keyframes with only the inertial state: every increment of duration dt.
Solution inertial_state(int n, double dt) {
    Solution map;
    for (int k = 0; k < n; ++k) {
        w::PoseT p;
        p.t = Eigen::Vector3d(k, 0, 0);
        p.time = k * dt;
        map.poses.push_back(p);
        map.velocities.push_back(Velocity(1, 0, 0));
        map.gyro_bias_walk.emplace_back();
        map.accel_bias_walk.emplace_back();
        map.gyro_biases.emplace_back();
        map.accel_biases.emplace_back();
    }
    for (int k = 0; k + 1 < n; ++k) {
        PreIntegratedIMU p;
        p.time = dt;
        p.Omega.setIdentity();
        map.imu_preintegrations.push_back(p);
        PreIntegratedIMUnBias b;
        b.reset();
        b.dt = dt;
        b.Omega.setIdentity();
        map.imu_bias_preintegrations.push_back(b);
    }
    return map;
}

// The keyframes from `first` on moved later by `seconds`, their increments kept.
void shift_from(Solution& map, std::size_t first, double seconds) {
    for (std::size_t k = first; k < map.poses.size(); ++k) map.poses[k].time += seconds;
}

// One IMU factor as the tables name it: kind, the pair (i, j), weight and dt.
struct Link {
    char kind;  // 's' both free, 'j' later free, 'i' earlier free
    int i, j;
    double weight, dt;
    bool operator==(const Link&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Link& l) {
    return os << l.kind << "(" << l.i << "→" << l.j << ", w=" << l.weight << ", dt=" << l.dt << ")";
}

// The factors of the list, with every pointer checked against the map element it must designate.
std::vector<Link> links_of(const ImuFactors& list, const Solution& map, const Eigen::Vector3d& g) {
    std::vector<Link> out;
    const auto index = [&](const fq::Transform_<double>* T) { return int(static_cast<const w::PoseT*>(T) - map.poses.data()); };
    for (const auto& [f, Ti, Tj, vi, vj] : list.list<PreintegratedImuPoses>()) {
        const int i = index(Ti), j = index(Tj);
        EXPECT_EQ(j, i + 1);
        EXPECT_EQ(vi, &map.velocities[i]);
        EXPECT_EQ(vj, &map.velocities[j]);
        EXPECT_EQ(f.preint, &map.imu_preintegrations[i]);
        EXPECT_EQ(f.gravity, &g);
        out.push_back({'s', i, j, f.weight, f.dt});
    }
    for (const auto& [f, Tj, vj] : list.list<PreintegratedImuPosej>()) {
        const int j = index(Tj);
        EXPECT_EQ(vj, &map.velocities[j]);
        EXPECT_EQ(f.pose, &map.poses[j - 1]);
        EXPECT_EQ(f.velocity, &map.velocities[j - 1]);
        EXPECT_EQ(f.preint, &map.imu_preintegrations[j - 1]);
        EXPECT_EQ(f.gravity, &g);
        out.push_back({'j', j - 1, j, f.weight, f.dt});
    }
    for (const auto& [f, Ti, vi] : list.list<PreintegratedImuPosei>()) {
        const int i = index(Ti);
        EXPECT_EQ(vi, &map.velocities[i]);
        EXPECT_EQ(f.pose, &map.poses[i + 1]);
        EXPECT_EQ(f.velocity, &map.velocities[i + 1]);
        EXPECT_EQ(f.preint, &map.imu_preintegrations[i]);
        EXPECT_EQ(f.gravity, &g);
        out.push_back({'i', i, i + 1, f.weight, f.dt});
    }
    return out;
}

TEST(ImuFactorBuilder, PatternTable) {
    const double w = 0.005;
    struct Case {
        const char* name;
        std::set<int> free;
        int n;
        std::function<void(Solution&)> edit;
        std::vector<Link> expected;  // in list order: both free, later free, earlier free
        bool warns;
    };
    const std::vector<Case> cases = {
        {"window inside the map", {5, 6, 7}, 10, {}, {{'s', 5, 6, w, 0.2}, {'s', 6, 7, w, 0.2}, {'j', 4, 5, w, 0.2}, {'i', 7, 8, w, 0.2}}, false},
        {"window at the newest keyframe", {7, 8, 9}, 10, {}, {{'s', 7, 8, w, 0.2}, {'s', 8, 9, w, 0.2}, {'j', 6, 7, w, 0.2}}, false},
        {"2.5 s before the free keyframe", {5}, 10, [](Solution& m) { m.imu_preintegrations[4].time = 2.5; },
         {{'j', 4, 5, w / 2.5, 2.5}, {'i', 5, 6, w / 2.5, 0.2}}, false},
        {"zero before: nothing at all", {5}, 10, [](Solution& m) { m.imu_preintegrations[4].time = 0; }, {}, false},
        {"zero after: accepted after", {5}, 10, [](Solution& m) { m.imu_preintegrations[5].time = 0; },
         {{'j', 4, 5, w, 0.2}, {'i', 5, 6, w, 0.0}}, false},
        {"negative after: nothing after", {5}, 10, [](Solution& m) { m.imu_preintegrations[5].time = -1; },
         {{'j', 4, 5, w, 0.2}}, false},
        {"keyframe 0 free", {0, 1}, 10, {}, {{'s', 0, 1, w, 0.2}, {'i', 1, 2, w, 0.2}}, false},
        // Keyframes from 5 on 0.5 s later: the increment 4→5 leaves an IMU gap uncovered.
        {"IMU gap before: nothing before", {5}, 10, [](Solution& m) { shift_from(m, 5, 0.5); },
         {{'i', 5, 6, w, 0.2}}, false},
        {"IMU gap after: nothing after", {5}, 10, [](Solution& m) { shift_from(m, 6, 0.5); },
         {{'j', 4, 5, w, 0.2}}, false},
        {"one frame uncovered: accepted", {5}, 10, [](Solution& m) { shift_from(m, 5, 0.05); },
         {{'j', 4, 5, w, 0.2}, {'i', 5, 6, w, 0.2}}, false},
        {"fixed pairs carry nothing", {}, 10, {}, {}, false},
        {"increments short", {5, 6, 7}, 10, [](Solution& m) { m.imu_preintegrations.resize(5); },
         {{'j', 4, 5, w, 0.2}}, true},
        {"velocities short", {5, 6, 7}, 10, [](Solution& m) { m.velocities.resize(6); },
         {{'j', 4, 5, w, 0.2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Solution map = inertial_state(c.n, 0.2);
        if (c.edit) c.edit(map);
        const Eigen::Vector3d g(0, 9.80665, 0);
        ImuFactors list;
        LogLevels levels(fq::log::WARNING, fq::log::NONE);
        StderrCapture capture;
        update_pre_int_fc_imu(list, map, c.free, g, w);
        const std::string text = capture.text();
        EXPECT_EQ(links_of(list, map, g), c.expected);
        EXPECT_EQ(count_of(text, "keyframe pairs without increment or velocities get no IMU factor"), c.warns ? 1u : 0u)
            << text;
    }
}

TEST(ImuFactorBuilder, TraceLinesWithDisplayImu) {
    Solution map = inertial_state(10, 0.2);
    const Eigen::Vector3d g(0, 9.80665, 0);
    display_imu = true;
    StreamCapture out(std::cout);
    ImuFactors list;
    update_pre_int_fc_imu(list, map, {5, 6, 7}, g, 0.005);
    update_pre_int_fc_imu_end(list, map, g, {5, 6, 7});
    display_imu = false;
    const std::string text = out.text();
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "(j 5) (5,j 6) (6,j 7) (i 7) \n");
    EXPECT_EQ(count_of(text, "After refinement:\n"), 1u);
    EXPECT_EQ(count_of(text, "=> Relative pose (IMU) \n"), 5u);  // pairs 4-5 … 8-9
    EXPECT_NE(text.find("Pose 4\n"), std::string::npos);
    EXPECT_EQ(text.find("Pose 3\n"), std::string::npos);
    {
        StreamCapture quiet(std::cout);
        ImuFactors again;
        update_pre_int_fc_imu(again, map, {5, 6, 7}, g, 0.005);
        update_pre_int_fc_imu_end(again, map, g, {5, 6, 7});
        EXPECT_EQ(quiet.text(), "");
    }
}

// One bias-variant factor: kind, the pair, weight; pointers checked against the map and W.
struct BiasLink {
    std::string kind;
    int i, j;
    double weight;
    bool operator==(const BiasLink&) const = default;
};
std::ostream& operator<<(std::ostream& os, const BiasLink& l) {
    return os << l.kind << "(" << l.i << "→" << l.j << ", w=" << l.weight << ")";
}

std::vector<BiasLink> bias_links_of(const BiasImuFactors& list, const Solution& map, const BiasBlocks& b) {
    std::vector<BiasLink> out;
    const auto index = [&](const fq::Transform_<double>* T) { return int(static_cast<const w::PoseT*>(T) - map.poses.data()); };
    const auto w_index = [&](const Bias3d* p) { return int(p - b.W.data()); };
    const int m = int(b.m);
    // Gyroscope factors point at W[k] and the gyroscope walk; accelerometer ones at W[m + k].
    const auto sensor = [&](const Bias3d* walk_i, int k) {
        if (walk_i == &map.gyro_bias_walk[k]) return std::string("g");
        EXPECT_EQ(walk_i, &map.accel_bias_walk[k]);
        return std::string("a");
    };
    for (const auto& [f, Ti, Tj, vi, vj, bg, ba] : list.list<PreintegratedImuBiasPoses>()) {
        const int i = index(Ti);
        EXPECT_EQ(index(Tj), i + 1);
        EXPECT_EQ(vi, &map.velocities[i]);
        EXPECT_EQ(w_index(bg), i);
        EXPECT_EQ(w_index(ba), m + i);
        EXPECT_EQ(f.preint, &map.imu_bias_preintegrations[i]);
        EXPECT_EQ(f.gravity, &b.g);
        out.push_back({"P", i, i + 1, f.weight});
    }
    for (const auto& [f, Tj, vj] : list.list<PreintegratedImuBiasPosej>()) {
        const int j = index(Tj);
        EXPECT_EQ(f.pose, &map.poses[j - 1]);
        EXPECT_EQ(w_index(f.gyro_bias), j - 1);
        EXPECT_EQ(w_index(f.acc_bias), m + j - 1);
        out.push_back({"Pj", j - 1, j, f.weight});
    }
    for (const auto& [f, bi, bj] : list.list<BiasPoses>()) {
        const int i = w_index(bi) % m;
        const std::string s = sensor(f.walk_i, i);
        EXPECT_EQ(w_index(bj), w_index(bi) + 1);
        EXPECT_EQ(f.sigma, s == "g" ? &b.sigma_g[i + 1] : &b.sigma_a[i + 1]);
        out.push_back({"B" + s, i, i + 1, f.weight});
    }
    for (const auto& [f, bi] : list.list<BiasPosei>()) {
        const int i = w_index(bi) % m;
        const std::string s = sensor(f.walk_i, i);
        EXPECT_EQ(w_index(f.held_bias), w_index(bi) + 1);
        out.push_back({"Bi" + s, i, i + 1, f.weight});
    }
    for (const auto& [f, bj] : list.list<BiasPosej>()) {
        const int j = w_index(bj) % m;
        const std::string s = sensor(f.walk_i, j - 1);
        EXPECT_EQ(w_index(f.held_bias), w_index(bj) - 1);
        out.push_back({"Bj" + s, j - 1, j, f.weight});
    }
    return out;
}

TEST(BiasFactorBuilder, PatternTable) {
    const double w = 0.005;
    struct Case {
        const char* name;
        std::set<int> free;
        int n;
        double dt;
        std::vector<BiasLink> expected;
        const char* trace;
    };
    const std::vector<Case> cases = {
        {"window inside the map", {5, 6, 7}, 10, 0.2,
         {{"P", 5, 6, w}, {"P", 6, 7, w}, {"Pj", 4, 5, w}, {"Bg", 5, 6, w}, {"Ba", 5, 6, w}, {"Bg", 6, 7, w},
          {"Ba", 6, 7, w}, {"Bjg", 4, 5, w}, {"Bja", 4, 5, w}},
         "(5) (5,6) (6,7) \n"},
        {"window at the newest keyframe", {7, 8, 9}, 10, 0.2,
         {{"P", 7, 8, w}, {"P", 8, 9, w}, {"Pj", 6, 7, w}, {"Bg", 7, 8, w}, {"Ba", 7, 8, w}, {"Bg", 8, 9, w},
          {"Ba", 8, 9, w}, {"Bjg", 6, 7, w}, {"Bja", 6, 7, w}},
         "(7) (7,8) (8,9) \n"},
        {"two keyframes", {1}, 2, 0.2, {{"Pj", 0, 1, w}}, "(1) \n"},
        {"long interval", {5}, 10, 2.5, {{"Pj", 4, 5, w / 2.5}, {"Bjg", 4, 5, w / 2.5}, {"Bja", 4, 5, w / 2.5}}, "(5) \n"},
        {"keyframe 0 free", {0, 1}, 10, 0.2, {{"P", 0, 1, w}, {"Bg", 0, 1, w}, {"Ba", 0, 1, w}}, "(0,1) \n"},
        {"nothing free", {}, 10, 0.2, {}, "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Solution map = inertial_state(c.n, c.dt);
        BiasBlocks blocks(map, 9.80665);
        BiasImuFactors list;
        StreamCapture out(std::cout);
        update_bias_fc_imu(list, map, c.free, blocks, w);
        EXPECT_EQ(out.text(), c.trace);
        EXPECT_EQ(bias_links_of(list, map, blocks), c.expected);
    }
    // NaN and non-positive durations weigh as 1 s.
    for (const double dt : {0.0, -1.0, std::nan("")}) {
        Solution map = inertial_state(10, 0.2);
        map.imu_bias_preintegrations[4].dt = dt;
        BiasBlocks blocks(map, 9.80665);
        BiasImuFactors list;
        StreamCapture out(std::cout);
        update_bias_fc_imu(list, map, {5}, blocks, w);
        ASSERT_EQ(list.list<PreintegratedImuBiasPosej>().size(), 1u);
        EXPECT_EQ(std::get<0>(list.list<PreintegratedImuBiasPosej>()[0]).weight, w);
        EXPECT_EQ(std::get<0>(list.list<BiasPosej>()[0]).weight, w);
    }
    {
        SCOPED_TRACE("short increments: no factor past the end, one WARNING");
        Solution map = inertial_state(10, 0.2);
        map.imu_bias_preintegrations.resize(5);
        BiasBlocks blocks(map, 9.80665);
        BiasImuFactors list;
        LogLevels levels(fq::log::WARNING, fq::log::NONE);
        StderrCapture capture;
        StreamCapture out(std::cout);
        update_bias_fc_imu(list, map, {5, 6, 7}, blocks, w);
        EXPECT_EQ(bias_links_of(list, map, blocks),
                  (std::vector<BiasLink>{{"Pj", 4, 5, w}, {"Bjg", 4, 5, w}, {"Bja", 4, 5, w}}));
        EXPECT_EQ(count_of(capture.text(), "get no IMU factor"), 1u);
    }
}

// The information of each random-walk factor, JᵀJ of its residual, against a bias that walks with
// density σ_rw over the pair's interval (σ² = σ_rw²·Δt), on the scale of the pair's increment
// factor: (w_imu / max(Δt, 1 s))² / (σ_rw²·Δt) on the diagonal.
TEST(BiasFactorBuilder, WalkInformationFollowsTheRandomWalkOverTheInterval) {
    const double w = 0.005;
    for (const double dt : {0.05, 0.4, 1.0, 2.5}) {
        SCOPED_TRACE(dt);
        Solution map = inertial_state(10, dt);
        BiasBlocks blocks(map, 9.80665);
        BiasImuFactors list;
        StreamCapture out(std::cout);
        update_bias_fc_imu(list, map, {4, 5, 6, 9}, blocks, w);
        const double scale = std::pow(w / std::max(dt, 1.0), 2) / dt;
        const Eigen::Matrix3d expected_g = scale / std::pow(2.68329e-6, 2) * Eigen::Matrix3d::Identity();
        const Eigen::Matrix3d expected_a = scale / std::pow(1.78886e-4, 2) * Eigen::Matrix3d::Identity();
        const auto expected = [&](const Bias3d* walk_i) {
            for (std::size_t k = 0; k < map.gyro_bias_walk.size(); ++k)
                if (walk_i == &map.gyro_bias_walk[k]) return expected_g;
            return expected_a;
        };
        const auto check = [&](const Eigen::Matrix3d& J, const Eigen::Matrix3d& info) {
            EXPECT_TRUE((J.transpose() * J).isApprox(info, 1e-9)) << J.transpose() * J << "\nexpected\n" << info;
        };
        int factors = 0;
        for (const auto& [f, bi, bj] : list.list<BiasPoses>()) {
            Eigen::Matrix3d Ji, Jj;
            f.analytical_derivative(*bi, *bj, Ji, Jj);
            check(Ji, expected(f.walk_i));
            check(Jj, expected(f.walk_i));
            ++factors;
        }
        for (const auto& [f, bi] : list.list<BiasPosei>()) {
            Eigen::Matrix3d Ji;
            f.analytical_derivative(*bi, Ji);
            check(Ji, expected(f.walk_i));
            ++factors;
        }
        for (const auto& [f, bj] : list.list<BiasPosej>()) {
            Eigen::Matrix3d Jj;
            f.analytical_derivative(*bj, Jj);
            check(Jj, expected(f.walk_i));
            // The residual agrees with its Jacobian: a bias step of one σ moves it by one unit times
            // the weight.
            Bias3d moved = *f.held_bias;
            moved += *f.sigma;
            Eigen::Vector3d r0, r1;
            f(*f.held_bias, r0);
            f(moved, r1);
            EXPECT_TRUE((r1 - r0).isApprox(Eigen::Vector3d::Constant(w / std::max(dt, 1.0)), 1e-9)) << (r1 - r0);
            ++factors;
        }
        // (4) (4,5) (5,6) and (9) with its predecessor fixed: two factors per pair.
        EXPECT_EQ(factors, 8);
    }
}

// Where the predecessor is held, its estimate's own variance P joins the walk's: the factor's
// information is (w_imu / max(Δt, 1 s))² / (P + σ_rw²·Δt). An unknown variance (zero, NaN) counts
// as the start-up spread, 0.01 rad/s and 0.1 m/s².
TEST(BiasFactorBuilder, HeldPredecessorAddsItsVariance) {
    const double w = 0.005, dt = 0.4;
    struct Case {
        const char* name;
        double var_g, var_a;        // stored for keyframe 4
        double expect_g, expect_a;  // the P that must enter
    };
    const std::vector<Case> cases = {
        {"known", 4e-8, 1e-5, 4e-8, 1e-5},
        {"not yet known", 0.0, 0.0, 1e-4, 1e-2},
        {"not finite", std::nan(""), -1.0, 1e-4, 1e-2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Solution map = inertial_state(10, dt);
        w::SeedSource seeds;
        reconcile_bias_series(map, seeds);
        map.gyro_bias_variances[4] = Bias3d::Constant(c.var_g);
        map.accel_bias_variances[4] = Bias3d::Constant(c.var_a);
        BiasBlocks blocks(map, 9.80665);
        BiasImuFactors list;
        StreamCapture out(std::cout);
        update_bias_fc_imu(list, map, {5, 6}, blocks, w);
        ASSERT_EQ(list.list<BiasPosej>().size(), 2u);
        for (const auto& [f, bj] : list.list<BiasPosej>()) {
            const bool gyro = f.walk_i == &map.gyro_bias_walk[4];
            const double var =
                gyro ? c.expect_g + std::pow(2.68329e-6, 2) * dt : c.expect_a + std::pow(1.78886e-4, 2) * dt;
            Eigen::Matrix3d Jj;
            f.analytical_derivative(*bj, Jj);
            EXPECT_TRUE((Jj.transpose() * Jj).isApprox(w * w / var * Eigen::Matrix3d::Identity(), 1e-9))
                << (gyro ? "gyroscope" : "accelerometer") << "\n" << Jj.transpose() * Jj;
        }
        // Between two free keyframes the walk alone.
        ASSERT_EQ(list.list<BiasPoses>().size(), 2u);
        for (const auto& [f, bi, bj] : list.list<BiasPoses>()) {
            const bool gyro = f.walk_i == &map.gyro_bias_walk[5];
            EXPECT_NEAR((*f.sigma)[0], (gyro ? 2.68329e-6 : 1.78886e-4) * std::sqrt(dt), 1e-15);
        }
    }
}

// How many seeds of the bias-walk stream a source gave out (it gives out one more here), found
// against a twin of the source.
std::size_t bias_seeds_taken(w::SeedSource& used) {
    w::SeedSource twin(used.seed());
    const std::uint32_t following = used.next(w::SeedStream::bias_walk);
    std::size_t k = 0;
    while (k < 100 && twin.next(w::SeedStream::bias_walk) != following) ++k;
    return k;
}

TEST(BiasSeries, ReconcileTable) {
    {
        SCOPED_TRACE("complete: nothing drawn or changed");
        Solution map = inertial_state(6, 0.2);
        map.gyro_biases[2] = Bias3d(1, 2, 3);
        w::SeedSource seeds;
        reconcile_bias_series(map, seeds);
        EXPECT_EQ(bias_seeds_taken(seeds), 0u);
        EXPECT_EQ(map.gyro_biases[2], Bias3d(1, 2, 3));
    }
    {
        SCOPED_TRACE("gyroscope walk one short: one random step on each walk, estimates continued");
        Solution map = inertial_state(6, 0.2);
        for (auto* s : {&map.gyro_bias_walk, &map.accel_bias_walk, &map.gyro_biases, &map.accel_biases}) s->pop_back();
        map.gyro_bias_walk.back() = Bias3d(0.1, 0.1, 0.1);
        map.accel_biases[1] = Bias3d(4, 5, 6);
        map.gyro_biases[4] = Bias3d(0.01, -0.02, 0.03);
        LogLevels levels(fq::log::WARNING, fq::log::NONE);
        StderrCapture capture;
        const Solution before = map;
        w::SeedSource seeds(5);
        reconcile_bias_series(map, seeds);
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(bias_seeds_taken(seeds), 2u);
        // The steps are the seeds': the same seed draws them again, another one other steps.
        for (const std::uint64_t seed : {5, 6}) {
            Solution again = before;
            w::SeedSource same(seed);
            reconcile_bias_series(again, same);
            EXPECT_EQ(again.gyro_bias_walk[5] == map.gyro_bias_walk[5], seed == 5) << seed;
            EXPECT_EQ(again.accel_bias_walk[5] == map.accel_bias_walk[5], seed == 5) << seed;
        }
        ASSERT_EQ(map.gyro_bias_walk.size(), 6u);
        ASSERT_EQ(map.accel_bias_walk.size(), 6u);
        const Eigen::Vector3d step_g = map.gyro_bias_walk[5] - map.gyro_bias_walk[4];
        const Eigen::Vector3d step_a = map.accel_bias_walk[5] - map.accel_bias_walk[4];
        EXPECT_GT(step_g.norm(), 0.0);
        EXPECT_LT(step_g.cwiseAbs().maxCoeff(), 6 * bias_walk_sigma_gyro());
        EXPECT_GT(step_a.norm(), 0.0);
        EXPECT_LT(step_a.cwiseAbs().maxCoeff(), 6 * bias_walk_sigma_accel());
        EXPECT_EQ(map.gyro_biases.size(), 6u);
        EXPECT_EQ(map.gyro_biases[5], Bias3d(0.01, -0.02, 0.03));
        EXPECT_EQ(map.accel_biases[5], map.accel_biases[4]);
        EXPECT_EQ(map.accel_biases[1], Bias3d(4, 5, 6));
    }
    {
        SCOPED_TRACE("inconsistent lengths: resized with one WARNING");
        Solution map = inertial_state(6, 0.2);
        map.accel_bias_walk.resize(2);
        map.accel_bias_walk[1] = Bias3d(7, 7, 7);
        map.gyro_biases.resize(9);
        map.accel_biases.clear();
        LogLevels levels(fq::log::WARNING, fq::log::NONE);
        StderrCapture capture;
        w::SeedSource seeds;
        reconcile_bias_series(map, seeds);
        EXPECT_EQ(count_of(capture.text(), "IMU bias series resized"), 1u);
        EXPECT_EQ(bias_seeds_taken(seeds), 0u);
        for (auto* s : {&map.gyro_bias_walk, &map.accel_bias_walk, &map.gyro_biases, &map.accel_biases})
            EXPECT_EQ(s->size(), 6u);
        EXPECT_EQ(map.accel_bias_walk[5], Bias3d(7, 7, 7));
        EXPECT_EQ(map.accel_biases[3], Bias3d());
    }
    {
        SCOPED_TRACE("empty walks: steps from zero");
        Solution map = inertial_state(1, 0.2);
        map.gyro_bias_walk.clear();
        map.accel_bias_walk.clear();
        w::SeedSource seeds;
        reconcile_bias_series(map, seeds);
        EXPECT_EQ(map.gyro_bias_walk.size(), 1u);
        EXPECT_LT(map.gyro_bias_walk[0].norm(), 1e-5);
    }
}

// The window update_fc_vision picks on the fixture.
std::set<int> vision_window(Solution& map, const PoseGraph& graph, const Config& c) {
    VisionFactors list;
    return std::get<0>(update_fc_vision(list, map, graph, {}, c));
}

// That window moved by 5 cm, 1° and 0.2 m/s.
std::set<int> perturbed_window(InertialMap& m, const PoseGraph& graph, const Config& c) {
    const std::set<int> window = vision_window(m.map, graph, c);
    m.perturb(window, 0.05, 1.0, 0.2);
    return window;
}

// Exact IMU samples: the window comes back within 2 mm, 0.05° and 0.01 m/s. With white noise of
// the covariance model's density the velocities are only as good as the increments allow
// (about 0.015 m/s here), so that case is held to 0.03 m/s.
TEST(PreIntegrationVariant, PerturbedWindowReturnsToTheTrajectory) {
    for (const bool white : {false, true}) {
        SCOPED_TRACE(white ? "white IMU noise" : "exact IMU samples");
        InertialMapOptions o;
        o.imu.white = white;
        InertialMap m(o);
        const Config c = inertial_config();
        const PoseGraph graph(m.map);
        const std::set<int> window = perturbed_window(m, graph, c);
        ASSERT_GE(window.size(), 5u);
        ASSERT_TRUE(window.count(12));
        const w::Poses start = m.map.poses;
        const std::atomic<bool> enable{true};
        optimise_incremental_with_inertial_pre_int(m.map, c, graph, enable);
        for (int k = 0; k < 13; ++k) {
            SCOPED_TRACE(k);
            if (!window.count(k)) {
                EXPECT_TRUE(m.map.poses[k].R == start[k].R && m.map.poses[k].t == start[k].t);
                EXPECT_EQ(m.map.velocities[k], m.true_velocities[k]);
                continue;
            }
            EXPECT_LT((m.map.poses[k].t - m.true_poses[k].t).norm(), 0.002);
            EXPECT_LT(angle_deg(m.map.poses[k].R, m.true_poses[k].R), 0.05);
            EXPECT_LT((m.map.velocities[k] - m.true_velocities[k]).norm(), white ? 0.03 : 0.01);
        }
    }
}

// The EuRoC excerpt, semi-synthetic: ground-truth poses every fourth frame, the recording's IMU
// corrected by the biases its ground truth shows, synthetic points through its rig with 0.5 px
// noise. A perturbed window comes back within 1 cm, 0.2° and 0.05 m/s of the ground truth (the
// velocities from its ±25 ms differences). The window holds keyframe 0 here: with keyframe 1 in the
// window too, their increment makes its velocity a parameter that comes back like the others;
// without it keyframe 0 carries no IMU factor and keeps the perturbed velocity. The raw IMU's errors
// are reported.
TEST(PreIntegrationVariant, EurocSemiSyntheticWindowReturnsToTheGroundTruth) {
    WQ_REQUIRE_SHARED_DATA(mav0, "euroc-micro/mav0");
    const EurocRecording recording(mav0);
    for (const bool corrected : {true, false}) {
        SCOPED_TRACE(corrected ? "bias-corrected IMU" : "raw IMU");
        InertialMap m = euroc_inertial_map(recording, corrected);
        const Config c = inertial_config();
        const PoseGraph graph(m.map);
        const std::set<int> window = perturbed_window(m, graph, c);
        ASSERT_GE(window.size(), 5u);
        ASSERT_TRUE(window.count(12));
        const auto start = m.map.velocities;
        const std::atomic<bool> enable{true};
        optimise_incremental_with_inertial_pre_int(m.map, c, graph, enable);
        double worst_m = 0, worst_deg = 0, worst_mps = 0;
        for (int k : window) {
            worst_m = std::max(worst_m, (m.map.poses[k].t - m.true_poses[k].t).norm());
            worst_deg = std::max(worst_deg, angle_deg(m.map.poses[k].R, m.true_poses[k].R));
            if (k == 0 && !window.count(1)) {
                EXPECT_EQ(m.map.velocities[0], start[0]);
                continue;
            }
            worst_mps = std::max(worst_mps, (m.map.velocities[k] - m.true_velocities[k]).norm());
        }
        std::cout << "EuRoC semi-synthetic window, " << (corrected ? "bias-corrected" : "raw") << " IMU: worst "
                  << worst_m * 100 << " cm, " << worst_deg << " deg, " << worst_mps << " m/s over "
                  << window.size() << " keyframes\n";
        if (!corrected) continue;
        EXPECT_LT(worst_m, 0.01);
        EXPECT_LT(worst_deg, 0.2);
        EXPECT_LT(worst_mps, 0.05);
    }
}

// Few, noisy observations and exact IMU samples, the window starting at the truth: the adjustment
// with its IMU factors keeps the window near the trajectory the increments describe, where the
// reprojections alone (cslam: no IMU factor) pull it towards their noise: 5.8 -> 3.7 mm RMS
// measured. IMU factors weighed at weight_imu alone changed it by 0.02 % (5.776 -> 5.775 mm).
TEST(PreIntegrationVariant, ImuFactorsHoldTheWindowWhereTheVisionIsWeak) {
    InertialMapOptions o = sized(13, 150);
    o.pixel_noise = 1.0;
    const auto window_error = [&](bool with_imu) {
        InertialMap m(o);
        Config c = inertial_config();
        c.cslam = !with_imu;
        const PoseGraph graph(m.map);
        const std::set<int> window = vision_window(m.map, graph, c);
        EXPECT_GE(window.size(), 5u);
        const std::atomic<bool> enable{true};
        optimise_incremental_with_inertial_pre_int(m.map, c, graph, enable);
        double sum = 0;
        for (int k : window) sum += (m.map.poses[k].t - m.true_poses[k].t).squaredNorm();
        return std::sqrt(sum / double(window.size()));
    };
    const double vision_only = window_error(false), with_imu = window_error(true);
    RecordProperty("vision_only_mm", std::to_string(vision_only * 1e3));
    RecordProperty("with_imu_mm", std::to_string(with_imu * 1e3));
    EXPECT_GT(vision_only, 0.0005) << "the observations' noise should move the window";
    EXPECT_LT(with_imu, 0.9 * vision_only) << vision_only << " -> " << with_imu;
}

TEST(PreIntegrationVariant, EntryChecksAndCslam) {
    InertialMap m;
    Config c = inertial_config();
    const PoseGraph graph(m.map);
    {
        SCOPED_TRACE("enable false: the DEV line, nothing changed");
        Solution map = m.map;
        map.tof_pending = {{1, 1}};
        map.poses[12].t.x() += 0.05;
        const w::Poses poses = map.poses;
        const std::atomic<bool> enable{false};
        LogLevels levels(fq::log::DEV, fq::log::NONE);
        StderrCapture capture;
        optimise_incremental_with_inertial_pre_int(map, c, graph, enable);
        EXPECT_NE(capture.text().find(" calling optimise_incremental_with_inertial_pre_int with "
                                      "!enable_incremental_optimization, skip optimization"),
                  std::string::npos);
        EXPECT_TRUE(map.poses == poses);
        EXPECT_EQ(map.tof_pending.size(), 1u);
    }
    {
        SCOPED_TRACE("no keyframe: nothing read or changed");
        Solution empty;
        empty.tof_pending = {{1, 1}};
        const std::atomic<bool> enable{true};
        optimise_incremental_with_inertial_pre_int(empty, c, PoseGraph(), enable);
        optimise_incremental_with_inertial_bias_pre_int(empty, c, PoseGraph());
        EXPECT_EQ(empty.tof_pending.size(), 1u);
        EXPECT_TRUE(empty.gyro_bias_walk.empty());
    }
    {
        SCOPED_TRACE("cslam: no IMU factor, no velocity block");
        Solution map = m.map;
        map.p3ds = m.map.p3ds;
        for (auto& v : map.velocities) v += Eigen::Vector3d(0.3, 0, 0);
        map.poses[12].t.x() += 0.05;
        const auto velocities = map.velocities;
        c.cslam = true;
        const std::atomic<bool> enable{true};
        optimise_incremental_with_inertial_pre_int(map, c, graph, enable);
        EXPECT_TRUE(map.velocities == velocities);
        EXPECT_LT((map.poses[12].t - m.true_poses[12].t).norm(), 0.01);
    }
}

TEST(PreIntegrationVariant, SingularPointBlockWarnsInRedAndKeepsTheMap) {
    {
        Solution map = wq::test::map_from_links(1, {{{0}}}, 1);
        map.cameras.cameras[0].R.setIdentity();
        map.cameras.cameras[0].t.setZero();
        map.p3ds[0] = Eigen::Vector3d(0, 0, 4);
        map.velocities.emplace_back();
        Config c = inertial_config();
        c.lm_delta = 0;
        c.r3d_min_inlier_3d = 1;
        const w::Poses poses = map.poses;
        const Solution::P3ds points = map.p3ds;
        LogLevels levels(fq::log::WARNING, fq::log::NONE);
        StderrCapture capture;
        const std::atomic<bool> enable{true};
        optimise_incremental_with_inertial_pre_int(map, c, PoseGraph(map), enable);
        EXPECT_NE(capture.text().find("\033[31mOptimization incremental failed because of P3D...\033[0m"),
                  std::string::npos);
        EXPECT_TRUE(map.poses == poses);
        EXPECT_TRUE(map.p3ds == points);
    }
}

TEST(Dispatcher, PicksTheVariant) {
    InertialMap m(sized(6, 600));
    const PoseGraph graph(m.map);
    m.map.poses[5].t.x() += 0.02;
    const std::atomic<bool> off{false};
    {
        SCOPED_TRACE("inertial factors off: the WARNING and the visual adjustment");
        Solution map = m.map;
        Config c = inertial_config();
        c.enable_mapping_preint = false;
        const auto velocities = map.velocities;
        const std::atomic<bool> on{true};
        LogLevels levels(fq::log::WARNING, fq::log::NONE);
        StderrCapture capture;
        optimise_incremental_with_inertial(map, c, graph, on);
        EXPECT_NE(capture.text().find(" imu_fusion is enabled but preint and gravity constraints are disabled !"),
                  std::string::npos);
        EXPECT_TRUE(map.velocities == velocities);
        EXPECT_LT((map.poses[5].t - m.true_poses[5].t).norm(), 0.01);
    }
    {
        SCOPED_TRACE("bias on: the bias variant, whatever enable holds");
        Solution map = m.map;
        Config c = inertial_config();
        c.enable_imu_bias = true;
        StreamCapture out(std::cout);
        optimise_incremental_with_inertial(map, c, graph, off);
        EXPECT_NE(out.text().find(") \n"), std::string::npos) << out.text();
        EXPECT_LT((map.poses[5].t - m.true_poses[5].t).norm(), 0.01);
    }
    {
        SCOPED_TRACE("default: the pre-integration variant");
        Solution map = m.map;
        const Config c = inertial_config();
        LogLevels levels(fq::log::DEV, fq::log::NONE);
        StderrCapture capture;
        optimise_incremental_with_inertial(map, c, graph, off);
        EXPECT_NE(capture.text().find("optimise_incremental_with_inertial_pre_int with !enable"), std::string::npos);
    }
}

// A gyroscope bias of 0.01 rad/s in every sample. The bias blocks enter the factors of the right
// keyframe and sensor: with the estimates at the true bias, known to 1e-5, the window comes back
// to the trajectory and the estimates stay, the newest keyframe's with them.
TEST(BiasVariant, BiasBlocksEnterTheRightFactors) {
    InertialMapOptions o;
    o.imu.gyro_bias = Eigen::Vector3d(0.01, -0.01, 0.01);
    InertialMap m(o);
    const Config c = inertial_config();
    const PoseGraph graph(m.map);
    const std::set<int> window = vision_window(m.map, graph, c);
    ASSERT_TRUE(window.count(12) && window.count(11));
    for (auto& b : m.map.gyro_biases) b = o.imu.gyro_bias;
    reconcile_bias_series(m.map, *c.seeds);
    for (auto* v : {&m.map.gyro_bias_variances, &m.map.accel_bias_variances})
        for (auto& b : *v) b = Bias3d::Constant(1e-10);
    m.perturb(window, 0.05, 1.0, 0.2);
    {
        StreamCapture quiet(std::cout);
        optimise_incremental_with_inertial_bias_pre_int(m.map, c, graph);
    }
    for (int k : window) {
        SCOPED_TRACE(k);
        EXPECT_LT((m.map.poses[k].t - m.true_poses[k].t).norm(), 0.002);
        EXPECT_LT(angle_deg(m.map.poses[k].R, m.true_poses[k].R), 0.05);
        EXPECT_LT((m.map.velocities[k] - m.true_velocities[k]).norm(), 0.01);
        EXPECT_LT((m.map.gyro_biases[k] - o.imu.gyro_bias).cwiseAbs().maxCoeff(), 1e-4);
        EXPECT_LT(m.map.accel_biases[k].cwiseAbs().maxCoeff(), 1e-3);
    }
    EXPECT_LT((m.map.gyro_biases[12] - o.imu.gyro_bias).cwiseAbs().maxCoeff(), 1e-4);
    EXPECT_LT(m.map.accel_biases[12].cwiseAbs().maxCoeff(), 1e-3);
}

// Biases learnt along a growing map: 0.01 rad/s on every gyroscope axis and 0.05 m/s² on every
// accelerometer axis, exact IMU samples (the covariance model's white noise is twenty times the
// synthetic sequences' accelerometer noise), 0.5 px observations, estimates from zero. A keyframe every
// 0.5 s; after each, the map so far (true poses, fresh observations) takes one bias-aware solve
// with the bias series and the gravity estimate of the keyframes before it carried over, as the
// mapping thread's map carries them. After 20 s the newest estimates are within 2e-4 rad/s and
// 0.02 m/s² of the truth (the accelerometer bias across gravity included, which only the turns
// reveal). The map is aligned with gravity exactly here, which the windows do not know: their
// gravity direction is free and takes up part of the bias while the turns have not yet told them
// apart (0.0126 m/s² measured; within 5e-3 with gravity held at the truth).
TEST(BiasVariant, GrowingMapLearnsInjectedBiases) {
    const Eigen::Vector3d gyro_bias = Eigen::Vector3d::Constant(0.01);
    const Eigen::Vector3d accel_bias_mps2 = Eigen::Vector3d::Constant(0.05);
    const Config c = inertial_config();
    const int last = 41;
    const Solution carried = grow_bias_map(gyro_bias, accel_bias_mps2, last, [](InertialMap&) {},
                                           [&](Solution& map, const PoseGraph& graph) {
                                               StreamCapture quiet(std::cout);
                                               optimise_incremental_with_inertial_bias_pre_int(map, c, graph);
                                           });
    expect_learnt_biases(carried, last, gyro_bias, accel_bias_mps2, 2e-4, 0.02);
}

// Both windows weigh their reprojections under Huber's estimator: every fourth observation of a
// free keyframe moved by 20 pixels (mismatched links) pulls its pose linearly, not quadratically.
TEST(InertialWindows, MismatchedLinksPullTheirKeyframeLinearly) {
    const Config c = inertial_config();
    const std::atomic<bool> enable{true};
    const std::vector<std::pair<const char*, std::function<void(Solution&, const PoseGraph&)>>> windows = {
        {"pre-integration", [&](Solution& map, const PoseGraph& graph) {
             optimise_incremental_with_inertial_pre_int(map, c, graph, enable);
         }},
        {"bias", [&](Solution& map, const PoseGraph& graph) {
             optimise_incremental_with_inertial_bias_pre_int(map, c, graph);
         }},
    };
    for (const auto& [name, window] : windows) {
        SCOPED_TRACE(name);
        InertialMap m;
        const PoseGraph graph(m.map);
        const std::set<int> free = vision_window(m.map, graph, c);
        ASSERT_TRUE(free.count(11));
        std::size_t moved = 0;
        for (const unsigned r : m.map.keyframes_to_ranges(std::vector<unsigned>{11}))
            for (std::uint64_t i = m.map.ranges[r].first; i < m.map.ranges[r].end; i += 4, ++moved)
                m.map.p2ds[i] += Eigen::Vector2f(20.0f, 0.0f);
        ASSERT_GT(moved, 20u);
        {
            StreamCapture quiet(std::cout);
            window(m.map, graph);
        }
        // 3.0 and 2.8 mm, 0.021 and 0.025 degrees; the bias window with plain reprojections: 43 mm,
        // 0.29 degrees.
        EXPECT_LT((m.map.poses[11].t - m.true_poses[11].t).norm(), 0.01);
        EXPECT_LT(angle_deg(m.map.poses[11].R, m.true_poses[11].R), 0.1);
    }
}

// Only keyframe 0 free: no inertial factor, a bare line end, the estimates as they were; the
// configured damping plays no part.
TEST(BiasVariant, KeyframeZeroAloneLeavesTheBiases) {
    Solution map = wq::test::map_from_links(1, {{{0}}}, 1);
    map.cameras.cameras[0].R.setIdentity();
    map.cameras.cameras[0].t.setZero();
    map.p3ds[0] = Eigen::Vector3d(0, 0, 4);
    map.velocities.emplace_back();
    map.gyro_bias_walk.assign(1, Bias3d());
    map.accel_bias_walk.assign(1, Bias3d());
    map.gyro_biases.assign(1, Bias3d(1, 2, 3));
    map.accel_biases.assign(1, Bias3d(4, 5, 6));
    Config c = inertial_config();
    c.r3d_min_inlier_3d = 1;
    c.lm_delta = 5.0;  // no effect: this variant always starts from 0.001
    LogLevels levels(fq::log::WARNING, fq::log::NONE);
    StderrCapture capture;
    StreamCapture out(std::cout);
    optimise_incremental_with_inertial_bias_pre_int(map, c, PoseGraph(map));
    EXPECT_EQ(out.text(), "\n");
    EXPECT_EQ(map.gyro_biases[0], Bias3d(1, 2, 3));
    EXPECT_EQ(map.accel_biases[0], Bias3d(4, 5, 6));
}

// Another thread clears enable while the solve runs (signalled from inside a depth residual); a
// reader copying the poses under the map's mutex sees the start or the end, never a mix.
TEST(PreIntegrationVariant, StopFlagAndReadersDuringTheSolve) {
    InertialMap m(sized(8, 800));
    Config c = inertial_config();
    c.use_tof_factors = true;
    c.nb_lm_iteration_incremental = 50;
    const PoseGraph graph(m.map);
    m.perturb({5, 6, 7}, 0.05, 1.0, 0.2);
    std::atomic<bool> enable{true};
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false, cleared = false;
    m.map.tof_keyframes[0] = nullptr;
    m.map.tof_pending = {{0, 0}};
    m.map.tof_factor_builder = [&](Solution&, const PoseGraph&, const std::vector<std::uint32_t>&, const std::set<int>&,
                                   Solution::TofKeyframes&, const std::map<int, int>&) {
        TofPlaneFactors planes;
        TofDepthFactors depths;
        planes[0];
        depths[0].add(DepthFixedPointFactor([&](const Eigen::Vector3d&, double& r) {
                          std::unique_lock<std::mutex> lock(mutex);
                          if (!started) {
                              started = true;
                              cv.notify_all();
                              cv.wait(lock, [&] { return cleared; });
                          }
                          r = 0;
                          return true;
                      }),
                      &m.map.p3ds[0]);
        return std::make_pair(std::move(planes), std::move(depths));
    };
    int callbacks = 0;
    m.map.tof_optimized_callback = [&](const std::map<int, int>&) { ++callbacks; };
    std::thread canceller([&] {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [&] { return started; });
        enable = false;
        cleared = true;
        cv.notify_all();
    });
    const w::Poses before = m.map.poses;
    ba_test::PoseReader reader(m.map);
    LogLevels levels(fq::log::DEV, fq::log::NONE);
    StderrCapture capture;
    optimise_incremental_with_inertial_pre_int(m.map, c, graph, enable);
    const std::vector<w::Poses> copies = reader.stop();
    canceller.join();
    const std::string text = capture.text();
    EXPECT_NE(text.find(" Stop " + ba::InertialTofSolver::name() + " at iteration 0 / 50"), std::string::npos) << text;
    EXPECT_EQ(callbacks, 1);
    const w::Poses after = m.map.poses;
    ASSERT_FALSE(before == after);
    for (const auto& copy : copies) EXPECT_TRUE(copy == before || copy == after);
}

}  // namespace
