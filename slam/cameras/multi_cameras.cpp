#include "slam/cameras/multi_cameras.h"

#include <ostream>

namespace fq {

namespace {

template <typename T>
std::ostream& print_rig(std::ostream& os, const MultiCameras_<T>& rig) {
    for (const Camera_<T>& camera : rig.cameras) {
        os << "R=\n " << camera.R << "\nT= " << camera.t.transpose() << std::endl;
        if (camera.model)
            camera.model->disp(os);
        else
            os << " Null model";
        os << std::endl;
    }
    return os;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const MultiCameras_<float>& rig) { return print_rig(os, rig); }
std::ostream& operator<<(std::ostream& os, const MultiCameras_<double>& rig) { return print_rig(os, rig); }

template struct Camera_<float>;
template struct Camera_<double>;
template struct MultiCameras_<float>;
template struct MultiCameras_<double>;

}  // namespace fq
