// The legacy intrinsic record of one camera: a double and a float instance of the same camera
// model with its type code, the flat value list stored per camera in map files, and forwarding.
#pragma once

#include "slam/cameras/camera_model.h"

#include <Eigen/Core>

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <vector>

// Despite its name the record holds a model of any type. Both models describe the same camera;
// everything but the float projection reads the double model. A copy owns private clones of the
// models, a record built from two pointers shares them (models are immutable, so sharing is safe).
//
// Flat value list, version 2: (2.0, type, w, h, fx, fy, u0, v0, parameters...), only for the
// types PINHOLE, UCMXI, PDM, KBCM, SEUCM and GPDCM. Version 1, read only:
// (1.0, fx, fy, u0, v0, xi, w, h), always a UCMXI camera.
class UCM {
public:
    using Type = fq::CameraModel_<double>::Type;
    using ModelD = std::shared_ptr<fq::CameraModel_<double>>;
    using ModelF = std::shared_ptr<fq::CameraModel_<float>>;
    using Mat3 = Eigen::Matrix3d;
    using Vec3 = Eigen::Vector3d;
    using Mat23 = Eigen::Matrix<double, 2, 3>;
    using Mat26 = Eigen::Matrix<double, 2, 6>;
    using Pixel16 = Eigen::Matrix<std::uint16_t, 2, 1>;

    // No model; type PINHOLE.
    UCM() = default;
    // Shares both models (either may be empty).
    UCM(ModelD model_d, ModelF model_f, Type type);
    // Clones each model the source holds.
    UCM(const UCM& other);
    UCM(UCM&& other) noexcept;
    // Each model the source holds replaces this one's by a clone; a model the source lacks
    // leaves this one's in place. The type code is always copied.
    UCM& operator=(const UCM& other);
    ~UCM();

    // The flat list (version 2). Throws std::runtime_error "Calibration::export_var type not
    // supported" for a type without flat form or a record without double model.
    std::vector<double> export_var() const;
    // Rebuilds the record from a flat list. An empty list logs an ERROR line and changes
    // nothing; any other list that is not a complete version-1 or version-2 list logs three
    // ERROR lines and throws std::runtime_error "cannot import camera model type", record
    // unchanged. Imported models are new checking instances owned by this record alone.
    void import_var(std::vector<double> var);

    // The float model's projection / the double model's projection. Without a model: false and
    // NaN pixel.
    bool project(const Eigen::Vector3f& p3d, Eigen::Vector2f& p2d) const;
    bool project(const Eigen::Vector3d& p3d, Eigen::Vector2d& p2d) const;
    // The double model's projection, then its image bounds (CameraModel_::projectInImage): true
    // when the pixel is accepted and inside the image. Without a model: false and NaN pixel.
    bool project_in_image(const Eigen::Vector3d& p3d, Eigen::Vector2d& p2d) const {
        if (!model_d_) {
            p2d.setConstant(std::numeric_limits<double>::quiet_NaN());
            return false;
        }
        return model_d_->projectInImage(p3d.data(), p2d.data());
    }

    // The double model's ray of the pixel (converted to double). The model's verdict is not
    // passed on: a pixel it rejects gives the NaN ray it wrote; without a model, a NaN ray.
    Vec3 raytrace(const Pixel16& p2d) const;
    Vec3 raytrace(const Eigen::Vector2f& p2d) const;
    Vec3 raytrace(const Eigen::Vector2d& p2d) const;
    void raytrace(const Pixel16& p2d, Vec3& ray) const;
    void raytrace(const Eigen::Vector2f& p2d, Vec3& ray) const;
    void raytrace(const Eigen::Vector2d& p2d, Vec3& ray) const;

    // The double model's Jacobians (fq::CameraModelDerivatives for the conventions). Throw
    // std::runtime_error when the double model has none (UCMALPHA, or no model).
    void jacob_p3d(const Mat3& R, const Vec3& t, const Mat3& Rc, const Vec3& tc, const Vec3& p, Mat23& J) const;
    void jacob_p3d(const Mat3& R, const Vec3& t, const Vec3& p, Mat23& J) const;
    void jacob_pose(const Mat3& R, const Vec3& t, const Mat3& Rc, const Vec3& tc, const Vec3& p, Mat26& J) const;
    void jacob_pose_p3d(const Mat3& R, const Vec3& t, const Mat3& Rc, const Vec3& tc, const Vec3& p, Mat26& Jpose,
                        Mat23& Jp3d) const;

    // The double model's derivative interface, or null when it has none.
    const fq::CameraModelDerivatives<double>* derivatives_d() const { return derivatives_; }
    const ModelD& model_d() const { return model_d_; }
    const ModelF& model_f() const { return model_f_; }
    Type type() const { return type_; }

private:
    const fq::CameraModelDerivatives<double>& derivatives() const;
    void find_derivatives();

    ModelD model_d_;
    ModelF model_f_;
    Type type_ = fq::CameraModelTypeCodes::PINHOLE;
    // The double model's derivative interface, found once per model: the Jacobians are asked for
    // every observation of every solver step.
    const fq::CameraModelDerivatives<double>* derivatives_ = nullptr;
};

// One line, no line end: "PINHOLE", "UCMXI" or "SEUCM" followed by the values separated by
// blanks; "PDCM", "KBCM" or "GPDCM" followed by the six common values, then each parameter
// followed by a blank. Any other type, or no double model, throws and writes nothing.
std::ostream& operator<<(std::ostream& os, const UCM& ucm);
