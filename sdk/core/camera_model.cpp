// Camera-model adapters over the SLAM library's models and the intrinsic records' text forms.
#include <wq/camera_model.h>

#include "slam/cameras/camera_model.h"

#include <array>
#include <span>

namespace wq {
namespace {

using SlamModel = fq::CameraModel_<double>;

template <std::size_t N>
std::shared_ptr<SlamModel> createSlamModel(SlamModel::Type type, const std::array<double, N>& values) {
    return SlamModel::create(type, std::span<const double>(values));
}

void printImageAndPinhole(std::ostream& os, int w, int h, double fx, double fy, double u0, double v0) {
    os << '[' << w << 'x' << h << "]\n"
       << "Fx,Fy = [" << fx << ' ' << fy << "]\n"
       << "Cx,Cy = [" << u0 << ' ' << v0 << "]\n";
}

}  // namespace

bool CameraModel::project(const double*, double*) const { return false; }
bool CameraModel::raytrace(const double*, double*) const { return false; }

Ucm::Ucm(const UnifiedCameraModel& intrinsics)
    : UnifiedCameraModel(intrinsics),
      model(createSlamModel(SlamModel::UCMXI,
                            std::array<double, 7>{double(w), double(h), fx, fy, u0, v0, xi})) {}

bool Ucm::project(const double* point, double* pixel) const { return model && model->project(point, pixel); }
bool Ucm::raytrace(const double* pixel, double* ray) const { return model && model->raytrace(pixel, ray); }

Pdcm::Pdcm(const PolynomialDistortionCameraModel& intrinsics)
    : PolynomialDistortionCameraModel(intrinsics),
      // The library's model has two more radial terms (r⁸, r¹⁰), unused here.
      model(createSlamModel(SlamModel::PDM,
                            std::array<double, 13>{double(w), double(h), fx, fy, u0, v0, distor[0], distor[1],
                                                   distor[2], distor[3], distor[4], 0.0, 0.0})) {}

bool Pdcm::project(const double* point, double* pixel) const { return model && model->project(point, pixel); }
bool Pdcm::raytrace(const double* pixel, double* ray) const { return model && model->raytrace(pixel, ray); }

Seucm::Seucm(const SpecialUnifiedCameraModel& intrinsics)
    : SpecialUnifiedCameraModel(intrinsics),
      model(createSlamModel(SlamModel::SEUCM,
                            std::array<double, 10>{double(w), double(h), fx, fy, u0, v0, eu, ev, alpha, beta})) {}

bool Seucm::project(const double* point, double* pixel) const { return model && model->project(point, pixel); }
bool Seucm::raytrace(const double* pixel, double* ray) const { return model && model->raytrace(pixel, ray); }

std::ostream& operator<<(std::ostream& os, const std::array<double, 5>& values) {
    return os << '[' << values[0] << ' ' << values[1] << ' ' << values[2] << ' ' << values[3] << ' ' << values[4]
              << ']';
}

std::ostream& operator<<(std::ostream& os, const UnifiedCameraModel& m) {
    printImageAndPinhole(os, m.w, m.h, m.fx, m.fy, m.u0, m.v0);
    return os << "Xi    = " << m.xi;
}

std::ostream& operator<<(std::ostream& os, const PolynomialDistortionCameraModel& m) {
    printImageAndPinhole(os, m.w, m.h, m.fx, m.fy, m.u0, m.v0);
    return os << "k1-5  = " << m.distor;
}

}  // namespace wq
