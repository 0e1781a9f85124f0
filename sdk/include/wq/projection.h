// Camera point to pixel, pixel to ray, world point to pixel through a pose and an extrinsic
// transform, and the mean pixel shift of the image between two poses.
#pragma once

#include <wq/calibration.h>
#include <wq/camera_model.h>
#include <wq/pose.h>
#include <wq/transform.h>

#include <array>
#include <memory>

namespace wq {

// Unified model. False for pz below 0.01 (float 0.01 in every precision), for points outside the
// model's sphere domain (xi > 1: xi·cosθ ≤ −1; 0 ≤ xi ≤ 1: cosθ ≤ −xi; a negative xi rejects
// nothing beyond that) and for a NaN result; writes nothing on a domain rejection. The pixel is
// not tested against the image.
bool project(const UnifiedCameraModel& model, const std::array<float, 3>& point, std::array<float, 2>& pixel);
bool project(const UnifiedCameraModel& model, const std::array<double, 3>& point, std::array<double, 2>& pixel);
bool project(const UnifiedCameraModel& model, const double* point, double* pixel);

// Polynomial model (pinhole, then OpenCV's k1, k2, p1, p2, k3 distortion). False for pz below
// 0.01 or a NaN undistorted pixel, and for a distorted pixel outside [0, w) × [0, h), which is
// still written.
bool project(const PolynomialDistortionCameraModel& model, const std::array<float, 3>& point,
             std::array<float, 2>& pixel);
bool project(const PolynomialDistortionCameraModel& model, const std::array<double, 3>& point,
             std::array<double, 2>& pixel);
bool project(const PolynomialDistortionCameraModel& model, const double* point, double* pixel);
bool fromCameraToImageFrame_(const PolynomialDistortionCameraModel& model, const std::array<float, 3>& point,
                             std::array<float, 2>& pixel);
bool fromCameraToImageFrame_(const PolynomialDistortionCameraModel& model, const std::array<double, 3>& point,
                             std::array<double, 2>& pixel);
bool fromCameraToImageFrame_(const PolynomialDistortionCameraModel& model, const double* point, double* pixel);

// The model's own projection; false for an empty pointer.
bool project(const std::shared_ptr<CameraModel>& model, const std::array<float, 3>& point,
             std::array<float, 2>& pixel);
bool project(const std::shared_ptr<CameraModel>& model, const std::array<double, 3>& point,
             std::array<double, 2>& pixel);

// Ray tracing fails for a pixel outside [0, w) × [0, h) and for a principal point on or outside
// the image border.
// Unified model: a unit ray; a pixel beyond the model's image circle gives NaN and true.
bool raytrace(const UnifiedCameraModel& model, const std::array<float, 2>& pixel, std::array<float, 3>& ray);
bool raytrace(const UnifiedCameraModel& model, const std::array<double, 2>& pixel, std::array<double, 3>& ray);
bool raytrace(const UnifiedCameraModel& model, const double* pixel, double* ray);
bool raytrace_(const UnifiedCameraModel& model, const std::array<float, 2>& pixel, std::array<float, 3>& ray);
bool raytrace_(const UnifiedCameraModel& model, const std::array<double, 2>& pixel, std::array<double, 3>& ray);
bool raytrace_(const UnifiedCameraModel& model, const double* pixel, double* ray);

// Polynomial model: the ray (a, b, 1) of the undistorted normalised coordinates, by at most 8
// fixed-point steps that stop once either correction is within the tolerance (by default the
// machine epsilon of the precision).
bool raytrace(const PolynomialDistortionCameraModel& model, const std::array<float, 2>& pixel,
              std::array<float, 3>& ray);
bool raytrace(const PolynomialDistortionCameraModel& model, const std::array<double, 2>& pixel,
              std::array<double, 3>& ray);
bool raytrace(const PolynomialDistortionCameraModel& model, const double* pixel, double* ray);
bool raytrace(const PolynomialDistortionCameraModel& model, const std::array<float, 2>& pixel,
              std::array<float, 3>& ray, float tolerance);
bool raytrace(const PolynomialDistortionCameraModel& model, const std::array<double, 2>& pixel,
              std::array<double, 3>& ray, double tolerance);
bool raytrace_(const PolynomialDistortionCameraModel& model, const std::array<float, 2>& pixel,
               std::array<float, 3>& ray);
bool raytrace_(const PolynomialDistortionCameraModel& model, const std::array<double, 2>& pixel,
               std::array<double, 3>& ray);
bool raytrace_(const PolynomialDistortionCameraModel& model, const double* pixel, double* ray);
bool raytrace_(const PolynomialDistortionCameraModel& model, const std::array<float, 2>& pixel,
               std::array<float, 3>& ray, float tolerance);
bool raytrace_(const PolynomialDistortionCameraModel& model, const std::array<double, 2>& pixel,
               std::array<double, 3>& ray, double tolerance);

// The model's own ray tracing; false for an empty pointer.
bool raytrace(const std::shared_ptr<CameraModel>& model, const std::array<double, 2>& pixel,
              std::array<double, 3>& ray);

// World point to pixel: the camera is at pose · extrinsic (extrinsic: camera to body, pose: body
// to world); the point is moved into the camera frame in double and projected by the model.
bool project(const Transform& pose, const Transform& extrinsic, const PolynomialDistortionCameraModel& model,
             const std::array<float, 3>& point, std::array<float, 2>& pixel);
bool project(const Transform& pose, const Transform& extrinsic, const PolynomialDistortionCameraModel& model,
             const std::array<double, 3>& point, std::array<double, 2>& pixel);
bool project(const Transform& pose, const Transform& extrinsic, const UnifiedCameraModel& model,
             const std::array<float, 3>& point, std::array<float, 2>& pixel);
bool project(const Transform& pose, const Transform& extrinsic, const UnifiedCameraModel& model,
             const std::array<double, 3>& point, std::array<double, 2>& pixel);
bool project(const Transform& pose, const Transform& extrinsic, const std::shared_ptr<CameraModel>& model,
             const std::array<float, 3>& point, std::array<float, 2>& pixel);
bool project(const Transform& pose, const Transform& extrinsic, const std::shared_ptr<CameraModel>& model,
             const std::array<double, 3>& point, std::array<double, 2>& pixel);
bool project_(const Transform& pose, const Transform& extrinsic, const PolynomialDistortionCameraModel& model,
              const std::array<float, 3>& point, std::array<float, 2>& pixel);
bool project_(const Transform& pose, const Transform& extrinsic, const PolynomialDistortionCameraModel& model,
              const std::array<double, 3>& point, std::array<double, 2>& pixel);
bool project_(const Transform& pose, const Transform& extrinsic, const UnifiedCameraModel& model,
              const std::array<float, 3>& point, std::array<float, 2>& pixel);
bool project_(const Transform& pose, const Transform& extrinsic, const UnifiedCameraModel& model,
              const std::array<double, 3>& point, std::array<double, 2>& pixel);
bool project_(const Transform& pose, const Transform& extrinsic, const std::shared_ptr<CameraModel>& model,
              const std::array<float, 3>& point, std::array<float, 2>& pixel);
bool project_(const Transform& pose, const Transform& extrinsic, const std::shared_ptr<CameraModel>& model,
              const std::array<double, 3>& point, std::array<double, 2>& pixel);

// The same with the calibration's extrinsic transform and its camera model number index; false
// when index is not below the number of camera models.
bool project(const Transform& pose, const Calibration& calibration, int index, const std::array<float, 3>& point,
             std::array<float, 2>& pixel);
bool project(const Transform& pose, const Calibration& calibration, int index, const std::array<double, 3>& point,
             std::array<double, 2>& pixel);

// Mean pixel motion of five samples ((w/3, h/3), (2w/3, h/3), (w/3, 2h/3), (2w/3, 2h/3),
// (w/2, h/2)) seen at the given depth from pose p0, when the camera moves to p1. Samples that
// cannot be traced or reprojected are left out; none left gives (NaN, NaN). Also prints the
// relative transform to standard output with the label "displayP0inDisplayP1=".
std::array<double, 2> getPixelShift(const Pose& p0, const Pose& p1, const Transform& extrinsic,
                                    const CameraModel& model, double depth);

}  // namespace wq
