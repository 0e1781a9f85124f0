// The online calibration problem in Ceres, for the cross-checks and the benchmark: a SEUCM
// projection written out, one residual block per pixel component under a Geman-McClure loss with
// each functor type's robust scale, DENSE_SCHUR, automatic or central numeric derivatives.
#pragma once

#include "slam/map/pose_graph.h"
#include "slam/optimization/online_calibration.h"
#include "tests/online_calibration/calibration_maps.h"

#include <ceres/ceres.h>
#include <ceres/manifold.h>
#include <ceres/rotation.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace oc_ceres {

// SEUCM pixel of a camera-frame point: k = (u0, v0, eu, ev), the rest fixed.
template <class T>
void seucm_pixel(const T* k, const Intrinsic& fixed, const T* pc, T* px) {
    // The shape parameters are read as plain doubles, so Ceres differentiates only the four values
    // in k. With alpha = 0, den is the depth and eu cancels: px[0] = eu + fx·x/z − (eu − u0) = u0
    // + fx·x/z.
    const double fx = fixed.fx(), fy = fixed.fy(), alpha = fixed.alpha(), beta = fixed.beta();
    const T a = pc[0] - (k[2] - k[0]) / fx * pc[2];
    const T b = pc[1] - (k[3] - k[1]) / fy * pc[2];
    const T d = ceres::sqrt(beta * (a * a + b * b) + pc[2] * pc[2]);
    const T den = (1.0 - alpha) * pc[2] + alpha * d;
    px[0] = k[2] + fx * a / den;
    px[1] = k[3] + fy * b / den;
}

template <class T>
using M3 = Eigen::Matrix<T, 3, 3>;
template <class T>
using V3 = Eigen::Matrix<T, 3, 1>;

// R·exp(w), with the increment applied on the right, so w is expressed in the frame R maps from
// and w = 0 gives R back. Eigen's default storage is column-major too, so Rd is mapped without a
// transpose.
template <class T>
M3<T> exp_right(const Eigen::Matrix3d& R, const T* w) {
    T Rd[9];
    ceres::AngleAxisToRotationMatrix(w, Rd);  // column-major
    return R.cast<T>() * Eigen::Map<const M3<T>>(Rd);
}

// ρ(z) = z/(z + s²): its derivative s²/(r² + s²)² is the square of the library's weight, so the
// stationary points agree. It is Geman-McClure's s²·z/(z + s²) divided by s², which puts every
// type's equations on the library's footing whatever its scale.
class GemanMcClureLoss : public ceres::LossFunction {
public:
    // s must not be zero: a zero residual would then evaluate 0/0. build passes no loss at all in
    // that case.
    explicit GemanMcClureLoss(double s) : c_(s * s) {}
    void Evaluate(double z, double rho[3]) const override {
        // Ceres hands over z = r², and expects the value, first and second derivative in z. For s
        // = 2 and r = 2, z = 4 and d = 8, so rho is 0.5, 4/64 = 0.0625 and −8/512 = −0.015625.
        const double d = z + c_;
        rho[0] = z / d;
        rho[1] = c_ / (d * d);
        rho[2] = -2.0 * c_ / (d * d * d);
    }

private:
    double c_;
};

// One pixel component of one observation. Pose: quaternion (x, y, z, w) and translation;
// relative extrinsic: quaternion and unit baseline direction of fixed length.
struct PixelComponent {
    // Only fx, fy, alpha and beta are used from this copy; the centre values come from the
    // parameter block k.
    Intrinsic fixed;
    fq::Transform_<double> camera0;
    // The length is a constant, not a parameter, which is what fixes the scale of the whole
    // problem.
    double baseline;
    bool reference_camera;
    Eigen::Vector2d obs;
    int component;

    // The argument order k, q, t, qe, ue, X must match the block sizes in make_cost and the
    // pointer order wherever the cost is evaluated or added. The point goes from world to body to
    // camera to pixel.
    template <class T>
    bool operator()(const T* k, const T* q, const T* t, const T* qe, const T* ue, const T* X, T* r) const {
        const Eigen::Quaternion<T> Q(q[3], q[0], q[1], q[2]);
        const M3<T> R = Q.toRotationMatrix();
        const V3<T> body = R.transpose() * (Eigen::Map<const V3<T>>(X) - Eigen::Map<const V3<T>>(t));
        M3<T> Rc = camera0.R.cast<T>();
        V3<T> tc = camera0.t.cast<T>();
        // Camera c is camera 0 composed with the relative pose: Rc = R0·RE, tc = R0·(baseline·ue)
        // + t0. For camera 0 itself qe and ue go unread, so their derivatives are zero.
        if (!reference_camera) {
            const Eigen::Quaternion<T> QE(qe[3], qe[0], qe[1], qe[2]);
            tc = camera0.R.cast<T>() * (baseline * Eigen::Map<const V3<T>>(ue)) + camera0.t.cast<T>();
            Rc = camera0.R.cast<T>() * QE.toRotationMatrix();
        }
        const V3<T> C = Rc.transpose() * (body - tc);
        T px[2];
        seucm_pixel(k, fixed, C.data(), px);
        r[0] = px[component] - obs[component];
        return true;
    }
};

// Scale rule of the library, written out: m + 2·MAD, medians taking the upper middle value.
double robust_scale(std::vector<double> v) {
    // For {1, 2, 3, 10} the median is the element at index 2, which is 3; the deviations 2, 1, 0,
    // 7 have median 2, and the result is 3 + 2·2 = 7.
    if (v.empty()) return 0.0;
    const auto median = [](std::vector<double> x) {
        std::sort(x.begin(), x.end());
        return x[x.size() / 2];
    };
    const double m = median(v);
    for (double& x : v) x = std::abs(x - m);
    return m + 2.0 * median(v);
}

// These arrays are themselves the Ceres parameter blocks. Each k is (u0, v0, eu, ev) of one
// camera, qe is stored x, y, z, w, and ue has unit length.
struct CeresCalibration {
    std::array<std::array<double, 4>, 2> k{};
    std::array<double, 4> qe{};
    std::array<double, 3> ue{};
};

// The problem of optimise_online_calibration on the observations update_fc_vision_calib accepts,
// started from the map's values; `numeric` picks central numeric derivatives over automatic ones.
class CalibrationProblem {
public:
    CalibrationProblem(const Solution& map, const Config& config, bool numeric) : map_(map) { build(config, numeric); }

    // Solves from the current values; the calibration reached.
    CeresCalibration solve(const ceres::Solver::Options& options, ceres::Solver::Summary* summary = nullptr) {
        // Ceres writes its result into out_, poses_ and points_, so a second call continues from
        // the first one's result unless reset comes between.
        ceres::Solver::Summary local;
        ceres::Solve(options, &problem_, summary != nullptr ? summary : &local);
        return out_;
    }
    // The starting values again.
    void reset() {
        // The copies go into the existing storage, since problem_ keeps raw pointers to it. The
        // robust scales were taken at these same values and stay as they are.
        out_ = start_;
        poses_ = start_poses_;
        points_ = start_points_;
    }
    // Two blocks per observation, one for each pixel component.
    int residual_blocks() const { return problem_.NumResidualBlocks(); }

private:
    struct Obs {
        std::size_t camera, pose, point;
        Eigen::Vector2d px;
    };

    void build(const Config& config, bool numeric) {
        using F1 = ReprojectionCalibPoseP3D<1>;
        using F2 = ReprojectionIntrinsicPoseP3D<1>;
        using F3 = ReprojectionIntrinsicP3D<1>;
        using F4 = ReprojectionCalibP3D<1>;
        const std::size_t n = map_.ncam();
        // intrinsics keeps pointers to the elements of owned_, so the vector must not reallocate
        // while it is filled.
        owned_.reserve(n);
        CalibrationIntrinsics intrinsics;
        for (std::size_t c = 0; c < n; ++c) {
            owned_.emplace_back(map_.cameras.cameras[c].ucm.model_d()->data());
            intrinsics.push_back(&owned_.back());
        }
        RelativeExtrinsics relative(n);
        for (std::size_t c = 1; c < n; ++c) relative[c].T = oc_test::relative_pose(map_, c);
        CalibrationFactors lists;
        // The factors name their blocks by address inside owned_ and map_. The lookups below turn
        // those addresses back into indices, so both must stay in place until then.
        update_fc_vision_calib(lists, map_, intrinsics, relative, PoseGraph(), {}, config);

        for (std::size_t c = 0; c < n && c < 2; ++c)
            out_.k[c] = {owned_[c].u0(), owned_[c].v0(), owned_[c].eu(), owned_[c].ev()};
        // The rig must have a second camera with a non-zero baseline: its relative pose is read
        // here and its translation is divided by its length.
        const Eigen::Quaterniond qe(relative[1].T.R);
        out_.qe = {qe.x(), qe.y(), qe.z(), qe.w()};
        baseline_ = relative[1].T.t.norm();
        const Eigen::Vector3d ue = relative[1].T.t / baseline_;
        out_.ue = {ue.x(), ue.y(), ue.z()};
        poses_.resize(map_.poses.size());
        for (std::size_t i = 0; i < poses_.size(); ++i) {
            const Eigen::Quaterniond q(map_.poses[i].R);
            const Eigen::Vector3d& t = map_.poses[i].t;
            // The quaternion and the translation are two separate blocks in one array, the second
            // starting at offset 4.
            poses_[i] = {q.x(), q.y(), q.z(), q.w(), t.x(), t.y(), t.z()};
        }
        points_.resize(map_.p3ds.size());
        for (std::size_t j = 0; j < points_.size(); ++j)
            points_[j] = {map_.p3ds[j].x(), map_.p3ds[j].y(), map_.p3ds[j].z()};
        start_ = out_;
        start_poses_ = poses_;
        start_points_ = points_;

        const auto camera_of = [&](const Intrinsic* k) { return std::size_t(k - owned_.data()); };
        // Searched by address, because the factor points at the transform base of a stored pose
        // and subtracting such pointers would not give an index.
        const auto pose_of = [&](const fq::Transform_<double>* p) {
            for (std::size_t i = 0; i < map_.poses.size(); ++i)
                if (p == static_cast<const fq::Transform_<double>*>(&map_.poses[i])) return i;
            return std::size_t(0);
        };
        const auto point_of = [&](const Eigen::Vector3d* p) { return std::size_t(p - map_.p3ds.data()); };
        // All four types become the same six-block residual; they are kept apart only because each
        // has its own robust scale.
        std::array<std::vector<Obs>, 4> by_type;
        for (const auto& [f, k, e, t, p] : lists.list<F1>())
            by_type[0].push_back({camera_of(k), pose_of(t), point_of(p), f.observation->cast<double>()});
        for (const auto& [f, k, t, p] : lists.list<F2>())
            by_type[1].push_back({camera_of(k), pose_of(t), point_of(p), f.observation->cast<double>()});
        for (const auto& [f, k, p] : lists.list<F3>())
            by_type[2].push_back({camera_of(k), pose_of(f.pose), point_of(p), f.observation->cast<double>()});
        for (const auto& [f, k, e, p] : lists.list<F4>())
            by_type[3].push_back({camera_of(k), pose_of(f.pose), point_of(p), f.observation->cast<double>()});

        // The cost function owns its functor. The sizes 4, 4, 3, 4, 3, 3 follow the arguments of
        // PixelComponent's call operator, after the single residual.
        const auto make_cost = [&](const Obs& o, int component) -> ceres::CostFunction* {
            auto* f = new PixelComponent{owned_[o.camera], map_.cameras.cameras[0], baseline_, o.camera == 0, o.px,
                                         component};
            if (numeric)
                return new ceres::NumericDiffCostFunction<PixelComponent, ceres::CENTRAL, 1, 4, 4, 3, 4, 3, 3>(f);
            return new ceres::AutoDiffCostFunction<PixelComponent, 1, 4, 4, 3, 4, 3, 3>(f);
        };
        for (const auto& list : by_type) {
            // The type's scale from its residuals at the starting values.
            std::vector<double> values;
            for (const auto& o : list)
                for (int c = 0; c < 2; ++c) {
                    double r = 0;
                    // This cost is only evaluated and never handed to problem_, so it is released
                    // here.
                    const std::unique_ptr<ceres::CostFunction> cost(make_cost(o, c));
                    const double* x[6] = {out_.k[o.camera].data(), poses_[o.pose].data(), poses_[o.pose].data() + 4,
                                          out_.qe.data(), out_.ue.data(), points_[o.point].data()};
                    cost->Evaluate(x, &r, nullptr);
                    values.push_back(std::abs(r));
                }
            // The scale pools both components, so 50 observations give 100 absolute residuals.
            const double s = robust_scale(values);
            for (const auto& o : list)
                for (int c = 0; c < 2; ++c) {
                    // problem_ takes ownership of the loss and the cost. A null loss means plain
                    // least squares.
                    ceres::LossFunction* loss = s == 0.0 ? nullptr : new GemanMcClureLoss(s);
                    problem_.AddResidualBlock(make_cost(o, c), loss, out_.k[o.camera].data(), poses_[o.pose].data(),
                                              poses_[o.pose].data() + 4, out_.qe.data(), out_.ue.data(),
                                              points_[o.point].data());
                }
        }
        // A pose without an accepted observation has no block, and Ceres aborts on a manifold for
        // an unknown block. The Eigen variant is needed for the x, y, z, w order.
        for (auto& p : poses_)
            if (problem_.HasParameterBlock(p.data())) problem_.SetManifold(p.data(), new ceres::EigenQuaternionManifold);
        // Holding the first pose removes the free rotation and translation of the whole map.
        if (problem_.HasParameterBlock(poses_[0].data())) {
            problem_.SetParameterBlockConstant(poses_[0].data());
            problem_.SetParameterBlockConstant(poses_[0].data() + 4);
        }
        if (problem_.HasParameterBlock(out_.qe.data())) {
            problem_.SetManifold(out_.qe.data(), new ceres::EigenQuaternionManifold);
            // The direction moves on the unit sphere, so the relative extrinsic has 3 + 2 = 5
            // degrees of freedom.
            problem_.SetManifold(out_.ue.data(), new ceres::SphereManifold<3>);
        }
    }

    Solution map_;
    std::vector<Intrinsic> owned_;
    double baseline_ = 0.0;
    // problem_ points into out_, poses_ and points_, so after build they may be overwritten but
    // not resized or moved.
    CeresCalibration out_, start_;
    std::vector<std::array<double, 7>> poses_, start_poses_;
    std::vector<std::array<double, 3>> points_, start_points_;
    ceres::Problem problem_;
};

// Tight tolerances, one thread.
inline ceres::Solver::Options tight_options(int iterations) {
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_SCHUR;
    options.max_num_iterations = iterations;
    // Below the relative precision of a double, so in practice a run ends by another criterion or
    // the iteration limit.
    options.function_tolerance = 1e-16;
    options.gradient_tolerance = 1e-16;
    options.parameter_tolerance = 1e-14;
    options.num_threads = 1;
    return options;
}

}  // namespace oc_ceres
