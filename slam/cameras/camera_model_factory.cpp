// The factory: one row per type code, in code order.
#include "slam/cameras/camera_model.h"
#include "slam/cameras/double_sphere.h"
#include "slam/cameras/eucm.h"
#include "slam/cameras/eucm_pdm.h"
#include "slam/cameras/gpdcm.h"
#include "slam/cameras/kbcm.h"
#include "slam/cameras/pdm.h"
#include "slam/cameras/pinhole.h"
#include "slam/cameras/seucm.h"
#include "slam/cameras/ucm.h"
#include "slam/cameras/ucma.h"
#include "slam/cameras/vgpdcm.h"
#include "slam/cameras/vseucm.h"

#include <array>

namespace fq {

namespace {

template <typename T>
using ModelMaker = std::shared_ptr<CameraModel_<T>> (*)(std::span<const T>);

// Values come from device calibrations and map files: a span too short for the model gives no
// model rather than a read past its end. make_shared puts the model and its count in one block.
template <template <typename, int> class Model, typename T, int Flag>
std::shared_ptr<CameraModel_<T>> make_model(std::span<const T> values) {
    using M = Model<T, Flag>;
    if (values.size() < M::kValueCount) return {};
    return std::make_shared<M>(values.first(M::kValueCount));
}

// A null row is a code whose model class is not part of this build yet: the factory answers it
// with an empty pointer, as for an unknown code.
template <typename T, int Flag>
constexpr std::array<ModelMaker<T>, 12> kModelMakers = {
    &make_model<PinHole_, T, Flag>,  // 0 PINHOLE
    &make_model<UCM_, T, Flag>,      // 1 UCMXI
    &make_model<UCMA_, T, Flag>,     // 2 UCMALPHA
    &make_model<EUCM_, T, Flag>,       // 3 EUCM
    &make_model<PDCM_, T, Flag>,       // 4 PDM
    &make_model<DSCM_, T, Flag>,       // 5 DSCM
    &make_model<KBCM_, T, Flag>,       // 6 KBCM
    &make_model<EUCM_PDCM_, T, Flag>,  // 7 EUCM_PDM
    &make_model<SEUCM_, T, Flag>,      // 8 SEUCM
    &make_model<GPDCM_, T, Flag>,      // 9 GPDCM
    &make_model<VSEUCM_, T, Flag>,     // 10 VSEUCM
    &make_model<VGPDCM_, T, Flag>,     // 11 VGPDCM
};

}  // namespace

template <typename T, int Flag>
std::shared_ptr<CameraModel_<T>> createCameraModel_(std::uint8_t type, std::span<const T> values) {
    const auto& makers = kModelMakers<T, Flag>;
    if (type >= makers.size() || makers[type] == nullptr) return {};
    return makers[type](values);
}

template <typename T>
std::shared_ptr<CameraModel_<T>> CameraModel_<T>::create(Type type, std::span<const T> values) {
    return createCameraModel_<T, 1>(type, values);
}

std::shared_ptr<CameraModel_<double>> createCameraModel(std::uint8_t type, std::span<const double> values) {
    return createCameraModel_<double, 1>(type, values);
}

std::shared_ptr<CameraModel_<float>> createCameraModelNoCheck(CameraModelTypeCodes::Type type,
                                                              std::span<const float> values) {
    return createCameraModel_<float, 0>(type, values);
}

std::shared_ptr<CameraModel_<double>> createCameraModelNoCheck(CameraModelTypeCodes::Type type,
                                                               std::span<const double> values) {
    return createCameraModel_<double, 0>(type, values);
}

template std::shared_ptr<CameraModel_<float>> createCameraModel_<float, 0>(std::uint8_t, std::span<const float>);
template std::shared_ptr<CameraModel_<float>> createCameraModel_<float, 1>(std::uint8_t, std::span<const float>);
template std::shared_ptr<CameraModel_<double>> createCameraModel_<double, 0>(std::uint8_t, std::span<const double>);
template std::shared_ptr<CameraModel_<double>> createCameraModel_<double, 1>(std::uint8_t, std::span<const double>);
template std::shared_ptr<CameraModel_<float>> CameraModel_<float>::create(Type, std::span<const float>);
template std::shared_ptr<CameraModel_<double>> CameraModel_<double>::create(Type, std::span<const double>);

}  // namespace fq
