// Camera projection models of the SLAM library: the abstract interface, its type codes, the
// derivative interface, and the factory that builds a model from a type code and its values.
#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>

namespace fq {

// Type codes shared by both precisions, so that a code read from a calibration or a map file
// names the same model whatever the scalar. The enumerators are the calibration files' model
// names. Codes above VGPDCM name no model.
struct CameraModelTypeCodes {
    enum Type : std::uint8_t {
        PINHOLE = 0,
        UCMXI = 1,
        UCMALPHA = 2,
        EUCM = 3,
        PDM = 4,
        DSCM = 5,
        KBCM = 6,
        EUCM_PDM = 7,
        SEUCM = 8,
        GPDCM = 9,
        VSEUCM = 10,
        VGPDCM = 11,
    };
};

// A camera model maps a camera-frame point (x, y, z), z along the optical axis, to a pixel (u, v)
// and a pixel back to a viewing ray. Values always start with w, h, fx, fy, u0, v0 (pixels),
// followed by the model's own parameters (angles in radians). A point or pixel the model cannot
// map gives false (and, in every model but the pinhole, quiet NaN outputs); nothing throws or logs.
// The const operations may run on many threads at once; the mutable accessors may not overlap any
// other use of the same model.
template <typename T>
class CameraModel_ : public CameraModelTypeCodes {
public:
    using Type = CameraModelTypeCodes::Type;

    virtual ~CameraModel_();

    // p3d: three values; p2d: room for two.
    virtual bool project(const T* p3d, T* p2d) const = 0;
    // p2d: two values; ray: room for three.
    virtual bool raytrace(const T* p2d, T* ray) const = 0;
    // Projects min(⌊points/3⌋, ⌊pixels/2⌋) points; a point the model rejects gets NaN pixel values
    // and leaves the other points' results alone. Nothing is read or written past either span.
    virtual void projectSeq(std::span<const T> points, std::span<T> pixels) const = 0;
    // Back-projects min(⌊rays/3⌋, ⌊pixels/2⌋) pixels, same conventions as projectSeq.
    virtual void raytraceSeq(std::span<const T> pixels, std::span<T> rays) const = 0;
    // project, then the image bounds 0 ≤ u < width(), 0 ≤ v < height() (a NaN coordinate fails
    // them): true when the model accepts the point and its pixel lies in the image. The pixel is
    // what project wrote. The models of this library answer without further virtual calls.
    virtual bool projectInImage(const T* p3d, T* p2d) const;

    virtual const T& width() const = 0;
    virtual T& width() = 0;
    virtual const T& height() const = 0;
    virtual T& height() = 0;
    virtual const T& fx() const = 0;
    virtual T& fx() = 0;
    virtual const T& fy() const = 0;
    virtual T& fy() = 0;
    virtual const T& u0() const = 0;
    virtual T& u0() = 0;
    virtual const T& v0() const = 0;
    virtual T& v0() = 0;

    // Writes nothing unless the model prints itself.
    virtual std::ostream& disp(std::ostream& os) const;

    // All 6 + N values, starting at the width.
    virtual std::span<const T> data() const = 0;

    Type type() const { return type_; }

    // Checking models (Flag 1): the model's own validity test applies in project. Empty for a
    // code that names no model, or for fewer values than the model needs.
    static std::shared_ptr<CameraModel_> create(Type type, std::span<const T> values);

protected:
    explicit CameraModel_(Type type) : type_(type) {}
    CameraModel_(const CameraModel_&) = default;
    CameraModel_& operator=(const CameraModel_&) = default;

private:
    Type type_;
};

namespace details {

// The interface extended by the fixed-size vector forms and by deep copies.
template <typename T>
class CameraModel_ : public fq::CameraModel_<T> {
public:
    using Vec2 = Eigen::Matrix<T, 2, 1>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using fq::CameraModel_<T>::project;
    using fq::CameraModel_<T>::raytrace;

    ~CameraModel_() override;

    virtual bool project(const Vec3& p3d, Vec2& p2d) const = 0;
    virtual bool raytrace(const Vec2& p2d, Vec3& ray) const = 0;
    // An independent copy of the same class, precision and variant.
    virtual std::shared_ptr<CameraModel_> clone() const = 0;

protected:
    using fq::CameraModel_<T>::CameraModel_;
};

}  // namespace details

// Jacobians of a model, reached from a model pointer by std::dynamic_pointer_cast (empty for
// UCMALPHA, which has none). All matrices are column-major; a 2x6 Jacobian has row 0 for u and
// row 1 for v, columns 0..2 for a translation of the body in world coordinates (tb ← tb + δt) and
// columns 3..5 for a rotation of the body about its own axes (Rb ← Rb·exp([δθ]×)). A single pose
// (R, t) takes camera to world coordinates; with two, (Rb, tb) is the body in the world and
// (Rc, tc) the camera in the body, so Pc = Rcᵀ·(Rbᵀ·(X − tb) − tc). Nothing is guarded: a point at
// the camera centre or outside the domain gives non-finite entries.
template <typename T>
class CameraModelDerivatives {
public:
    using Mat3 = Eigen::Matrix<T, 3, 3>;
    using Vec3 = Eigen::Matrix<T, 3, 1>;
    using Mat23 = Eigen::Matrix<T, 2, 3>;
    using Mat26 = Eigen::Matrix<T, 2, 6>;

    virtual ~CameraModelDerivatives();

    // d pixel / d X for the camera pose (R, t) in the world.
    virtual void derivate_p3d(const Mat3& R, const Vec3& t, const Vec3& X, Mat23& J) const = 0;
    // d pixel / d X for the body pose (Rb, tb) and the camera extrinsic (Rc, tc).
    virtual void derivate_p3d(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc,
                              const Vec3& X, Mat23& J) const = 0;
    // M = (Rb·Rc)ᵀ and t with Pc = M·X + t precomputed by the caller; J receives 12 values, row r
    // scaled by s[r]. tc is not read.
    virtual void precomputed_derivate_pose(const T* M, const T* t, const T* Rb, const T* tb, const T* Rc,
                                           const T* tc, const T* X, T* J, const T* s) const = 0;
    virtual void derivate_pose(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc, const Vec3& X,
                               Mat26& J) const = 0;
    // Jp3d = −(columns 0..2 of Jpose): X and tb enter Pc only through X − tb.
    virtual void derivate_pose_p3d(const Mat3& Rb, const Vec3& tb, const Mat3& Rc, const Vec3& tc,
                                   const Vec3& X, Mat26& Jpose, Mat23& Jp3d) const = 0;
};

// The factory. Flag 1 builds the checking variant, Flag 0 the one without the validity test
// (used only where an image is unwarped). The model and its shared count are one allocation.
// Empty result for a code above 11, for a span shorter than the model's 6 + N values, and for a
// code whose model class is not part of this build yet (see camera_model_factory.cpp). Extra
// values are ignored. Callers test the pointer and log.
template <typename T, int Flag>
std::shared_ptr<CameraModel_<T>> createCameraModel_(std::uint8_t type, std::span<const T> values);

// The double checking factory under its second name; same as CameraModel_<double>::create.
std::shared_ptr<CameraModel_<double>> createCameraModel(std::uint8_t type, std::span<const double> values);
std::shared_ptr<CameraModel_<float>> createCameraModelNoCheck(CameraModelTypeCodes::Type type,
                                                              std::span<const float> values);
std::shared_ptr<CameraModel_<double>> createCameraModelNoCheck(CameraModelTypeCodes::Type type,
                                                               std::span<const double> values);

extern template class CameraModel_<float>;
extern template class CameraModel_<double>;
extern template class details::CameraModel_<float>;
extern template class details::CameraModel_<double>;
extern template class CameraModelDerivatives<float>;
extern template class CameraModelDerivatives<double>;
extern template std::shared_ptr<CameraModel_<float>> createCameraModel_<float, 0>(std::uint8_t, std::span<const float>);
extern template std::shared_ptr<CameraModel_<float>> createCameraModel_<float, 1>(std::uint8_t, std::span<const float>);
extern template std::shared_ptr<CameraModel_<double>> createCameraModel_<double, 0>(std::uint8_t,
                                                                                    std::span<const double>);
extern template std::shared_ptr<CameraModel_<double>> createCameraModel_<double, 1>(std::uint8_t,
                                                                                    std::span<const double>);

}  // namespace fq
