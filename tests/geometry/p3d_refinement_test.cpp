// The two- and multi-view point refinements: fixed points and failure modes, the float observation
// instance, and the single step of the multi-view form against a step written out here.
// Convergence to the optimum is checked against Ceres in the ceres_ tests.
#include "slam/geometry/point_refinement.h"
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

// n views of the point from cameras spread along x, looking along +z.
struct Views {
    UCM camera = pinhole();
    std::vector<fq::Transform_<double>> poses;
    P3dObservations observations;

    Views(const Eigen::Vector3d& X, const std::vector<Eigen::Vector2d>& noise) {
        poses.reserve(noise.size());
        for (std::size_t k = 0; k < noise.size(); ++k) {
            poses.emplace_back(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0.5 * double(k), 0, 0));
            const Eigen::Vector2d pixel = pinhole_pixel(kPinholeValues, X - poses.back().t) + noise[k];
            observations.emplace_back(CameraPose(poses.back(), &camera), pixel.cast<float>());
        }
    }
};

// One Gauss-Newton step with additive damping 0.2, Jacobians by central differences of the
// pinhole formula.
Eigen::Vector3d reference_step(const Views& v, const Eigen::Vector3d& p) {
    Eigen::Matrix3d H = 0.2 * Eigen::Matrix3d::Identity();
    Eigen::Vector3d g = Eigen::Vector3d::Zero();
    for (std::size_t k = 0; k < v.poses.size(); ++k) {
        const auto pixel = [&](const Eigen::Vector3d& x) { return pinhole_pixel(kPinholeValues, x - v.poses[k].t); };
        Eigen::Matrix<double, 2, 3> J;
        for (int i = 0; i < 3; ++i) {
            const Eigen::Vector3d h = 1e-6 * Eigen::Vector3d::Unit(i);
            J.col(i) = (pixel(p + h) - pixel(p - h)) / 2e-6;
        }
        const Eigen::Vector2d r = pixel(p) - v.observations[k].second.cast<double>();
        H += J.transpose() * J;
        g += J.transpose() * r;
    }
    return p - H.inverse() * g;
}

double rms_at(const Views& v, const Eigen::Vector3d& p) {
    double sum = 0;
    for (const auto& [pose, obs] : v.observations) {
        const Residual r = residual(pose, p, obs);
        sum += r.valid ? r.squared_error : 1e30;
    }
    return std::sqrt(sum / double(v.observations.size()));
}

TEST(OptimiseP3ds, MakesExactlyOneStep) {
    const Eigen::Vector3d X(0.4, -0.2, 6);
    const Views v(X, {{0.5, -0.3}, {-0.4, 0.2}, {0.3, 0.6}, {-0.2, -0.5}});
    const Eigen::Vector3d start = X + Eigen::Vector3d(0.3, -0.2, 1.5);
    Eigen::Vector3d p = start;
    const double rms = optimise_p3ds(p, v.observations);
    EXPECT_LT((p - reference_step(v, start)).norm(), 1e-6);
    EXPECT_DOUBLE_EQ(rms, rms_at(v, p));
    // Far from converged: a second call still moves the point and lowers the error.
    const Eigen::Vector3d after_one = p;
    const double rms2 = optimise_p3ds(p, v.observations);
    EXPECT_GT((p - after_one).norm(), 1e-3);
    EXPECT_LT(rms2, rms);
}

TEST(OptimiseP3ds, RejectedStepsAndUnprojectableObservations) {
    const Eigen::Vector3d X(0.4, -0.2, 6);
    {
        SCOPED_TRACE("exact point (up to float pixels): stays");
        const Views v(X, std::vector<Eigen::Vector2d>(3, Eigen::Vector2d::Zero()));
        Eigen::Vector3d p = X;
        EXPECT_LT(optimise_p3ds(p, v.observations), 1e-4);
        EXPECT_LT((p - X).norm(), 1e-6);
    }
    {
        SCOPED_TRACE("one view outside its image at the trial position");
        Views v(X, {{0.5, -0.3}, {-0.4, 0.2}, {0.3, 0.6}, {0, 0}});
        // The fourth camera sits beside the point and sees it far outside its 640 × 480 image.
        v.poses.back() = fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(8, 0, 0));
        v.observations.back().first = CameraPose(v.poses.back(), &v.camera);
        const Eigen::Vector3d start = X + Eigen::Vector3d(0.1, 0.1, 0.5);
        Eigen::Vector3d p = start;
        const double rms = optimise_p3ds(p, v.observations);
        EXPECT_GE(rms, std::sqrt(1e30 / 4));
        // The three others still drive the step, which is kept.
        EXPECT_LT((p - X).norm(), (start - X).norm());
    }
    {
        SCOPED_TRACE("no observation");
        Eigen::Vector3d p = X;
        EXPECT_EQ(optimise_p3ds(p, {}), 0.0);
        EXPECT_EQ(p, X);
    }
}

// The kept-or-undone rule over starts far and near: the step is kept exactly when the mean of the
// valid squared errors drops, and the result is the RMS of the position kept.
TEST(OptimiseP3ds, KeepsTheStepOnlyWhenTheErrorDrops) {
    const Eigen::Vector3d X(0.4, -0.2, 6);
    const Views v(X, {{0.5, -0.3}, {-0.4, 0.2}, {0.3, 0.6}});
    const auto valid_mean = [&](const Eigen::Vector3d& p) {
        double sum = 0;
        for (const auto& [pose, obs] : v.observations) {
            const Residual r = residual(pose, p, obs);
            if (r.valid) sum += r.squared_error;
        }
        return sum / 3;
    };
    std::mt19937 rng(4);
    std::uniform_real_distribution<double> u(-1, 1);
    int kept = 0, undone = 0;
    for (int i = 0; i < 400; ++i) {
        const Eigen::Vector3d start(0.6 * u(rng), 0.5 * u(rng), 6 + 5.9 * u(rng));
        if (rms_at(v, start) > 1e10) continue;  // the reference step uses every view
        const Eigen::Vector3d trial = reference_step(v, start);
        Eigen::Vector3d p = start;
        const double rms = optimise_p3ds(p, v.observations);
        if (std::abs(valid_mean(start) - valid_mean(trial)) < 1e-6 * valid_mean(start)) continue;  // too close to call
        EXPECT_NEAR(rms, rms_at(v, p), 1e-6 * rms);
        if (valid_mean(start) > valid_mean(trial)) {
            ++kept;
            EXPECT_LT((p - trial).norm(), 1e-6);
        } else {
            ++undone;
            EXPECT_EQ(p, start);
        }
    }
    EXPECT_GT(kept, 10);
    EXPECT_GT(undone, 10);
}

}  // namespace
