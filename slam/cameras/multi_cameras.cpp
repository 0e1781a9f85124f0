/*
 * Gives the rig types their out-of-line behaviour: posing a camera by a body pose, fetching a
 * camera by a tested index, and printing. Posing through the rig goes through the tested fetch
 * first.
 */
#include "slam/cameras/multi_cameras.h"

#include <ostream>
#include <stdexcept>
#include <string>

namespace fq {

namespace {

template <typename T>
std::ostream& print_rig(std::ostream& os, const MultiCameras_<T>& rig) {
    for (const Camera_<T>& camera : rig.cameras) {
        os << "R=\n " << camera.R << "\nT= " << camera.t.transpose() << std::endl;
        // A default-constructed camera has an empty model pointer, which must not be dereferenced.
        if (camera.model)
            camera.model->disp(os);
        else
            os << " Null model";
        os << std::endl;
    }
    return os;
}

}  // namespace

template <typename T>
CameraPose_<T> Camera_<T>::compose(const Transform_<T>& body) const {
    return CameraPose_<T>(from_coordinate_system_of(body, *this), model.get());
}

template <typename T>
const Camera_<T>& MultiCameras_<T>::camera(std::uint64_t i) const {
    // The index is unsigned, so a negative argument wraps to a huge value and fails here too. In a
    // rig of 2, index 2 is the first to throw.
    if (i >= cameras.size())
        throw std::out_of_range("MultiCameras: camera " + std::to_string(i) + " of a rig of " +
                                std::to_string(cameras.size()));
    return cameras[i];
}

std::ostream& operator<<(std::ostream& os, const MultiCameras_<float>& rig) { return print_rig(os, rig); }
std::ostream& operator<<(std::ostream& os, const MultiCameras_<double>& rig) { return print_rig(os, rig); }

template struct Camera_<float>;
template struct Camera_<double>;
template struct MultiCameras_<float>;
template struct MultiCameras_<double>;

}  // namespace fq
