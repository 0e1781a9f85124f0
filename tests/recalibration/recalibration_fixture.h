// Rigs and exact pixel matches for the recalibration tests: the map builder's two-camera rig
// (camera 1 0.1 m along camera 0's x axis), perturbations of camera 1, and correspondences made by
// placing points at random depths on camera-0 rays and projecting them into camera 1.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/core/rotation.h"
#include "tests/support/map_builder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace wq::test {

struct PairMatches {
    std::vector<Eigen::Vector2d> a;  // pixels in the first camera
    std::vector<Eigen::Vector2d> b;  // the matching pixels in the second camera
};

// Up to n correspondences of cameras ia → ib: a pixel drawn uniformly in camera ia's image (20 px
// margin), a depth in [d_min, d_max] along its ray, projected into ib and kept when inside ib's
// image; then Gaussian noise of `noise_px` on both pixels.
inline PairMatches project_matches(const MultiCameras& rig, std::size_t ia, std::size_t ib, int n, double noise_px,
                                   std::uint32_t seed, double d_min = 2.0, double d_max = 10.0) {
    const Camera& A = rig.cameras.at(ia);
    const Camera& B = rig.cameras.at(ib);
    const double w = A.ucm.model_d()->width(), h = A.ucm.model_d()->height();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> ux(20.0, w - 20.0), uy(20.0, h - 20.0), ud(d_min, d_max);
    std::normal_distribution<double> noise(0.0, noise_px > 0 ? noise_px : 1.0);
    PairMatches out;
    for (int tries = 0; static_cast<int>(out.a.size()) < n && tries < 50 * n; ++tries) {
        const Eigen::Vector2d pa(ux(rng), uy(rng));
        const double d = ud(rng);
        Eigen::Vector3d ray = A.ucm.raytrace(pa);
        if (!ray.allFinite()) continue;
        const Eigen::Vector3d X = A.R * (d * ray.normalized()) + A.t;
        const Eigen::Vector3d Xb = B.R.transpose() * (X - B.t);
        Eigen::Vector2d pb;
        if (Xb.z() < 0.1 || !B.ucm.project(Xb, pb)) continue;
        if (!(pb.x() >= 0 && pb.y() >= 0 && pb.x() < B.ucm.model_d()->width() && pb.y() < B.ucm.model_d()->height()))
            continue;
        Eigen::Vector2d na = pa, nb = pb;
        if (noise_px > 0) {
            na += Eigen::Vector2d(noise(rng), noise(rng)) * 1.0;
            nb += Eigen::Vector2d(noise(rng), noise(rng)) * 1.0;
        }
        out.a.push_back(na);
        out.b.push_back(nb);
    }
    return out;
}

inline Eigen::Matrix3d axis_rotation(double angle_rad, const Eigen::Vector3d& axis) {
    return Eigen::AngleAxisd(angle_rad, axis.normalized()).toRotationMatrix();
}

// Camera b turned by rot_rad about `axis` in its own frame and its centre turned by dir_rad about
// `dir_axis` (body frame) around camera a's centre: the baseline length stays.
inline void perturb_camera(MultiCameras& rig, std::size_t a, std::size_t b, double rot_rad, double dir_rad,
                           const Eigen::Vector3d& axis = Eigen::Vector3d(0.3, 1.0, -0.4),
                           const Eigen::Vector3d& dir_axis = Eigen::Vector3d(0.2, 0.5, 1.0)) {
    Camera& B = rig.cameras.at(b);
    const Eigen::Vector3d ca = rig.cameras.at(a).t;
    B.R = B.R * axis_rotation(rot_rad, axis);
    B.t = ca + axis_rotation(dir_rad, dir_axis) * (B.t - ca);
}

// Camera b relative to camera a (camera b to camera a).
inline fq::Transform_<double> relative(const MultiCameras& rig, std::size_t a, std::size_t b) {
    return rig.cameras.at(a).extrinsic().inverse() * rig.cameras.at(b).extrinsic();
}

inline double angle_deg(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return Eigen::AngleAxisd(Eigen::Matrix3d(A.transpose() * B)).angle() * 180.0 / M_PI;
}

inline double direction_angle_deg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return std::acos(std::clamp(a.normalized().dot(b.normalized()), -1.0, 1.0)) * 180.0 / M_PI;
}

// Camera i's models replaced by private copies with fx = fy scaled and v0 shifted (the rig's other
// records may share the old models).
inline void perturb_focal(MultiCameras& rig, std::size_t i, double scale, double dv0) {
    UCM copy = rig.cameras.at(i).ucm;
    auto& d = *copy.model_d();
    d.fx() *= scale;
    d.fy() *= scale;
    d.v0() += dv0;
    if (copy.model_f()) {
        auto& f = *copy.model_f();
        f.fx() = float(d.fx());
        f.fy() = float(d.fy());
        f.v0() = float(d.v0());
    }
    rig.cameras[i].ucm = copy;
}

// Runs f with standard output and error captured and dropped (the library's console lines and
// iteration reports); returns what f returns.
template <class F>
auto silently(F&& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    struct Release {
        ~Release() {
            testing::internal::GetCapturedStderr();
            testing::internal::GetCapturedStdout();
        }
    } release;
    return f();
}

// Two-camera builder rig (Kannala-Brandt when fisheye, pinhole otherwise).
inline MultiCameras builder_pair(bool fisheye) { return make_builder_rig(2, fisheye); }

}  // namespace wq::test
