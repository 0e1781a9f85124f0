// The depth branch of both incremental drivers with fake surface-reconstruction hooks and test
// residuals (point to plane, plane to plane with an angle term, finite fallbacks), and the depth
// factor adapters against the residuals' derivatives.
#include "slam/map/tof_factors.h"

#include "slam/config/config.h"
#include "slam/lma/derivator.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/optimization/ba_solvers.h"
#include "slam/optimization/bundle_adjustment.h"
#include "slam/optimization/inertial_bundle_adjustment.h"
#include "tests/ba/inertial_fixture.h"
#include "tests/ba/tof_residuals.h"
#include "tests/slam/misc_test_support.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>


namespace {

using misc_test::LogLevels;
using misc_test::StderrCapture;
using namespace tof_test;

// Searched for as a substring of the captured stderr, so the log line may carry a prefix, but the
// wording itself must match.
const std::string kBuilderWarning = "ToF factor builder not installed: bundle adjustment without ToF factors";

// The two drivers, called the same way.
using Driver = std::function<void(Solution&, const Config&, const PoseGraph&, const std::atomic<bool>&)>;
// One common signature lets each test body run against both drivers and hold their depth branches
// to the same contract.
const std::vector<std::pair<const char*, Driver>> kDrivers = {
    {"visual", [](Solution& m, const Config& c, const PoseGraph& g, const std::atomic<bool>& e) {
         optimise_incremental(m, c, g, e);
     }},
    {"inertial", [](Solution& m, const Config& c, const PoseGraph& g, const std::atomic<bool>& e) {
         optimise_incremental_with_inertial_pre_int(m, c, g, e);
     }},
};

// The builder is called only when the switch is on, a ToF keyframe exists and a builder is
// installed. The first three rows each take away one of these, the last none.
TEST(TofBranch, HandOverTable) {
    inertial_test::InertialMap m(inertial_test::sized(5, 400));
    const PoseGraph graph(m.map);
    struct Case {
        const char* name;
        bool keyframes, switch_on, builder;
        int builder_calls, callbacks;
        bool warns;
    };
    // Only the missing builder warns; the other two refusals are silent. Empty result maps are no
    // failure: the solve goes on and the callback still fires.
    const std::vector<Case> cases = {
        {"switch off", true, false, true, 0, 0, false},
        {"no ToF keyframe", false, true, true, 0, 0, false},
        {"builder not installed", true, true, false, 0, 0, true},
        {"both result maps empty: solved, callback", true, true, true, 1, 1, false},
    };
    for (const auto& [driver_name, driver] : kDrivers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(driver_name) + ": " + c.name);
            Solution map = m.map;
            map.fixed_poses = {0, 1};  // the visual problem needs its gauge held
            // This 2 cm error is above the 1.5 cm bound checked at the end, so a driver that
            // skipped the whole solve together with the depth branch would fail.
            map.poses[4].t.x() += 0.02;
            if (c.keyframes) map.tof_keyframes[3] = nullptr;
            // These ids go unchanged to the builder and then to the callback. The list must be
            // empty afterwards in all four cases, even when no hook runs.
            map.tof_pending = {{3, 7}, {4, 8}};
            int builder_calls = 0, callbacks = 0;
            std::map<int, int> seen_pending;
            if (c.builder)
                map.tof_factor_builder = [&](Solution&, const PoseGraph&, const std::vector<std::uint32_t>& keyframes,
                                             const std::set<int>& free, Solution::TofKeyframes& snapshot,
                                             const std::map<int, int>& pending) {
                    // The checks in here run only if the driver calls the builder, so the count is
                    // compared outside. Keyframe 4 must be free, since just 0 and 1 are fixed.
                    ++builder_calls;
                    EXPECT_FALSE(keyframes.empty());
                    EXPECT_TRUE(free.count(4));
                    EXPECT_EQ(snapshot.size(), 1u);
                    EXPECT_EQ(pending.size(), 2u);
                    return std::make_pair(TofPlaneFactors{}, TofDepthFactors{});
                };
            map.tof_optimized_callback = [&](const std::map<int, int>& ids) {
                ++callbacks;
                seen_pending = ids;
            };
            Config config = inertial_test::inertial_config();
            config.use_tof_factors = c.switch_on;
            LogLevels levels(fq::log::WARNING, fq::log::NONE);
            StderrCapture capture;
            const std::atomic<bool> run{true};
            driver(map, config, graph, run);
            const std::string text = capture.text();
            EXPECT_TRUE(map.tof_pending.empty());
            EXPECT_EQ(builder_calls, c.builder_calls);
            EXPECT_EQ(callbacks, c.callbacks);
            if (c.callbacks) {
                EXPECT_EQ(seen_pending, (std::map<int, int>{{3, 7}, {4, 8}}));
            }
            EXPECT_EQ(text.find(kBuilderWarning) != std::string::npos, c.warns) << text;
            EXPECT_LT((map.poses[4].t - m.true_poses[4].t).norm(), 0.015);
        }
    }
}

// Ids in only one of the two maps contribute nothing; the hooks run with the map's mutex held by
// the mapping thread (another thread's try_lock fails); a solve that fails skips the callback.
TEST(TofBranch, FactorSelectionLockingAndFailure) {
    inertial_test::InertialMap m(inertial_test::sized(5, 400));
    const PoseGraph graph(m.map);
    for (const auto& [driver_name, driver] : kDrivers) {
        for (const bool failing : {false, true}) {
            SCOPED_TRACE(std::string(driver_name) + (failing ? ": non-finite depth residual" : ": selection"));
            Solution map = m.map;
            map.tof_keyframes[1] = nullptr;
            map.tof_pending = {{1, 1}};
            TofScene scene;
            std::map<int, int> evaluations;
            // The counter shows whether a factor reached the solver. Returning true together with
            // a NaN marks the residual as valid, so the NaN enters the cost instead of being
            // skipped.
            const auto counted_point = [&](int id) {
                return DepthFixedPointFactor([&evaluations, id, failing](const Vec3&, double& r) {
                    ++evaluations[id];
                    r = failing && id == 1 ? std::nan("") : 0.0;
                    return true;
                });
            };
            const auto counted_plane = [&](int id) {
                return DepthPlaneFactor([&evaluations, id](const Pose&, Eigen::Vector2d& r) {
                    ++evaluations[id];
                    r.setZero();
                    return true;
                });
            };
            // True means that the other thread got the lock, that is, the mutex was free. Each
            // hook sets it to true before probing, and a failed try_lock turns it false.
            bool locked_elsewhere = true;
            const auto try_lock_elsewhere = [&] {
                // A second thread has to ask: for a std::mutex, try_lock by the thread that
                // already owns it is undefined. The join lets the flag be read without a race, and
                // a lock obtained is given back at once.
                std::thread other([&] {
                    if (map.map_mutex->try_lock()) {
                        map.map_mutex->unlock();
                    } else {
                        locked_elsewhere = false;
                    }
                });
                other.join();
            };
            bool builder_saw_lock = false, callback_saw_lock = false;
            map.tof_factor_builder = [&](Solution&, const PoseGraph&, const std::vector<std::uint32_t>&,
                                         const std::set<int>&, Solution::TofKeyframes&, const std::map<int, int>&) {
                locked_elsewhere = true;
                try_lock_elsewhere();
                builder_saw_lock = !locked_elsewhere;
                TofPlaneFactors planes;
                TofDepthFactors depths;
                // Id 1 is in both maps, 2 only among the planes and 3 only among the depths, so
                // just the two factors of id 1 may be evaluated. The add calls take the addresses
                // of scene.tof_a and map.p3ds[0], which outlive the driver call.
                planes[1].add(counted_plane(1), &scene.tof_a);
                depths[1].add(counted_point(1), &map.p3ds[0]);
                planes[2].add(counted_plane(2), &scene.tof_a);
                depths[3].add(counted_point(3), &map.p3ds[0]);
                return std::make_pair(std::move(planes), std::move(depths));
            };
            int callbacks = 0;
            map.tof_optimized_callback = [&](const std::map<int, int>&) {
                ++callbacks;
                locked_elsewhere = true;
                try_lock_elsewhere();
                callback_saw_lock = !locked_elsewhere;
            };
            Config config = inertial_test::inertial_config();
            config.use_tof_factors = true;
            const w::Poses poses = map.poses;
            LogLevels levels(fq::log::WARNING, fq::log::NONE);
            StderrCapture capture;
            const std::atomic<bool> run{true};
            driver(map, config, graph, run);
            const std::string text = capture.text();
            EXPECT_TRUE(builder_saw_lock);
            // The plane and depth factors of id 1 share this counter. For ids 2 and 3, operator[]
            // creates a missing entry as 0, which is the expected count.
            EXPECT_GT(evaluations[1], 0);
            EXPECT_EQ(evaluations[2], 0);
            EXPECT_EQ(evaluations[3], 0);
            if (!failing) {
                EXPECT_EQ(callbacks, 1);
                EXPECT_TRUE(callback_saw_lock);
                // The remaining checks concern the failing solve alone.
                continue;
            }
            EXPECT_EQ(callbacks, 0);
            EXPECT_TRUE(map.poses == poses);
            // The visual driver reports a general failure; the inertial one names the functor that
            // gave the NaN, with the name ttt::name returns for DepthFixedPointFactor.
            if (std::string(driver_name) == "visual") {
                EXPECT_NE(text.find("Optimization incremental failed..."), std::string::npos) << text;
            } else {
                EXPECT_NE(text.find(" NAN : cost_and_save in functor sr::ErrorVisionP3dVsFixedTofDepth."),
                          std::string::npos)
                    << text;
            }
            // The mutex is free again.
            ASSERT_TRUE(map.map_mutex->try_lock());
            map.map_mutex->unlock();
        }
    }
}

// An exception from the builder passes through the driver to the caller, and the mutex held while
// the hook runs must be released on the way; otherwise the next thread to lock the map would block
// for good.
TEST(TofBranch, BuilderExceptionLeavesWithTheMutexReleased) {
    inertial_test::InertialMap m(inertial_test::sized(4, 300));
    const PoseGraph graph(m.map);
    for (const auto& [driver_name, driver] : kDrivers) {
        SCOPED_TRACE(driver_name);
        Solution map = m.map;
        map.tof_keyframes[1] = nullptr;
        // The return type is spelled out because a body that only throws would deduce void, which
        // std::function cannot convert to the pair.
        map.tof_factor_builder = [](Solution&, const PoseGraph&, const std::vector<std::uint32_t>&, const std::set<int>&,
                                    Solution::TofKeyframes&, const std::map<int, int>&) -> std::pair<TofPlaneFactors, TofDepthFactors> {
            throw std::bad_function_call();
        };
        Config config = inertial_test::inertial_config();
        config.use_tof_factors = true;
        const std::atomic<bool> run{true};
        EXPECT_THROW(driver(map, config, graph, run), std::bad_function_call);
        ASSERT_TRUE(map.map_mutex->try_lock());
        map.map_mutex->unlock();
    }
}

// The forward differences the solver takes through an adapter agree with the residual's own
// derivative: for r = n·Rᵀ(p − t) + d, ∂r/∂p = (R n)ᵀ, ∂r/∂t = −(R n)ᵀ, ∂r/∂δθ = (n × Rᵀ(p − t))ᵀ.
TEST(TofFactors, AdapterJacobiansMatchTheResidualDerivative) {
    // Unit normal n, offset d = -3 and fallback value 7. For the sensor-frame point (0.5, 0.2,
    // 3.1) used below, n·q is about 2.919, so r is about -0.081, well away from the fallback.
    const PointToPlane residual{Vec3(0.2, -0.3, 0.9).normalized(), -3.0, 7.0};
    const DepthPointFactor f(residual);
    Pose T;
    T.R = Eigen::AngleAxisd(0.4, Vec3(1, 2, 3).normalized()).toRotationMatrix();
    T.t = Vec3(0.1, -0.2, 0.3);
    Vec3 p = T.R * Vec3(0.5, 0.2, 3.1) + T.t;
    using Traits = lma::FunctorTraits<DepthPointFactor>;
    static_assert(!Traits::analytic && Traits::scheme == lma::Difference::Forward);
    const Traits::Pointers ptrs(&T, &p);
    // Forward differences subtract the residual at the unperturbed values, so r0 has to come from
    // the same T and p that ptrs refers to.
    double r0 = 0;
    ASSERT_TRUE(f(T, p, r0));
    Traits::Jacobians J;
    lma::derivator(lma::Function<DepthPointFactor>(f), ptrs, J, r0);
    const Vec3 Rn = T.R * residual.n;
    const Vec3 q = T.R.transpose() * (p - T.t);
    Eigen::Matrix<double, 1, 6> J_pose;
    // Translation columns first, then rotation. The term n × q belongs to a rotation perturbed on
    // the right, R·exp(δθ), for which q changes by q × δθ.
    J_pose << -Rn.transpose(), residual.n.cross(q).transpose();
    // r is linear in p and t, so those differences carry rounding error alone; the rotation
    // columns add a truncation error that grows with the step.
    EXPECT_LT((std::get<0>(J) - J_pose).norm(), 1e-6) << std::get<0>(J);
    EXPECT_LT((std::get<1>(J) - Rn.transpose()).norm(), 1e-6) << std::get<1>(J);
    EXPECT_EQ(ttt::name<DepthPointFactor>(), "sr::ErrorVisionP3dVsTofDepth");
    EXPECT_EQ(ttt::name<DepthFixedPointFactor>(), "sr::ErrorVisionP3dVsFixedTofDepth");
    EXPECT_EQ(ttt::name<DepthPlaneFactor>(), "sr::ReprojectionTpTpFixedAssoc");
    // At a value where every perturbed evaluation falls back, the residual is the fallback and the
    // Jacobian is zero; it still counts as valid.
    Vec3 behind = T.t - T.R.col(2);
    // In the sensor frame this point is Rᵀ(behind − t) = (0, 0, −1), one unit behind the origin.
    double rb = 0;
    ASSERT_TRUE(f(T, behind, rb));
    EXPECT_EQ(rb, 7.0);
    lma::derivator(lma::Function<DepthPointFactor>(f), Traits::Pointers(&T, &behind), J, rb);
    // Each difference is 7 − 7 divided by the step, which is exactly zero.
    EXPECT_TRUE(std::get<0>(J).isZero() && std::get<1>(J).isZero());
}

}  // namespace
