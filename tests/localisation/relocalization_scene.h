// Synthetic scenes for the relocalisation match-set tests: a world of points with descriptors in
// front of the map builder's pinhole rig, and match sets observing it from a body pose.
#pragma once

#include "slam/cameras/camera_to_world.h"
#include "slam/core/rotation.h"
#include "slam/geometry/projection.h"
#include "slam/localisation/relocalization_set.h"
#include "tests/support/map_builder.h"
#include "tests/support/rotation_angle.h"

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace reloc_test {

using Key = fq::Localization::P2dId;

// Observation ids are point indices; 3-D point ids are point indices plus this.
inline constexpr std::uint64_t kPointIdBase = 1000000;

struct World {
    std::vector<Eigen::Vector3d> points;
    std::vector<w::DescriptorFACD> descriptors;
};

inline fq::Transform_<double> body_pose(double yaw_deg, const Eigen::Vector3d& t) {
    const Eigen::Matrix3d R = Eigen::AngleAxisd(yaw_deg * M_PI / 180.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    return fq::Transform_<double>(R, t);
}

using wq::test::angle_deg;

inline w::DescriptorFACD random_descriptor(std::mt19937& rng) {
    std::normal_distribution<float> n(0.0f, 1.0f);
    std::array<float, 16> v{};
    for (float& x : v) x = n(rng);
    return w::DescriptorFACD(v);
}

// per_camera points per rig camera, each at a random pixel of that camera at body pose `body`,
// depth between 2 and 8 m (margin: pixels at least `margin` from the border).
inline World make_world(const MultiCameras& rig, const fq::Transform_<double>& body, int per_camera,
                        std::uint32_t seed, double margin = 20.0) {
    std::mt19937 rng(seed);
    World w;
    for (std::size_t c = 0; c < rig.size(); ++c) {
        const CameraPose cam = camera_to_world(body, rig.camera(c));
        const auto& model = *rig.camera(c).ucm.model_d();
        std::uniform_real_distribution<double> u(margin, model.width() - margin), v(margin, model.height() - margin),
            depth(2.0, 8.0);
        for (int k = 0; k < per_camera; ++k) {
            const Eigen::Vector3d ray = cam.raytrace(Eigen::Vector2d(u(rng), v(rng)));
            w.points.push_back(to_world_frame(cam, ray / ray.z() * depth(rng)));
            w.descriptors.push_back(random_descriptor(rng));
        }
    }
    return w;
}

struct ObserveOptions {
    bool matched = true;      // record each observation's match to its point
    double noise_px = 0.0;    // Gaussian pixel noise
    double outliers = 0.0;    // share of matched observations moved to a random pixel
    std::uint32_t seed = 7;
    std::uint32_t id_offset = 0;  // observation id = point index + this
    std::uint32_t shift_every = 0;  // the observations of every point index divisible by this...
    double shift_px = 0.0;          // ...moved by this many pixels along the image rows
};

// Every point a rig camera sees from `body` (project: depth, model, image) becomes an observation
// of that camera with the point's descriptor; the set's pose stays identity. Observation ids are
// point indices (plus id_offset).
inline fq::Localization observe(const World& w, const MultiCameras& rig, const fq::Transform_<double>& body,
                                const ObserveOptions& o = {}) {
    std::mt19937 rng(o.seed);
    std::normal_distribution<double> noise(0.0, o.noise_px);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    fq::Localization set(rig);
    for (std::size_t c = 0; c < rig.size(); ++c) {
        const CameraPose cam = camera_to_world(body, rig.camera(c));
        const auto& model = *rig.camera(c).ucm.model_d();
        for (std::size_t j = 0; j < w.points.size(); ++j) {
            Eigen::Vector2d px;
            if (!project(cam, w.points[j], px)) continue;
            if (o.noise_px > 0) px += Eigen::Vector2d(noise(rng), noise(rng));
            if (o.shift_every > 0 && j % o.shift_every == 0) px.x() += o.shift_px;
            if (o.outliers > 0 && unit(rng) < o.outliers)
                px = Eigen::Vector2d(unit(rng) * model.width(), unit(rng) * model.height());
            const Key key{static_cast<std::uint16_t>(c), static_cast<std::uint32_t>(j) + o.id_offset};
            if (o.matched)
                set.add(key, w.points[j], kPointIdBase + j, px, w.descriptors[j]);
            else
                set.add(key, px, w.descriptors[j]);
        }
    }
    set.sort_obs_by_p2d_y();
    return set;
}

}  // namespace reloc_test
