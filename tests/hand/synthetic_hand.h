// Synthetic hand scenes for the hand fit: a model posed with known joint angles and scale in front
// of a pinhole keypoint camera, its joints projected with pixel noise, and a ToF range image
// ray-cast from capsules of the joint radii along the bones, with depth noise.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/cameras/multi_cameras.h"
#include "slam/core/frame.h"
#include "slam/hand/hand_model.h"
#include "slam/hand/hand_residuals.h"

#include <Eigen/Geometry>

#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace wq::test {

struct HandScene {
    static constexpr int kWidth = 640, kHeight = 480;      // keypoint camera, f 500 px
    static constexpr int kTofWidth = 224, kTofHeight = 172;  // ToF camera, f 110 px

    fq::MultiCameras_<double> keypointRig;
    fq::MultiCameras_<double> tofRig;
    fq::Transform_<double> cameraPose;  // identity: the common frame is the keypoint camera's
    fq::Transform_<double> tofPose;     // 5 cm beside it, same direction
    hg::HandModel truth{false};
    double scale = 1.0;
    std::vector<Eigen::Vector3d> joints;  // true joint positions
    hg::Keypoints keypoints;
    w::Frame tof;
};

inline std::shared_ptr<fq::CameraModel_<double>> pinhole(double w, double h, double f) {
    const double values[6] = {w, h, f, f, (w - 1) / 2, (h - 1) / 2};
    return fq::CameraModel_<double>::create(fq::CameraModelTypeCodes::PINHOLE, values);
}

// Distance along the unit ray (ro, rd) to a capsule of radius r around segment a-b; < 0 on a miss.
inline double capsule_hit(const Eigen::Vector3d& ro, const Eigen::Vector3d& rd, const Eigen::Vector3d& a,
                          const Eigen::Vector3d& b, double r) {
    const Eigen::Vector3d ba = b - a, oa = ro - a;
    const double baba = ba.dot(ba), bard = ba.dot(rd), baoa = ba.dot(oa), rdoa = rd.dot(oa), oaoa = oa.dot(oa);
    const double A = baba - bard * bard;
    if (baba > 0 && A > 1e-12) {
        const double B = baba * rdoa - baoa * bard;
        const double C = baba * oaoa - baoa * baoa - r * r * baba;
        const double H = B * B - A * C;
        if (H >= 0) {
            const double t = (-B - std::sqrt(H)) / A;
            const double y = baoa + t * bard;
            if (y > 0 && y < baba) return t;
        }
    }
    double best = -1;
    for (const Eigen::Vector3d* c : {&a, &b}) {  // the two end caps
        const Eigen::Vector3d oc = ro - *c;
        const double Bs = rd.dot(oc), Cs = oc.dot(oc) - r * r, Hs = Bs * Bs - Cs;
        if (Hs > 0) {
            const double t = -Bs - std::sqrt(Hs);
            if (t > 0 && (best < 0 || t < best)) best = t;
        }
    }
    return best;
}

// Uniform joint angles inside the limits for every parameterised joint, the dependent joints at
// 0.7 of their parents.
inline void pose_fingers(hg::HandModel& model, std::mt19937& rng) {
    for (std::size_t j = 1; j < model.joints.size(); ++j) {
        hg::Joint& joint = model.joints[j];
        Eigen::Vector3d v = Eigen::Vector3d::Zero();
        for (int k = 0; k < 3; ++k) {
            const double lo = joint.lowerLimits[3 + k], hi = joint.upperLimits[3 + k];
            if (hi > lo) v[k] = std::uniform_real_distribution<double>(lo, hi)(rng);
        }
        joint.dofPose.R = v.norm() > 0 ? Eigen::AngleAxisd(v.norm(), v.normalized()).toRotationMatrix()
                                       : Eigen::Matrix3d::Identity();
    }
    model.updateDependentDofs();
}

inline void render_tof(HandScene& s, std::mt19937& rng, double noise_m) {
    const auto& camera = *s.tofRig.cameras[0].model;
    const auto W = s.truth.computeJointsPositions(s.scale);
    auto pixels = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[std::size_t(HandScene::kTofWidth) *
                                                                    HandScene::kTofHeight * sizeof(float)]);
    float* depth = reinterpret_cast<float*>(pixels.get());
    std::normal_distribution<double> n(0.0, noise_m);
    for (int v = 0; v < HandScene::kTofHeight; ++v) {
        for (int u = 0; u < HandScene::kTofWidth; ++u) {
            const double px[2] = {double(u), double(v)};
            Eigen::Vector3d ray;
            camera.raytrace(px, ray.data());
            const Eigen::Vector3d rd = (s.tofPose.R * ray).normalized();
            double best = -1;
            for (std::size_t j = 1; j < W.size(); ++j) {
                const double r = s.scale * s.truth.joints[j].radius;
                const double t = capsule_hit(s.tofPose.t, rd, W[s.truth.joints[j].parent].t, W[j].t, r);
                if (t > 0 && (best < 0 || t < best)) best = t;
            }
            depth[std::size_t(v) * HandScene::kTofWidth + std::size_t(u)] =
                best > 0 ? float(best + (noise_m > 0 ? n(rng) : 0.0)) : 0.0f;
        }
    }
    s.tof.image = fqMat(HandScene::kTofHeight, HandScene::kTofWidth, 5,
                        std::shared_ptr<const std::uint8_t>(pixels, pixels.get()));
}

// A hand of the side with uniform joint angles, scale 0.9-1.1, the wrist 0.25-0.45 m in front of
// the camera with the fingers pointing up and the palm toward the camera (±25°).
inline HandScene make_hand_scene(std::mt19937& rng, bool side, double pixel_noise = 0.5, double depth_noise = 0.002) {
    HandScene s;
    s.keypointRig.cameras.emplace_back(fq::Transform_<double>(), pinhole(HandScene::kWidth, HandScene::kHeight, 500));
    s.tofRig.cameras.emplace_back(fq::Transform_<double>(), pinhole(HandScene::kTofWidth, HandScene::kTofHeight, 110));
    s.tofPose.t = Eigen::Vector3d(0.05, 0.0, 0.0);
    s.truth = hg::HandModel(side);
    pose_fingers(s.truth, rng);
    std::uniform_real_distribution<double> U(-1.0, 1.0);
    s.scale = 1.0 + 0.1 * U(rng);
    const double z = 0.35 + 0.1 * U(rng);
    Eigen::Matrix3d R;
    R.col(0) = Eigen::Vector3d(0, -1, 0);  // fingers up
    R.col(2) = Eigen::Vector3d(0, 0, -1);  // palm toward the camera
    R.col(1) = R.col(2).cross(R.col(0));
    const Eigen::Vector3d axis = Eigen::Vector3d(U(rng), U(rng), U(rng)).normalized();
    R = Eigen::AngleAxisd(25.0 * M_PI / 180.0 * std::abs(U(rng)), axis).toRotationMatrix() * R;
    s.truth.joints[0].restPose = fq::Transform_<double>(R, Eigen::Vector3d(z * 0.05 * U(rng), z * 0.25, z));
    const auto W = s.truth.computeJointsPositions(s.scale);
    std::normal_distribution<double> n(0.0, pixel_noise);
    const auto& camera = *s.keypointRig.cameras[0].model;
    for (const auto& pose : W) {
        s.joints.push_back(pose.t);
        Eigen::Vector2d p;
        camera.project(pose.t.data(), p.data());
        if (pixel_noise > 0) p += Eigen::Vector2d(n(rng), n(rng));
        s.keypoints.push_back(p);
    }
    render_tof(s, rng, depth_noise);
    return s;
}

}  // namespace wq::test
