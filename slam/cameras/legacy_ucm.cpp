/*
 * Keeps one camera model in double and in float, with its type code and a borrowed pointer to the
 * double model's derivative interface. import_var builds both models from a flat list of numbers
 * and export_var writes such a list back. Rays and Jacobians use the double model, while
 * projection uses the one matching the point's precision. Whatever replaces the double model must
 * look the derivative pointer up again. Without a model, projection and rays give NaN, but
 * Jacobians throw.
 */
#include "slam/cameras/legacy_ucm.h"

#include "slam/impl/log/logger.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <span>
#include <stdexcept>
#include <utility>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A private copy of a model. Every model class derives from details::CameraModel_ and clones
// itself; a model from elsewhere is rebuilt by the factory from its type and values.
template <typename T>
std::shared_ptr<fq::CameraModel_<T>> clone_model(const std::shared_ptr<fq::CameraModel_<T>>& model) {
    // An empty pointer stays empty, so copying a UCM without models is valid.
    if (!model) return {};
    if (const auto* m = dynamic_cast<const fq::details::CameraModel_<T>*>(model.get())) return m->clone();
    return fq::CameraModel_<T>::create(model->type(), model->data());
}

// The parameter count after the six common values of the types that have a flat form; −1 for
// the others.
int exported_parameter_count(UCM::Type type) {
    // These counts must match the models' value lists: export_var and operator<< compare 6 + count
    // with the list's length. For KBCM that is 6 + 4 = 10.
    switch (type) {
        case fq::CameraModelTypeCodes::PINHOLE: return 0;
        case fq::CameraModelTypeCodes::UCMXI: return 1;
        case fq::CameraModelTypeCodes::PDM: return 7;
        case fq::CameraModelTypeCodes::KBCM: return 4;
        case fq::CameraModelTypeCodes::SEUCM: return 4;
        case fq::CameraModelTypeCodes::GPDCM: return 18;
        default: return -1;
    }
}

// import_var relies on this not returning: the code after each call takes the list as accepted.
[[noreturn]] void refuse_import(std::size_t size) {
    FQ_LOG(fq::log::ERROR) << "cannot import camera model type";
    FQ_LOG(fq::log::ERROR) << "var size " << size;
    FQ_LOG(fq::log::ERROR) << " throw exception";
    throw std::runtime_error("cannot import camera model type");
}

}  // namespace

// The type must be the models' own code. It is stored untested, and the export and text output
// choose their parameter count by it.
UCM::UCM(ModelD model_d, ModelF model_f, Type type)
    : model_d_(std::move(model_d)), model_f_(std::move(model_f)), type_(type) {
    find_derivatives();
}

UCM::UCM(const UCM& other)
    : model_d_(clone_model(other.model_d_)), model_f_(clone_model(other.model_f_)), type_(other.type_) {
    // Copying other's pointer would tie this object to other's model, so it is looked up in the
    // new clone.
    find_derivatives();
}

// The model objects stay at their addresses when the shared pointers move, so the derivative
// pointer remains valid here. The source's is cleared, and its derivatives() then throws instead
// of reaching a model it no longer holds.
UCM::UCM(UCM&& other) noexcept
    : model_d_(std::move(other.model_d_)),
      model_f_(std::move(other.model_f_)),
      type_(other.type_),
      derivatives_(std::exchange(other.derivatives_, nullptr)) {}

void UCM::find_derivatives() {
    // A cast across to a separate base class: null when there is no double model or when its class
    // lacks the interface. The pointer does not own anything and lives only as long as the model.
    derivatives_ = dynamic_cast<const fq::CameraModelDerivatives<double>*>(model_d_.get());
}

UCM& UCM::operator=(const UCM& other) {
    // Clones are made before anything is replaced, so self-assignment is harmless.
    ModelD d = clone_model(other.model_d_);
    ModelF f = clone_model(other.model_f_);
    if (d) model_d_ = std::move(d);
    if (f) model_f_ = std::move(f);
    type_ = other.type_;
    // The old pointer may refer to the model just released.
    find_derivatives();
    return *this;
}

UCM::~UCM() = default;

std::vector<double> UCM::export_var() const {
    const int parameters = exported_parameter_count(type_);
    // The sign test comes first because −1 would turn into a plausible length of 5. A matching
    // length also guarantees that the six common values exist for the copy below.
    if (parameters < 0 || !model_d_ || model_d_->data().size() != std::size_t(6 + parameters))
        throw std::runtime_error("Calibration::export_var type not supported");
    std::vector<double> var;
    var.reserve(8 + std::size_t(parameters));
    // Layout 2 is the marker, the type code, the six common values and then the parameters; a KBCM
    // list has 8 + 4 = 12 entries.
    var.push_back(2.0);
    var.push_back(double(type_));
    const fq::CameraModel_<double>& m = *model_d_;
    for (double v : {m.width(), m.height(), m.fx(), m.fy(), m.u0(), m.v0()}) var.push_back(v);
    const std::span<const double> values = m.data();
    var.insert(var.end(), values.begin() + 6, values.end());
    return var;
}

void UCM::import_var(std::vector<double> var) {
    if (var.empty()) {
        // An empty list is only logged and leaves the current models in place, whereas every other
        // unusable list throws.
        FQ_LOG(fq::log::ERROR) << "cannot import camera model";
        return;
    }
    // Map files are outside input: a list is taken only when it holds every value its model needs.
    Type type{};
    std::vector<double> values;
    if (var[0] == 1.0) {
        if (var.size() < 8) refuse_import(var.size());
        type = fq::CameraModelTypeCodes::UCMXI;
        // Layout 1 stores the image size last, so it is moved to the front: {1, 400, 401, 320,
        // 240, 0.9, 640, 480} becomes {640, 480, 400, 401, 320, 240, 0.9}. Entries past the eighth
        // are ignored.
        values = {var[6], var[7], var[1], var[2], var[3], var[4], var[5]};
    } else if (var[0] == 2.0 && var.size() >= 2) {
        const double code = var[1];
        // Tested before the cast, since converting NaN or a value outside int's range is
        // undefined. A fraction is cut off, so 6.5 selects type 6; the upper bound is the last
        // code plus one for the same reason.
        if (!std::isfinite(code) || code < 0.0 || code >= double(fq::CameraModelTypeCodes::VGPDCM) + 1.0)
            refuse_import(var.size());
        type = static_cast<Type>(static_cast<int>(code));
        values.assign(var.begin() + 2, var.end());
    } else {
        refuse_import(var.size());
    }
    std::vector<float> values_f(values.begin(), values.end());
    ModelD d = fq::CameraModel_<double>::create(type, values);
    ModelF f = fq::CameraModel_<float>::create(type, values_f);
    // The factory gives no model for a list shorter than the type's value count.
    if (!d || !f) refuse_import(var.size());
    // Members change only after both models exist, so a refused list leaves the object as it was.
    model_d_ = std::move(d);
    model_f_ = std::move(f);
    type_ = type;
    find_derivatives();
}

bool UCM::project(const Eigen::Vector3f& p3d, Eigen::Vector2f& p2d) const {
    if (!model_f_) {
        p2d.setConstant(std::numeric_limits<float>::quiet_NaN());
        return false;
    }
    return model_f_->project(p3d.data(), p2d.data());
}

bool UCM::project(const Eigen::Vector3d& p3d, Eigen::Vector2d& p2d) const {
    if (!model_d_) {
        p2d.setConstant(kNaN);
        return false;
    }
    return model_d_->project(p3d.data(), p2d.data());
}

void UCM::raytrace(const Eigen::Vector2d& p2d, Vec3& ray) const {
    // This overload returns no status, so NaN in the ray is the caller's only sign that there is
    // no model.
    if (!model_d_) {
        ray.setConstant(kNaN);
        return;
    }
    model_d_->raytrace(p2d.data(), ray.data());
}

// Narrower pixels are widened to double and share the overload above; the float model is not used
// for rays.
void UCM::raytrace(const Pixel16& p2d, Vec3& ray) const { raytrace(Eigen::Vector2d(p2d.cast<double>()), ray); }
void UCM::raytrace(const Eigen::Vector2f& p2d, Vec3& ray) const { raytrace(Eigen::Vector2d(p2d.cast<double>()), ray); }

UCM::Vec3 UCM::raytrace(const Pixel16& p2d) const {
    Vec3 ray;
    raytrace(p2d, ray);
    return ray;
}
UCM::Vec3 UCM::raytrace(const Eigen::Vector2f& p2d) const {
    Vec3 ray;
    raytrace(p2d, ray);
    return ray;
}
UCM::Vec3 UCM::raytrace(const Eigen::Vector2d& p2d) const {
    Vec3 ray;
    raytrace(p2d, ray);
    return ray;
}

// The reference is into the current double model, so do not keep it across an assignment or
// import_var. The Jacobian functions below all pass through this check and throw before touching
// their outputs.
const fq::CameraModelDerivatives<double>& UCM::derivatives() const {
    const auto* d = derivatives_;
    if (d == nullptr) throw std::runtime_error("UCM: the camera model has no derivatives");
    return *d;
}

void UCM::jacob_p3d(const Mat3& R, const Vec3& t, const Mat3& Rc, const Vec3& tc, const Vec3& p, Mat23& J) const {
    derivatives().derivate_p3d(R, t, Rc, tc, p, J);
}

void UCM::jacob_p3d(const Mat3& R, const Vec3& t, const Vec3& p, Mat23& J) const {
    derivatives().derivate_p3d(R, t, p, J);
}

void UCM::jacob_pose(const Mat3& R, const Vec3& t, const Mat3& Rc, const Vec3& tc, const Vec3& p, Mat26& J) const {
    derivatives().derivate_pose(R, t, Rc, tc, p, J);
}

void UCM::jacob_pose_p3d(const Mat3& R, const Vec3& t, const Mat3& Rc, const Vec3& tc, const Vec3& p,
                         Mat26& Jpose, Mat23& Jp3d) const {
    derivatives().derivate_pose_p3d(R, t, Rc, tc, p, Jpose, Jp3d);
}

std::ostream& operator<<(std::ostream& os, const UCM& ucm) {
    struct NotSupportedCameraModelOutputTxtOutput {};
    const char* name = nullptr;
    bool trailing_blanks = false;
    switch (ucm.type()) {
        case fq::CameraModelTypeCodes::PINHOLE: name = "PINHOLE"; break;
        case fq::CameraModelTypeCodes::UCMXI: name = "UCMXI"; break;
        case fq::CameraModelTypeCodes::SEUCM: name = "SEUCM"; break;
        case fq::CameraModelTypeCodes::PDM: name = "PDCM"; trailing_blanks = true; break;
        case fq::CameraModelTypeCodes::KBCM: name = "KBCM"; trailing_blanks = true; break;
        case fq::CameraModelTypeCodes::GPDCM: name = "GPDCM"; trailing_blanks = true; break;
        default: break;
    }
    const int parameters = exported_parameter_count(ucm.type());
    // The name test must precede the length test, as unnamed types have a count of −1.
    if (name == nullptr || !ucm.model_d() || ucm.model_d()->data().size() != std::size_t(6 + parameters))
        throw NotSupportedCameraModelOutputTxtOutput{};
    const std::span<const double> v = ucm.model_d()->data();
    // Numbers take the stream's own precision: at the default six digits, 1234.567 is written as
    // 1234.57.
    os << name << ' ' << v[0];
    for (std::size_t i = 1; i < 6; ++i) os << ' ' << v[i];
    // Here a blank follows each parameter, so the text ends in one; in the other form blanks only
    // separate values.
    if (trailing_blanks) {
        os << ' ';
        for (std::size_t i = 6; i < v.size(); ++i) os << v[i] << ' ';
    } else {
        for (std::size_t i = 6; i < v.size(); ++i) os << ' ' << v[i];
    }
    return os;
}
