// The SDK's own unified and polynomial projection and ray tracing, world point to pixel, and the
// pixel shift between two poses. Nothing here allocates: these run per key point and per pixel.
#include <wq/projection.h>

#include "sdk/core/formatters.h"
#include "sdk/core/logger.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <type_traits>

namespace wq {
namespace {

// The near limit is the single-precision 0.01 in both precisions.
constexpr float kMinDepth = 0.01f;

template <typename T>
bool projectUnified(const UnifiedCameraModel& m, const T* point, T* pixel) {
    const T x = point[0], y = point[1], z = point[2];
    const T n = std::sqrt(x * x + y * y + z * z);
    const T c = z / n;
    const T xi = T(m.xi);
    if (xi > T(1) && xi * c <= T(-1)) return false;
    if (xi >= T(0) && xi <= T(1) && c <= -xi) return false;
    if (z < T(kMinDepth)) return false;
    const T d = c + xi;
    const T u = T(m.fx) * (x / n) / d + T(m.u0);
    const T v = T(m.fy) * (y / n) / d + T(m.v0);
    pixel[0] = u;
    pixel[1] = v;
    return !std::isnan(u);
}

template <typename T>
bool projectPolynomial(const PolynomialDistortionCameraModel& m, const T* point, T* pixel) {
    const T x = point[0], y = point[1], z = point[2];
    const T n = std::sqrt(x * x + y * y + z * z);
    const T zn = z / n;
    if (zn <= T(0) || z < T(kMinDepth)) return false;
    const T fx = T(m.fx), fy = T(m.fy), u0 = T(m.u0), v0 = T(m.v0);
    const T uu = fx * (x / n) / zn + u0;
    const T vu = fy * (y / n) / zn + v0;
    pixel[0] = uu;
    pixel[1] = vu;
    if (std::isnan(uu)) return false;

    const T k1 = T(m.distor[0]), k2 = T(m.distor[1]), p1 = T(m.distor[2]), p2 = T(m.distor[3]), k3 = T(m.distor[4]);
    const T a = (uu - u0) / fx, b = (vu - v0) / fy;
    const T r2 = a * a + b * b;
    const T radial = T(1) + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
    const T ad = a * radial + T(2) * p1 * a * b + p2 * (r2 + T(2) * a * a);
    const T bd = b * radial + p1 * (r2 + T(2) * b * b) + T(2) * p2 * a * b;
    const T u = fx * ad + u0, v = fy * bd + v0;
    pixel[0] = u;
    pixel[1] = v;
    return u >= T(0) && u < T(m.w) && v >= T(0) && v < T(m.h);
}

// The pixel lies in the image and the principal point strictly inside it.
template <typename T, typename Model>
bool tracablePixel(const Model& m, const T* pixel) {
    const T u = pixel[0], v = pixel[1], w = T(m.w), h = T(m.h), u0 = T(m.u0), v0 = T(m.v0);
    return !(u < T(0) || u >= w || v < T(0) || v >= h || u0 <= T(0) || u0 >= w || v0 <= T(0) || v0 >= h);
}

template <typename T>
bool raytraceUnified(const UnifiedCameraModel& m, const T* pixel, T* ray) {
    if (!tracablePixel(m, pixel)) return false;
    const T a = (pixel[0] - T(m.u0)) / T(m.fx), b = (pixel[1] - T(m.v0)) / T(m.fy);
    const T r2 = a * a + b * b;
    const T xi = T(m.xi);
    const T f = (std::sqrt((T(1) - xi * xi) * r2 + T(1)) + xi) / (r2 + T(1));
    ray[0] = f * a;
    ray[1] = f * b;
    ray[2] = f - xi;
    return true;
}

// Fixed-point inversion of the distortion; stops once either correction is within tolerance.
template <typename T>
bool raytracePolynomial(const PolynomialDistortionCameraModel& m, const T* pixel, T* ray, T tolerance) {
    if (!tracablePixel(m, pixel)) return false;
    const T k1 = T(m.distor[0]), k2 = T(m.distor[1]), p1 = T(m.distor[2]), p2 = T(m.distor[3]), k3 = T(m.distor[4]);
    const T ad = (pixel[0] - T(m.u0)) / T(m.fx), bd = (pixel[1] - T(m.v0)) / T(m.fy);
    T a = ad, b = bd, da = T(1), db = T(1);
    for (int i = 0; i < 8 && std::abs(da) > tolerance && std::abs(db) > tolerance; ++i) {
        const T r2 = a * a + b * b;
        const T radial = T(1) + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
        db = (bd - (p1 * (T(2) * b * b + r2) + T(2) * p2 * a * b)) / radial - b;
        da = (ad - (p2 * (T(2) * a * a + r2) + T(2) * p1 * a * b)) / radial - a;
        a += da;
        b += db;
    }
    ray[0] = a;
    ray[1] = b;
    ray[2] = T(1);
    return true;
}

bool projectModel(const std::shared_ptr<CameraModel>& model, const std::array<double, 3>& point,
                  std::array<double, 2>& pixel) {
    return model && model->project(point.data(), pixel.data());
}

bool projectModel(const std::shared_ptr<CameraModel>& model, const std::array<float, 3>& point,
                  std::array<float, 2>& pixel) {
    if (!model) return false;
    const std::array<double, 3> p{point[0], point[1], point[2]};
    std::array<double, 2> px{};
    const bool ok = model->project(p.data(), px.data());
    pixel = {float(px[0]), float(px[1])};
    return ok;
}

// The point in the frame of the camera at pose · extrinsic.
std::array<double, 3> toCamera(const Transform& pose, const Transform& extrinsic, const std::array<double, 3>& p) {
    const details::Transform_<double> camera = details::Transform_<double>(pose) * extrinsic;
    return camera.inverse() * p;
}

std::array<float, 3> toCamera(const Transform& pose, const Transform& extrinsic, const std::array<float, 3>& p) {
    const auto q = toCamera(pose, extrinsic, std::array<double, 3>{p[0], p[1], p[2]});
    return {float(q[0]), float(q[1]), float(q[2])};
}

template <typename T, typename Model>
bool projectWorld(const Transform& pose, const Transform& extrinsic, const Model& model,
                  const std::array<T, 3>& point, std::array<T, 2>& pixel) {
    const auto q = toCamera(pose, extrinsic, point);
    if constexpr (std::is_same_v<Model, std::shared_ptr<CameraModel>>)
        return projectModel(model, q, pixel);
    else
        return project(model, q, pixel);
}

template <typename T>
bool projectWithCalibration(const Transform& pose, const Calibration& calibration, int index,
                            const std::array<T, 3>& point, std::array<T, 2>& pixel) {
    if (index < 0 || static_cast<std::size_t>(index) >= calibration.camerasModel.size()) return false;
    return projectWorld(pose, calibration.pose, calibration.camerasModel[static_cast<std::size_t>(index)], point,
                        pixel);
}

}  // namespace

bool project(const UnifiedCameraModel& m, const std::array<float, 3>& point, std::array<float, 2>& pixel) {
    return projectUnified(m, point.data(), pixel.data());
}
bool project(const UnifiedCameraModel& m, const std::array<double, 3>& point, std::array<double, 2>& pixel) {
    return projectUnified(m, point.data(), pixel.data());
}
bool project(const UnifiedCameraModel& m, const double* point, double* pixel) {
    return projectUnified(m, point, pixel);
}

bool project(const PolynomialDistortionCameraModel& m, const std::array<float, 3>& point,
             std::array<float, 2>& pixel) {
    return projectPolynomial(m, point.data(), pixel.data());
}
bool project(const PolynomialDistortionCameraModel& m, const std::array<double, 3>& point,
             std::array<double, 2>& pixel) {
    return projectPolynomial(m, point.data(), pixel.data());
}
bool project(const PolynomialDistortionCameraModel& m, const double* point, double* pixel) {
    return projectPolynomial(m, point, pixel);
}
bool fromCameraToImageFrame_(const PolynomialDistortionCameraModel& m, const std::array<float, 3>& point,
                             std::array<float, 2>& pixel) {
    return projectPolynomial(m, point.data(), pixel.data());
}
bool fromCameraToImageFrame_(const PolynomialDistortionCameraModel& m, const std::array<double, 3>& point,
                             std::array<double, 2>& pixel) {
    return projectPolynomial(m, point.data(), pixel.data());
}
bool fromCameraToImageFrame_(const PolynomialDistortionCameraModel& m, const double* point, double* pixel) {
    return projectPolynomial(m, point, pixel);
}

bool project(const std::shared_ptr<CameraModel>& model, const std::array<float, 3>& point,
             std::array<float, 2>& pixel) {
    return projectModel(model, point, pixel);
}
bool project(const std::shared_ptr<CameraModel>& model, const std::array<double, 3>& point,
             std::array<double, 2>& pixel) {
    return projectModel(model, point, pixel);
}

bool raytrace(const UnifiedCameraModel& m, const std::array<float, 2>& pixel, std::array<float, 3>& ray) {
    return raytraceUnified(m, pixel.data(), ray.data());
}
bool raytrace(const UnifiedCameraModel& m, const std::array<double, 2>& pixel, std::array<double, 3>& ray) {
    return raytraceUnified(m, pixel.data(), ray.data());
}
bool raytrace(const UnifiedCameraModel& m, const double* pixel, double* ray) {
    return raytraceUnified(m, pixel, ray);
}
bool raytrace_(const UnifiedCameraModel& m, const std::array<float, 2>& pixel, std::array<float, 3>& ray) {
    return raytraceUnified(m, pixel.data(), ray.data());
}
bool raytrace_(const UnifiedCameraModel& m, const std::array<double, 2>& pixel, std::array<double, 3>& ray) {
    return raytraceUnified(m, pixel.data(), ray.data());
}
bool raytrace_(const UnifiedCameraModel& m, const double* pixel, double* ray) {
    return raytraceUnified(m, pixel, ray);
}

bool raytrace(const PolynomialDistortionCameraModel& m, const std::array<float, 2>& pixel,
              std::array<float, 3>& ray) {
    return raytracePolynomial(m, pixel.data(), ray.data(), std::numeric_limits<float>::epsilon());
}
bool raytrace(const PolynomialDistortionCameraModel& m, const std::array<double, 2>& pixel,
              std::array<double, 3>& ray) {
    return raytracePolynomial(m, pixel.data(), ray.data(), std::numeric_limits<double>::epsilon());
}
bool raytrace(const PolynomialDistortionCameraModel& m, const double* pixel, double* ray) {
    return raytracePolynomial(m, pixel, ray, std::numeric_limits<double>::epsilon());
}
bool raytrace(const PolynomialDistortionCameraModel& m, const std::array<float, 2>& pixel,
              std::array<float, 3>& ray, float tolerance) {
    return raytracePolynomial(m, pixel.data(), ray.data(), tolerance);
}
bool raytrace(const PolynomialDistortionCameraModel& m, const std::array<double, 2>& pixel,
              std::array<double, 3>& ray, double tolerance) {
    return raytracePolynomial(m, pixel.data(), ray.data(), tolerance);
}
bool raytrace_(const PolynomialDistortionCameraModel& m, const std::array<float, 2>& pixel,
               std::array<float, 3>& ray) {
    return raytrace(m, pixel, ray);
}
bool raytrace_(const PolynomialDistortionCameraModel& m, const std::array<double, 2>& pixel,
               std::array<double, 3>& ray) {
    return raytrace(m, pixel, ray);
}
bool raytrace_(const PolynomialDistortionCameraModel& m, const double* pixel, double* ray) {
    return raytrace(m, pixel, ray);
}
bool raytrace_(const PolynomialDistortionCameraModel& m, const std::array<float, 2>& pixel,
               std::array<float, 3>& ray, float tolerance) {
    return raytracePolynomial(m, pixel.data(), ray.data(), tolerance);
}
bool raytrace_(const PolynomialDistortionCameraModel& m, const std::array<double, 2>& pixel,
               std::array<double, 3>& ray, double tolerance) {
    return raytracePolynomial(m, pixel.data(), ray.data(), tolerance);
}

bool raytrace(const std::shared_ptr<CameraModel>& model, const std::array<double, 2>& pixel,
              std::array<double, 3>& ray) {
    return model && model->raytrace(pixel.data(), ray.data());
}

bool project(const Transform& pose, const Transform& extrinsic, const PolynomialDistortionCameraModel& model,
             const std::array<float, 3>& point, std::array<float, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}
bool project(const Transform& pose, const Transform& extrinsic, const PolynomialDistortionCameraModel& model,
             const std::array<double, 3>& point, std::array<double, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}
bool project(const Transform& pose, const Transform& extrinsic, const UnifiedCameraModel& model,
             const std::array<float, 3>& point, std::array<float, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}
bool project(const Transform& pose, const Transform& extrinsic, const UnifiedCameraModel& model,
             const std::array<double, 3>& point, std::array<double, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}
bool project(const Transform& pose, const Transform& extrinsic, const std::shared_ptr<CameraModel>& model,
             const std::array<float, 3>& point, std::array<float, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}
bool project(const Transform& pose, const Transform& extrinsic, const std::shared_ptr<CameraModel>& model,
             const std::array<double, 3>& point, std::array<double, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}
bool project_(const Transform& pose, const Transform& extrinsic, const PolynomialDistortionCameraModel& model,
              const std::array<float, 3>& point, std::array<float, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}
bool project_(const Transform& pose, const Transform& extrinsic, const PolynomialDistortionCameraModel& model,
              const std::array<double, 3>& point, std::array<double, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}
bool project_(const Transform& pose, const Transform& extrinsic, const UnifiedCameraModel& model,
              const std::array<float, 3>& point, std::array<float, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}
bool project_(const Transform& pose, const Transform& extrinsic, const UnifiedCameraModel& model,
              const std::array<double, 3>& point, std::array<double, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}
bool project_(const Transform& pose, const Transform& extrinsic, const std::shared_ptr<CameraModel>& model,
              const std::array<float, 3>& point, std::array<float, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}
bool project_(const Transform& pose, const Transform& extrinsic, const std::shared_ptr<CameraModel>& model,
              const std::array<double, 3>& point, std::array<double, 2>& pixel) {
    return projectWorld(pose, extrinsic, model, point, pixel);
}

bool project(const Transform& pose, const Calibration& calibration, int index, const std::array<float, 3>& point,
             std::array<float, 2>& pixel) {
    return projectWithCalibration(pose, calibration, index, point, pixel);
}
bool project(const Transform& pose, const Calibration& calibration, int index, const std::array<double, 3>& point,
             std::array<double, 2>& pixel) {
    return projectWithCalibration(pose, calibration, index, point, pixel);
}

std::array<double, 2> getPixelShift(const Pose& p0, const Pose& p1, const Transform& extrinsic,
                                    const CameraModel& model, double depth) {
    const double w = model.width(), h = model.height();
    const std::array<std::array<double, 2>, 5> samples{{{w / 3, h / 3},
                                                        {2 * w / 3, h / 3},
                                                        {w / 3, 2 * h / 3},
                                                        {2 * w / 3, 2 * h / 3},
                                                        {w / 2, h / 2}}};
    // The camera frame at p0 seen from the camera frame at p1.
    const Transform D = details::Transform_<double>(extrinsic.inverse()) * p1.inverse() * p0 * extrinsic;
    log::getLogger()->trace("displayP0inDisplayP1={}", D);
    std::cout << "displayP0inDisplayP1=" << D << std::endl;

    double sum[2] = {0.0, 0.0};
    int count = 0;
    for (const auto& s : samples) {
        double ray[3];
        if (!model.raytrace(s.data(), ray)) continue;
        const double scale = depth / ray[2];
        const std::array<double, 3> q = D * std::array<double, 3>{ray[0] * scale, ray[1] * scale, depth};
        double m[2];
        if (!model.project(q.data(), m)) continue;
        sum[0] += m[0] - s[0];
        sum[1] += m[1] - s[1];
        ++count;
    }
    if (count == 0) return {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    return {sum[0] / count, sum[1] / count};
}

}  // namespace wq
