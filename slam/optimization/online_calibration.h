// Online calibration of a camera rig from a whole map: the SEUCM intrinsic and 5-DoF stereo
// extrinsic parameter blocks, their reprojection functors, the residual builder and the solve.
#pragma once

#include "slam/cameras/seucm.h"
#include "slam/core/transform.h"
#include "slam/lma/adapters.h"
#include "slam/lma/solver.h"
#include "slam/lma/type_name.h"
#include "slam/optimization/reprojection.h"

#include <Eigen/Core>
#include <Eigen/StdVector>

#include <set>
#include <span>
#include <tuple>
#include <vector>

class Solution;
class PoseGraph;
struct Config;

// Intrinsic block of the calibration: a complete SEUCM model (checking variant) whose four free
// values, in increment order, are u0, v0, eu, ev. w, h, fx, fy, alpha and beta never move, so a
// step shifts the image centre (eu, ev) and the shift centre (u0, v0), never a focal length.
class Intrinsic : public fq::SEUCM_<double, 1> {
public:
    using Base = fq::SEUCM_<double, 1>;
    using Base::project;

    Intrinsic() = default;
    // The ten SEUCM values w, h, fx, fy, u0, v0, eu, ev, alpha, beta.
    explicit Intrinsic(std::span<const double> values) : Base(values) {}

    // The model's own projection, without the virtual call of the base.
    bool project(const Vec3& p3d, Vec2& p2d) const override { return project_(p3d.data(), p2d.data()); }
};

// Relative pose of a rig camera in the frame of camera 0 (camera c → camera 0), with five degrees
// of freedom: parameters 0 and 1 move the direction of T on its sphere (Householder tangent
// coordinates at the current T), 2..4 rotate R about its own axes. |T|, the stereo baseline, is
// kept by every increment; a zero T stays zero.
struct ExtrinsicSM {
    fq::Transform_<double> T;

    ExtrinsicSM() = default;
    explicit ExtrinsicSM(const fq::Transform_<double>& t) : T(t) {}

    void apply_increment(const double* d);
    template <int K>
    void apply_small_increment(double h, lma::numeric_tag<K>) {
        static_assert(K >= 0 && K < 5);
        if constexpr (K < 2)
            move_direction(K == 0 ? h : 0.0, K == 1 ? h : 0.0);
        else
            lma::detail::small_rotation<K - 2>(T.R, h);
    }

    // T ← |T|·H·p, p the unit vector at the angle θ = √(d0² + d1²) from e3 towards (d0, d1), H the
    // reflection taking e3 to T/|T|. Nothing changes when θ is exactly 0. For a single coordinate
    // h this is p = (sin h, 0, cos h) or (0, sin h, cos h), the numeric step of parameter 0 or 1.
    void move_direction(double d0, double d1);
};

// The same content with six parameters: 0..2 are added to T, which is then scaled back to its
// length, 3..5 rotate R on the right. No problem of the library uses it; T must not be zero.
struct Extrinsic {
    fq::Transform_<double> T;

    Extrinsic() = default;
    explicit Extrinsic(const fq::Transform_<double>& t) : T(t) {}

    void apply_increment(const double* d);
    template <int K>
    void apply_small_increment(double h, lma::numeric_tag<K>) {
        static_assert(K >= 0 && K < 6);
        if constexpr (K < 3) {
            const double length = T.t.norm();
            T.t[K] += h;
            T.t *= length / T.t.norm();
        } else {
            lma::detail::small_rotation<K - 3>(T.R, h);
        }
    }
};

namespace lma {
template <>
struct Size<Intrinsic> {
    static constexpr int value = 4;
};
template <>
struct Size<ExtrinsicSM> {
    static constexpr int value = 5;
};
template <>
struct Size<Extrinsic> {
    static constexpr int value = 6;
};

// (u0, v0, eu, ev) += d.
void apply_increment(Intrinsic& k, const double* d, Adl);
template <int K>
void apply_small_increment(Intrinsic& k, double h, numeric_tag<K>, Adl) {
    static_assert(K >= 0 && K < 4);
    if constexpr (K == 0)
        k.u0() += h;
    else if constexpr (K == 1)
        k.v0() += h;
    else if constexpr (K == 2)
        k.eu() += h;
    else
        k.ev() += h;
}
}  // namespace lma

template <>
struct ttt::TypeName<Intrinsic> {
    static constexpr std::string_view value = "Intrinsic";
};
template <>
struct ttt::TypeName<ExtrinsicSM> {
    static constexpr std::string_view value = "ExtrinsicSM";
};
template <>
struct ttt::TypeName<Extrinsic> {
    static constexpr std::string_view value = "Extrinsic";
};

namespace online_calibration {

// Predicted minus observed pixel of a world point seen from the body pose (body → world) through
// the camera extrinsic (camera → body) and the intrinsic block. False, r untouched, when the
// camera-frame depth is below 0.01, the model refuses the point or the pixel lies outside
// [0, w) × [0, h).
bool residual(const fq::Transform_<double>& pose, const fq::Transform_<double>& extrinsic, const Intrinsic& intrinsic,
              const Eigen::Vector3d& point, const Eigen::Vector2f& observation, double* r);

// Camera extrinsic of a non-reference camera: reference ∘ E.
inline fq::Transform_<double> compose(const fq::Transform_<double>& reference, const ExtrinsicSM& e) {
    return w::from_coordinate_system_of(reference, e.T);
}

}  // namespace online_calibration

// The four calibration functors, differentiated by central differences. Each keeps pointers to
// the map's pose, extrinsic and observation, which must outlive the solve. Variant 1 is robust.

// Intrinsic and point free; pose and camera extrinsic held.
template <int V>
struct ReprojectionIntrinsicP3D : reprojection_detail::Weighting<V> {
    static constexpr lma::Difference difference = lma::Difference::Central;
    const fq::Transform_<double>* pose = nullptr;
    const fq::Transform_<double>* extrinsic = nullptr;
    const Eigen::Vector2f* observation = nullptr;

    ReprojectionIntrinsicP3D(const fq::Transform_<double>& body, const fq::Transform_<double>& ext,
                             const Eigen::Vector2f& obs)
        : pose(&body), extrinsic(&ext), observation(&obs) {}

    bool operator()(const Intrinsic& k, const Eigen::Vector3d& p, Eigen::Vector2d& r) const {
        return online_calibration::residual(*pose, *extrinsic, k, p, *observation, r.data());
    }
};

// Intrinsic, body pose and point free; camera extrinsic held.
template <int V>
struct ReprojectionIntrinsicPoseP3D : reprojection_detail::Weighting<V> {
    static constexpr lma::Difference difference = lma::Difference::Central;
    const fq::Transform_<double>* extrinsic = nullptr;
    const Eigen::Vector2f* observation = nullptr;

    ReprojectionIntrinsicPoseP3D(const fq::Transform_<double>& ext, const Eigen::Vector2f& obs)
        : extrinsic(&ext), observation(&obs) {}

    bool operator()(const Intrinsic& k, const fq::Transform_<double>& body, const Eigen::Vector3d& p,
                    Eigen::Vector2d& r) const {
        return online_calibration::residual(body, *extrinsic, k, p, *observation, r.data());
    }
};

// Intrinsic, relative extrinsic and point free; pose and camera 0's extrinsic held.
template <int V>
struct ReprojectionCalibP3D : reprojection_detail::Weighting<V> {
    static constexpr lma::Difference difference = lma::Difference::Central;
    const fq::Transform_<double>* pose = nullptr;
    const fq::Transform_<double>* reference = nullptr;
    const Eigen::Vector2f* observation = nullptr;

    ReprojectionCalibP3D(const fq::Transform_<double>& body, const fq::Transform_<double>& ref,
                         const Eigen::Vector2f& obs)
        : pose(&body), reference(&ref), observation(&obs) {}

    bool operator()(const Intrinsic& k, const ExtrinsicSM& e, const Eigen::Vector3d& p, Eigen::Vector2d& r) const {
        return online_calibration::residual(*pose, online_calibration::compose(*reference, e), k, p, *observation,
                                            r.data());
    }
};

// Intrinsic, relative extrinsic, body pose and point free; camera 0's extrinsic held.
template <int V>
struct ReprojectionCalibPoseP3D : reprojection_detail::Weighting<V> {
    static constexpr lma::Difference difference = lma::Difference::Central;
    const fq::Transform_<double>* reference = nullptr;
    const Eigen::Vector2f* observation = nullptr;

    ReprojectionCalibPoseP3D(const fq::Transform_<double>& ref, const Eigen::Vector2f& obs)
        : reference(&ref), observation(&obs) {}

    bool operator()(const Intrinsic& k, const ExtrinsicSM& e, const fq::Transform_<double>& body,
                    const Eigen::Vector3d& p, Eigen::Vector2d& r) const {
        return online_calibration::residual(body, online_calibration::compose(*reference, e), k, p, *observation,
                                            r.data());
    }
};

// Per rig camera its intrinsic block, or none for a camera that takes no part.
using CalibrationIntrinsics = std::vector<Intrinsic*>;
using RelativeExtrinsics = std::vector<ExtrinsicSM, Eigen::aligned_allocator<ExtrinsicSM>>;

// The residual lists F1..F6 of the calibration problem (F5 and F6 stay empty).
using CalibrationFactors =
    lma::ListToFC<ReprojectionCalibPoseP3D<1>, ReprojectionIntrinsicPoseP3D<1>, ReprojectionIntrinsicP3D<1>,
                  ReprojectionCalibP3D<1>, ReprojectionPoseP3D<1>, ReprojectionP3D_<0>>;

// Appends one residual per inlier observation of every keyframe (squared error strictly below
// INCREMENTAL_THRESHOLD, point seen at least r3d_min_inlier_3d times) made by a camera whose
// intrinsic is given: keyframe 0 and camera 0 → F3, keyframe 0 and camera c ≥ 1 → F4, keyframe
// k ≥ 1 and camera 0 → F2, otherwise F1; camera c ≥ 1 is modelled as camera 0 ∘ relative[c].
// Returns (keyframes whose pose became free, points observed, keyframes scanned). The graph and
// the id list are not consulted. relative must hold one element per rig camera; std::out_of_range
// from the map's scan when its tables are inconsistent.
std::tuple<std::set<int>, std::set<int>, std::vector<unsigned>> update_fc_vision_calib(
    CalibrationFactors& lists, Solution& map, const CalibrationIntrinsics& intrinsics, RelativeExtrinsics& relative,
    const PoseGraph& graph, std::vector<unsigned> ids, const Config& config);

// Refines together, in place, the four free values of every SEUCM camera's double model, the
// 5-DoF pose of every other camera relative to camera 0, every keyframe pose but keyframe 0 and
// every observed point (lm_delta, 1000 iterations, RMS ratio 0.999999, Schur complement of the
// points with a dense LDLT), then rebuilds cameras 1..n−1 as camera 0 ∘ relative pose. Cameras
// whose double model is not SEUCM take no part (one WARNING each). The iteration report goes to
// standard error. A failed solve logs one WARNING and keeps the last accepted values. Holds
// map_mutex throughout: callers must not hold it. The graph is not consulted.
void optimise_online_calibration(Solution& map, const Config& config, const PoseGraph& graph);
