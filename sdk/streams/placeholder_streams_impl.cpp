/*
 * Turns every thermal, microphone and speaker operation defined here into an exception. The
 * constructors only keep the driver and the destructors are defaulted, so objects can be created
 * and destroyed, but each method hands its own signature to notImplemented without looking at its
 * arguments. Registrations take the detour through dropAndThrow, which first destroys the function
 * they were given.
 */
#include "sdk/streams/placeholder_streams_impl.h"

#include "sdk/core/device_driver.h"
#include "sdk/core/signature.h"

#include <wq/not_implemented.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace wq {
namespace {

// A function given to a registration is destroyed before the throw.
template <typename Function>
[[noreturn]] void dropAndThrow(Function function, const char* signature) {
    { const Function dropped = std::move(function); }
    notImplemented(signature);
}

}  // namespace

RgbImage ThermalImage::toRgb() const { throwNotImplemented(); }

// The driver is taken by value and moved, so the stream shares ownership and keeps it alive for
// its own lifetime; nothing here calls it.
ThermalCameraImpl::ThermalCameraImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}
ThermalCameraImpl::~ThermalCameraImpl() = default;
bool ThermalCameraImpl::setMode(Mode) { notImplemented(__PRETTY_FUNCTION__); }
bool ThermalCameraImpl::start() { notImplemented(__PRETTY_FUNCTION__); }
bool ThermalCameraImpl::stop() { notImplemented(__PRETTY_FUNCTION__); }
int ThermalCameraImpl::registerCallback(std::function<void(const ThermalImage&)> callback) {
    // __PRETTY_FUNCTION__ has to be expanded here, in the caller: inside dropAndThrow it would
    // name the helper instead of this registration.
    dropAndThrow(std::move(callback), __PRETTY_FUNCTION__);
}
bool ThermalCameraImpl::unregisterCallback(int) { notImplemented(__PRETTY_FUNCTION__); }

MicStreamImpl::MicStreamImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}
MicStreamImpl::~MicStreamImpl() = default;
bool MicStreamImpl::start() { notImplemented(__PRETTY_FUNCTION__); }
bool MicStreamImpl::stop() { notImplemented(__PRETTY_FUNCTION__); }
int MicStreamImpl::registerCallback(std::function<void(const MicData&)> callback) {
    dropAndThrow(std::move(callback), __PRETTY_FUNCTION__);
}
bool MicStreamImpl::unregisterCallback(int) { notImplemented(__PRETTY_FUNCTION__); }

SpeakerImpl::SpeakerImpl(std::shared_ptr<DeviceDriver> driver) : m_driver(std::move(driver)) {}
SpeakerImpl::~SpeakerImpl() = default;
bool SpeakerImpl::enable() { notImplemented(__PRETTY_FUNCTION__); }
bool SpeakerImpl::disable() { notImplemented(__PRETTY_FUNCTION__); }
// Neither the pointer nor the size is read, so null or a negative size ends in the same throw.
int SpeakerImpl::send(const std::uint8_t*, int) { notImplemented(__PRETTY_FUNCTION__); }
bool SpeakerImpl::play(const std::uint8_t*, int) { notImplemented(__PRETTY_FUNCTION__); }
bool SpeakerImpl::play(const std::string&) { notImplemented(__PRETTY_FUNCTION__); }
bool SpeakerImpl::isPlaying() { notImplemented(__PRETTY_FUNCTION__); }
int SpeakerImpl::registerPlayEndCallback(std::function<void()> callback) {
    dropAndThrow(std::move(callback), __PRETTY_FUNCTION__);
}
bool SpeakerImpl::unregisterPlayEndCallback(int) { notImplemented(__PRETTY_FUNCTION__); }

}  // namespace wq
