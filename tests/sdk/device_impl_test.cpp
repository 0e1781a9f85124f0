// The device object's construction: which streams and SLAM object a device gets from its feature
// word, description and channels, its information table, and the objects made on first call.
#include "tests/sdk/device_fixture.h"

#include "sdk/sensors/display_impl.h"
#include "sdk/sensors/fisheye_cameras_impl.h"
#include "sdk/slam/slam_impl.h"

#include <algorithm>
#include <set>
#include <thread>

namespace wq::test {
namespace {

using Level = spdlog::level::level_enum;

// The accessors of a device that returned an object.
std::set<std::string> present(DeviceImpl& d) {
    std::set<std::string> names;
    // A null accessor leaves no trace in the set, so comparing the whole set with an expected one
    // catches a stream that should not exist as well as one that is absent.
    const auto note = [&names](const char* name, bool has) {
        if (has) names.insert(name);
    };
    note("slam", d.slam() != nullptr);
    note("imu", d.imuSensor() != nullptr);
    note("event", d.eventStream() != nullptr);
    note("orientation", d.orientationStream() != nullptr);
    note("fisheye", d.fisheyeCameras() != nullptr);
    note("color", d.colorCamera() != nullptr);
    note("tof", d.tofCamera() != nullptr);
    note("sgbm", d.sgbmCamera() != nullptr);
    note("thermal", d.thermalCamera() != nullptr);
    note("eyetracking", d.eyetracking() != nullptr);
    note("gaze", d.gaze() != nullptr);
    note("iris", d.iris() != nullptr);
    note("gesture", d.gesture() != nullptr);
    note("gps", d.gpsModule() != nullptr);
    note("gpsDistance", d.gpsDistanceModule() != nullptr);
    note("magnetism", d.terrestrialMagnetismModule() != nullptr);
    note("external", d.externalSensor() != nullptr);
    note("mic", d.mic() != nullptr);
    note("speaker", d.speaker() != nullptr);
    note("objectDetector", d.objectDetector() != nullptr);
    note("rknn", d.objectDetectorRKNN3588() != nullptr);
    note("status", d.deviceStatus() != nullptr);
    return names;
}

// The base set holds even for a feature word of 0. "thermal", "mic" and "speaker" are neither here
// nor in any row below, so those accessors must return null for these devices.
const std::set<std::string> kAlways = {"imu",      "event",    "orientation", "gaze", "iris",
                                       "gesture",  "magnetism", "external",   "rknn", "status"};

// Works on a copy, so the base set stays unchanged between rows; always({}) is the base set
// itself.
std::set<std::string> always(std::initializer_list<std::string> more) {
    std::set<std::string> names = kAlways;
    names.insert(more.begin(), more.end());
    return names;
}

// Expected table for a feature word. With stereo | edge the word is 4 + 1 = 5, so
// "edgeModeAvailable" and "stereoAvailable" are "true" and the other flags "false". The version
// entries match the default versionText of DriverSpec, so a row that sets another text needs other
// values here. The last two entries stay "false" whatever the word. The maps are compared whole,
// so an extra key in the device's table fails too.
std::map<std::string, std::string> infoTable(const std::string& serial, uint32_t word) {
    const auto flag = [word](uint32_t bit) { return std::string((word & bit) ? "true" : "false"); };
    return {{"uuid", serial},
            {"version", "V2.3P5|GRAYFINCH|x|V1.3"},
            {"hardwareVersion", "1.3"},
            {"edgeModeAvailable", flag(feature::edge)},
            {"mixedModeAvailable", flag(feature::mixed)},
            {"stereoAvailable", flag(feature::stereo)},
            {"rgbAvailable", flag(feature::rgb)},
            {"rgb2Available", flag(feature::rgb2)},
            {"tofAvailable", flag(feature::tof)},
            {"iaAvailable", flag(feature::ia)},
            {"stereoDepthAvailable", flag(feature::sgbm)},
            {"eyetrackingAvailable", flag(feature::eyetracking)},
            {"downsampleAvailable", flag(feature::downsample)},
            {"fisheyeSwitchAvailable", flag(feature::fisheyeSwitch)},
            {"afRGBAvailable", "false"},
            {"sonytofIqOnly", "false"}};
}

// An empty slamMode means that no SLAM object is expected. The streams must then leave out "slam",
// because the test checks both fields against the same accessor.
struct ConstructionRow {
    const char* name;
    DriverSpec spec;
    std::set<std::string> streams;
    std::optional<Slam::Mode> slamMode;
};

class DeviceConstruction : public DeviceFixture {};

TEST_F(DeviceConstruction, StreamsSlamModeLogLinesAndInfoFollowFeaturesDescriptionAndChannels) {
    using namespace feature;
    // The rows pin down the rules: "gps" goes with the edge bit and "gpsDistance" with the mixed
    // bit, while "fisheye" needs stereo plus the channel that feChannel names. The second row has
    // to force vsc on, since bringUp builds a VSC by itself just for sgbm, rgb or tof. In the
    // "USB" row the UVC channel is built, yet the name matches no channel, so there is no fisheye
    // stream.
    const std::vector<ConstructionRow> rows = {
        // Stereo over a VSC channel the driver does not have: no fisheye stream.
        {"stereo+edge, VSC named but absent", {.features = stereo | edge, .feChannel = "VSC", .serial = "SN-A", .vsc = false},
         always({"slam", "gps"}), Slam::Edge},
        {"stereo+edge over VSC", {.features = stereo | edge, .feChannel = "VSC", .serial = "SN-B", .vsc = true},
         always({"slam", "gps", "fisheye"}), Slam::Edge},
        {"mixed+edge: mixed wins", {.features = mixed | edge, .serial = "SN-C"}, always({"slam", "gps", "gpsDistance"}),
         Slam::Mixed},
        {"stereo+mixed over UVC", {.features = stereo | mixed, .serial = "SN-D"}, always({"slam", "fisheye", "gpsDistance"}),
         Slam::Mixed},
        {"stereo over UVC without its channel", {.features = stereo, .serial = "SN-E", .uvc = false}, always({}), std::nullopt},
        {"stereo over an unknown channel", {.features = stereo, .feChannel = "USB", .serial = "SN-F"}, always({}), std::nullopt},
        {"edge only", {.features = edge, .serial = "SN-G"}, always({"slam", "gps"}), Slam::Edge},
        {"VSC cameras, network and eye tracking",
         {.features = rgb | tof | sgbm | ia | eyetracking | rgb2, .feChannel = "VSC", .serial = "SN-H"},
         always({"color", "tof", "sgbm", "objectDetector", "eyetracking"}), std::nullopt},
        {"no features", {.features = 0, .serial = "SN-I"}, always({}), std::nullopt},
    };
    for (const ConstructionRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The counts below are per device. Drivers of earlier rows stay alive in the fixture until
        // TearDown, and their construction lines would otherwise be counted again.
        logs->clear();
        const auto driver = bringUp(row.spec);
        // The reference stays valid because the driver keeps the device object until it is
        // disposed.
        DeviceImpl& device = *driver->deviceImpl();
        EXPECT_EQ(present(device), row.streams);
        EXPECT_EQ(device.id(), row.spec.serial);
        EXPECT_EQ(device.info(), infoTable(row.spec.serial, row.spec.features));
        // Fatal on purpose: the block below dereferences both slam() and slamMode, so a mismatch
        // must end the test before it gets there.
        ASSERT_EQ(device.slam() != nullptr, row.slamMode.has_value());
        // An empty optional compares unequal to any mode, so rows without SLAM expect zero of both
        // mode lines.
        const bool mixed = row.slamMode == Slam::Mixed;
        EXPECT_EQ(logs->count(Level::debug, "Use mixed slam."), mixed ? 1 : 0);
        EXPECT_EQ(logs->count(Level::debug, "Use edge slam."), row.slamMode == Slam::Edge ? 1 : 0);
        EXPECT_EQ(logs->count(Level::debug, "No CNN avaible on device."), (row.spec.features & ia) ? 0 : 1);
        EXPECT_EQ(logs->count(Level::debug, fmt::format("Create device {} from its driver.", row.spec.serial)), 1);
        // The default description's one option that is on reaches every SLAM object.
        EXPECT_EQ(logs->count(Level::debug, "Enable surface use fisheye texturing (instead of RGB)."),
                  row.slamMode ? 1 : 0);
        EXPECT_EQ(logs->count(Level::debug, "Enable online loop closure."), 0);
        if (row.slamMode) {
            EXPECT_EQ(device.slam()->mode(), *row.slamMode);
            // The cast has no runtime check and relies on the accessor handing out a SlamImpl. The
            // last of the eight options is the fisheye texturing whose log line was counted above.
            const auto options = std::static_pointer_cast<SlamImpl>(device.slam())->descriptionOptions();
            EXPECT_EQ(options, (std::array<bool, 8>{false, false, false, false, false, false, false, true}));
        }
    }
}

TEST_F(DeviceConstruction, EverySlamOptionOfTheDescriptionIsAppliedWithItsLine) {
    DriverSpec spec{.features = feature::edge, .serial = "SN-OPT"};
    // A reference into spec, so the assignments below are part of what bringUp copies into the
    // driver. They must come before that call.
    DeviceDescription& d = spec.description;
    // Seven options are switched on and the eighth off, the exact reverse of the default
    // description. An option that kept its default would therefore show up in the array.
    d.online_loop_closure = d.surface = d.surfacePlanes = d.surfaceInstant = d.surfaceInstantPlanes = true;
    d.surfaceTexturing = d.surfaceUseFisheyes = true;
    d.surfaceUseFisheyeTexturing = false;
    const auto driver = bringUp(spec);
    const auto slam = std::static_pointer_cast<SlamImpl>(driver->deviceImpl()->slam());
    // The SLAM object copies the description's options, so one the description leaves off is off
    // too, whatever the SLAM object's own default (fisheye texturing: on).
    EXPECT_EQ(slam->descriptionOptions(), (std::array<bool, 8>{true, true, true, true, true, true, true, false}));
    for (const char* line : {"Enable online loop closure.", "Enable surface reconstruction.", "Enable surface planes.",
                             "Enable surface instant reconstruction.", "Enable surface instant planes.",
                             "Enable surface texturing.", "Enable surface use fisheyes (instead of Tof)."}) {
        EXPECT_EQ(logs->count(Level::debug, line), 1) << line;
    }
    EXPECT_EQ(logs->count(Level::debug, "Enable surface use fisheye texturing (instead of RGB)."), 0);

    // Without a SLAM object the options are not applied.
    logs->clear();
    // Stereo alone yields a fisheye stream but no SLAM object. The description still asks for loop
    // closure, so a count of zero comes from the lack of SLAM and not from the option being off.
    spec.features = feature::stereo;
    spec.serial = "SN-OPT2";
    bringUp(spec);
    EXPECT_EQ(logs->count(Level::debug, "Enable online loop closure."), 0);
}

TEST_F(DeviceConstruction, VirtualDevicesHaveTheReplayStreamsAndNoIdentity) {
    DeviceImpl withoutDriver(nullptr, "NEMBRA123456789");
    const auto driver = virtualDriver();
    for (DeviceImpl* device : {&withoutDriver, driver->deviceImpl().get()}) {
        // Written out in full instead of through always(), because several members of the base
        // set, such as "event", "gaze" and "status", must be null on a virtual device.
        EXPECT_EQ(present(*device), (std::set<std::string>{"imu", "orientation", "fisheye", "slam", "gesture"}));
        EXPECT_EQ(device->slam()->mode(), Slam::Mixed);
        // The id is a fixed text here, while serial() still returns what the constructor was
        // given. On a plugged device the id equals the serial.
        EXPECT_EQ(device->id(), "virtual-sn");
        EXPECT_TRUE(device->info().empty());
        EXPECT_EQ(device->serial(), "NEMBRA123456789");
    }
    EXPECT_EQ(logs->count(Level::info, "Create virtual device."), 2);
    // Only a device object with a driver gets a display.
    EXPECT_EQ(withoutDriver.display(), nullptr);
    EXPECT_NE(driver->deviceImpl()->display(), nullptr);

    // The virtual driver: no USB record, engine, channel or feature.
    const FqSlam::USB_Device record = driver->usbDevice();
    // USB vendor and product ids are 16-bit values, so -1 cannot equal the id of a plugged device.
    EXPECT_EQ(record.vendorId, -1);
    EXPECT_EQ(record.productId, -1);
    EXPECT_EQ(record.fileDescriptor, -1);
    EXPECT_EQ(driver->usb(), nullptr);
    EXPECT_EQ(driver->hid(), nullptr);
    EXPECT_EQ(driver->uvc(), nullptr);
    EXPECT_EQ(driver->vsc(), nullptr);
    EXPECT_EQ(driver->edge(), nullptr);
    EXPECT_EQ(driver->features(), FqSlam::Features{});
    EXPECT_EQ(driver->deviceSupport(), DEVICE_SUPPORT_VIRTUAL);
    EXPECT_TRUE(logs->contains(Level::trace, "create DeviceDriver without usb!"));
}

TEST_F(DeviceConstruction, TheFolderOfCalibrationFilesComesFromTheDefaultAndCanBeSet) {
    DeviceImpl device(nullptr, "x");
    EXPECT_EQ(device.calibrationFolder, "/sdcard/");
    detail::setDefaultCalibrationFolder("/tmp/calibrations/");
    DeviceImpl redirected(nullptr, "y");
    // Put back before the checks, for two reasons: later tests in the process see the usual
    // default, and the next check shows that an object keeps the folder it took at construction.
    detail::setDefaultCalibrationFolder("/sdcard/");
    EXPECT_EQ(redirected.calibrationFolder, "/tmp/calibrations/");
    redirected.calibrationFolder = "/elsewhere/";
    EXPECT_EQ(redirected.calibrationFolder, "/elsewhere/");
}

TEST_F(DeviceConstruction, ObjectsMadeOnFirstCallAreMadeOnceUnderConcurrentCalls) {
    const auto driver = bringUp({.features = feature::stereo | feature::mixed, .serial = "SN-LAZY"});
    const auto device = driver->deviceImpl();
    constexpr int kThreads = 8;
    // Sized up front so that each thread writes its own element and the vector is not reallocated
    // while they run; no lock is needed.
    std::vector<std::vector<const void*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes t while the threads run.
        threads.emplace_back([&, t] {
            seen[t] = {device->slam2().get(), device->slam3().get(), device->display().get(),
                       device->handleImuSensor().get(), device->handleFisheyeCameras().get()};
        });
    }
    // Joining makes the threads' writes visible here, so seen may be read only after this loop.
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 1; t < kThreads; ++t) {
        EXPECT_EQ(seen[t], seen[0]);
    }
    // Equality alone would also hold if every thread had received null.
    for (const void* object : seen[0]) {
        EXPECT_NE(object, nullptr);
    }
    // These modes belong to the accessors and not to the feature word: the device has stereo and
    // mixed but no edge bit.
    EXPECT_EQ(device->slam2()->mode(), Slam::Edge);
    EXPECT_EQ(device->slam3()->mode(), Slam::EdgeFusionOnHost);
    EXPECT_TRUE(std::static_pointer_cast<FisheyeCamerasImpl>(device->handleFisheyeCameras())->isHandle());
    EXPECT_FALSE(std::static_pointer_cast<FisheyeCamerasImpl>(device->fisheyeCameras())->isHandle());
    EXPECT_NE(device->handleFisheyeCameras(), device->fisheyeCameras());
}

TEST_F(DeviceConstruction, DisposeReleasesStreamsBeforeTheDeviceObjectThenTheChannels) {
    // The bits are chosen so that bringUp builds all the channels: stereo or mixed brings the UVC,
    // rgb the VSC and edge the edge channel.
    const auto driver = bringUp(
        {.features = feature::stereo | feature::mixed | feature::edge | feature::rgb, .serial = "SN-DISP"});
    // Weak pointers, so that the test itself does not keep alive the objects whose release it
    // checks.
    std::weak_ptr<FqSlam::HID> hid = driver->hid();
    std::weak_ptr<FqSlam::UVC> uvc = driver->uvc();
    std::weak_ptr<FqSlam::VSC> vsc = driver->vsc();
    std::weak_ptr<FqSlam::Edge> edge = driver->edge();
    std::weak_ptr<DeviceImpl> device = driver->deviceImpl();
    // A pointer that was already empty would make the expiry checks after dispose pass without
    // proving anything.
    ASSERT_FALSE(hid.expired() || uvc.expired() || vsc.expired() || edge.expired());
    logs->clear();

    driver->dispose();
    EXPECT_TRUE(device.expired());
    EXPECT_TRUE(hid.expired());
    EXPECT_TRUE(uvc.expired());
    EXPECT_TRUE(vsc.expired());
    EXPECT_TRUE(edge.expired());
    EXPECT_EQ(driver->deviceImpl(), nullptr);

    const auto lines = logs->lines();
    // Index of the first line with exactly this text, or -1 if there is none.
    const auto at = [&lines](const std::string& text) {
        const auto it = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.text == text; });
        return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
    };
    const int deleted = at("delete DeviceImpl SN-DISP");
    ASSERT_GE(deleted, 0);
    for (const char* stream : {"delete SlamImpl", "delete FisheyeCamerasImpl SN-DISP", "delete ImuSensorImpl",
                               "delete OrientationStreamImpl", "delete EventStreamImpl"}) {
        const int line = at(stream);
        // Needed beside the order check: a line that was not logged gives -1, which is less than
        // any valid index and would pass as "earlier".
        EXPECT_GE(line, 0) << stream;
        EXPECT_LT(line, deleted) << stream;
    }
    // The driver itself ends with its last holder, without a device object left to clear.
    logs->clear();
    // The local pointer still holds the driver, so it ends when the test body returns. TearDown
    // then has no driver left to dispose a second time.
    drivers.clear();
}

}  // namespace
}  // namespace wq::test
