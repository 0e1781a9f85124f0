#include "slam/cameras/camera_model.h"

#include <ostream>

namespace fq {

template <typename T>
CameraModel_<T>::~CameraModel_() = default;

template <typename T>
std::ostream& CameraModel_<T>::disp(std::ostream& os) const {
    return os;
}

template <typename T>
details::CameraModel_<T>::~CameraModel_() = default;

template <typename T>
CameraModelDerivatives<T>::~CameraModelDerivatives() = default;

template class CameraModel_<float>;
template class CameraModel_<double>;
template class details::CameraModel_<float>;
template class details::CameraModel_<double>;
template class CameraModelDerivatives<float>;
template class CameraModelDerivatives<double>;

}  // namespace fq
