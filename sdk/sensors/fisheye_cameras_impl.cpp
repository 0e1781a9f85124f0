/*
 * Sets up and tears down the fisheye camera object. Construction stores the driver, the
 * calibration folder, the two JSON templates and the time server, and connects no stream.
 * Destruction takes the five stream registrations one after another and disconnects each. Both ask
 * isRealDevice() before they log the serial number, so an object without a driver passes through
 * them too.
 */
#include "sdk/sensors/fisheye_cameras_impl.h"

#include "sdk/core/calibration_folder.h"
#include "sdk/core/device_driver.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/fisheye_calibration_file.h"

#include <wq/time_server.h>

#include <utility>

namespace wq {
FisheyeCamerasImpl::FisheyeCamerasImpl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)),
      m_calibrationFolder(detail::defaultCalibrationFolder()),
      m_ucmJsonTemplate(detail::fisheyeJsonTemplate(detail::FisheyeFileModel::Ucm)),
      m_seucmJsonTemplate(detail::fisheyeJsonTemplate(detail::FisheyeFileModel::Seucm)),
      m_timeServer(getTimeServer()) {
    if (isRealDevice()) {
        log::getLogger()->trace("create FisheyeCamerasImpl {}", m_driver->serialNumber());
    }
}

FisheyeCamerasImpl::~FisheyeCamerasImpl() {
    if (isRealDevice()) {
        log::getLogger()->trace("delete FisheyeCamerasImpl {}", m_driver->serialNumber());
    }
    // The transport functions hold this object weakly and find it gone; ending the registrations
    // keeps the channels from holding functions of a destroyed object.
    for (TransportRegistration* transport :
         {&m_imagesTransport, &m_antiDistortionTransport, &m_keyPointsTransport, &m_keyPoints4Transport,
          &m_framesTransport}) {
        disconnect(takeRegistration(*transport));
    }
}

// A null driver counts as not real, so m_driver may be dereferenced once this has returned true.
bool FisheyeCamerasImpl::isRealDevice() const {
    return m_driver && m_driver->deviceSupport() != DEVICE_SUPPORT_VIRTUAL;
}

}  // namespace wq
