// Test residuals of the depth factors (a point against a ToF keyframe's plane, a plane against the
// associated plane of another ToF keyframe, both with finite fallbacks) and a small scene of ToF
// keyframe poses for them.
#pragma once

#include "slam/core/transform.h"
#include "slam/map/tof_factors.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tof_test {

using Vec3 = Eigen::Vector3d;
using Pose = fq::Transform_<double>;

// Signed distance of p to the plane (n, d) given in the ToF keyframe's frame; the fallback when
// the point lies behind the keyframe.
struct PointToPlane {
    Vec3 n;
    double d;
    double fallback;
    bool operator()(const Pose& T, const Vec3& p, double& r) const {
        const Vec3 q = T.R.transpose() * (p - T.t);
        r = q.z() > 0 ? n.dot(q) + d : fallback;
        return true;
    }
};

// Plane (c, n) of keyframe A against the plane (c_b, n_b) of keyframe B held by reference: signed
// distance and 0.05·acos of the normals' agreement; the fallback pair when either is NaN.
struct PlaneToPlane {
    Vec3 c, n, c_b, n_b;
    const Pose* B;
    Eigen::Vector2d fallback;
    bool operator()(const Pose& A, Eigen::Vector2d& r) const {
        const Vec3 q = B->R.transpose() * (A.R * c + A.t - B->t);
        const Vec3 n_a = B->R.transpose() * A.R * n;
        r = Eigen::Vector2d(n_b.dot(q - c_b), 0.05 * std::acos(std::min(n_a.dot(n_b), 1.0)));
        if (!r.allFinite()) r = fallback;
        return true;
    }
};

// Scene: ToF keyframe poses, map points near the plane z = 3 of the first ToF keyframe, and the
// factor lists of the fake builder over them.
struct TofScene {
    Pose tof_a, tof_b;

    TofScene() {
        tof_b.t = Vec3(0.3, 0, 0);
        tof_b.R = Eigen::AngleAxisd(0.1, Vec3::UnitY()).toRotationMatrix();
    }

    // Depth factors of every listed point: against A (free pose) and against B (fixed).
    void add_point_factors(TofDepthFactors& depths, int id, std::vector<Vec3*> points, const PointToPlane& on_a,
                           const PointToPlane& on_b) {
        for (Vec3* p : points) {
            depths[id].add(DepthPointFactor(on_a), &tof_a, p);
            depths[id].add(DepthFixedPointFactor([on_b, this](const Vec3& q, double& r) { return on_b(tof_b, q, r); }),
                           p);
        }
    }
};

}  // namespace tof_test
