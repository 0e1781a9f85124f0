// The defaults of the camera interface: every operation a camera does not offer throws.
#include <wq/camera.h>
#include <wq/not_implemented.h>

#include <utility>

namespace wq {

const std::vector<Calibration>& Camera::calibration() const { throwNotImplemented(); }

bool Camera::setResolution(int) { throwNotImplemented(); }

bool Camera::setFramerate(float) { throwNotImplemented(); }

bool Camera::setExposure(int, int, float) { throwNotImplemented(); }

bool Camera::setBrightness(int) { throwNotImplemented(); }

}  // namespace wq

namespace wq {

std::shared_ptr<CameraModel> CameraEx::cameraModel() const { return nullptr; }

std::vector<std::shared_ptr<CameraModel>> CameraEx::camerasModel() const {
    std::shared_ptr<CameraModel> model = cameraModel();
    if (!model) return {};
    return {std::move(model)};
}

}  // namespace wq
