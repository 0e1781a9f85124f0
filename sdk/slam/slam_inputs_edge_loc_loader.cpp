/*
 * Receives edge localisation buffers from the device's VSC channel or through onEdgeBuffer(),
 * stamps them with host time and hands them to edgeBufferInput. Both entries pass the same gate,
 * which the destructor closes before it unregisters the channel callback. Each buffer handed on
 * comes with a reply function that sends data back over the channel while that still exists.
 */
#include "sdk/slam/slam_inputs_loader.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "transport/vsc/include/vsc.h"

#include <wq/time_server.h>

#include <cstring>
#include <utility>

namespace wq {
namespace {

// The device's timestamp is the little-endian int64 at this offset of a buffer.
constexpr std::uint64_t kDeviceTimeOffset = 24;
// 24 + 8 = 32 bytes: a buffer of 31 bytes is dropped, one of 32 is just long enough.
constexpr std::uint64_t kMinimumBufferBytes = kDeviceTimeOffset + 8;
constexpr std::int64_t kLocBufferClockWrap = 4294967295;

// Builds the value from the highest byte down, so neither host byte order nor alignment matters:
// bytes 0x10, 0x27 and six zeros give 0x2710 = 10000. The cast to uint8_t prevents sign extension
// of bytes from 0x80 up.
std::int64_t readInt64Le(const std::int8_t* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
    }
    return static_cast<std::int64_t>(value);
}

// Null for a null device as well as for one that is not a DeviceImpl.
std::shared_ptr<DeviceDriver> driverOf(Device* device) {
    auto* impl = dynamic_cast<DeviceImpl*>(device);
    return impl ? impl->deviceDriver() : nullptr;
}

}  // namespace

SlamInputsEdgeLocLoader::SlamInputsEdgeLocLoader(Device* device, bool withTof, bool withImu, bool withRgb)
    : SlamInputsLoader(device), m_timeServer(getTimeServer()) {
    plugInputs(withTof, withImu, withRgb);
    const auto driver = driverOf(device);
    const auto vsc = driver ? driver->vsc() : nullptr;
    if (!driver) {
        log::getLogger()->error("No device driver, cannot create loader for SLAM with edge loc.");
        return;
    }
    if (!vsc) {
        log::getLogger()->error("No VSC channel, cannot create loader for SLAM with edge loc.");
        return;
    }
    // The callback holds its own reference to the gate, so it can still test it after the loader
    // is gone; `this` is used only while the gate is open.
    m_edgeLocCallbackId = vsc->registerEdgeLocCallback(
        [gate = m_gate, this](const FqSlam::VSC::EdgeLocData& data) {
            std::shared_lock lock(gate->mutex);
            if (gate->open) {
                handleEdgeBuffer(EdgeBuffer{std::get<0>(data), std::get<1>(data), std::get<2>(data)});
            }
        });
}

SlamInputsEdgeLocLoader::~SlamInputsEdgeLocLoader() {
    // Closed first, because the channel may still deliver until the callback is unregistered.
    closeGate();
    if (m_edgeLocCallbackId != -1) {
        const auto driver = driverOf(device());
        if (const auto vsc = driver ? driver->vsc() : nullptr) {
            vsc->unregisterEdgeLocCallback(m_edgeLocCallbackId);
        }
    }
}

// Hands the duty to unregister to the caller: the id left behind is -1, so the destructor leaves
// the callback alone.
int SlamInputsEdgeLocLoader::takeEdgeLocCallbackId() { return std::exchange(m_edgeLocCallbackId, -1); }

void SlamInputsEdgeLocLoader::onEdgeBuffer(const std::shared_ptr<const std::int8_t>& bytes, std::uint64_t size,
                                           std::int64_t channelTimeUs) {
    std::shared_lock lock(m_gate->mutex);
    if (m_gate->open) {
        handleEdgeBuffer(EdgeBuffer{bytes, size, channelTimeUs});
    }
}

// Both callers hold the gate's shared lock during this call, so buffers from several threads may
// be handled at once.
void SlamInputsEdgeLocLoader::handleEdgeBuffer(const EdgeBuffer& buffer) {
    if (!edgeBufferInput || !buffer.bytes) {
        return;
    }
    const auto& logger = log::getLogger();
    if (buffer.size < kMinimumBufferBytes) {
        logger->error("Edge localisation buffer of {} bytes is too short for its timestamp, dropped.", buffer.size);
        return;
    }
    // The size check above guarantees that bytes 24 to 31 exist.
    const std::int64_t deviceTimeUs = readInt64Le(buffer.bytes.get() + kDeviceTimeOffset);
    const std::int64_t hostTimeUs =
        m_timeServer->newSensorData(device()->id(), "frame", deviceTimeUs, buffer.channelTimeUs, kLocBufferClockWrap);
    if (hostTimeUs == TimeServer::kNoTime) {
        logger->debug("Edge localisation buffer at device time {} µs has no host time yet, dropped.", deviceTimeUs);
        return;
    }
    const auto driver = driverOf(device());
    // A weak reference: a pending reply does not keep the channel alive, and one that comes too
    // late is dropped.
    std::weak_ptr<FqSlam::VSC> vsc = driver ? driver->vsc() : nullptr;
    // Microseconds become seconds: 2500000 gives 2.5. The bytes are shared, not copied.
    fq::EdgeHostBuffer input{buffer.bytes, buffer.size, static_cast<double>(hostTimeUs) * 1e-6};
    edgeBufferInput(std::move(input), [vsc](std::pair<std::shared_ptr<const std::int8_t>, std::uint64_t> reply) {
        if (const auto channel = vsc.lock()) {
            channel->sendEdgeLocData(std::move(reply));
        }
    });
}

}  // namespace wq
