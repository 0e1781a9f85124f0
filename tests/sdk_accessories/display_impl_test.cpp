// The head-mounted display on devices from getDevices: its commands byte for byte, the two eyes'
// calibration read from flash parameter 18 (against an encoder of this test and OpenCV's
// projection) and written with its read-back, and on the virtual device through
// "display_calib.json" in the device object's calibration folder.
#include "sdk/sensors/display_impl.h"

#include "tests/sdk_accessories/accessory_fixture.h"
#include "tests/support/test_folder.h"

#include <opencv2/calib3d.hpp>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace wq::test {
namespace {

using Level = spdlog::level::level_enum;
using namespace std::chrono_literals;
// Exercises the display object against two stores of the eyes' calibration: flash parameter 18 on
// an emulated USB device, and a JSON file for the virtual device. Eye holds one eye's stored
// floats; encode() turns two of them into the flash image, entryOf() into what a caller passes to
// writeCalibration(), and expectEye() checks what calibrationEx() returned. Each fixture brings up
// its device and fetches the display from it. The tests then compare the recorded reports, flash
// bytes, file text and log lines, including the rule that a successful read is cached while a
// failed one is repeated.
constexpr uint8_t kStereoDisplay = 18;

// One eye as the device stores it, every value exact in single precision.
struct Eye {
    std::array<float, 3> translation;
    std::array<float, 9> rotation;  // row by row
    std::array<float, 11> intrinsic;  // fx, fy, u0, v0, k1, k2, p1, p2, k3, width, height
};

// The 192 bytes of parameter 18: per eye translation, rotation, then the intrinsic block, as
// little-endian floats; the rest zero.
Bytes encode(const Eye& left, const Eye& right) {
    // Four packets of 48 bytes. Each eye takes 3 + 9 + 11 = 23 floats, so both fill 2 * 23 * 4 =
    // 184 bytes and the last 8 stay zero.
    Bytes bytes(4 * 48, 0);
    std::size_t offset = 0;
    const auto put = [&](float v) {
        // The bytes are copied in host order, which equals the stored little-endian order on a
        // little-endian host.
        std::memcpy(bytes.data() + offset, &v, 4);
        offset += 4;
    };
    for (const Eye* eye : {&left, &right}) {
        for (float v : eye->translation) put(v);
        for (float v : eye->rotation) put(v);
        for (float v : eye->intrinsic) put(v);
    }
    return bytes;
}

// The width 1280.9 tells truncation (1280) from rounding (1281). Neither this rotation nor
// kRight's is symmetric, so a swap of rows and columns would show.
const Eye kLeft{{0.03125f, -0.0625f, 0.5f},
                {0, -1, 0, 1, 0, 0, 0, 0, 1},
                {640.5f, 641.25f, 639.75f, 400.125f, -0.25f, 0.125f, 0.001953125f, -0.0009765625f, 0.0078125f,
                 1280.9f, 800.0f}};
const Eye kRight{{-0.03125f, 0.0f, 0.25f},
                 {0, 0, 1, 0, 1, 0, -1, 0, 0},
                 {320.5f, 321.0f, 319.5f, 200.25f, 0.0625f, -0.03125f, 0.0f, 0.000244140625f, -0.015625f, 640.0f,
                  400.0f}};

// kLeft as a calibration entry holds it: its width truncated.
Eye truncated(Eye eye) {
    // CalibrationEx keeps the width as an int, so 1280.9 cannot survive a trip through it. After a
    // write the flash must hold 1280.0, which is what this gives for the expected image.
    eye.intrinsic[9] = float(int(eye.intrinsic[9]));
    return eye;
}

// The opposite direction of encode(): the same numbers as a caller would supply them. The five
// coefficients are elements 4 to 8 of the intrinsic block, in the order k1, k2, p1, p2, k3.
// camerasModel is left empty, so writing must not depend on it.
CalibrationEx entryOf(const Eye& eye) {
    CalibrationEx c;
    std::copy(eye.translation.begin(), eye.translation.end(), c.pose.translation.begin());
    std::copy(eye.rotation.begin(), eye.rotation.end(), c.pose.rotation.begin());
    PolynomialDistortionCameraModel m;
    m.w = int(eye.intrinsic[9]);
    m.h = int(eye.intrinsic[10]);
    m.fx = eye.intrinsic[0];
    m.fy = eye.intrinsic[1];
    m.u0 = eye.intrinsic[2];
    m.v0 = eye.intrinsic[3];
    std::copy(eye.intrinsic.begin() + 4, eye.intrinsic.begin() + 9, m.distor.begin());
    c.pdcm.push_back(m);
    return c;
}

// Exact comparison is right here because widening a float to double loses nothing. Besides the
// parameters, an eye read from flash must carry one projection model of the truncated size.
void expectEye(const CalibrationEx& c, const Eye& eye) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c.pose.translation[i], double(eye.translation[i]));
    for (int i = 0; i < 9; ++i) EXPECT_EQ(c.pose.rotation[i], double(eye.rotation[i]));
    ASSERT_EQ(c.pdcm.size(), 1u);
    const PolynomialDistortionCameraModel& m = c.pdcm[0];
    EXPECT_EQ(m.w, int(eye.intrinsic[9]));  // truncated: 1280.9 gives 1280
    EXPECT_EQ(m.h, int(eye.intrinsic[10]));
    EXPECT_EQ(m.fx, double(eye.intrinsic[0]));
    EXPECT_EQ(m.fy, double(eye.intrinsic[1]));
    EXPECT_EQ(m.u0, double(eye.intrinsic[2]));
    EXPECT_EQ(m.v0, double(eye.intrinsic[3]));
    for (int d = 0; d < 5; ++d) EXPECT_EQ(m.distor[d], double(eye.intrinsic[4 + d]));
    ASSERT_EQ(c.camerasModel.size(), 1u);
    EXPECT_EQ(c.camerasModel[0]->width(), m.w);
    EXPECT_EQ(c.camerasModel[0]->height(), m.h);
    EXPECT_TRUE(c.ucm.empty() && c.seucm.empty());
}

class DisplayOnDevice : public AccessoryFixture {
protected:
    std::shared_ptr<DeviceEx> device;
    std::shared_ptr<DisplayImpl> display;

    void open(const Bytes& flash = {}) {
        // The flash is filled in the hook that bringUp() runs before the device is brought up.
        // bringUp() also clears the recorded calls, so hid.writes(id) starts empty in each test.
        // Without an argument nothing is stored and the parameter reads as zeros.
        device = bringUp("SN-DISPLAY", 0, [&](EmulatedUsbBus::DeviceId d) {
            if (!flash.empty()) hid.setFlash(d, kStereoDisplay, flash);
        });
        ASSERT_TRUE(device);
        display = std::dynamic_pointer_cast<DisplayImpl>(device->display());
        ASSERT_TRUE(display);
        // Asking the device again must give the same display object, so its cached calibration is
        // shared by all who ask.
        EXPECT_EQ(device->display(), display);
    }
    void TearDown() override {
        // Both references are let go before the base fixture tears down what the device runs on.
        display.reset();
        device.reset();
        AccessoryFixture::TearDown();
    }
};

TEST_F(DisplayOnDevice, CommandsAreSentAsOneReportEach) {
    open();
    EXPECT_TRUE(display->open());
    EXPECT_TRUE(display->close());
    EXPECT_TRUE(display->setBrightnessLevel(300));  // the low byte: 0x2C
    // Handled like the 300 above: the low byte of -1 is 0xFF, and the call still succeeds.
    EXPECT_TRUE(display->setBrightnessLevel(-1));
    EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{report({0x02, 0xFE, 0x20, 0x0D}), report({0x02, 0xFE, 0x20, 0x0C}),
                                                   report({0x02, 0xFE, 0x20, 0x07, 0x2C}),
                                                   report({0x02, 0xFE, 0x20, 0x07, 0xFF})}));
    // The log line carries the value as passed, 300, not the byte 0x2C that was sent.
    EXPECT_TRUE(logs->contains(Level::debug, "set display brightness to 300"));
    // No reply: false, and nothing is retried.
    hid.fail(id, {0xFE, 0x20}, HidFault::NoReply);
    // Forgets the four reports sent so far, so that a count of one proves a single attempt.
    hid.clearCalls(id);
    EXPECT_FALSE(display->open());
    EXPECT_EQ(hid.writes(id).size(), 1u);
}

TEST_F(DisplayOnDevice, BothEyesAreReadFromFlashOnce) {
    open(encode(kLeft, kRight));
    EXPECT_TRUE(display->camerasModel().empty());  // never reads
    EXPECT_TRUE(hid.writes(id).empty());

    // Kept as a reference on purpose: the address comparison further down shows that later calls
    // return this same list instead of a new one.
    const std::vector<CalibrationEx>& eyes = display->calibrationEx();
    ASSERT_EQ(eyes.size(), 2u);
    expectEye(eyes[0], kLeft);
    expectEye(eyes[1], kRight);
    // One request per 48-byte packet: 0x12 is parameter 18 and the last byte is the packet index,
    // 0 to 3.
    EXPECT_EQ(hid.writes(id), (std::vector<Bytes>{report({0x02, 0xFD, 0x66, 0x02, 0x12, 0}),
                                                   report({0x02, 0xFD, 0x66, 0x02, 0x12, 1}),
                                                   report({0x02, 0xFD, 0x66, 0x02, 0x12, 2}),
                                                   report({0x02, 0xFD, 0x66, 0x02, 0x12, 3})}));
    EXPECT_EQ(logs->count(Level::trace, "Read display calibration for device SN-DISPLAY"), 1);
    EXPECT_EQ(logs->countPrefix("Stereo display calibration loaded:\nLeft:\n"), 1);

    // Served from the cache: no exchange, no line.
    hid.clearCalls(id);
    EXPECT_EQ(&display->calibrationEx(), &eyes);
    // The plain list comes from the same single read, so asking for it after calibrationEx()
    // causes no further traffic.
    const std::vector<Calibration>& plain = display->calibration();
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(plain[1].pose.rotation, eyes[1].pose.rotation);
    EXPECT_EQ(plain[0].pdcm[0].fx, eyes[0].pdcm[0].fx);
    EXPECT_TRUE(hid.writes(id).empty());
    EXPECT_EQ(logs->count(Level::trace, "Read display calibration for device SN-DISPLAY"), 1);
    // camerasModel() only reports what a read has already produced: empty at the start of this
    // test, one model per eye now.
    EXPECT_EQ(display->camerasModel().size(), 2u);
}

// The read model projects as OpenCV's five-coefficient model does.
TEST_F(DisplayOnDevice, TheReadModelProjectsAsOpenCv) {
    open(encode(kLeft, kRight));
    const std::vector<CalibrationEx>& eyes = display->calibrationEx();
    ASSERT_EQ(eyes.size(), 2u);
    // The fixed seed gives the same points on every run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lateral(-0.6, 0.6), depth(0.5, 4.0);
    for (const CalibrationEx& eye : eyes) {
        const PolynomialDistortionCameraModel& m = eye.pdcm[0];
        const cv::Matx33d K(m.fx, 0, m.u0, 0, m.fy, m.v0, 0, 0, 1);
        // The stored order k1, k2, p1, p2, k3 is the order OpenCV expects, so the coefficients
        // pass through unchanged.
        const cv::Vec<double, 5> distortion(m.distor[0], m.distor[1], m.distor[2], m.distor[3], m.distor[4]);
        int compared = 0;
        for (int k = 0; k < 200; ++k) {
            const double z = depth(random);
            // Scaling by z keeps x/z and y/z within -0.6 to 0.6 at any depth. For the left eye
            // that is at most about 384 pixels from the principal point before distortion (0.6 *
            // 640.5).
            const double point[3] = {lateral(random) * z, lateral(random) * z, z};
            double pixel[2];
            if (!eye.camerasModel[0]->project(point, pixel)) continue;  // outside the image
            std::vector<cv::Point2d> reference;
            // Zero rotation and translation keep the point in camera coordinates, as project()
            // takes it.
            cv::projectPoints(std::vector<cv::Point3d>{{point[0], point[1], point[2]}}, cv::Vec3d(0, 0, 0),
                              cv::Vec3d(0, 0, 0), K, distortion, reference);
            EXPECT_NEAR(pixel[0], reference[0].x, 1e-6);
            EXPECT_NEAR(pixel[1], reference[0].y, 1e-6);
            ++compared;
        }
        // Points that project() rejects are skipped, so without this floor a model that rejected
        // everything would pass.
        EXPECT_GT(compared, 50);
    }
}

// A failed read leaves the list empty and is tried again by the next call.
TEST_F(DisplayOnDevice, AFailedReadIsTriedAgain) {
    open();  // all-zero flash: no rotation in it
    EXPECT_TRUE(display->calibrationEx().empty());
    EXPECT_TRUE(display->calibration().empty());
    // One warning for each of the two calls above: the failure was not remembered as an empty
    // result.
    EXPECT_EQ(logs->count(Level::warn, "Unable to read display calibration from device"), 2);
    // The eyes are stored in swapped order, so finding kRight in the first entry shows that the
    // data comes from this new flash content.
    hid.setFlash(id, kStereoDisplay, encode(kRight, kLeft));
    ASSERT_EQ(display->calibrationEx().size(), 2u);
    expectEye(display->calibrationEx()[0], kRight);
}

TEST_F(DisplayOnDevice, AWriteIsThePacketSequenceWithItsReadBack) {
    open();
    // The pause is counted relative to this point, so any of the same length during bring-up does
    // not matter. The write must add exactly one.
    const int pausesBefore = clock.sleepCount(3s);
    ASSERT_TRUE(display->writeCalibration({entryOf(kLeft), entryOf(kRight)}));
    EXPECT_EQ(clock.sleepCount(3s), pausesBefore + 1);
    // Only the left eye needs truncating, as the right eye's width and height are whole numbers
    // already.
    const Bytes image = encode(truncated(kLeft), kRight);
    std::vector<Bytes> expected;
    for (uint8_t i = 0; i < 4; ++i) {
        Bytes packet{0x02, 0xFD, 0x66, 0x01, 0x12, i};
        // Six header bytes plus 48 of data make 54, which report() pads to 63. The packet with
        // index 3 carries bytes 144 to 191, including the zero tail.
        packet.insert(packet.end(), image.begin() + 48 * i, image.begin() + 48 * (i + 1));
        expected.push_back(report(packet));
    }
    // The read-back starts only after all four packets are written, and uses the same requests as
    // a normal read (0x02 where a write has 0x01).
    for (uint8_t i = 0; i < 4; ++i) expected.push_back(report({0x02, 0xFD, 0x66, 0x02, 0x12, i}));
    EXPECT_EQ(hid.writes(id), expected);
    EXPECT_EQ(hid.flash(id, kStereoDisplay), image);
    EXPECT_TRUE(display->camerasModel().empty());  // the write does not fill the cache
    EXPECT_TRUE(logs->contains(Level::debug, "Write display calibration on device SN-DISPLAY"));
}

// One entry writes the left eye; the right keeps the record's defaults (identity, zeros). An eye
// with two models writes the first, with the error line.
TEST_F(DisplayOnDevice, MissingEyesKeepDefaultsAndExtraModelsAreDropped) {
    open();
    CalibrationEx left = entryOf(kLeft);
    // The extra model has the right eye's numbers, so writing it instead of the first would change
    // the flash image.
    left.pdcm.push_back(entryOf(kRight).pdcm[0]);
    ASSERT_TRUE(display->writeCalibration({left}));
    // The empty last initialiser zeroes all eleven intrinsic values.
    const Eye defaults{{0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {}};
    EXPECT_EQ(hid.flash(id, kStereoDisplay), encode(truncated(kLeft), defaults));
    EXPECT_TRUE(logs->contains(Level::err, "Multiple Display intrinsics take only the first to write on device."));
}

TEST_F(DisplayOnDevice, RefusedWritesSendNothing) {
    open();
    CalibrationEx withoutModel = entryOf(kRight);
    withoutModel.pdcm.clear();
    // An absent second entry is accepted, but one that is present without a model refuses the
    // whole list, even when the left eye is complete.
    const std::vector<std::vector<CalibrationEx>> refused = {
        {}, {withoutModel}, {entryOf(kLeft), withoutModel}};
    for (const auto& list : refused) {
        logs->clear();
        EXPECT_FALSE(display->writeCalibration(list));
        EXPECT_TRUE(logs->contains(Level::err, "Cannot write Display calibration on device because empty calibration."));
    }
    // The whole list is checked before the first packet goes out, so a bad right eye cannot leave
    // a new left eye on the device.
    EXPECT_TRUE(hid.writes(id).empty());
    // A device that refuses the write: false after the HID channel's attempts.
    hid.fail(id, {0xFD, 0x66, 0x01}, HidFault::RefuseWrite);
    EXPECT_FALSE(display->writeCalibration({entryOf(kLeft), entryOf(kRight)}));
    // Nothing was stored, so the parameter still holds its initial zeros.
    EXPECT_EQ(hid.flash(id, kStereoDisplay), Bytes(192, 0));
}

// ---- the virtual device's file ---------------------------------------------------------------

std::string contentOf(const std::string& path) {
    // Binary mode returns the bytes unchanged. A file that cannot be opened gives an empty string.
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

class DisplayOnVirtualDevice : public ::testing::Test {
protected:
    TestFolder folder;
    std::shared_ptr<DevicePrivate> device;
    std::shared_ptr<DisplayImpl> display;
    std::unique_ptr<LogCapture> logs;

    void SetUp() override {
        const auto devices = getDevices(2.0, "", nullptr, SLAM_START_DEFAULT, DEVICE_SUPPORT_VIRTUAL);
        device = std::dynamic_pointer_cast<DevicePrivate>(devices.at("virtual-sn"));
        ASSERT_TRUE(device);
        // Must be set before the first read or write, since the display looks for its file in this
        // folder.
        device->calibrationFolder = folder.path("");
        display = std::dynamic_pointer_cast<DisplayImpl>(device->display());
        ASSERT_TRUE(display);
        // Capturing starts after bring-up, so only lines caused by the test body are counted.
        logs = std::make_unique<LogCapture>(log::getLogger());
    }
    void TearDown() override {
        // Released in the reverse order of SetUp. The registry is reset last, once the test holds
        // neither display nor device.
        logs.reset();
        display.reset();
        device.reset();
        detail::resetDeviceRegistry();
    }
    std::string file() const { return folder.path("display_calib.json"); }
};

TEST_F(DisplayOnVirtualDevice, TheFileIsWrittenInTemplateOrderAndReadBack) {
    CalibrationEx left;
    left.pose.translation = {0.032, 0.0, -0.5};
    PolynomialDistortionCameraModel m;
    m.w = 1280;
    m.h = 720;
    m.fx = 500.5;
    m.fy = 501.25;
    m.u0 = 640.0;
    m.v0 = 360.0;
    m.distor = {0.1, -0.05, 0.001, 0.002, 0.0};
    left.pdcm.push_back(m);
    // The right eye is a copy with another translation, rotation and fx, so mixed-up eyes would
    // show in the text.
    CalibrationEx right = left;
    right.pose.translation = {-0.032, 0.0, -0.5};
    right.pose.rotation = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    right.pdcm[0].fx = 499.75;

    ASSERT_TRUE(display->writeCalibration({left, right}));
    // left never sets a rotation, so the identity in its array is the default of a new entry. An
    // absent key, in contrast, reads back as zeros.
    EXPECT_EQ(contentOf(file()),
              "{\"leftpdmw\":1280,\"leftpdmh\":720,\"leftpdmfx\":500.5,\"leftpdmfy\":501.25,\"leftpdmu0\":640.0,"
              "\"leftpdmv0\":360.0,\"leftdistor0\":0.1,\"leftdistor1\":-0.05,\"leftdistor2\":0.001,"
              "\"leftdistor3\":0.002,\"leftdistor4\":0.0,\"lefttranslation\":[0.032,0.0,-0.5],"
              "\"leftrotation\":[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0],"
              "\"rightpdmw\":1280,\"rightpdmh\":720,\"rightpdmfx\":499.75,\"rightpdmfy\":501.25,\"rightpdmu0\":640.0,"
              "\"rightpdmv0\":360.0,\"rightdistor0\":0.1,\"rightdistor1\":-0.05,\"rightdistor2\":0.001,"
              "\"rightdistor3\":0.002,\"rightdistor4\":0.0,\"righttranslation\":[-0.032,0.0,-0.5],"
              "\"rightrotation\":[0.0,-1.0,0.0,1.0,0.0,0.0,0.0,0.0,1.0]}");

    const std::vector<CalibrationEx>& read = display->calibrationEx();
    ASSERT_EQ(read.size(), 2u);
    const CalibrationEx* written[2] = {&left, &right};
    for (int e = 0; e < 2; ++e) {
        EXPECT_EQ(read[e].pose.translation, written[e]->pose.translation);
        EXPECT_EQ(read[e].pose.rotation, written[e]->pose.rotation);
        ASSERT_EQ(read[e].pdcm.size(), 1u);
        // A bytewise comparison, so each double must survive the trip through decimal text to its
        // last bit.
        EXPECT_EQ(std::memcmp(&read[e].pdcm[0], &written[e]->pdcm[0], sizeof(m)), 0);
        // Here the two stores differ: an eye read from flash has a projection model, one read from
        // the file has only parameters.
        EXPECT_TRUE(read[e].camerasModel.empty());
    }
}

// Refused lists never open the file: the one written before stays byte for byte.
TEST_F(DisplayOnVirtualDevice, RefusalsLeaveTheFileAsItWas) {
    CalibrationEx eye;
    eye.pdcm.push_back({});
    eye.pdcm[0].w = 640;
    ASSERT_TRUE(display->writeCalibration({eye}));
    const std::string before = contentOf(file());
    // One entry: the right eye keeps the template's zeros and empty arrays.
    EXPECT_NE(before.find("\"rightpdmw\":0,"), std::string::npos);
    // The arrays stay empty although a new entry defaults to identity, because no right entry was
    // passed to fill them.
    EXPECT_NE(before.find("\"righttranslation\":[],\"rightrotation\":[]}"), std::string::npos);

    CalibrationEx withoutModel;
    CalibrationEx notFinite = eye;
    // JSON has no notation for NaN, so such a value has to be caught before the file is opened.
    notFinite.pose.translation[1] = std::numeric_limits<double>::quiet_NaN();
    for (const auto& list : std::vector<std::vector<CalibrationEx>>{{}, {withoutModel}, {eye, withoutModel},
                                                                     {eye, notFinite}}) {
        EXPECT_FALSE(display->writeCalibration(list));
    }
    // Three of the four lists lack a model or are empty. The fourth fails for its NaN and has its
    // own message, which names the eye.
    EXPECT_EQ(logs->count(Level::err, "Cannot write Display calibration on device because empty calibration."), 3);
    EXPECT_TRUE(logs->contains(Level::err, "Display calibration not writable: the right eye has a value that is not finite"));
    EXPECT_EQ(contentOf(file()), before);

    // The folder does not exist and is not created, so a valid list fails at opening the file.
    device->calibrationFolder = folder.path("missing/");
    EXPECT_FALSE(display->writeCalibration({eye}));
    EXPECT_TRUE(logs->contains(Level::err, "Display calibration file open failed"));
}

// A file that is no JSON object is refused and read again by the next call.
TEST_F(DisplayOnVirtualDevice, AFileThatIsNoObjectIsReadAgainLater) {
    EXPECT_TRUE(display->calibrationEx().empty());
    EXPECT_TRUE(logs->contains(Level::err, "Display calibration file open failed"));
    folder.write("display_calib.json", "[1, 2]");
    EXPECT_TRUE(display->calibrationEx().empty());
    EXPECT_TRUE(logs->contains(Level::err, "JSON is not an object. JSON string:\n[1, 2]"));
    folder.write("display_calib.json", R"({"lefttranslation": [1, 2, 3]})");
    // An object without any intrinsics is still a successful read: two entries, with the
    // translation taken from the file. The two earlier failures did not block it.
    ASSERT_EQ(display->calibrationEx().size(), 2u);
    EXPECT_EQ(display->calibrationEx()[0].pose.translation, (std::array<double, 3>{1, 2, 3}));
}

}  // namespace
}  // namespace wq::test
