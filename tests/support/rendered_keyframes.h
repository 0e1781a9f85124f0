// Stereo keyframes ray-cast from a small textured room (back wall, floor, left wall) through
// pinhole cameras, with the truth depth of every reference pixel (header only, tests and benchmarks).
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/map/pose_graph.h"
#include "slam/surface/image_conversions.h"
#include "slam/surface/multiview.h"

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace wq::test {

// Camera frame: x right, y down, z forward; the world is the first keyframe's body frame.
struct RenderedRoom {
    struct Face {
        Eigen::Vector3d point, normal, eu, ev;  // normal toward the cameras
    };
    std::vector<Face> faces{
        {{0, 0, 1.8}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}},
        {{0, 0.45, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{-0.8, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
    };

    // Nearest face ahead: depth along the unit direction and the face, or depth +inf.
    std::pair<double, int> hit(const Eigen::Vector3d& o, const Eigen::Vector3d& d) const {
        double best = std::numeric_limits<double>::infinity();
        int face = -1;
        for (int i = 0; i < int(faces.size()); ++i) {
            const double den = faces[i].normal.dot(d);
            if (den >= 0) continue;
            const double t = faces[i].normal.dot(faces[i].point - o) / den;
            if (t > 1e-6 && t < best) {
                best = t;
                face = i;
            }
        }
        return {best, face};
    }

    // Value noise on two octaves (1.5 cm and 5 cm lattices), 20–235 grey levels.
    static double lattice(long i, long j, unsigned salt) {
        std::uint64_t h = std::uint64_t(i) * 0x9E3779B97F4A7C15ull ^ std::uint64_t(j) * 0xC2B2AE3D27D4EB4Full ^ salt;
        h ^= h >> 29;
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 32;
        return double(h % 10000) / 10000.0;
    }
    static double noise(double u, double v, double cell, unsigned salt) {
        const double x = u / cell, y = v / cell;
        const long i = long(std::floor(x)), j = long(std::floor(y));
        const double fx = x - double(i), fy = y - double(j);
        return lattice(i, j, salt) * (1 - fx) * (1 - fy) + lattice(i + 1, j, salt) * fx * (1 - fy) +
               lattice(i, j + 1, salt) * (1 - fx) * fy + lattice(i + 1, j + 1, salt) * fx * fy;
    }
    double brightness(const Eigen::Vector3d& p, int face) const {
        const Face& f = faces[std::size_t(face)];
        const double u = (p - f.point).dot(f.eu), v = (p - f.point).dot(f.ev);
        return 20.0 + 215.0 * (0.65 * noise(u, v, 0.015, 17u + unsigned(face)) + 0.35 * noise(u, v, 0.05, 91u));
    }
};

struct RenderedKeyframes {
    int width = 0, height = 0;
    float focal = 0;
    std::vector<sr::CameraInImu> cameras;
    sr::MultiviewKeyframes keyframes;
    sr::MultiviewPoints points;                 // world, seeds seen by the reference keyframe
    std::vector<float> truthDepth;              // reference camera 0, along the unit ray, +inf none
    std::vector<Eigen::Vector3f> truthNormal;   // reference camera frame
    PoseGraph graph;
    std::int32_t id = 0;                        // the reference keyframe
};

inline std::shared_ptr<fq::CameraModel_<float>> pinhole(int w, int h, float f) {
    const float values[6] = {float(w), float(h), f, f, 0.5f * float(w - 1), 0.5f * float(h - 1)};
    return fq::CameraModel_<float>::create(fq::CameraModel_<float>::Type::PINHOLE, values);
}

// Keyframe k sits at bodyOffsets[k] (body = camera 0, identity rotation); the last one is the
// reference and neighbours every other, most shared points to the first. Camera 1 is baseline
// metres to the right. seedCount seeds with noise metres of Gaussian error.
inline RenderedKeyframes renderKeyframes(int w, int h, float f, double baseline,
                                         const std::vector<Eigen::Vector3d>& bodyOffsets, int seedCount,
                                         double noise, unsigned seed = 1) {
    RenderedKeyframes out;
    out.width = w;
    out.height = h;
    out.focal = f;
    const RenderedRoom room;
    const auto model = pinhole(w, h, f);
    sr::CameraInImu c0{fq::Transform_<float>(), model}, c1{fq::Transform_<float>(), model};
    c0.pose.R.setIdentity();
    c0.pose.t.setZero();
    c1.pose.R.setIdentity();
    c1.pose.t = Eigen::Vector3f(float(baseline), 0, 0);
    out.cameras = {c0, c1};
    const double cx = 0.5 * (w - 1), cy = 0.5 * (h - 1);
    auto render = [&](const Eigen::Vector3d& centre) {
        sr::Image<std::uint8_t> img(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double sum = 0;
                for (int s = 0; s < 4; ++s) {
                    const Eigen::Vector3d d =
                        Eigen::Vector3d((x - cx + 0.25 * ((s & 1) ? 1 : -1)) / f, (y - cy + 0.25 * ((s & 2) ? 1 : -1)) / f, 1)
                            .normalized();
                    const auto [t, face] = room.hit(centre, d);
                    sum += face >= 0 ? room.brightness(centre + t * d, face) : 0.0;
                }
                img(x, y) = std::uint8_t(std::lround(std::clamp(sum / 4, 0.0, 255.0)));
            }
        return img;
    };
    const int n = int(bodyOffsets.size());
    out.id = n - 1;
    out.graph.graph.resize(std::size_t(n));
    for (int k = 0; k < n; ++k) {
        auto kf = std::make_shared<sr::Keyframe>();
        kf->id = k;
        kf->bodyPose.R.setIdentity();
        kf->bodyPose.t = bodyOffsets[std::size_t(k)];
        for (int c = 0; c < 2; ++c) {
            const sr::Image<std::uint8_t> img = render(bodyOffsets[std::size_t(k)] + Eigen::Vector3d(c * baseline, 0, 0));
            kf->images.push_back(img);
            kf->gradients.push_back(sr::gradX(img));
        }
        out.keyframes[k] = kf;
        if (k != out.id)
            for (int p = 0; p < 100 - 10 * k; ++p) out.graph.graph[std::size_t(out.id)][k].insert(p);
    }
    const Eigen::Vector3d centre = bodyOffsets.back();
    out.truthDepth.assign(std::size_t(w) * h, std::numeric_limits<float>::infinity());
    out.truthNormal.assign(std::size_t(w) * h, Eigen::Vector3f::Zero());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Eigen::Vector3d d = Eigen::Vector3d((x - cx) / f, (y - cy) / f, 1).normalized();
            const auto [t, face] = room.hit(centre, d);
            if (face < 0) continue;
            out.truthDepth[std::size_t(y) * w + x] = float(t);
            out.truthNormal[std::size_t(y) * w + x] = room.faces[std::size_t(face)].normal.cast<float>();
        }
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> px(8, w - 9), py(8, h - 9);
    std::normal_distribution<double> gauss(0.0, noise);
    for (int i = 0; i < seedCount; ++i) {
        const int x = px(rng), y = py(rng);
        const Eigen::Vector3d d = Eigen::Vector3d((x - cx) / f, (y - cy) / f, 1).normalized();
        const auto [t, face] = room.hit(centre, d);
        if (face < 0) continue;
        out.points.push_back(centre + t * d + Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng)));
    }
    return out;
}

}  // namespace wq::test
