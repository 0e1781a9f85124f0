// The thermal camera, microphone and speaker placeholders: every operation throws its signature
// followed by ": Not implementd yet."; the Camera defaults throw the "Not implemented" pointer.
#include "sdk/streams/placeholder_streams_impl.h"

#include "tests/sdk_camera/camera_stream_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace wq::test {
namespace {

// The message names the class and the operation and ends with the suffix.
template <typename Call>
void expectNotImplemented(Call call, const std::string& operation) {
    // Only std::runtime_error is caught here. An exception of another type leaves the helper and
    // fails the test with gtest's own report, so the exception type is checked as well as the
    // text.
    try {
        call();
        ADD_FAILURE() << operation << " did not throw";
    } catch (const std::runtime_error& error) {
        const std::string text = error.what();
        const std::string suffix = ": Not implementd yet.";
        EXPECT_NE(text.find(operation), std::string::npos) << text;
        // This assertion must come before the substr. The sizes are unsigned, so for a text
        // shorter than the suffix the difference would wrap and substr would throw
        // std::out_of_range.
        ASSERT_GE(text.size(), suffix.size());
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    }
}

TEST(PlaceholderStreams, EveryOperationThrowsItsSignature) {
    // The placeholders are built with a null argument and outside the helper, so construction
    // itself must not throw.
    ThermalCameraImpl thermal(nullptr);
    expectNotImplemented([&] { thermal.start(); }, "wq::ThermalCameraImpl::start");
    expectNotImplemented([&] { thermal.stop(); }, "wq::ThermalCameraImpl::stop");
    expectNotImplemented([&] { thermal.setMode(ThermalCamera::GREY); }, "wq::ThermalCameraImpl::setMode");
    expectNotImplemented([&] { thermal.unregisterCallback(0); }, "wq::ThermalCameraImpl::unregisterCallback");
    MicStreamImpl mic(nullptr);
    expectNotImplemented([&] { mic.start(); }, "wq::MicStreamImpl::start");
    expectNotImplemented([&] { mic.stop(); }, "wq::MicStreamImpl::stop");
    expectNotImplemented([&] { mic.unregisterCallback(1); }, "wq::MicStreamImpl::unregisterCallback");
    SpeakerImpl speaker(nullptr);
    const uint8_t bytes[2] = {1, 2};
    expectNotImplemented([&] { speaker.enable(); }, "wq::SpeakerImpl::enable");
    expectNotImplemented([&] { speaker.disable(); }, "wq::SpeakerImpl::disable");
    expectNotImplemented([&] { speaker.send(bytes, 2); }, "wq::SpeakerImpl::send");
    expectNotImplemented([&] { speaker.play(bytes, 2); }, "wq::SpeakerImpl::play");
    // This overload of play takes text instead of a buffer. Both overloads are matched by the same
    // name, because the helper looks for the class and operation and not for the parameter list.
    expectNotImplemented([&] { speaker.play(std::string("a.wav")); }, "wq::SpeakerImpl::play");
    expectNotImplemented([&] { speaker.isPlaying(); }, "wq::SpeakerImpl::isPlaying");
    expectNotImplemented([&] { speaker.unregisterPlayEndCallback(0); }, "wq::SpeakerImpl::unregisterPlayEndCallback");
}

// A function given to a registration is released before the throw.
TEST(PlaceholderStreams, RegistrationsThrowAndKeepNoFunction) {
    // The count starts at 1 and each inner lambda captures a copy of the token. A stream that
    // stored its function would keep the count above 1.
    auto token = std::make_shared<int>(0);
    ThermalCameraImpl thermal(nullptr);
    expectNotImplemented([&] { thermal.registerCallback([token](const ThermalImage&) {}); },
                         "wq::ThermalCameraImpl::registerCallback");
    MicStreamImpl mic(nullptr);
    expectNotImplemented([&] { mic.registerCallback([token](const MicData&) {}); },
                         "wq::MicStreamImpl::registerCallback");
    SpeakerImpl speaker(nullptr);
    expectNotImplemented([&] { speaker.registerPlayEndCallback([token] {}); },
                         "wq::SpeakerImpl::registerPlayEndCallback");
    // The three stream objects are still alive at this point, so a count of 1 shows that none of
    // them holds a copy. Checking after their destruction would prove nothing.
    EXPECT_EQ(token.use_count(), 1);
}

TEST(PlaceholderStreams, CameraDefaultsThrowTheNotImplementedPointer) {
    ThermalCameraImpl thermal(nullptr);
    // The call goes through a const Camera reference, the way a caller who knows only the
    // interface would reach the default.
    const Camera& camera = thermal;
    try {
        camera.calibration();
        ADD_FAILURE() << "calibration did not throw";
    } catch (std::logic_error* error) {
        // The exception is a heap pointer, so a handler for std::logic_error by reference would
        // not match it. The unique_ptr takes ownership and frees it even when the expectation
        // below fails.
        const std::unique_ptr<std::logic_error> owned(error);
        EXPECT_STREQ(owned->what(), "Not implemented");
    }
    try {
        ThermalImage{}.toRgb();
        ADD_FAILURE() << "toRgb did not throw";
    } catch (std::logic_error* error) {
        const std::unique_ptr<std::logic_error> owned(error);
        EXPECT_STREQ(owned->what(), "Not implemented");
    }
}

// The device object never creates them, whatever the device offers.
using PlaceholderDevice = CameraStreamFixture;

// The getters answer empty pointers instead of throwing, so a caller can test for the stream
// before using it. The last expectation shows that the same device did create its other streams,
// which rules out a bring-up that produced nothing.
TEST_F(PlaceholderDevice, DeviceOnUsbHasNoThermalCameraMicrophoneOrSpeaker) {
    const auto device = bringUp("SN-NONE", feature::kRgb | feature::kSgbm | feature::kEyetracking | feature::kMixed);
    ASSERT_TRUE(device);
    EXPECT_FALSE(device->thermalCamera());
    EXPECT_FALSE(device->mic());
    EXPECT_FALSE(device->speaker());
    EXPECT_TRUE(device->colorCamera() && device->sgbmCamera() && device->eyetracking() && device->gaze() &&
                device->iris());
}

}  // namespace
}  // namespace wq::test
