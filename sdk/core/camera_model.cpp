// Camera-model adapters over the SLAM library's models and the intrinsic records' text forms.
#include <wq/camera_model.h>

#include "slam/cameras/camera_model.h"

#include <array>
#include <span>
#include <utility>

namespace wq {
namespace {

using SlamModel = fq::CameraModel_<double>;

// The span points into the caller's temporary array, which lives until the end of the full
// expression, long enough for create to read it. N follows from the array, so each model passes
// its own number of parameters.
template <std::size_t N>
std::shared_ptr<SlamModel> createSlamModel(SlamModel::Type type, const std::array<double, N>& values) {
    return SlamModel::create(type, std::span<const double>(values));
}

// Ends with a newline, so the caller continues with its distortion line. Number format and
// precision are whatever the stream has set.
void printImageAndPinhole(std::ostream& os, int w, int h, double fx, double fy, double u0, double v0) {
    os << '[' << w << 'x' << h << "]\n"
       << "Fx,Fy = [" << fx << ' ' << fy << "]\n"
       << "Cx,Cy = [" << u0 << ' ' << v0 << "]\n";
}

}  // namespace

// Fallbacks for models without a projection: they report failure and leave the output as it was.
bool CameraModel::project(const double*, double*) const { return false; }
bool CameraModel::raytrace(const double*, double*) const { return false; }

namespace details {

// In the initialiser the argument names the parameter, not the member, so the pointer is moved
// from the caller's copy. The record becomes the base part and supplies w and h to raytrace.
template <typename Record>
CameraModelAdapter<Record>::CameraModelAdapter(const Record& intrinsics, std::shared_ptr<SlamModel> model)
    : Record(intrinsics), model(std::move(model)) {}

template <typename Record>
bool CameraModelAdapter<Record>::project(const double* point, double* pixel) const {
    // Without a library model the answer is false. Unlike raytrace, no image bounds are checked
    // here.
    return model && model->project(point, pixel);
}

// A pixel outside the image (or not a number) has no ray: ray is left as it was.
template <typename Record>
bool CameraModelAdapter<Record>::raytrace(const double* pixel, double* ray) const {
    // The range is half open: with w = 640, x = 639.9 passes and 640.0 does not. Comparisons with
    // NaN are false, which is how such pixels are turned away.
    const bool inside = pixel[0] >= 0.0 && pixel[0] < static_cast<double>(this->w) && pixel[1] >= 0.0 &&
                        pixel[1] < static_cast<double>(this->h);
    return inside && model && model->raytrace(pixel, ray);
}

// The member bodies are in this source file, so each record type used elsewhere needs its
// instantiation here.
template class CameraModelAdapter<UnifiedCameraModel>;
template class CameraModelAdapter<PolynomialDistortionCameraModel>;
template class CameraModelAdapter<SpecialUnifiedCameraModel>;

}  // namespace details

// The array starts with size, focal lengths and centre, then the model's own parameters. Its
// length must match the list: missing values would silently become 0.
Ucm::Ucm(const UnifiedCameraModel& m)
    : CameraModelAdapter(m, createSlamModel(SlamModel::UCMXI, std::array<double, 7>{double(m.w), double(m.h), m.fx,
                                                                                    m.fy, m.u0, m.v0, m.xi})) {}

// The library's model has two more radial terms (r⁸, r¹⁰), unused here.
Pdcm::Pdcm(const PolynomialDistortionCameraModel& m)
    : CameraModelAdapter(m, createSlamModel(SlamModel::PDM,
                                            std::array<double, 13>{double(m.w), double(m.h), m.fx, m.fy, m.u0, m.v0,
                                                                   m.distor[0], m.distor[1], m.distor[2],
                                                                   m.distor[3], m.distor[4], 0.0, 0.0})) {}

// Six common values and four of the model's own make the ten.
Seucm::Seucm(const SpecialUnifiedCameraModel& m)
    : CameraModelAdapter(m, createSlamModel(SlamModel::SEUCM,
                                            std::array<double, 10>{double(m.w), double(m.h), m.fx, m.fy, m.u0, m.v0,
                                                                   m.eu, m.ev, m.alpha, m.beta})) {}

// Both operand types belong to std, so argument-dependent lookup does not search this namespace;
// code in wq finds the operator by ordinary lookup.
std::ostream& operator<<(std::ostream& os, const std::array<double, 5>& values) {
    return os << '[' << values[0] << ' ' << values[1] << ' ' << values[2] << ' ' << values[3] << ' ' << values[4]
              << ']';
}

// The last line is left open, so the caller ends it.
std::ostream& operator<<(std::ostream& os, const UnifiedCameraModel& m) {
    printImageAndPinhole(os, m.w, m.h, m.fx, m.fy, m.u0, m.v0);
    return os << "Xi    = " << m.xi;
}

// The five coefficients print in one bracket through the array operator.
std::ostream& operator<<(std::ostream& os, const PolynomialDistortionCameraModel& m) {
    printImageAndPinhole(os, m.w, m.h, m.fx, m.fy, m.u0, m.v0);
    return os << "k1-5  = " << m.distor;
}

}  // namespace wq
