// Synthetic scenes for the pose solvers' tests: random rotations, point sets of several shapes seen
// by a pinhole camera, bearings from pixels, rigs and angle/log helpers.
#pragma once

#include "slam/impl/log/logger.h"
#include "tests/support/slam_console_capture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace posetest {

using Vec3s = std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>>;
using Mat3s = std::vector<Eigen::Matrix3d, Eigen::aligned_allocator<Eigen::Matrix3d>>;

inline Eigen::Matrix3d random_rotation(std::mt19937& rng, double max_angle = M_PI) {
    std::normal_distribution<double> g(0, 1);
    std::uniform_real_distribution<double> a(-max_angle, max_angle);
    return Eigen::AngleAxisd(a(rng), Eigen::Vector3d(g(rng), g(rng), g(rng)).normalized()).toRotationMatrix();
}

inline double angle_deg(const Eigen::Matrix3d& A, const Eigen::Matrix3d& B) {
    return Eigen::AngleAxisd(A.transpose() * B).angle() * 180.0 / M_PI;
}

// The pinhole of the tests: fx, fy, cx, cy.
inline Eigen::Matrix3d pinhole_K() {
    Eigen::Matrix3d K;
    K << 500, 0, 320, 0, 510, 240, 0, 0, 1;
    return K;
}

// The bearing of a pixel: K⁻¹[u v 1], normalised.
inline Eigen::Vector3d bearing_of_pixel(const Eigen::Vector2d& px) {
    return (pinhole_K().inverse() * Eigen::Vector3d(px.x(), px.y(), 1.0)).normalized();
}

inline Eigen::Vector2d pixel_of(const Eigen::Vector3d& p_cam) {
    const Eigen::Vector3d h = pinhole_K() * p_cam;
    return h.head<2>() / h.z();
}

enum class Shape { General, PlaneZ0, TiltedPlane, Collinear };

// A camera (camera → world rotation Rwc, centre C) and n world points in front of it, in the
// pinhole's view, laid out as the shape says.
struct Scene {
    Eigen::Matrix3d Rwc;
    Eigen::Vector3d C;
    Vec3s points;
    Vec3s bearings;
    std::vector<Eigen::Vector2d> pixels;
};

inline Scene make_scene(std::mt19937& rng, Shape shape, int n, double pixel_noise = 0.0) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<double> noise(0, 1);
    Scene s;
    // A steep plane (1.1 rad from z = 0): steep enough that a rotation candidate wrong by twice the
    // tilt is not refined back to the truth.
    const double axis_angle = std::uniform_real_distribution<double>(0, 2 * M_PI)(rng);
    const Eigen::Matrix3d plane_R =
        shape == Shape::TiltedPlane
            ? Eigen::AngleAxisd(1.1, Eigen::Vector3d(std::cos(axis_angle), std::sin(axis_angle), 0)).toRotationMatrix()
            : Eigen::Matrix3d::Identity();
    const Eigen::Vector3d plane_o = shape == Shape::TiltedPlane ? Eigen::Vector3d(0.3, -0.4, 0.7) : Eigen::Vector3d::Zero();
    const Eigen::Vector3d line_dir = Eigen::Vector3d(1, 0.5, 0.2).normalized();
    for (int i = 0; i < n; ++i) {
        Eigen::Vector3d p;
        switch (shape) {
            case Shape::General: p = Eigen::Vector3d(u(rng), u(rng), u(rng)); break;
            case Shape::PlaneZ0: p = Eigen::Vector3d(u(rng), u(rng), 0); break;
            case Shape::TiltedPlane: p = plane_R * Eigen::Vector3d(u(rng), u(rng), 0) + plane_o; break;
            case Shape::Collinear: p = 1.5 * u(rng) * line_dir; break;
        }
        s.points.push_back(p);
    }
    // The camera looks at the origin from about 4 m, tilted a little.
    s.Rwc = random_rotation(rng, 0.3) * Eigen::AngleAxisd(M_PI, Eigen::Vector3d::UnitX()).toRotationMatrix();
    s.C = -s.Rwc * Eigen::Vector3d(0.2 * u(rng), 0.2 * u(rng), 4.0) + Eigen::Vector3d(0, 0, 0.3 * u(rng));
    for (const Eigen::Vector3d& p : s.points) {
        const Eigen::Vector3d pc = s.Rwc.transpose() * (p - s.C);
        Eigen::Vector2d px = pixel_of(pc);
        if (pixel_noise > 0) px += pixel_noise * Eigen::Vector2d(noise(rng), noise(rng));
        s.pixels.push_back(px);
        s.bearings.push_back(bearing_of_pixel(px));
    }
    return s;
}

// A rig (rig → world pose R, t) whose cameras are mounted at (Rc[i], c[i]) (camera → rig), each
// seeing counts[i] points: at depths 2 to 6 m, or on one tilted plane about 5 m ahead of the rig.
struct RigScene {
    Eigen::Matrix3d R;
    Eigen::Vector3d t;
    Mat3s Rc;
    Vec3s c;
    std::vector<Vec3s> points, bearings;
    std::vector<std::vector<Eigen::Vector2d>> pixels;
};

inline RigScene make_rig_scene(std::mt19937& rng, const Mat3s& Rc, const Vec3s& c, const std::vector<int>& counts,
                               bool planar, double pixel_noise = 0.0) {
    std::uniform_real_distribution<double> u(-1, 1);
    std::normal_distribution<double> noise(0, 1);
    RigScene s;
    s.R = random_rotation(rng, 0.4);
    s.t = Eigen::Vector3d(u(rng), u(rng), u(rng));
    s.Rc = Rc;
    s.c = c;
    const Eigen::Vector3d q0 = s.R * Eigen::Vector3d(0, 0, 5) + s.t;
    const Eigen::Vector3d normal =
        s.R * Eigen::AngleAxisd(0.5, Eigen::Vector3d(u(rng), u(rng), 0).normalized()).toRotationMatrix() * Eigen::Vector3d::UnitZ();
    for (std::size_t i = 0; i < Rc.size(); ++i) {
        const Eigen::Matrix3d Rw = s.R * Rc[i];
        const Eigen::Vector3d Cw = s.R * c[i] + s.t;
        Vec3s pts, brs;
        std::vector<Eigen::Vector2d> pxs;
        while (int(pts.size()) < counts[i]) {
            const Eigen::Vector3d ray = pinhole_K().inverse() * Eigen::Vector3d(320 + 250 * u(rng), 240 + 200 * u(rng), 1);
            double depth = 4 + 2 * u(rng);
            if (planar) depth = normal.dot(q0 - Cw) / normal.dot(Rw * ray);
            if (!(depth > 0.5)) continue;
            const Eigen::Vector3d pc = depth * ray;
            pts.push_back(Rw * pc + Cw);
            Eigen::Vector2d px = pixel_of(pc);
            if (pixel_noise > 0) px += pixel_noise * Eigen::Vector2d(noise(rng), noise(rng));
            pxs.push_back(px);
            brs.push_back(bearing_of_pixel(px));
        }
        s.points.push_back(pts);
        s.bearings.push_back(brs);
        s.pixels.push_back(pxs);
    }
    return s;
}

// Three cameras with different centres and orientations, all looking roughly along the rig's z.
inline Mat3s three_rotations() {
    return {Eigen::Matrix3d::Identity(), Eigen::AngleAxisd(0.3, Eigen::Vector3d(0, 1, 0.2).normalized()).toRotationMatrix(),
            Eigen::AngleAxisd(-0.35, Eigen::Vector3d(0.3, 1, 0).normalized()).toRotationMatrix()};
}
inline Vec3s three_centres() { return {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0.12, 0.01, 0), Eigen::Vector3d(-0.1, 0.05, 0.02)}; }

// Captures the library logger's console text at a chosen level (VERBOSE by default) for a scope.
class CaptureLog : public wq::test::SlamConsoleCapture {
public:
    explicit CaptureLog(int level = fq::log::VERBOSE) : SlamConsoleCapture(level) {}
};

inline int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Log lines of this level ("ERROR", "DEBUG", "VERBOSE") whose message starts with `message`.
inline int count_lines(const std::string& text, const std::string& level, const std::string& message = "") {
    return count_of(text, "  " + level + ": " + message);
}

}  // namespace posetest
