// The external pose stream's geometry written out on Eigen::Isometry3d, for its tests and its
// benchmark: a sample's transform, the default mount of the source, and poses to and from
// isometries. Header only; link Eigen3::Eigen and wqsdk.
#pragma once

#include <wq/external_stream.h>
#include <wq/pose.h>

#include <Eigen/Geometry>

namespace wq::test {

using Iso = Eigen::Isometry3d;

inline Iso isoOf(const Transform& t) {
    Iso iso = Iso::Identity();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) iso.linear()(r, c) = t.rotation[3 * r + c];
        iso.translation()[r] = t.translation[r];
    }
    return iso;
}

inline Pose poseOf(const Iso& iso, double t, double confidence) {
    Pose p;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) p.rotation[3 * r + c] = iso.linear()(r, c);
        p.translation[r] = iso.translation()[r];
    }
    p.hostTimestamp = t;
    p.confidence = confidence;
    return p;
}

// Translation (x, y, z), rotation about z by 6.28 − heading.
inline Iso headingTransform(double x, double y, double z, double heading) {
    Iso e = Iso::Identity();
    e.linear() = Eigen::AngleAxisd(6.28 - heading, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    e.translation() = Eigen::Vector3d(x, y, z);
    return e;
}

// A sample's transform as the stream builds it.
inline Iso externalOf(const ExternalData& d) { return headingTransform(d.x, d.y, d.z, d.yaw); }

// The default mount of the source on the device.
inline Iso mount() {
    Iso m = Iso::Identity();
    m.linear() << 1, 0, 0, 0, 0, 1, 0, -1, 0;
    m.translation() = Eigen::Vector3d(-0.0347, 0.2377, 0.0682);
    return m;
}

}  // namespace wq::test
