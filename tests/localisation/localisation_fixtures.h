// Rigs and synthetic match sets for the localisation tests: a pinhole camera and a two-camera
// fisheye rig from the camera factory, points 2-10 m ahead, pixel noise and outliers.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/cameras/multi_cameras.h"
#include "slam/core/rotation.h"
#include "slam/core/transform.h"
#include "slam/impl/log/logger.h"
#include "slam/localisation/mini_base.h"
#include "tests/support/rotation_angle.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace loc_test {

using Types = fq::CameraModelTypeCodes;

inline std::shared_ptr<fq::CameraModel_<float>> pinhole_model() {
    const std::vector<float> v{640, 480, 400, 400, 320, 240};
    return fq::CameraModel_<float>::create(Types::PINHOLE, v);
}

inline std::shared_ptr<fq::CameraModel_<float>> fisheye_model() {
    const std::vector<float> v{640, 400, 280, 280, 320, 200, 0.8f};
    return fq::CameraModel_<float>::create(Types::UCMXI, v);
}

inline fq::Transform_<float> extrinsic(double yaw_deg, float x, float y, float z) {
    return fq::Transform_<float>(w::roty(yaw_deg * M_PI / 180.0).cast<float>(), Eigen::Vector3f(x, y, z));
}

// One pinhole camera, slightly offset from the body.
inline fq::MultiCameras_<float> pinhole_rig() {
    fq::MultiCameras_<float> rig;
    rig.cameras.emplace_back(extrinsic(3.0, 0.02f, -0.01f, 0.03f), pinhole_model());
    return rig;
}

// Two fisheye cameras 10 cm apart, turned 10° outwards.
inline fq::MultiCameras_<float> fisheye_rig() {
    fq::MultiCameras_<float> rig;
    rig.cameras.emplace_back(extrinsic(-10.0, -0.05f, 0.0f, 0.0f), fisheye_model());
    rig.cameras.emplace_back(extrinsic(10.0, 0.05f, 0.0f, 0.0f), fisheye_model());
    return rig;
}

inline w::PoseT make_pose(double ax, double ay, double az, double tx, double ty, double tz) {
    w::PoseT p;
    p.R = w::rot(ax, ay, az);
    p.t = Eigen::Vector3d(tx, ty, tz);
    p.time = 5.0;
    return p;
}

inline w::PoseT truth_pose() { return make_pose(0.1, -0.4, 0.05, 1.0, -0.5, 2.0); }

// The pose turned by deg about a fixed oblique axis and shifted by metres along another.
inline w::PoseT perturbed(const w::PoseT& p, double deg, double metres) {
    w::PoseT q = p;
    q.R = p.R * Eigen::AngleAxisd(deg * M_PI / 180.0, Eigen::Vector3d(1, 2, -1).normalized()).toRotationMatrix();
    q.t = p.t + metres * Eigen::Vector3d(-2, 1, 2).normalized();
    return q;
}

// The pixel of a world point seen from the body pose through rig camera c, formed exactly as the
// solvers form it, so noise-free observations have residuals of exactly zero.
inline bool project(const fq::MultiCameras_<float>& rig, std::size_t c, const fq::Transform_<float>& body,
                    const Eigen::Vector3f& X, Eigen::Vector2f& px) {
    const fq::Transform_<float> wc = fq::from_coordinate_system_of(body, rig.cameras[c]);
    const Eigen::Vector3f p = wc.R.transpose() * (X - wc.t);
    return double(p.z()) >= 0.01 && rig.cameras[c].model->project(p.data(), px.data());
}

inline void push_match(MiniBase& base, const Eigen::Vector2f& px, const Eigen::Vector3f& X) {
    base.p2ds.push_back(px);
    base.descriptors.emplace_back();
    base.p3ds.push_back(X);
    base.i3ds.push_back(static_cast<std::int32_t>(base.i3ds.size()));
    base.i2ds.push_back(static_cast<std::int32_t>(base.i2ds.size()));
}

struct SceneOptions {
    int per_camera = 200;
    double noise_px = 0.5;
    double outlier_ratio = 0.2;
    double min_depth = 2.0;
    double max_depth = 10.0;
    unsigned seed = 7;
};

struct Scene {
    MiniBase base;
    w::PoseT truth;
    std::vector<bool> outlier;
};

// Per camera, points at depths min_depth..max_depth ahead, seen inside a 20-pixel margin; the
// outliers' pixels are moved at least 30 pixels away from their projection.
inline Scene make_scene(const fq::MultiCameras_<float>& rig, const w::PoseT& truth, const SceneOptions& o) {
    Scene s;
    s.truth = truth;
    s.base.cameras = rig;
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, o.noise_px);
    const fq::Transform_<float> body = truth.transform<float>();
    for (std::size_t c = 0; c < rig.cameras.size(); ++c) {
        const auto& model = *rig.cameras[c].model;
        auto range = w::add_range(0, c, s.base.ranges, s.base.p2ds);
        int made = 0;
        while (made < o.per_camera) {
            const Eigen::Vector2f pick(20.0f + float(unit(rng)) * (model.width() - 40.0f),
                                       20.0f + float(unit(rng)) * (model.height() - 40.0f));
            Eigen::Vector3f ray;
            if (!model.raytrace(pick.data(), ray.data()) || ray.z() < 0.3f) continue;
            const double depth = o.min_depth + unit(rng) * (o.max_depth - o.min_depth);
            const Eigen::Vector3f pc = ray * float(depth / ray.z());
            const fq::Transform_<float> wc = fq::from_coordinate_system_of(body, rig.cameras[c]);
            const Eigen::Vector3f X = wc.R * pc + wc.t;
            Eigen::Vector2f px;
            if (!project(rig, c, body, X, px)) continue;
            const bool out = unit(rng) < o.outlier_ratio;
            if (out) {
                Eigen::Vector2f q;
                do {
                    q = Eigen::Vector2f(float(unit(rng)) * model.width(), float(unit(rng)) * model.height());
                } while ((q - px).norm() < 30.0f);
                px = q;
            } else if (o.noise_px > 0.0) {
                px += Eigen::Vector2f(float(noise(rng)), float(noise(rng)));
            }
            push_match(s.base, px, X);
            s.outlier.push_back(out);
            ++made;
        }
    }
    return s;
}

using wq::test::angle_deg;

// Sets the console log level to DEV for a scope and captures what the logger writes to standard error.
class LogAtDev : public wq::test::SlamConsoleCapture {
public:
    LogAtDev() : SlamConsoleCapture(fq::log::DEV) {}
};

}  // namespace loc_test
