/*
 * Emits the camera interfaces' destructors and default method bodies once for float and double,
 * matching the header's extern template declarations.
 */
#include "slam/cameras/camera_model.h"

#include <ostream>

namespace fq {

template <typename T>
CameraModel_<T>::~CameraModel_() = default;

template <typename T>
bool CameraModel_<T>::projectInImage(const T* p3d, T* p2d) const {
    if (!project(p3d, p2d)) return false;
    // The upper bounds are exclusive: at width 640, u = 639.5 passes and 640 fails.
    return p2d[0] >= T(0) && p2d[1] >= T(0) && p2d[0] < width() && p2d[1] < height();
}

template <typename T>
std::ostream& CameraModel_<T>::disp(std::ostream& os) const {
    return os;
}

template <typename T>
details::CameraModel_<T>::~CameraModel_() = default;

template <typename T>
CameraModelDerivatives<T>::~CameraModelDerivatives() = default;

// These must follow the definitions above, since instantiating a class covers just the members
// already defined.
template class CameraModel_<float>;
template class CameraModel_<double>;
template class details::CameraModel_<float>;
template class details::CameraModel_<double>;
template class CameraModelDerivatives<float>;
template class CameraModelDerivatives<double>;

}  // namespace fq
