// Builder maps with SEUCM cameras for the online calibration tests: noisy observations, the
// test configuration, perturbations of a rig's calibration and the figures the tests judge.
#pragma once

#include "slam/cameras/seucm.h"
#include "slam/config/config.h"
#include "slam/map/solution.h"
#include "tests/support/map_builder.h"

#include <Eigen/Geometry>

#include <cmath>
#include <memory>
#include <random>
#include <span>
#include <vector>

namespace oc_test {

inline constexpr double kPi = 3.14159265358979323846;

inline double deg(double rad) { return rad * 180.0 / kPi; }

// The test configuration: observations accepted below 64 px², points seen at least twice.
inline Config calibration_config() {
    Config c;
    c.INCREMENTAL_THRESHOLD = 64.0;
    c.r3d_min_inlier_3d = 2;
    c.lm_delta = 0.001;
    return c;
}

// A UCM holding SEUCM models (double and float) of the given ten values.
inline UCM seucm_ucm(const std::vector<double>& v) {
    auto md = fq::CameraModel_<double>::create(fq::CameraModelTypeCodes::SEUCM, std::span<const double>(v));
    const std::vector<float> vf(v.begin(), v.end());
    auto mf = fq::CameraModel_<float>::create(fq::CameraModelTypeCodes::SEUCM, std::span<const float>(vf));
    return UCM(md, mf, fq::CameraModelTypeCodes::SEUCM);
}

inline fq::SEUCM_<double, 1>& seucm_of(Solution& map, std::size_t c) {
    return dynamic_cast<fq::SEUCM_<double, 1>&>(*map.cameras.cameras[c].ucm.model_d());
}

inline Eigen::Matrix3d rotation_about(const Eigen::Vector3d& axis, double angle_rad) {
    return Eigen::AngleAxisd(angle_rad, axis.normalized()).toRotationMatrix();
}

// Body pose of keyframe k: 0.25 m steps along world x with a few centimetres of sway, turned by
// up to 0.4 rad about each axis. A trajectory without rotation would leave the intrinsics
// unobservable (pure translation is a critical motion for self-calibration).
inline w::PoseT varied_pose(int k) {
    const Eigen::Matrix3d R = rotation_about({0, 0, 1}, 0.3 * std::sin(1.3 * k)) *
                              rotation_about({1, 0, 0}, 0.25 * std::sin(0.9 * k + 1.0)) *
                              rotation_about({0, 1, 0}, 0.4 * std::sin(0.7 * k + 2.0));
    return w::PoseT(fq::Transform_<double>(R, Eigen::Vector3d(0.25 * k, 0.1 * std::sin(k), 0.1 * std::cos(1.7 * k))),
                    0.1 * k);
}

// Map of the builder's SEUCM rig on varied_pose keyframes, points 1.5-8 m to the left of the
// path, with Gaussian pixel noise of the given standard deviation.
inline Solution seucm_map(int keyframes, int points, double noise_px, std::uint32_t seed = 1, int cameras = 2) {
    Solution map;
    map.cameras = wq::test::make_builder_rig(cameras, false, true);
    std::mt19937 rng(seed);
    const double x_end = 0.25 * std::max(0, keyframes - 1);
    std::uniform_real_distribution<double> ux(-2.0, x_end + 2.0), uy(0.8, 8.0), uz(-2.5, 2.5);
    for (int i = 0; i < points; ++i) {
        const double x = ux(rng), y = uy(rng), z = uz(rng);
        map.add(Eigen::Vector3d(x, y, z));
        map.i3d_to_i2d.emplace_back();
    }
    for (int k = 0; k < keyframes; ++k) wq::test::add_builder_keyframe(map, varied_pose(k));
    std::normal_distribution<float> n(0.0f, float(noise_px));
    if (noise_px > 0)
        for (auto& p : map.p2ds) p += Eigen::Vector2f(n(rng), n(rng));
    return map;
}

// Angle between two rotations, degrees.
inline double rotation_deg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
    return deg(Eigen::AngleAxisd(a.transpose() * b).angle());
}

// Angle between two directions, degrees.
inline double direction_deg(const Eigen::Vector3d& a, const Eigen::Vector3d& b) {
    return deg(std::atan2(a.cross(b).norm(), a.dot(b)));
}

// Camera 1's pose in camera 0's frame.
inline fq::Transform_<double> relative_pose(const Solution& map, std::size_t c = 1) {
    return w::to_coordinate_system_of(map.cameras.cameras[0], map.cameras.cameras[c]);
}

// The calibration error the tests bound: intrinsics moved by (du0, dv0, deu, dev) on every
// camera, camera 1 rotated by rot_deg about a fixed skew axis and its baseline direction turned
// by dir_deg (length kept).
inline void perturb(Solution& map, double du0, double dv0, double deu, double dev, double rot_deg, double dir_deg) {
    for (std::size_t c = 0; c < map.ncam(); ++c) {
        auto& m = seucm_of(map, c);
        m.u0() += du0;
        m.v0() += dv0;
        m.eu() += deu;
        m.ev() += dev;
    }
    if (map.ncam() < 2) return;
    const fq::Transform_<double>& c0 = map.cameras.cameras[0];
    fq::Transform_<double> rel = relative_pose(map);
    rel.R = rel.R * rotation_about(Eigen::Vector3d(0.3, -0.5, 0.8), rot_deg * kPi / 180.0);
    const Eigen::Vector3d axis = rel.t.unitOrthogonal();
    rel.t = rotation_about(axis, dir_deg * kPi / 180.0) * rel.t;
    static_cast<fq::Transform_<double>&>(map.cameras.cameras[1]) = w::from_coordinate_system_of(c0, rel);
}

// Largest pixel distance, over a grid of the image, between the true model's pixel and the
// refined model's pixel of the same ray (the ray of the true model's pixel).
inline double ray_to_pixel_error(const fq::CameraModel_<double>& truth, const fq::CameraModel_<double>& refined) {
    double worst = 0.0;
    for (int gy = 0; gy <= 10; ++gy)
        for (int gx = 0; gx <= 10; ++gx) {
            const double px[2] = {20.0 + 60.0 * gx, 20.0 + 44.0 * gy};
            double ray[3], out[2];
            if (!truth.raytrace(px, ray)) continue;
            if (!refined.project(ray, out)) return 1e9;
            worst = std::max(worst, std::hypot(out[0] - px[0], out[1] - px[1]));
        }
    return worst;
}

}  // namespace oc_test
