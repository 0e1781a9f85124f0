// The facade's raw ToF members: the processing set-up, the filter configuration and the depth
// intrinsics of a calibration blob.
#include "transport/vsc/include/vsc.h"

#include "transport/vsc/src/tof_calibration.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

namespace FqSlam {

void VSC::initSonyTof(int softwareId, const uint8_t* calibration, std::size_t size, std::string bundlePath,
                      const std::vector<int>& uidList) {
    wq::vsc::log::debug("############# FqSlam::VSC::initSonyTof");
    m_engine->initSonyTof(softwareId, calibration, size, std::move(bundlePath),
                          std::vector<int32_t>(uidList.begin(), uidList.end()));
}

void VSC::setFilterFile(const std::vector<uint8_t>& bytes) { m_engine->setTofFilterConfig(bytes); }

bool VSC::getSonyIntrinsic(double* intrinsics, const uint8_t* calibration, int size) {
    return toflib_api_get_depth_intrinsics(intrinsics, calibration, size);
}

}  // namespace FqSlam
