// Shared fixtures of the ToF reconstruction tests: the renderer's depth calibration, tangent-plane
// images ray-cast from a wall, and a map with one keyframe pose at t = 0.
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_model.h"
#include "slam/config/config.h"
#include "slam/map/solution.h"
#include "slam/surface/keyframe.h"
#include "slam/surface/reconstruction_config.h"
#include "slam/surface/tangent_planes.h"
#include "tests/support/tof_scene.h"

#include <Eigen/Geometry>

#include <memory>

namespace tof_test {

// One pinhole camera w × h with focal f and the principal point at the centre, camera = body.
inline std::shared_ptr<CalibrationXModel> pinholeCalibration(int w, int h, float f) {
    return wq::test::pinholeCameraCalibration(w, h, f, f, (float(w) - 1) / 2, (float(h) - 1) / 2);
}

// The renderer's 224 × 172 pinhole (f = 210) as a one-camera calibration, camera = body.
inline std::shared_ptr<CalibrationXModel> tofCalibration() { return pinholeCalibration(224, 172, 210); }

// Reconstruction on, the other outputs off, no texturing; handOff selects the map's ToF factors.
inline Config tofConfig(bool handOff = false) {
    Config c;
    c.tof_calibration = tofCalibration();
    c.surface_enable_reconstruction = true;
    c.surface_enable_planes = false;
    c.surface_enable_instant_reconstruction = false;
    c.surface_enable_instant_planes = false;
    c.surface_enable_texturing = false;
    c.use_tof_factors = handOff;
    return c;
}

inline Solution mapWithFirstPose() {
    Solution map;
    w::PoseT first;
    first.time = 0.0;
    map.poses.push_back(first);
    return map;
}

inline Eigen::Matrix3d rotation(double angle, const Eigen::Vector3d& axis) {
    return Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
}

// The tangent-plane image a camera at T_world_camera sees of the plane n·p = d (world frame):
// every cell holds the plane under its centre pixel, every pixel of the cell is labelled with it.
inline sr::TangentPlanes wallPlanes(const fq::CameraModel_<double>& model, const fq::Transform_<double>& T,
                                    const Eigen::Vector3d& n, double d, int rectSize = 7) {
    sr::TangentPlanes tp(int(model.width()), int(model.height()), rectSize);
    const Eigen::Vector3d nc = T.R.transpose() * n;
    const double dc = d - n.dot(T.t);
    for (std::uint32_t cell = 0; cell < tp.planes.size(); ++cell) {
        const Eigen::Vector2i c = tp.getRectCenterPixel(cell);
        Eigen::Vector2d px(c.x(), c.y());
        Eigen::Vector3d ray;
        if (!model.raytrace(px.data(), ray.data())) continue;
        const double denom = nc.dot(ray);
        if (std::abs(denom) < 1e-9) continue;
        const double s = dc / denom;
        if (s <= 0) continue;
        sr::TangentPlane& p = tp.planes[cell];
        p.point = (s * ray).cast<float>();
        Eigen::Vector3d normal = nc;
        if (normal.dot(s * ray) > 0) normal = -normal;
        p.normal = normal.normalized().cast<float>();
        p.radius = 0.05f;
        ++tp.planeCount;
        const auto [lo, hi] = tp.getRectPixels(cell);
        for (int y = lo.y(); y <= hi.y(); ++y)
            for (int x = lo.x(); x <= hi.x(); ++x) {
                tp.planeIndex[std::size_t(y) * std::size_t(tp.width) + std::size_t(x)] = cell;
                tp.points[std::size_t(y) * std::size_t(tp.width) + std::size_t(x)] = p.point;
            }
    }
    return tp;
}

inline std::shared_ptr<sr::Keyframe> wallKeyframe(const fq::CameraModel_<double>& model, const fq::Transform_<double>& T,
                                                  const Eigen::Vector3d& n, double d, std::int32_t id) {
    auto k = std::make_shared<sr::Keyframe>();
    k->planes = wallPlanes(model, T, n, d);
    k->depthPose = w::PoseT(T, 0.0);
    k->bodyPose = k->depthPose;
    k->id = id;
    return k;
}

}  // namespace tof_test
