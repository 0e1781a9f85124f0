#include "sdk/sensors/handle_imu_sensor_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/sensors/hid_stream_removal.h"
#include "transport/hid/include/hid.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace wq {
namespace {

using Bytes = std::vector<unsigned char>;

// Controller IMU reports: input report 1 with the next two bytes AF 71; the payload is bytes 3..62.
constexpr std::uint8_t kReportHead[3] = {0x01, 0xAF, 0x71};
constexpr std::size_t kPayloadOffset = 3;
// The device answers a confirmation request 02 55 AA c with 01 55 AA c.
constexpr int kConfirmationAttempts = 10;

}  // namespace

HandleImuSensorImpl::HandleImuSensorImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}

HandleImuSensorImpl::~HandleImuSensorImpl() {
    if (m_hidUnhandledCallbackId >= 0) {
        if (const auto hid = m_subscribedHid.lock()) hid->unregisterUnhandledCallback(m_hidUnhandledCallbackId);
    }
}

bool HandleImuSensorImpl::start() {
    log::getLogger()->debug("Start handle IMU {}", "wq::HandleImuSensorImpl::start");
    return switchOutput(0x02, 0x01);
}

bool HandleImuSensorImpl::stop() {
    log::getLogger()->debug("Stop handle IMU {}", "wq::HandleImuSensorImpl::stop");
    return switchOutput(0x00, 0x02);
}

bool HandleImuSensorImpl::switchOutput(std::uint8_t mode, std::uint8_t confirmation) {
    const std::shared_ptr<DeviceImpl> device = m_driver ? m_driver->deviceImpl() : nullptr;
    if (!device) return false;
    Bytes reply;
    // The device does not answer the mode command in a way that says anything: only the
    // confirmation counts.
    device->hidWriteAndRead(Bytes{0x02, 0x55, 0xAA, 0x09, mode}, reply);
    const Bytes request{0x02, 0x55, 0xAA, confirmation};
    const Bytes expected{0x01, 0x55, 0xAA, confirmation};
    for (int attempt = 0; attempt < kConfirmationAttempts; ++attempt) {
        if (device->hidWriteAndRead(request, reply) && reply.size() >= expected.size() &&
            std::equal(expected.begin(), expected.end(), reply.begin())) {
            return true;
        }
    }
    return false;
}

int HandleImuSensorImpl::registerCallback(std::function<void(const HandleImu&)> callback) {
    std::lock_guard lock(m_registrationMutex);
    if (!m_callbackMap.hasRegistered() && m_hidUnhandledCallbackId < 0 && m_driver) {
        if (const auto hid = m_driver->hid()) {
            std::weak_ptr<HandleImuSensorImpl> self = weak_from_this();
            const std::uint64_t subscription = m_hidSubscription.load();
            m_hidUnhandledCallbackId =
                hid->registerUnhandledCallback([self, subscription](const std::shared_ptr<FqSlam::hid_raw>& raw) {
                    const auto stream = self.lock();
                    if (stream && raw && stream->m_hidSubscription.load() == subscription) stream->onReport(*raw);
                });
            m_subscribedHid = hid;
        }
    }
    const int id = m_callbackMap.registerCallback(std::move(callback));
    log::getLogger()->debug("Register handle IMU callback #{}.", id);
    return id;
}

bool HandleImuSensorImpl::unregisterCallback(int id) {
    log::getLogger()->debug("Unregister handle IMU callback #{}.", id);
    return detail::removeStreamCallback(m_callbackMap, id, m_registrationMutex, m_driver && m_driver->hid(), m_hidUnhandledCallbackId,
                                        m_subscribedHid, m_hidSubscription,
                                        [](FqSlam::HID& hid, int hidId) { return hid.unregisterUnhandledCallback(hidId); });
}

void HandleImuSensorImpl::onReport(const FqSlam::hid_raw& report) {
    if (!std::equal(std::begin(kReportHead), std::end(kReportHead), report.data)) return;
    if (!m_callbackMap.hasRegistered()) return;
    static_assert(kPayloadOffset + sizeof(HandleImu::data) <= sizeof(report.data));
    HandleImu imu;
    std::copy_n(report.data + kPayloadOffset, imu.data.size(), imu.data.begin());
    m_callbackMap.sendSignal(imu);
}

}  // namespace wq
