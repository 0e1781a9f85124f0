// Cameras, poses and scenes shared by the two-view geometry tests: pinhole and unified cameras, a
// wrapper model that counts projections and can replace rays, and random rigs looking at a scene.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/cameras/legacy_ucm.h"
#include "slam/core/transform.h"
#include "slam/geometry/projection.h"

#include <Eigen/Geometry>

#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace geotest {

using Types = fq::CameraModelTypeCodes;

// Checking models unless told otherwise (the non-checking pinhole accepts any pixel).
inline UCM make_ucm(UCM::Type type, const std::vector<double>& values, bool checking = true) {
    const std::vector<float> vf(values.begin(), values.end());
    auto d = checking ? fq::createCameraModel_<double, 1>(type, values) : fq::createCameraModel_<double, 0>(type, values);
    auto f = checking ? fq::createCameraModel_<float, 1>(type, std::span<const float>(vf))
                      : fq::createCameraModel_<float, 0>(type, std::span<const float>(vf));
    return UCM(d, f, type);
}

inline const std::vector<double> kPinholeValues = {640, 480, 500, 510, 320, 240};
inline const std::vector<double> kUcmxiValues = {640, 480, 300, 301, 322, 238, 0.9};

inline UCM pinhole(bool checking = true) { return make_ucm(Types::PINHOLE, kPinholeValues, checking); }
inline UCM ucmxi() { return make_ucm(Types::UCMXI, kUcmxiValues); }

// The pinhole formula, written out.
inline Eigen::Vector2d pinhole_pixel(const std::vector<double>& v, const Eigen::Vector3d& pc) {
    return Eigen::Vector2d(v[2] * pc.x() / pc.z() + v[4], v[3] * pc.y() / pc.z() + v[5]);
}

// A model forwarding to another, counting its projections; rays can be replaced by a fixed one.
class CountingModel : public fq::CameraModel_<double> {
public:
    explicit CountingModel(std::shared_ptr<fq::CameraModel_<double>> inner)
        : fq::CameraModel_<double>(inner->type()), inner_(std::move(inner)) {}

    mutable int projections = 0;
    std::optional<Eigen::Vector3d> fixed_ray;

    bool project(const double* p3d, double* p2d) const override {
        ++projections;
        return inner_->project(p3d, p2d);
    }
    bool raytrace(const double* p2d, double* ray) const override {
        if (!fixed_ray) return inner_->raytrace(p2d, ray);
        for (int i = 0; i < 3; ++i) ray[i] = (*fixed_ray)[i];
        return true;
    }
    void projectSeq(std::span<const double> a, std::span<double> b) const override { inner_->projectSeq(a, b); }
    void raytraceSeq(std::span<const double> a, std::span<double> b) const override { inner_->raytraceSeq(a, b); }
    const double& width() const override { return inner_->width(); }
    double& width() override { return inner_->width(); }
    const double& height() const override { return inner_->height(); }
    double& height() override { return inner_->height(); }
    const double& fx() const override { return inner_->fx(); }
    double& fx() override { return inner_->fx(); }
    const double& fy() const override { return inner_->fy(); }
    double& fy() override { return inner_->fy(); }
    const double& u0() const override { return inner_->u0(); }
    double& u0() override { return inner_->u0(); }
    const double& v0() const override { return inner_->v0(); }
    double& v0() override { return inner_->v0(); }
    std::span<const double> data() const override { return inner_->data(); }

private:
    std::shared_ptr<fq::CameraModel_<double>> inner_;
};

// A UCM around a counting pinhole (non-checking, so that bounds are this library's business).
struct CountingCamera {
    std::shared_ptr<CountingModel> model;
    UCM ucm;

    CountingCamera()
        : model(std::make_shared<CountingModel>(fq::createCameraModel_<double, 0>(Types::PINHOLE, kPinholeValues))),
          ucm(model, nullptr, Types::PINHOLE) {}
};

inline Eigen::Matrix3d random_axis_rotation(std::mt19937& rng, double max_angle) {
    std::uniform_real_distribution<double> u(-1, 1);
    const Eigen::Vector3d axis = Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
    return Eigen::AngleAxisd(max_angle * u(rng), axis).toRotationMatrix();
}

// Camera-to-world pose at centre c whose optical axis points at target (up roughly −y).
inline fq::Transform_<double> look_at(const Eigen::Vector3d& c, const Eigen::Vector3d& target) {
    const Eigen::Vector3d z = (target - c).normalized();
    Eigen::Vector3d x = Eigen::Vector3d::UnitY().cross(z);
    if (x.squaredNorm() < 1e-12) x = Eigen::Vector3d::UnitX();
    x.normalize();
    const Eigen::Vector3d y = z.cross(x);
    Eigen::Matrix3d R;
    R.col(0) = x;
    R.col(1) = y;
    R.col(2) = z;
    return fq::Transform_<double>(R, c);
}

// Two cameras 0.3–1 apart looking, with a few degrees of disagreement, at a point about 5 ahead.
struct PosePair {
    fq::Transform_<double> T1, T2;
    Eigen::Vector3d target;
};

inline PosePair random_pose_pair(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1, 1);
    const Eigen::Vector3d target(u(rng), u(rng), 5 + u(rng));
    const Eigen::Vector3d c1(u(rng) * 0.2, u(rng) * 0.2, u(rng) * 0.2);
    Eigen::Vector3d offset(u(rng), 0.3 * u(rng), 0.3 * u(rng));
    offset = offset.normalized() * (0.3 + 0.35 * (u(rng) + 1));
    PosePair p{look_at(c1, target), look_at(c1 + offset, target), target};
    p.T1.R = p.T1.R * Eigen::AngleAxisd(0.03 * u(rng), Eigen::Vector3d::UnitZ()).toRotationMatrix();
    p.T2.R = p.T2.R * Eigen::AngleAxisd(0.03 * u(rng), Eigen::Vector3d::UnitY()).toRotationMatrix();
    return p;
}

// A point near the target that both cameras of the pair see inside the image.
template <typename Visible>
Eigen::Vector3d random_scene_point(std::mt19937& rng, const Eigen::Vector3d& target, Visible&& visible) {
    std::uniform_real_distribution<double> u(-1, 1);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const Eigen::Vector3d X = target + Eigen::Vector3d(1.5 * u(rng), 1.0 * u(rng), 1.5 * u(rng));
        if (visible(X)) return X;
    }
    return target;
}

// A point near the pair's target that both posed cameras see inside their images.
inline Eigen::Vector3d point_seen_by_both(std::mt19937& rng, const PosePair& poses, const CameraPose& c1,
                                          const CameraPose& c2) {
    return random_scene_point(rng, poses.target,
                              [&](const Eigen::Vector3d& X) { return seen_in_camera(c1, X) && seen_in_camera(c2, X); });
}

}  // namespace geotest
