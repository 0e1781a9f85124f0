// The two-view point refinement: its fixed points and failure modes as a table, and the float
// observation instance. Convergence to the two-view optimum is checked against Ceres elsewhere.
#include "slam/algo/p3d_refinement.h"
#include "slam/geometry/projection.h"

#include "two_view_fixtures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace geotest;

// Two parallel pinhole cameras one unit apart along x, looking along +z.
struct ParallelPair {
    UCM camera = pinhole();
    CameraPose left{fq::Transform_<double>(), &camera};
    CameraPose right{fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 0, 0)), &camera};

    Eigen::Vector2d pixel(const CameraPose& pose, const Eigen::Vector3d& X) const {
        return pinhole_pixel(kPinholeValues, pose.R.transpose() * (X - pose.t));
    }
};

TEST(OptimiseP3d, FixedPointsAndFailures) {
    const ParallelPair rig;
    const Eigen::Vector3d X(0.5, 0.1, 5);
    struct Case {
        const char* what;
        Eigen::Vector3d start;
        Eigen::Vector2d obs1, obs2;
        double e1, e2;
        bool moves;
    };
    const Case cases[] = {
        // E = 0: the step is zero and every trial is rejected.
        {"exact on both observations", X, rig.pixel(rig.left, X), rig.pixel(rig.right, X), 0, 0, false},
        // The right observation asks for a point near 1.85 ahead; the linear step from depth 5
        // overshoots far behind both cameras, a failed projection counts as zero error and is kept.
        {"first step behind the cameras", X, rig.pixel(rig.left, X), Eigen::Vector2d(100, 250), 1e30, 1e30, true},
        {"start behind both cameras", Eigen::Vector3d(0.5, 0.1, -5), rig.pixel(rig.left, X), rig.pixel(rig.right, X),
         1e30, 1e30, false},
        {"start outside the right image", Eigen::Vector3d(-3, 0.1, 2), rig.pixel(rig.left, X),
         rig.pixel(rig.right, X), 1e30, 1e30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Eigen::Vector3d p = c.start;
        const auto [e1, e2] = optimise_p3d(p, rig.left, c.obs1, rig.right, c.obs2);
        EXPECT_EQ(e1, c.e1);
        EXPECT_EQ(e2, c.e2);
        if (c.moves) {
            EXPECT_NE(p, c.start);
            EXPECT_FALSE(seen_in_camera(rig.left, p) && seen_in_camera(rig.right, p));
            EXPECT_LT(p.z(), 0.01) << "left where the failed trial put it";
        } else {
            EXPECT_EQ(p, c.start);
        }
    }
}

TEST(OptimiseP3d, ReducesTheErrorAndAcceptsFloatObservations) {
    const ParallelPair rig;
    const Eigen::Vector3d X(0.5, 0.1, 5);
    const Eigen::Vector2f o1 = (rig.pixel(rig.left, X) + Eigen::Vector2d(0.75, -0.5)).cast<float>();
    const Eigen::Vector2f o2 = (rig.pixel(rig.right, X) + Eigen::Vector2d(-0.5, 0.25)).cast<float>();
    const Eigen::Vector3d start = X + Eigen::Vector3d(0.05, -0.03, 0.3);

    Eigen::Vector3d pd = start, pf = start;
    const Residual before1 = residual(rig.left, start, o1), before2 = residual(rig.right, start, o2);
    const auto ed = optimise_p3d(pd, rig.left, o1.cast<double>(), rig.right, o2.cast<double>());
    const auto ef = optimise_p3d_t<float>(pf, rig.left, o1, rig.right, o2);
    EXPECT_EQ(pd, pf);
    EXPECT_EQ(ed, ef);
    EXPECT_LT(ed.first + ed.second, 0.01 * (before1.squared_error + before2.squared_error));
    // The returned errors are those of the point left in place.
    EXPECT_DOUBLE_EQ(ed.first, residual(rig.left, pd, o1).squared_error);
    EXPECT_DOUBLE_EQ(ed.second, residual(rig.right, pd, o2).squared_error);
}

TEST(OptimiseP3d, ModelWithoutJacobiansThrows) {
    const UCM alpha = make_ucm(Types::UCMALPHA, {640, 480, 300, 300, 320, 240, 0.5});
    const CameraPose left(fq::Transform_<double>(), &alpha);
    const CameraPose right(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 0, 0)), &alpha);
    Eigen::Vector3d p(0.5, 0, 5);
    Eigen::Vector2d o1, o2;
    ASSERT_TRUE(project(left, p, o1) && project(right, p, o2));
    EXPECT_THROW(optimise_p3d(p, left, o1, right, o2), std::runtime_error);
}

}  // namespace
