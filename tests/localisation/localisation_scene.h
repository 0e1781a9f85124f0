// A synthetic local map and frame for the localisation drivers: a pinhole and a fisheye camera,
// map points 2-10 m ahead with random 16-value descriptors, and the frame's features at their
// projections with pixel noise, sorted by row per camera, among random distractors.
#pragma once

#include "localisation_fixtures.h"

#include "slam/frame/local_base.h"
#include "slam/frame/result.h"
#include "slam/config/config.h"

#include <algorithm>
#include <random>
#include <vector>

namespace loc_test {

// Pinhole 640 x 480 on the left, fisheye 640 x 400 on the right, both turned 10° outwards.
inline fq::MultiCameras_<float> mixed_rig() {
    fq::MultiCameras_<float> rig;
    rig.cameras.emplace_back(extrinsic(-10.0, -0.05f, 0.0f, 0.0f), pinhole_model());
    rig.cameras.emplace_back(extrinsic(10.0, 0.05f, 0.0f, 0.0f), fisheye_model());
    return rig;
}

inline w::DescriptorFACD random_descriptor(std::mt19937& rng) {
    std::normal_distribution<float> g;
    std::array<float, 16> v;
    for (float& x : v) x = g(rng);
    return w::DescriptorFACD(v);
}

struct MapSceneOptions {
    int points_per_camera = 250;
    double noise_px = 0.5;
    double distractors = 0.2;  // share of the frame's features that show no map point
    double ring_px = 0.0;  // every planted feature moved this far in a random direction
    double shown = 1.0;    // share of the map points that get a feature
    unsigned seed = 11;
    std::uint64_t first_id = 1000;
};

// per_camera points per camera, each shown once without noise, no distractor.
inline MapSceneOptions exact_scene(int per_camera) {
    MapSceneOptions o;
    o.points_per_camera = per_camera;
    o.noise_px = 0.0;
    o.distractors = 0.0;
    return o;
}

struct MapScene {
    LocalBase base;
    ResultLoc result;  // features only; pose at the truth
    w::PoseT truth;
    std::vector<long> shown;  // per feature: the map entry it shows, or -1
};

inline MapScene make_map_scene(const fq::MultiCameras_<float>& rig, const w::PoseT& truth,
                               const MapSceneOptions& o = {}) {
    MapScene s;
    s.truth = truth;
    s.result.pose = truth;
    LocalMap& map = s.base.local_map;
    map.cameras = rig;
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, o.noise_px);
    const fq::Transform_<float> body = truth.transform<float>();
    for (std::size_t c = 0; c < rig.cameras.size(); ++c) {
        const auto& model = *rig.cameras[c].model;
        const fq::Transform_<float> wc = fq::from_coordinate_system_of(body, rig.cameras[c]);
        const std::size_t first = map.p3ds.size();
        std::vector<std::pair<Eigen::Vector2f, std::pair<w::DescriptorFACD, long>>> features;
        while (map.p3ds.size() - first < std::size_t(o.points_per_camera)) {
            const Eigen::Vector2f pick(20.0f + float(unit(rng)) * (model.width() - 40.0f),
                                       20.0f + float(unit(rng)) * (model.height() - 40.0f));
            Eigen::Vector3f ray;
            if (!model.raytrace(pick.data(), ray.data()) || ray.z() < 0.3f) continue;
            const double depth = 2.0 + unit(rng) * 8.0;
            const Eigen::Vector3f X = wc.R * (ray * float(depth / ray.z())) + wc.t;
            Eigen::Vector2f px;
            if (!project(rig, c, body, X, px)) continue;
            const w::DescriptorFACD d = random_descriptor(rng);
            map.p3ds.push_back(X);
            map.descriptors.push_back(d);
            map.i3ds.push_back(o.first_id + map.p3ds.size() - 1);
            map.p2ds.push_back(px);
            const double angle = unit(rng) * 2.0 * M_PI;
            const Eigen::Vector2f seen = px + Eigen::Vector2f(float(noise(rng)), float(noise(rng))) +
                                         float(o.ring_px) * Eigen::Vector2f(float(std::cos(angle)), float(std::sin(angle)));
            if (unit(rng) < o.shown) features.push_back({seen, {d, long(map.p3ds.size() - 1)}});
        }
        map.ranges.emplace_back(0, c, first, map.p3ds.size());
        const int extra = int(o.points_per_camera * o.distractors / (1.0 - o.distractors));
        for (int k = 0; k < extra; ++k)
            features.push_back({Eigen::Vector2f(float(unit(rng)) * model.width(), float(unit(rng)) * model.height()),
                                {random_descriptor(rng), -1}});
        std::stable_sort(features.begin(), features.end(),
                         [](const auto& a, const auto& b) { return a.first.y() < b.first.y(); });
        const std::size_t start = s.result.p2ds.size();
        for (const auto& [p, dk] : features) {
            s.result.p2ds.push_back(p);
            s.result.descriptors.push_back(dk.first);
            s.shown.push_back(dk.second);
        }
        s.result.ranges.emplace_back(0, c, start, s.result.p2ds.size());
    }
    return s;
}

// Settings of the synthetic scenes: 48-pixel first window, 4-pixel second window, 12 matches.
inline Config scene_config() {
    Config c;
    c.COMPUTE_POSE_THRESHOLD = 4.0;
    c.reprojection_quantile = 0.75;
    c.nb_lm_iteration_compute_pose = 10;
    c.min_inlier_to_be_localized = 12;
    c.min_inlier_to_be_re_localized = 30;
    c.loc_matcher.min_score = 0.9f;
    c.loc_matcher.window_x = c.loc_matcher.window_y = 48;
    c.loc_matcher2.min_score = 0.9f;
    c.loc_matcher2.window_x = c.loc_matcher2.window_y = 4;
    c.enable_imu_fusion = false;
    c.width = 640;
    c.height = 480;
    c.num_camera = 2;
    return c;
}

inline double translation_error(const w::PoseT& a, const w::PoseT& b) { return (a.t - b.t).norm(); }

}  // namespace loc_test
