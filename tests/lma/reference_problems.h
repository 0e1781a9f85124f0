// Reference problems shared by the Ceres cross-checks and the solver benchmarks: an exponential
// curve fit, a pose from pinhole reprojections (double and float) and a synthetic bundle adjustment.
#pragma once

#include "slam/core/rotation.h"
#include "slam/core/transform.h"

#include <Eigen/Core>

#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace lma_ref {

using Pose = fq::Transform_<double>;
using Vec3 = Eigen::Vector3d;
using Vec2 = Eigen::Vector2d;

// y − exp(m·x + c) over two scalar blocks; forward differences.
struct ExpCurve {
    double x = 0, y = 0;
    bool operator()(const double& m, const double& c, double& r) const {
        r = y - std::exp(m * x + c);
        return true;
    }
};

struct Pinhole {
    double f = 500, cx = 320, cy = 240;
};

// Pose T maps camera to world; the point in the camera is Rᵀ(X − t). Pixel minus observation.
inline bool reproject(const Pinhole& cam, const Pose& T, const Vec3& X, const Vec2& obs, Vec2& r) {
    const Vec3 Xc = T.R.transpose() * (X - T.t);
    if (Xc.z() <= 0) return false;
    r = Vec2(cam.f * Xc.x() / Xc.z() + cam.cx, cam.f * Xc.y() / Xc.z() + cam.cy) - obs;
    return true;
}

// Jacobians of the reprojection residual with respect to the pose increment (δt, δω), applied as
// t + δt, R·exp([δω]×), and to the point.
inline void reprojection_jacobians(const Pinhole& cam, const Pose& T, const Vec3& X, Eigen::Matrix<double, 2, 6>& JT,
                                   Eigen::Matrix<double, 2, 3>& JX) {
    const Vec3 Xc = T.R.transpose() * (X - T.t);
    const double iz = 1.0 / Xc.z();
    Eigen::Matrix<double, 2, 3> P;
    P << cam.f * iz, 0, -cam.f * Xc.x() * iz * iz, 0, cam.f * iz, -cam.f * Xc.y() * iz * iz;
    JX.noalias() = P * T.R.transpose();
    JT.leftCols<3>() = -JX;
    JT.rightCols<3>().noalias() = P * w::skew_matrixd(Xc);
}

// One observation of a fixed point; analytic.
struct ReprojectionPose {
    Pinhole cam;
    Vec3 X = Vec3::Zero();
    Vec2 obs = Vec2::Zero();
    bool operator()(const Pose& T, Vec2& r) const { return reproject(cam, T, X, obs, r); }
    void analytical_derivative(const Pose& T, Eigen::Matrix<double, 2, 6>& JT) const {
        Eigen::Matrix<double, 2, 3> JX;
        reprojection_jacobians(cam, T, X, JT, JX);
    }
};

// The same curve with its analytic derivative (for comparisons that give both solvers the same
// Jacobian code).
struct ExpCurveAnalytic : ExpCurve {
    void analytical_derivative(const double& m, const double& c, Eigen::Matrix<double, 1, 1>& Jm,
                               Eigen::Matrix<double, 1, 1>& Jc) const {
        const double e = std::exp(m * x + c);
        Jm(0, 0) = -x * e;
        Jc(0, 0) = -e;
    }
};

// One observation in a bundle adjustment; analytic.
struct ReprojectionBA {
    Pinhole cam;
    Vec2 obs = Vec2::Zero();
    bool operator()(const Pose& T, const Vec3& X, Vec2& r) const { return reproject(cam, T, X, obs, r); }
    void analytical_derivative(const Pose& T, const Vec3& X, Eigen::Matrix<double, 2, 6>& JT,
                               Eigen::Matrix<double, 2, 3>& JX) const {
        reprojection_jacobians(cam, T, X, JT, JX);
    }
};

// Observation of a point from a pose held fixed: the point is the only block; analytic.
struct ReprojectionPoint {
    ReprojectionBA f;
    Pose T;
    bool operator()(const Vec3& X, Vec2& r) const { return f(T, X, r); }
    void analytical_derivative(const Vec3& X, Eigen::Matrix<double, 2, 3>& JX) const {
        Eigen::Matrix<double, 2, 6> JT;
        reprojection_jacobians(f.cam, T, X, JT, JX);
    }
};

// The reprojection of a fixed point in single precision, with its analytic Jacobian.
struct ReprojectionPoseF {
    Eigen::Vector3f X;
    Eigen::Vector2f obs;
    float f, cx, cy;

    explicit ReprojectionPoseF(const ReprojectionPose& d)
        : X(d.X.cast<float>()), obs(d.obs.cast<float>()), f(float(d.cam.f)), cx(float(d.cam.cx)), cy(float(d.cam.cy)) {}

    bool operator()(const fq::Transform_<float>& T, Eigen::Vector2f& r) const {
        const Eigen::Vector3f Xc = T.R.transpose() * (X - T.t);
        if (Xc.z() <= 0) return false;
        r = Eigen::Vector2f(f * Xc.x() / Xc.z() + cx, f * Xc.y() / Xc.z() + cy) - obs;
        return true;
    }
    void analytical_derivative(const fq::Transform_<float>& T, Eigen::Matrix<float, 2, 6>& J) const {
        const Eigen::Vector3f Xc = T.R.transpose() * (X - T.t);
        const float iz = 1.0f / Xc.z();
        Eigen::Matrix<float, 2, 3> P;
        P << f * iz, 0, -f * Xc.x() * iz * iz, 0, f * iz, -f * Xc.y() * iz * iz;
        J.leftCols<3>() = -P * T.R.transpose();
        Eigen::Matrix3f skew;
        skew << 0, -Xc.z(), Xc.y(), Xc.z(), 0, -Xc.x(), -Xc.y(), Xc.x(), 0;
        J.rightCols<3>() = P * skew;
    }
};

inline Pose random_camera(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Pose T;
    T.R = w::rotation_exp(w::skew_matrixd(0.1 * Vec3(u(rng), u(rng), u(rng))));
    T.t = Vec3(u(rng), u(rng), 0.5 * u(rng));
    return T;
}

inline Vec3 random_point(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    return Vec3(3 * u(rng), 3 * u(rng), 7 + 2 * u(rng));
}

// The initial values are the truth moved a little; observations carry pixel noise.
inline Pose perturbed(const Pose& T, std::mt19937& rng, double s) {
    std::normal_distribution<double> n(0.0, s);
    Pose P = T;
    P.t += Vec3(n(rng), n(rng), n(rng));
    P.R = P.R * w::rotation_exp(w::skew_matrixd(Vec3(n(rng), n(rng), n(rng))));
    return P;
}

struct CurveFit {
    std::vector<ExpCurve> data;
    double m = 0.25, c = 0.05;
    explicit CurveFit(int n = 50, unsigned seed = 1) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0.0, 0.2);
        for (int i = 0; i < n; ++i) {
            const double x = 5.0 * i / n;
            data.push_back({x, std::exp(0.3 * x + 0.1) + noise(rng)});
        }
    }
};

struct PoseProblem {
    Pinhole cam;
    Pose pose;
    std::vector<ReprojectionPose> residuals;
    explicit PoseProblem(int n = 300, unsigned seed = 2) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> px(0.0, 0.5);
        const Pose truth = random_camera(rng);
        for (int i = 0; i < n; ++i) {
            ReprojectionPose f;
            f.cam = cam;
            f.X = random_point(rng);
            Vec2 r;
            if (!reproject(cam, truth, f.X, Vec2::Zero(), r))
                throw std::logic_error("scene point behind its camera");
            f.obs = r + Vec2(px(rng), px(rng));
            residuals.push_back(f);
        }
        pose = perturbed(truth, rng, 0.02);
    }
};

struct Observation {
    int pose, point;
    ReprojectionBA f;
};

struct BundleProblem {
    Pinhole cam;
    std::vector<Pose> poses;
    std::vector<Vec3> points;
    std::vector<Observation> observations;
    // Every point seen by `per_point` distinct poses (all of them when per_point ≥ nb_poses).
    BundleProblem(int nb_poses, int nb_points, int per_point, unsigned seed = 3) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> px(0.0, 0.5), pt(0.0, 0.03);
        std::vector<Pose> truth;
        for (int i = 0; i < nb_poses; ++i) truth.push_back(random_camera(rng));
        for (int j = 0; j < nb_points; ++j) {
            const Vec3 X = random_point(rng);
            points.push_back(X + Vec3(pt(rng), pt(rng), pt(rng)));
            std::vector<int> seen(static_cast<std::size_t>(nb_poses));
            for (int i = 0; i < nb_poses; ++i) seen[static_cast<std::size_t>(i)] = i;
            std::shuffle(seen.begin(), seen.end(), rng);
            seen.resize(static_cast<std::size_t>(std::min(per_point, nb_poses)));
            std::sort(seen.begin(), seen.end());
            for (int i : seen) {
                Observation o{i, j, {}};
                o.f.cam = cam;
                Vec2 r;
                if (!reproject(cam, truth[static_cast<std::size_t>(i)], X, Vec2::Zero(), r))
                    throw std::logic_error("scene point behind its camera");
                o.f.obs = r + Vec2(px(rng), px(rng));
                observations.push_back(o);
            }
        }
        for (const Pose& T : truth) poses.push_back(perturbed(T, rng, 0.01));
    }
};

}  // namespace lma_ref
