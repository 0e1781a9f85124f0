/*
 * Checks that opt_smooth_velocity pulls p2.t towards v times the elapsed time in one damped step
 * and leaves all else alone. The table rows give the time of p2, its translation u and the
 * velocity v, with p1 at time 0. After them, an infinite velocity must raise lma::NAN_ERROR.
 */
#include "slam/preintegration/velocity_smoothing.h"

#include "slam/lma/exceptions.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <limits>
#include <vector>

namespace {

using Vec3 = Eigen::Vector3d;

TEST(VelocitySmoothing, OneDampedStep) {
    struct Case {
        const char* name;
        double t2;
        Vec3 u, v;
        Vec3 expected;
    };
    // In the first row the offset from v·1 is 3 - 1 = 2, and damping of 0.001 leaves 0.001/1.001
    // of it, so x ends near 1.002. The second row already has u = v·2; without a positive time
    // step u must stay.
    const std::vector<Case> cases = {
        {"one damped step", 1.0, Vec3(3, 0, 0), Vec3(1, 0, 0), Vec3(1 + 2 * 0.001 / 1.001, 0, 0)},
        {"already there", 2.0, Vec3(2, -4, 1), Vec3(1, -2, 0.5), Vec3(2, -4, 1)},
        {"same time", 0.0, Vec3(3, 0, 0), Vec3(1, 0, 0), Vec3(3, 0, 0)},
        {"earlier time", -1.0, Vec3(3, 0, 0), Vec3(1, 0, 0), Vec3(3, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w::PoseT p1;
        p1.time = 0;
        w::PoseT p2;
        p2.R = Eigen::AngleAxisd(0.3, Vec3::UnitZ()).toRotationMatrix();
        p2.t = c.u;
        p2.time = c.t2;
        const w::PoseT p1_before = p1;
        const w::PoseT p2_before = p2;
        const Vec3 v = c.v;
        opt_smooth_velocity(p1, p2, v);
        EXPECT_LT((p2.t - c.expected).norm(), 1e-7) << p2.t.transpose();
        EXPECT_TRUE(p2.R == p2_before.R);
        EXPECT_EQ(p2.time, p2_before.time);
        EXPECT_TRUE(p1.t == p1_before.t && p1.R == p1_before.R && p1.time == p1_before.time);
        EXPECT_EQ(v, c.v);
    }
    w::PoseT p1, p2;
    p1.time = 0;
    p2.time = 1;
    EXPECT_THROW(opt_smooth_velocity(p1, p2, Vec3(std::numeric_limits<double>::infinity(), 0, 0)), lma::NAN_ERROR);
}

}  // namespace
