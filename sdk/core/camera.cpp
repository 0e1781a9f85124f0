// The defaults of the camera interface: every operation a camera does not offer throws.
#include <wq/camera.h>
#include <wq/not_implemented.h>

namespace wq {

const std::vector<Calibration>& Camera::calibration() const { throwNotImplemented(); }

bool Camera::setResolution(int) { throwNotImplemented(); }

bool Camera::setFramerate(float) { throwNotImplemented(); }

bool Camera::setExposure(int, int, float) { throwNotImplemented(); }

bool Camera::setBrightness(int) { throwNotImplemented(); }

}  // namespace wq
