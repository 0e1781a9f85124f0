// The UVC channel against the capture layer fake and the emulated device's HID face: callback ids
// and the frame thread, stereo modes sent to the device, replug, device selection, set-up failures,
// calls from the frame thread, and the colour path.
#include "tests/uvc/uvc_fixture.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace wq::test {
namespace {

using FqSlam::UVC;
using Kind = CaptureCall::Kind;

// Ids are kept apart for stereo and colour callbacks, and a channel in the default stereo mode has
// a thread only while at least one stereo callback is registered.
TEST_F(UvcFixture, IdsCountFromOnePerKindAndTheFirstRegistrationStartsTheThread) {
    capture.addDevice("Nembra vSLAM");
    UVC uvc(hidChannel(plug()));
    EXPECT_TRUE(stopped(uvc)) << "a new channel has no thread";
    EXPECT_EQ(UVC::version(), "2.0.0-1");

    Received received;
    EXPECT_EQ(uvc.registerStereoCallback(received.stereoCallback()), 1);
    EXPECT_TRUE(uvc.waitForStarted(5000));
    EXPECT_EQ(uvc.registerRgbCallback(received.rgbCallback()), 1);
    EXPECT_EQ(uvc.registerStereoCallback(received.stereoCallback()), 2);
    // Neither id was handed out for its kind. Stereo id 2 exists by now, but that doesn't make
    // colour id 2 known, so the second call also returns false.
    EXPECT_FALSE(uvc.unregisterStereoCallback(7));
    EXPECT_FALSE(uvc.unregisterRgbCallback(2));
    EXPECT_TRUE(uvc.waitForStarted(5000));

    EXPECT_TRUE(uvc.unregisterStereoCallback(1));
    EXPECT_TRUE(uvc.waitForStarted(5000)) << "one stereo callback left";
    // Colour callback 1 is still registered here, so the stop that follows depends on the stereo
    // callbacks alone.
    EXPECT_TRUE(uvc.unregisterStereoCallback(2));
    EXPECT_TRUE(stopped(uvc)) << "stops with the last stereo callback, colour callbacks or not";
    EXPECT_FALSE(uvc.unregisterStereoCallback(2));
}

// The webcam takes the first place in the device list, so a channel that simply opened the first
// entry would fail here.
TEST_F(UvcFixture, DeliversOnePacketPerFrameOnTheNamedFrameThread) {
    capture.addDevice("Integrated Webcam");
    const int device = capture.addDevice("Nembra vSLAM");
    UVC uvc(hidChannel(plug()));
    // Written on the frame thread without a lock. The test reads it only after waitFramesConsumed,
    // so keep that order.
    std::string threadName;
    Received received;
    uvc.registerStereoCallback([&](std::shared_ptr<const FqSlam::stereo> packet) {
        // Linux limits a thread name to 16 bytes with its terminating null; the ten characters
        // expected below fit.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        threadName = name;
        received.stereoCallback()(std::move(packet));
    });
    push(device, 5);
    push(device, 6);
    ASSERT_TRUE(capture.waitFramesConsumed(device));

    EXPECT_EQ(threadName, "wq_sdk_uvc");
    ASSERT_EQ(received.stereoCount(), 2u);
    const auto packet = received.lastStereo();
    EXPECT_EQ(packet->frameNumber, 6);
    // modeThreeFrame sets the device time to 1000 plus the frame number, so frame 6 gives 1006.
    EXPECT_EQ(packet->edgeTimestamp, 1006);
    ASSERT_EQ(packet->images.size(), 2u);
    EXPECT_EQ(packet->images.at(1).width, 640u);
    // One image is 640 × 400 = 256,000 bytes, so the second image starts at that offset in the
    // frame.
    EXPECT_EQ(packet->images.at(1).data.get()[0], frames::patternByte(256000, 256000));
    EXPECT_EQ(packet->dataSize, 65336u);
    // Each frame is read once into a buffer of its own, which its packet's images and block share.
    EXPECT_EQ(packet->images.at(1).data.get(), packet->images.at(0).data.get() + 256000);
    // The block follows both images: 2 × 256,000 = 512,000, the blockOffset used by
    // modeThreeFrame.
    EXPECT_EQ(packet->data.get(), packet->images.at(0).data.get() + 512000);
    // `received` still holds the first packet, so its buffer can't have been freed and its address
    // reused. Different addresses therefore prove that there are two buffers.
    EXPECT_NE(received.stereo[0]->images.at(0).data.get(), packet->images.at(0).data.get());
    EXPECT_EQ(received.stereo[0]->frameNumber, 5) << "an earlier packet keeps its own frame";
    EXPECT_EQ(received.stereo[0]->images.at(1).data.get()[0], frames::patternByte(256000, 256000));

    // The first 640 × 400 frame fixed the resolution; the device was opened NV12 640 × 800 at 60 Hz.
    int setups = 0;
    // The two images are stacked in one capture frame, so the device is opened at twice the image
    // height: 2 × 400 = 800. The counter shows that both frames came through a single open.
    for (const CaptureCall& call : capture.calls()) {
        if (call.kind == Kind::SetupDevice) {
            ++setups;
            EXPECT_EQ(call.device, device);
            EXPECT_EQ(call.a, 640);
            EXPECT_EQ(call.b, 800);
        }
        if (call.kind == Kind::SetIdealFramerate) {
            EXPECT_EQ(call.a, 60);
        }
        if (call.kind == Kind::SetRequestedFormat) {
            EXPECT_EQ(call.a, static_cast<int>(FqSlam::platform::CaptureFormat::NV12));
        }
        if (call.kind == Kind::GetPixels) {
            // With the numbers of this mode: (800 / 2) × 640 × 3 = 768,000, which is also the size
            // of the frames that modeThreeFrame builds.
            EXPECT_EQ(call.b, 768000) << "(h / 2) × w × 3 bytes";
        }
    }
    EXPECT_EQ(setups, 1);
}

// The read buffer holds (h / 2) × w × 3 bytes, zero-filled for every frame: a frame shorter than
// that (one byte short of its block, or a Y8 frame of w × h bytes) leaves zeros, never the bytes of
// an earlier frame.
TEST_F(UvcFixture, ShortFramesLeaveZerosInTheReadBuffer) {
    // The full frame must come before the cut one: only then would a buffer that kept old contents
    // show the earlier byte in the second packet.
    const int device = capture.addDevice("Nembra vSLAM");
    UVC uvc(hidChannel(plug()));
    Received received;
    uvc.registerStereoCallback(received.stereoCallback());

    Bytes full = modeThreeFrame(4);
    // The block is 65,336 bytes long, so its last index is 65335. The marker is non-zero to tell a
    // leftover byte from the zero fill.
    full[512000 + 65335] = 0xEE;  // the block's last byte
    // The copy ends just before the marker: it has 512,000 + 65,335 = 577,335 bytes, and the
    // marker sits at index 577,335.
    Bytes cut(full.begin(), full.begin() + 512000 + 65335);
    capture.pushFrame(device, full, 640, 800);
    capture.pushFrame(device, cut, 640, 800);
    ASSERT_TRUE(capture.waitFramesConsumed(device));
    ASSERT_EQ(received.stereoCount(), 2u);
    EXPECT_EQ(received.stereo[0]->data.get()[65335], 0xEE);
    EXPECT_EQ(received.stereo[1]->data.get()[65335], 0x00);
    EXPECT_EQ(received.stereo[1]->frameNumber, 4) << "the fields before the cut are read";

    // DATA mode: a Y8 frame of 640 × 800 bytes in a 768,000-byte buffer.
    uvc.setStereoMode(UVC::DATA);
    frames::BlockSpec block;
    block.frameNumber = 8;
    block.deviceTime = 88;
    // With these ranges the single keypoint lands in image 0 of the packet, where its x is read
    // back as 5.
    block.ranges = {0, 1, 0, 0};
    block.keypoints = {{0, 5, 6}};
    frames::FrameSpec spec;
    // 640 × 800 = 512,000 bytes, which leaves the last 256,000 bytes of the read buffer without
    // frame data.
    spec.bytes = 640 * 800;
    spec.block = frames::stereoBlock(block);
    capture.pushFrame(device, frames::stereoFrame(spec), 640, 800);
    ASSERT_TRUE(capture.waitFramesConsumed(device));
    // The count goes on from the two packets above: the mode change restarts the thread but keeps
    // the registered callback.
    ASSERT_EQ(received.stereoCount(), 3u);
    const auto data = received.lastStereo();
    EXPECT_EQ(data->frameNumber, 8);
    EXPECT_EQ(data->dataSize, 65336u);
    ASSERT_EQ(data->images.size(), 2u) << "keypoint-only images at positions 0 and 1";
    // DATA mode carries no pixels, so an image entry can have keypoints and a null data pointer.
    // Code that reads packets has to check the pointer before using it.
    EXPECT_EQ(data->images.at(0).data, nullptr);
    ASSERT_EQ(data->images.at(0).keypoints.size(), 1u);
    EXPECT_EQ(data->images.at(0).keypoints[0].x, 5);
}

// Registers first, so that each step acts on a running thread, then changes the mode and checks
// three things: the HID command, the closing of the capture device, and whether it opens again
// with the right format.
TEST_F(UvcFixture, StereoModeIsSentToTheDeviceAndRestartsARunningThread) {
    const int device = capture.addDevice("Nembra vSLAM");
    const DeviceId id = plug();
    UVC uvc(hidChannel(id));
    Received received;
    uvc.registerStereoCallback(received.stereoCallback());

    // `uvcByte` is the fifth byte of the mode command. `format` is compared only when `running` is
    // true, so the value given for NONE has no effect.
    struct Step {
        UVC::StereoMode mode;
        uint8_t uvcByte;
        bool running;
        FqSlam::platform::CaptureFormat format;
    };
    using Format = FqSlam::platform::CaptureFormat;
    // The order matters. Each step needs an open device to close, and NONE leaves none open, so it
    // has to be last. NONE sends the same byte as DATA; the two differ in whether the thread runs
    // afterwards.
    for (const Step& step : {Step{UVC::DATA, 3, true, Format::Y8}, Step{UVC::IMAGES, 1, true, Format::NV12},
                             Step{UVC::NONE, 3, false, Format::NV12}}) {
        SCOPED_TRACE(static_cast<int>(step.mode));
        // Both records are emptied so that writes.front() is the first command of this step and
        // the counts leave out earlier steps.
        hid.clearCalls(id);
        capture.clearCalls();
        uvc.setStereoMode(step.mode);
        EXPECT_EQ(uvc.stereoMode(), step.mode);
        const auto writes = hid.writes(id);
        ASSERT_GE(writes.size(), 1u);
        Bytes expected{0x02, 0x19, 0x95, 0x00, step.uvcByte, 0x00, 0x00, 0x01};
        // The command is padded with zeros to 63 bytes, the length hidChannel passes when it makes
        // the HID channel.
        expected.resize(63, 0);
        EXPECT_EQ(writes.front(), expected) << "the mode command with edge 6-DoF off, algorithm mode 1";
        EXPECT_GE(capture.count(Kind::StopDevice, device), 1) << "the device is closed before it opens again";
        if (step.running) {
            EXPECT_TRUE(uvc.waitForStarted(5000));
            EXPECT_EQ(capture.count(Kind::SetupDevice, device), 1);
            const auto calls = capture.calls();
            for (const CaptureCall& call : calls) {
                if (call.kind == Kind::SetRequestedFormat) {
                    EXPECT_EQ(call.a, static_cast<int>(step.format));
                }
            }
        } else {
            // The stereo callback is still registered, so in this mode a callback alone does not
            // keep a thread.
            EXPECT_TRUE(stopped(uvc));
            EXPECT_EQ(capture.count(Kind::SetupDevice), 0);
            EXPECT_FALSE(capture.isOpen(device));
        }
    }
}

TEST_F(UvcFixture, SettersRestartOnlyOnChange) {
    const int device = capture.addDevice("Nembra vSLAM");
    UVC uvc(hidChannel(plug()));
    Received received;
    uvc.registerStereoCallback(received.stereoCallback());
    // Drops the calls made when the registration opened the device, so that the single set-up
    // counted below belongs to the resolution change.
    capture.clearCalls();

    uvc.setStereoResolutionMode(FqSlam::RESOLUTION_1280x800);
    EXPECT_TRUE(uvc.waitForStarted(5000));
    const auto calls = capture.calls();
    ASSERT_EQ(capture.count(Kind::SetupDevice, device), 1);
    for (const CaptureCall& call : calls) {
        if (call.kind == Kind::SetupDevice) {
            EXPECT_EQ(call.a, 1280);
            // Two stacked images of 800 lines give a capture height of 1600.
            EXPECT_EQ(call.b, 1600);
        }
    }
    capture.clearCalls();
    uvc.setStereoResolutionMode(FqSlam::RESOLUTION_1280x800);
    // STEREO is the mode a new channel starts in, so this call changes nothing either.
    uvc.setMode(UVC::STEREO);
    EXPECT_EQ(capture.count(Kind::StopDevice), 0) << "an unchanged setting does not restart";
}

TEST_F(UvcFixture, UnregisteringTheLastCallbackFromInsideItEndsTheThread) {
    const int device = capture.addDevice("Nembra vSLAM");
    UVC uvc(hidChannel(plug()));
    Received received;
    // Declared before the callback because the lambda captures it by reference. It holds the id by
    // the time the callback reads it, since the first frame is pushed only after the registration
    // has returned.
    int id = 0;
    id = uvc.registerStereoCallback([&](std::shared_ptr<const FqSlam::stereo> packet) {
        received.stereoCallback()(std::move(packet));
        // This runs on the frame thread, which can't join itself. The call only removes the
        // callback, and the thread ends after the callback has returned.
        EXPECT_TRUE(uvc.unregisterStereoCallback(id));
    });
    push(device, 1);
    ASSERT_TRUE(eventually([&] { return received.stereoCount() == 1; }));
    // Nothing joins the thread at this point, so its end has to be polled for.
    ASSERT_TRUE(eventually([&] { return !uvc.waitForStarted(1); })) << "the thread ends by itself";
    EXPECT_FALSE(capture.isOpen(device));

    // The next registration joins the old thread and starts a new one.
    EXPECT_EQ(uvc.registerStereoCallback(received.stereoCallback()), 2);
    push(device, 2);
    ASSERT_TRUE(capture.waitFramesConsumed(device));
    EXPECT_EQ(received.stereoCount(), 2u);
}

// A callback registers while another thread's last unregistration joins its thread: neither
// waits for the other, and the thread runs again for the new callback.
TEST_F(UvcFixture, RegisteringFromTheFrameThreadWhileItIsBeingJoined) {
    // The two flags set up the overlap: `entered` tells the test that the callback is running, and
    // `unregistering` holds the callback back until the test is about to unregister it.
    const int device = capture.addDevice("Nembra vSLAM");
    UVC uvc(hidChannel(plug()));
    Received later;
    std::atomic<bool> entered{false};
    std::atomic<bool> unregistering{false};
    std::atomic<int> laterId{0};
    const int first = uvc.registerStereoCallback([&](std::shared_ptr<const FqSlam::stereo>) {
        // Only the first call goes on to register; a further frame would return here, so `later`
        // is registered once.
        if (entered.exchange(true)) {
            return;
        }
        while (!unregistering.load()) {
            std::this_thread::yield();
        }
        // Mostly the other thread is joining this one by now; the outcome must not depend on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        laterId = uvc.registerStereoCallback(later.stereoCallback());
    });
    push(device, 1);
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    unregistering = true;
    EXPECT_TRUE(uvc.unregisterStereoCallback(first));
    // Ids count from one, so 0 can stand for "not registered yet". The wait is needed because the
    // callback may still be asleep when the unregistration returns.
    ASSERT_TRUE(eventually([&] { return laterId.load() != 0; }));
    EXPECT_EQ(laterId.load(), 2);
    EXPECT_TRUE(uvc.waitForStarted(5000)) << "the new callback has a thread";
    push(device, 2);
    ASSERT_TRUE(eventually([&] { return later.stereoCount() == 1; }));
    EXPECT_EQ(later.lastStereo()->frameNumber, 2);
}

// Two threads register and unregister the only callbacks: whoever is last leaves the thread in the
// state the callbacks ask for.
TEST_F(UvcFixture, RegistrationsFromTwoThreads) {
    const int device = capture.addDevice("Nembra vSLAM");
    UVC uvc(hidChannel(plug()));
    // Each round removes the id it was just given, so every unregistration must succeed however
    // the two threads interleave. No frame is pushed meanwhile, so the callback can be empty.
    const auto toggle = [&] {
        for (int i = 0; i < 50; ++i) {
            const int id = uvc.registerStereoCallback([](std::shared_ptr<const FqSlam::stereo>) {});
            EXPECT_TRUE(uvc.unregisterStereoCallback(id));
        }
    };
    std::thread a(toggle);
    std::thread b(toggle);
    a.join();
    b.join();
    EXPECT_TRUE(stopped(uvc)) << "no callback is left";

    Received received;
    // Whichever registration comes first, the stereo callback must end up with a running thread;
    // the colour callback doesn't start one in this mode.
    std::thread c([&] { uvc.registerStereoCallback(received.stereoCallback()); });
    std::thread d([&] { uvc.registerRgbCallback(received.rgbCallback()); });
    c.join();
    d.join();
    push(device, 1);
    ASSERT_TRUE(eventually([&] { return received.stereoCount() == 1; }));
}

// Each of these calls would have to stop and join the thread it is running on. They return without
// effect and log a line instead, so the callback carries on.
TEST_F(UvcFixture, CallsThatWouldStopTheFrameThreadAreRefusedInsideCallbacks) {
    const int device = capture.addDevice("Nembra vSLAM");
    const DeviceId id = plug();
    auto hidShared = hidChannel(id);
    UVC uvc(hidShared);
    Received received;
    uvc.registerStereoCallback([&](std::shared_ptr<const FqSlam::stereo> packet) {
        uvc.setStereoMode(UVC::IMAGES);
        uvc.setStereoResolutionMode(FqSlam::RESOLUTION_1280x720);
        uvc.setMode(UVC::RGB);
        uvc.detachUsb();
        uvc.attachUsb(hidShared);
        received.stereoCallback()(std::move(packet));
    });
    push(device, 1);
    // The second frame shows that the thread survived the refused calls of the first, and it is
    // why each message is counted twice below.
    push(device, 2);
    ASSERT_TRUE(capture.waitFramesConsumed(device));
    EXPECT_EQ(received.stereoCount(), 2u) << "the thread went on";
    EXPECT_EQ(uvc.stereoMode(), UVC::IMAGES_AND_DATA);
    EXPECT_EQ(uvc.mode(), UVC::STEREO);
    EXPECT_EQ(logs.countPrefix("UVC::setStereoMode called from a UVC callback"), 2);
    EXPECT_EQ(logs.countPrefix("UVC::detachUsb called from a UVC callback"), 2);
    EXPECT_EQ(logs.countPrefix("UVC::attachUsb called from a UVC callback"), 2);
}

TEST_F(UvcFixture, DestroyingTheChannelFromItsCallback) {
    const int device = capture.addDevice("Nembra vSLAM");
    auto hidShared = hidChannel(plug());  // kept, so that the HID channel is not destroyed on the frame thread
    // Held by a pointer so that the callback can destroy the channel with reset().
    auto uvc = std::make_unique<UVC>(hidShared);
    Received received;
    uvc->registerStereoCallback([&](std::shared_ptr<const FqSlam::stereo> packet) {
        // The packet is recorded before the channel goes, so the test can see that the callback
        // ran.
        received.stereoCallback()(std::move(packet));
        uvc.reset();
    });
    push(device, 1);
    ASSERT_TRUE(eventually([&] { return received.stereoCount() == 1; }));
    // The engine goes with the thread; its destructor stops the capture device once more.
    ASSERT_TRUE(eventually([&] { return capture.count(Kind::StopDevice, device) >= 2; }));
    EXPECT_FALSE(capture.isOpen(device));
    // The engine's share of the HID channel goes when the thread ends; only then may the fixture
    // (the emulated device under that channel) go.
    ASSERT_TRUE(eventually([&] { return hidShared.use_count() == 1; }));
}

TEST_F(UvcFixture, DeliveryResumesAfterDetachAndReplug) {
    const int device = capture.addDevice("Nembra vSLAM", at({1}));
    const DeviceId id = plug({1});
    auto hidShared = hidChannel(id);
    UVC uvc(hidShared);
    Received received;
    uvc.registerStereoCallback(received.stereoCallback());
    push(device, 1);
    ASSERT_TRUE(capture.waitFramesConsumed(device));

    // The video side lets go before the HID channel it takes its USB binding from. Attaching goes
    // the other way round: the HID channel gets the new handle first, then the UVC channel reads
    // it from there.
    uvc.detachUsb();
    hidShared->detachUsb();
    EXPECT_TRUE(stopped(uvc));
    EXPECT_FALSE(capture.isOpen(device));
    // Replugging gives the device a new id, so it is opened again. The old handle stays in the
    // fixture's list and is closed in TearDown.
    const DeviceId again = hid.replug(id);
    libusb_device_handle* handle = open(again);
    ASSERT_TRUE(hidShared->attachUsb(context, handle, 1, 63));
    uvc.attachUsb(hidShared);
    EXPECT_EQ(uvc.getHandle(), handle);
    // The callback was never unregistered, so attaching is enough to bring the thread back.
    EXPECT_TRUE(uvc.waitForStarted(5000));
    push(device, 2);
    ASSERT_TRUE(capture.waitFramesConsumed(device));
    ASSERT_EQ(received.stereoCount(), 2u);
    EXPECT_EQ(received.lastStereo()->frameNumber, 2);
}

TEST_F(UvcFixture, MissingBindingThrowsAndAThrowingAttachLeavesTheThreadStopped) {
    capture.addDevice("Nembra vSLAM");
    try {
        UVC uvc(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid libusb context");
    }
    auto hidShared = hidChannel(plug());
    UVC uvc(hidShared);
    Received received;
    uvc.registerStereoCallback(received.stereoCallback());
    // Makes the lookup inside the next attach fail; the attach at the end of the test succeeds
    // again.
    bus.failGetDevice(1);
    try {
        uvc.attachUsb(hidShared);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to get device");
    }
    EXPECT_TRUE(stopped(uvc));
    // A failed attach doesn't fall back to the previous binding: the channel is left without a
    // context until the next good attach.
    EXPECT_EQ(uvc.getContext(), nullptr);
    uvc.attachUsb(hidShared);
    EXPECT_TRUE(uvc.waitForStarted(5000)) << "callbacks kept, thread back after a good attach";
}

TEST_F(UvcFixture, WithoutANembraDeviceTheThreadIdles) {
    const int webcam = capture.addDevice("Integrated Webcam");
    UVC uvc(hidChannel(plug()));
    Received received;
    // The capture covers only the registration call, so this test relies on the device being set
    // up, and the failure reported, before registerStereoCallback returns.
    testing::internal::CaptureStderr();
    uvc.registerStereoCallback(received.stereoCallback());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to init UVC device\n");
    EXPECT_TRUE(uvc.waitForStarted(5000));
    push(webcam, 1);
    EXPECT_EQ(capture.count(Kind::SetupDevice), 0);
    EXPECT_EQ(received.stereoCount(), 0u);
}

TEST_F(UvcFixture, SetUpIsTriedThreeTimes) {
    const int device = capture.addDevice("Nembra vSLAM");
    UVC uvc(hidChannel(plug()));
    const std::string tag = "[FqSlam::UVC_Private::init]";
    const std::string failure = tag + " Failed to open the video device 0\n" + tag + " Width 640\n" + tag +
                                " Height 800\n" + tag + " Format 9\n";
    Received received;

    // One result per attempt. All three fail and no fourth attempt is made, so the set-up count
    // stays at 3.
    capture.scriptSetup(device, {false, false, false});
    testing::internal::CaptureStderr();
    uvc.registerStereoCallback(received.stereoCallback());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failure + failure + failure + "Failed to init UVC device\n");
    EXPECT_TRUE(uvc.waitForStarted(5000)) << "idles";
    EXPECT_EQ(capture.count(Kind::SetupDevice, device), 3);

    // Two failures, then the device opens.
    capture.scriptSetup(device, {false, false});
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // This mode is already in force, yet the call still sets the device up again, unlike the
    // unchanged resolution and mode in SettersRestartOnlyOnChange. The test uses it to trigger a
    // new round of attempts.
    uvc.setStereoMode(UVC::IMAGES_AND_DATA);
    const std::string out = testing::internal::GetCapturedStdout();
    // The third attempt opens the device, so the final "Failed to init" line is absent. Success is
    // reported on stdout, failures on stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), failure + failure);
    EXPECT_NE(out.find(tag + " Success to open the video device 0\n" + tag + " Width 640\n"), std::string::npos);
    push(device, 3);
    ASSERT_TRUE(capture.waitFramesConsumed(device));
    EXPECT_EQ(received.stereoCount(), 1u);
}

// Two devices and a capture device on each: every channel opens the one on its own USB device,
// whatever the list order. A capture device of another name is never opened.
TEST_F(UvcFixture, EachChannelOpensTheCaptureDeviceOfItsUsbDevice) {
    // Shares port 1 with the device that channel `one` needs and comes earlier in the list, so
    // matching by location alone would pick it. The other two are listed in reverse port order to
    // rule out matching by position.
    const int foreign = capture.addDevice("USB Video", at({1}));
    const int second = capture.addDevice("Nembra vSLAM", at({2}));
    const int first = capture.addDevice("Nembra vSLAM", at({1}));
    UVC one(hidChannel(plug({1})));
    UVC two(hidChannel(plug({2})));
    Received receivedOne;
    Received receivedTwo;
    one.registerStereoCallback(receivedOne.stereoCallback());
    two.registerStereoCallback(receivedTwo.stereoCallback());
    // Different frame numbers make a swap between the two channels visible.
    push(first, 11);
    push(second, 22);
    ASSERT_TRUE(capture.waitFramesConsumed(first));
    ASSERT_TRUE(capture.waitFramesConsumed(second));
    ASSERT_EQ(receivedOne.stereoCount(), 1u);
    ASSERT_EQ(receivedTwo.stereoCount(), 1u);
    EXPECT_EQ(receivedOne.lastStereo()->frameNumber, 11);
    EXPECT_EQ(receivedTwo.lastStereo()->frameNumber, 22);
    EXPECT_EQ(capture.count(Kind::SetupDevice, foreign), 0);
}

// No capture device here reports a location, so the USB port can't decide and the choice falls to
// the name, then to list order.
TEST_F(UvcFixture, WithoutLocationsTheFirstNembraDeviceIsUsed) {
    capture.addDevice("USB Video");
    const int firstNembra = capture.addDevice("Nembra vSLAM");
    const int secondNembra = capture.addDevice("Nembra vSLAM");
    UVC uvc(hidChannel(plug({2})));
    Received received;
    uvc.registerStereoCallback(received.stereoCallback());
    EXPECT_EQ(capture.count(Kind::SetupDevice, firstNembra), 1);
    EXPECT_EQ(capture.count(Kind::SetupDevice, secondNembra), 0);

    // A location known for some capture device but not matching ours: nothing is opened.
    FakeCapture other;
    // One known location is enough to turn the fallback off: with this entry at port 1 and the
    // channel at port 3, even the second device, which has no location, is not taken.
    other.addDevice("Nembra vSLAM", at({1}));
    other.addDevice("Nembra vSLAM");
    // Has to come before the channel that is meant to use `other`. Locals are destroyed in reverse
    // order, so the channel goes first, then the scope, then the fake.
    ScopedCaptureLayer scope{other};
    UVC elsewhere(hidChannel(plug({3})));
    elsewhere.registerStereoCallback(received.stereoCallback());
    EXPECT_EQ(other.count(Kind::SetupDevice), 0);
    elsewhere.unregisterStereoCallback(1);
}

TEST_F(UvcFixture, ColourFramesBecomeRgbRecords) {
    const int device = capture.addDevice("Nembra vSLAM");
    UVC uvc(hidChannel(plug()));
    // Set before registering: in colour mode it is the colour callback that starts the thread.
    uvc.setMode(UVC::RGB);
    Received received;
    EXPECT_EQ(uvc.registerRgbCallback(received.rgbCallback()), 1);
    // YUV 4:2:0 takes one and a half bytes per pixel: 1920 × 1080 × 3 / 2 = 3,110,400.
    Bytes frame(3110400);
    for (std::size_t j = 0; j < frame.size(); ++j) {
        // The bytes vary with their position, so lost or shifted data would show in the final
        // comparison.
        frame[j] = frames::patternByte(j, 0);
    }
    capture.pushFrame(device, frame, 1920, 1080);
    ASSERT_TRUE(capture.waitFramesConsumed(device));
    for (const CaptureCall& call : capture.calls()) {
        if (call.kind == Kind::SetupDevice) {
            EXPECT_EQ(call.a, 1920);
            EXPECT_EQ(call.b, 1080);
        }
        if (call.kind == Kind::SetRequestedFormat) {
            // The format asked of the capture layer and the codec named in the record differ. The
            // bytes themselves pass through unchanged, as the comparison at the end shows.
            EXPECT_EQ(call.a, static_cast<int>(FqSlam::platform::CaptureFormat::Y41P));
        }
    }
    // Received has no accessor for colour records, so the test takes the mutex itself before
    // reading the vector.
    std::lock_guard lock(received.mutex);
    ASSERT_EQ(received.rgb.size(), 1u);
    const FqSlam::rgb& record = *received.rgb.front();
    EXPECT_EQ(record.codec, FqSlam::rgb::YUV420p);
    EXPECT_EQ(record.dataSize, 3110400u);
    EXPECT_EQ(record.width, 1920u);
    EXPECT_EQ(record.height, 1080u);
    EXPECT_EQ(std::memcmp(record.data.get(), frame.data(), frame.size()), 0);
}

}  // namespace
}  // namespace wq::test
