// Intrinsic records of the device cameras (unified, polynomial distortion, special unified), the
// camera-model interface and its adapters over the SLAM library's models, and their text forms.
#pragma once

#include <array>
#include <memory>
#include <ostream>

namespace fq {
template <typename T>
class CameraModel_;
}

namespace wq {

// Focal lengths and principal point in pixels; camera frame with z along the optical axis.
struct UnifiedCameraModel {
    int w;
    int h;
    double fx;
    double fy;
    double u0;
    double v0;
    double xi;
};

// distor: k1, k2, p1, p2, k3 (radial r², r⁴, r⁶ in k1, k2, k3; decentring in p1, p2), the
// coefficients and order of OpenCV's five-value distortion vector.
struct PolynomialDistortionCameraModel {
    int w{};
    int h{};
    double fx{};
    double fy{};
    double u0{};
    double v0{};
    std::array<double, 5> distor{};
};

struct SpecialUnifiedCameraModel {
    int w;
    int h;
    double fx;
    double fy;
    double u0;
    double v0;
    double eu;
    double ev;
    double alpha;
    double beta;
};

// A camera model seen by the SDK. The defaults describe no camera: 0 × 0 and every operation
// fails. There is no virtual destructor: models are created with std::make_shared of the concrete
// type, whose deleter destroys them whole.
class CameraModel {
public:
    virtual int width() const { return 0; }
    virtual int height() const { return 0; }
    // point: three values in the camera frame; pixel: room for two.
    virtual bool project(const double* point, double* pixel) const;
    // pixel: two values; ray: room for three. False, with ray untouched, for a pixel outside the
    // width × height image.
    virtual bool raytrace(const double* pixel, double* ray) const;
};

namespace details {

// The record's fields plus the SLAM library's model of the same kind, built from them; the
// operations forward to that model and fail when the library could not build one.
template <typename Record>
class CameraModelAdapter : public CameraModel, public Record {
public:
    int width() const override { return this->w; }
    int height() const override { return this->h; }
    bool project(const double* point, double* pixel) const override;
    bool raytrace(const double* pixel, double* ray) const override;

    std::shared_ptr<fq::CameraModel_<double>> model;

protected:
    CameraModelAdapter(const Record& intrinsics, std::shared_ptr<fq::CameraModel_<double>> model);
};

extern template class CameraModelAdapter<UnifiedCameraModel>;
extern template class CameraModelAdapter<PolynomialDistortionCameraModel>;
extern template class CameraModelAdapter<SpecialUnifiedCameraModel>;

}  // namespace details

class Ucm : public details::CameraModelAdapter<UnifiedCameraModel> {
public:
    explicit Ucm(const UnifiedCameraModel& intrinsics);
};

class Pdcm : public details::CameraModelAdapter<PolynomialDistortionCameraModel> {
public:
    explicit Pdcm(const PolynomialDistortionCameraModel& intrinsics);
};

// The only projection of the special unified model in the SDK.
class Seucm : public details::CameraModelAdapter<SpecialUnifiedCameraModel> {
public:
    explicit Seucm(const SpecialUnifiedCameraModel& intrinsics);
};

// "[w x h]\nFx,Fy = [fx fy]\nCx,Cy = [u0 v0]\nXi    = xi" (no blanks around "x"), at the
// stream's precision.
std::ostream& operator<<(std::ostream& os, const UnifiedCameraModel& model);
// As the unified model up to the principal point line, then "k1-5  = [k1 k2 p1 p2 k3]".
std::ostream& operator<<(std::ostream& os, const PolynomialDistortionCameraModel& model);
// "[v0 v1 v2 v3 v4]". Found by code in namespace wq only.
std::ostream& operator<<(std::ostream& os, const std::array<double, 5>& values);

}  // namespace wq
