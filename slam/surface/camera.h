// sr::CameraInImu and sr::CameraInWorld: a rig camera with its model placed on the body (IMU)
// frame, and the same camera placed in the world for one body pose; projection, borders and rays.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/core/transform.h"
#include "slam/core/triangulation.h"

#include <Eigen/Core>

#include <limits>
#include <memory>

namespace sr {

struct CameraInWorld {
    // Camera to world; its translation is the camera centre.
    fq::Transform_<float> pose;
    std::shared_ptr<fq::CameraModel_<float>> model;

    // The camera-frame point p (not a world point) projected when p.z > 0.05 m and the model
    // accepts it; otherwise false and pixel is left as it was.
    bool project(const Eigen::Vector3f& p, Eigen::Vector2f& pixel) const {
        if (!(p.z() > 0.05f)) return false;
        Eigen::Vector2f out;
        if (!model->project(p.data(), out.data())) return false;
        pixel = out;
        return true;
    }

    // B ≤ x < W − B and B ≤ y < H − B, W and H the model's size.
    template <int B>
    bool isInsideImage(const Eigen::Vector2i& p) const {
        return p.x() >= B && p.y() >= B && float(p.x()) < model->width() - float(B) &&
               float(p.y()) < model->height() - float(B);
    }
    // B ≤ x ≤ W − B − 1 and B ≤ y ≤ H − B − 1 (a NaN pixel is outside).
    template <int B>
    bool isInsideImage(const Eigen::Vector2f& p) const {
        return p.x() >= float(B) && p.y() >= float(B) && p.x() <= model->width() - float(B) - 1.0f &&
               p.y() <= model->height() - float(B) - 1.0f;
    }

    template <int B>
    bool projectCheck(const Eigen::Vector3f& p, Eigen::Vector2f& pixel) const {
        return project(p, pixel) && isInsideImage<B>(pixel);
    }

    // The model's viewing direction of the pixel in the camera frame, not normalised; NaN where
    // the model has no ray.
    Eigen::Vector3f raytrace(const Eigen::Vector2f& pixel) const {
        Eigen::Vector3f r = Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN());
        model->raytrace(pixel.data(), r.data());
        return r;
    }

    // World ray from the camera centre along the pixel's (or the camera-frame direction's) ray.
    w::Ray ray(const Eigen::Vector2f& pixel) const { return ray(raytrace(pixel)); }
    w::Ray ray(const Eigen::Vector3f& direction) const {
        w::Ray r;
        r.origin = pose.t.cast<double>();
        r.direction = (pose.R * direction).cast<double>();
        return r;
    }
};

struct CameraInImu {
    // Camera to body (IMU).
    fq::Transform_<float> pose;
    std::shared_ptr<fq::CameraModel_<float>> model;

    // bodyPose maps body to world; the camera in the world is bodyPose ∘ pose.
    CameraInWorld compose(const fq::Transform_<float>& bodyPose) const {
        return CameraInWorld{bodyPose * pose, model};
    }
};

}  // namespace sr
