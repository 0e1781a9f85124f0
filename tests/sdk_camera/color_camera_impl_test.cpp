// The colour camera stream: packets to records (drops and their lines), frames of both cameras end
// to end on a device from getDevices with host times from the IMU's clock alignment, the colour
// calibration in the emulated flash (read, camera model by frame size, write), and the controls'
// exact requests.
#include "sdk/streams/color_camera_impl.h"

#include "tests/sdk_camera/camera_stream_fixture.h"
#include "tests/vsc/collector.h"
#include "transport/common/include/stream_records.h"

#include <wq/color_camera.h>
#include <wq/imu_sensor.h>
#include <wq/projection.h>
#include <wq/time_server.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

namespace wq::test {
namespace {

constexpr std::size_t kWidth = 640;
constexpr std::size_t kHeight = 480;
constexpr std::size_t kI420Bytes = kWidth * kHeight * 3 / 2;

// ---- packets to records ------------------------------------------------------------------------------

FqSlam::rgb packet(uint32_t width, uint32_t height, int32_t codec, uint32_t bytes) {
    FqSlam::rgb p;
    p.width = width;
    p.height = height;
    p.codec = static_cast<FqSlam::rgb::Codec>(codec);
    p.dataSize = bytes;
    if (bytes > 0) p.data = FqSlam::ByteBuffer(new uint8_t[bytes](), std::default_delete<uint8_t[]>());
    p.deviceTimestamp = 123456;
    p.hostTimestamp = 5000000;
    return p;
}

struct PacketCase {
    const char* name;
    uint32_t width;
    uint32_t height;
    int32_t codec;
    uint32_t bytes;
    bool delivered;
    bool logsShortFrame;
};

// YUYV needs w·h·2 bytes, YUV 4:2:0 w·h + 2·(w/2)·(h/2) (an odd 5 × 3 frame: 15 + 2·2·1 = 19);
// JPEG and codecs the SDK does not know are passed on whatever their length.
const PacketCase kPacketCases[] = {
    {"Yuyv", 640, 480, 0, 640 * 480 * 2, true, false},
    {"YuyvOneShort", 640, 480, 0, 640 * 480 * 2 - 1, false, true},
    {"I420", 640, 480, 1, 460800, true, false},
    {"I420OneShort", 640, 480, 1, 460799, false, true},
    {"I420Odd", 5, 3, 1, 19, true, false},
    {"I420OddOneShort", 5, 3, 1, 18, false, true},
    {"JpegAnyLength", 640, 480, 2, 17, true, false},
    {"UnknownCodec", 640, 480, 3, 1, true, false},
    {"NoBytes", 640, 480, 1, 0, false, false},
    {"WidthZero", 0, 480, 1, 460800, false, false},
    {"HeightZero", 640, 0, 1, 460800, false, false},
};

class ColorPackets : public ::testing::TestWithParam<PacketCase> {};

TEST_P(ColorPackets, AreDeliveredOrDroppedWithTheirLine) {
    const PacketCase& c = GetParam();
    LogCapture logs(log::getLogger());
    detail::RateLimitedLog errors;
    const auto p = packet(c.width, c.height, c.codec, c.bytes);
    const auto image = detail::colorImageFromPacket(p, nullptr, "SN", errors);
    ASSERT_EQ(image.has_value(), c.delivered);
    const std::string line = "Colour frame " + std::to_string(c.width) + "x" + std::to_string(c.height) + " codec " +
                             std::to_string(c.codec) + " has " + std::to_string(c.bytes) + " bytes";
    EXPECT_EQ(logs.count(spdlog::level::err, line), c.logsShortFrame ? 1 : 0);
    if (!image) return;
    EXPECT_EQ(image->codec, c.codec);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->data.get(), p.data.get()) << "the packet's bytes, shared";
    EXPECT_EQ(image->dataSize, static_cast<int32_t>(c.bytes));
    EXPECT_EQ(image->edgeTimestampUs, 123456);
    EXPECT_TRUE(std::isinf(image->hostTimestamp)) << "no time server";
}

INSTANTIATE_TEST_SUITE_P(Table, ColorPackets, ::testing::ValuesIn(kPacketCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unaligned device clock leaves +∞, not the smallest int64 scaled to seconds.
TEST(ColorPacketTime, UnalignedDeviceKeepsInfiniteHostTime) {
    TimeServer server(TimeServer::HostClock, 5000000);
    detail::RateLimitedLog errors;
    const auto image = detail::colorImageFromPacket(packet(640, 480, 1, 460800), &server, "SN-unaligned", errors);
    ASSERT_TRUE(image);
    EXPECT_TRUE(std::isinf(image->hostTimestamp) && image->hostTimestamp > 0);
}

// ---- the emulated device ---------------------------------------------------------------------------------

// A 640x480 YUV 4:2:0 frame of its own content: luma 16..255 (the range OpenCV's converter does
// not raise first), chroma the payload pattern.
Bytes i420Frame(uint8_t seed) {
    Bytes frame = vsc::pattern(kI420Bytes, seed);
    for (std::size_t j = 0; j < kWidth * kHeight; ++j) frame[j] = static_cast<uint8_t>(16 + frame[j] % 240);
    return frame;
}

// A kind-1 payload in header mode: word A 2 (first camera, YUV 4:2:0) or 5 (second camera).
Bytes colourPayload(uint16_t wordA, uint32_t time32, const Bytes& data, uint16_t width = kWidth,
                    uint16_t height = kHeight) {
    vsc::Header header;
    header.kind = 1;
    header.time32 = time32;
    header.wordA = wordA;
    header.wordC = width;
    header.wordD = height;
    return vsc::withHeader(header, data);
}

// Little-endian float images of the flash parameters: the extrinsic (rotation row by row, then
// translation) and a block (fx, fy, u0, v0, five distortion values, width, height).
Bytes floatsLe(const std::vector<float>& values) {
    Bytes bytes(58, 0);
    for (std::size_t k = 0; k < values.size(); ++k) {
        const uint32_t bits = std::bit_cast<uint32_t>(values[k]);
        for (int b = 0; b < 4; ++b) bytes[4 * k + b] = static_cast<uint8_t>(bits >> (8 * b));
    }
    return bytes;
}
std::vector<float> decodeFloats(const Bytes& bytes, std::size_t count) {
    std::vector<float> values(count);
    for (std::size_t k = 0; k < count; ++k) {
        uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) bits |= uint32_t(bytes[4 * k + b]) << (8 * b);
        values[k] = std::bit_cast<float>(bits);
    }
    return values;
}

const std::vector<float> kRotation{0, -1, 0, 1, 0, 0, 0, 0, 1};
const std::vector<float> kTranslation{0.25f, -0.125f, 0.0625f};
std::vector<float> block(float fx, float width, float height) {
    return {fx,       fx + 0.5f,    width / 2 - 0.25f, height / 2 + 0.75f, 0.125f,
            -0.0625f, 0.001953125f, -0.0009765625f,    0.03125f,           width,
            height};
}

// Flash parameters 0 (extrinsic), 5 (1920x1080), 6 (1280x720) and 7 (640x480).
std::vector<std::pair<uint8_t, Bytes>> colourFlash() {
    std::vector<float> extrinsic = kRotation;
    extrinsic.insert(extrinsic.end(), kTranslation.begin(), kTranslation.end());
    return {{0, floatsLe(extrinsic)},
            {5, floatsLe(block(1500.5f, 1920, 1080))},
            {6, floatsLe(block(1000.25f, 1280, 720))},
            {7, floatsLe(block(500.75f, 640, 480))}};
}

class ColorCameraDevice : public CameraStreamFixture {
protected:
    std::shared_ptr<ColorCamera> camera;

    void bringUpColour(uint32_t extra = 0, bool withFlash = true) {
        const auto device = bringUp("SN-RGB", feature::kRgb | feature::kMixed | extra,
                                    withFlash ? colourFlash() : std::vector<std::pair<uint8_t, Bytes>>{});
        ASSERT_TRUE(device);
        m_device = device;
        camera = device->colorCamera();
        ASSERT_TRUE(camera);
    }
    std::shared_ptr<Device> m_device;
};

// Frames of both cameras, interleaved with payloads the channel drops: every good frame reaches its
// own camera's callbacks once and in order, sharing bytes equal to the payload's, with the 32-bit
// device time and a host time that is +∞ until ten IMU samples have aligned the device clock, then
// finite, increasing and not later than the clock at delivery. toRgb of each matches OpenCV's.
TEST_F(ColorCameraDevice, FramesOfBothCamerasReachTheirCallbacksOnceInOrder) {
    ASSERT_NO_FATAL_FAILURE(bringUpColour(feature::kRgb2));
    struct Delivery {
        ColorImage image;
        int64_t clockUs;
    };
    std::mutex mutex;
    std::vector<Delivery> first;
    std::vector<Delivery> firstAgain;
    std::vector<Delivery> second;
    const auto into = [&](std::vector<Delivery>& list) {
        return [&, list = &list](const ColorImage& image) {
            std::lock_guard lock(mutex);
            list->push_back({image, clock.now_us()});
        };
    };
    ASSERT_GE(camera->registerCallback(into(first)), 0);
    ASSERT_GE(camera->registerCallback(into(firstAgain)), 0);
    ASSERT_GE(camera->registerCam2Callback(into(second)), 0);
    ASSERT_TRUE(camera->start());
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    const auto imu = m_device->imuSensor();
    ASSERT_GE(imu->registerCallback([](const Imu&) {}), 0);
    ASSERT_TRUE(imu->start());

    // 30 frames of the first camera, every third followed by one of the second; one IMU sample
    // before each. Bad payloads in between: the header-mode length one short, codec 7, 0 × 0.
    std::vector<Bytes> firstData;
    std::vector<Bytes> secondData;
    std::vector<uint32_t> firstTimes;
    std::vector<uint32_t> secondTimes;
    uint64_t t = 300000;
    for (int n = 0; n < 30; ++n) {
        ASSERT_NO_FATAL_FAILURE(feedImuSamples(id, t, 1));
        firstData.push_back(i420Frame(static_cast<uint8_t>(n)));
        firstTimes.push_back(static_cast<uint32_t>(t - 300));
        ASSERT_NO_FATAL_FAILURE(deliver(colourPayload(2, firstTimes.back(), firstData.back())));
        if (n % 3 == 2) {
            secondData.push_back(i420Frame(static_cast<uint8_t>(100 + n)));
            secondTimes.push_back(static_cast<uint32_t>(t - 200));
            ASSERT_NO_FATAL_FAILURE(deliver(colourPayload(5, secondTimes.back(), secondData.back())));
        }
        if (n == 4) {
            ASSERT_NO_FATAL_FAILURE(deliver(colourPayload(2, 1, Bytes(kI420Bytes - 1, 7))));
        }
        if (n == 5) {
            ASSERT_NO_FATAL_FAILURE(deliver(colourPayload(8, 1, Bytes(kI420Bytes, 7))));
        }
        if (n == 6) {
            ASSERT_NO_FATAL_FAILURE(deliver(colourPayload(2, 1, Bytes(16, 7), 0, 0)));
        }
    }
    imu->stop();
    EXPECT_TRUE(vscLogs->contains(spdlog::level::debug, "RGB data size for codec: 1 640x480 460799"));
    EXPECT_TRUE(vscLogs->contains(spdlog::level::info, "RGB codec invalid: 8"));
    EXPECT_TRUE(vscLogs->contains(spdlog::level::info, "RGB size invalid: 0x0"));

    std::lock_guard lock(mutex);
    ASSERT_EQ(first.size(), 30u);
    ASSERT_EQ(firstAgain.size(), 30u);
    ASSERT_EQ(second.size(), 10u);
    const auto check = [&](const std::vector<Delivery>& got, const std::vector<Bytes>& data,
                           const std::vector<uint32_t>& times, const char* name) {
        double lastHost = -1;
        for (std::size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(std::string(name) + " frame " + std::to_string(k));
            const ColorImage& image = got[k].image;
            EXPECT_EQ(image.codec, ColorImage::YUV420p);
            EXPECT_EQ(image.width, kWidth);
            EXPECT_EQ(image.height, kHeight);
            ASSERT_EQ(image.dataSize, static_cast<int32_t>(kI420Bytes));
            ASSERT_TRUE(image.data);
            EXPECT_EQ(std::memcmp(image.data.get(), data[k].data(), kI420Bytes), 0);
            EXPECT_EQ(image.edgeTimestampUs, static_cast<int64_t>(times[k]));
            if (std::isinf(image.hostTimestamp)) {
                EXPECT_GT(image.hostTimestamp, 0);
                EXPECT_LT(times[k], 300000u + 10 * 1000u) << "only before ten aligned samples";
            } else {
                EXPECT_GE(times[k], 300000u + 9 * 1000u) << "aligned only after ten samples";
                EXPECT_GT(image.hostTimestamp, lastHost);
                EXPECT_LE(image.hostTimestamp, got[k].clockUs * 1e-6);
                lastHost = image.hostTimestamp;
            }
        }
    };
    check(first, firstData, firstTimes, "camera 1");
    check(second, secondData, secondTimes, "camera 2");
    EXPECT_TRUE(std::isinf(first.front().image.hostTimestamp));
    EXPECT_TRUE(std::isfinite(first.back().image.hostTimestamp));
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(firstAgain[k].image.data.get(), first[k].image.data.get()) << "one record for every callback";
    }

    // The SDK's converter against OpenCV's, on every frame delivered.
    for (const auto* list : {&first, &second}) {
        for (const Delivery& d : *list) {
            const RgbImage rgb = d.image.toRgb();
            ASSERT_TRUE(rgb.data);
            cv::Mat yuv(static_cast<int>(kHeight * 3 / 2), static_cast<int>(kWidth), CV_8UC1,
                        const_cast<uint8_t*>(d.image.data.get()));
            cv::Mat expected;
            cv::cvtColor(yuv, expected, cv::COLOR_YUV2RGB_I420);
            const cv::Mat got(static_cast<int>(kHeight), static_cast<int>(kWidth), CV_8UC3,
                              const_cast<uint8_t*>(rgb.data.get()));
            EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), 2.0);
        }
    }
}

// With the flash calibration, the camera model follows the frame size: 640x480, then 1280x720; a
// 320x240 frame (no model of that size) keeps the last one. Its projection agrees with OpenCV's.
TEST_F(ColorCameraDevice, CameraModelFollowsTheFrameSizeThroughTheFlashCalibration) {
    ASSERT_NO_FATAL_FAILURE(bringUpColour());
    Collector<ColorImage> frames;
    ASSERT_GE(camera->registerCallback(frames.slot()), 0);
    const auto ex = std::dynamic_pointer_cast<CameraEx>(camera);
    ASSERT_TRUE(ex);
    EXPECT_FALSE(ex->cameraModel()) << "no frame yet";
    EXPECT_TRUE(ex->camerasModel().empty());
    ASSERT_TRUE(camera->start());
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());

    const struct {
        uint16_t width, height;
        int modelWidth, modelHeight;
    } steps[] = {{640, 480, 640, 480}, {1280, 720, 1280, 720}, {320, 240, 1280, 720}};
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        ASSERT_NO_FATAL_FAILURE(
            deliver(colourPayload(2, 10, Bytes(std::size_t(s.width) * s.height * 3 / 2, 1), s.width, s.height)));
        const auto model = ex->cameraModel();
        ASSERT_TRUE(model);
        EXPECT_EQ(model->width(), s.modelWidth);
        EXPECT_EQ(model->height(), s.modelHeight);
        EXPECT_EQ(ex->camerasModel().size(), 1u);
    }
    EXPECT_EQ(frames.size(), 3u);

    // The 1280x720 block against cv::projectPoints on 100 points in front of the camera.
    const std::vector<float> b = block(1000.25f, 1280, 720);
    const cv::Matx33d K(b[0], 0, b[2], 0, b[1], b[3], 0, 0, 1);
    const cv::Vec<double, 5> distortion(b[4], b[5], b[6], b[7], b[8]);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lateral(-0.5, 0.5);
    std::uniform_real_distribution<double> depth(1.0, 4.0);
    const auto model = ex->cameraModel();
    int compared = 0;
    for (int k = 0; k < 100; ++k) {
        const double z = depth(random);
        const double point[3] = {lateral(random) * z, lateral(random) * z * 0.6, z};
        std::vector<cv::Point2d> expected;
        cv::projectPoints(std::vector<cv::Point3d>{{point[0], point[1], point[2]}}, cv::Vec3d(0, 0, 0),
                          cv::Vec3d(0, 0, 0), K, distortion, expected);
        double pixel[2];
        ASSERT_TRUE(model->project(point, pixel)) << "inside the image";
        EXPECT_NEAR(pixel[0], expected[0].x, 1e-6);
        EXPECT_NEAR(pixel[1], expected[0].y, 1e-6);
        ++compared;
    }
    EXPECT_EQ(compared, 100);
}

// The flash calibration as calibrationEx() and calibration() give it: the extrinsic and three
// polynomial models in the order 640x480, 1280x720, 1920x1080.
TEST_F(ColorCameraDevice, CalibrationIsReadFromFlashParameters) {
    ASSERT_NO_FATAL_FAILURE(bringUpColour());
    const auto impl = std::dynamic_pointer_cast<ColorCameraImpl>(camera);
    ASSERT_TRUE(impl);
    const std::vector<CalibrationEx> list = impl->calibrationSnapshot();
    ASSERT_EQ(list.size(), 1u);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(list[0].pose.rotation[k], kRotation[k]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(list[0].pose.translation[k], kTranslation[k]);
    ASSERT_EQ(list[0].pdcm.size(), 3u);
    ASSERT_EQ(list[0].camerasModel.size(), 3u);
    const int widths[] = {640, 1280, 1920};
    const int heights[] = {480, 720, 1080};
    const float fx[] = {500.75f, 1000.25f, 1500.5f};
    for (int m = 0; m < 3; ++m) {
        const auto& model = list[0].pdcm[m];
        EXPECT_EQ(model.w, widths[m]);
        EXPECT_EQ(model.h, heights[m]);
        const auto b = block(fx[m], float(widths[m]), float(heights[m]));
        EXPECT_EQ(model.fx, b[0]);
        EXPECT_EQ(model.fy, b[1]);
        EXPECT_EQ(model.u0, b[2]);
        EXPECT_EQ(model.v0, b[3]);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(model.distor[k], b[4 + k]);
        EXPECT_EQ(list[0].camerasModel[m]->width(), widths[m]);
    }
    EXPECT_TRUE(list[0].ucm.empty());
    EXPECT_TRUE(list[0].seucm.empty());
    const std::vector<Calibration> plain = camera->calibration();
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].pdcm.size(), 3u);
}

// An empty flash fails every read: five reads, the error line, an empty list; the next call reads
// again. Frames still flow and keep the model empty.
TEST_F(ColorCameraDevice, FiveFailedReadsGiveAnEmptyCalibrationAndTheNextCallReadsAgain) {
    ASSERT_NO_FATAL_FAILURE(bringUpColour(0, false));
    const auto ex = std::dynamic_pointer_cast<CameraEx>(camera);
    const auto reads = [&] { return hidWritesStartingWith({0x02, 0xFD, 0x66, 0x02, 0x00}).size(); };
    const std::size_t before = reads();
    logs->clear();
    EXPECT_TRUE(ex->calibrationEx().empty());
    EXPECT_EQ(reads() - before, 5u) << "extrinsic reads, each failing first";
    EXPECT_EQ(logs->count(spdlog::level::err, "Read RGB calibration failed 5 times, return empty calibration!"), 1);
    EXPECT_TRUE(ex->calibrationEx().empty());
    EXPECT_EQ(reads() - before, 10u);

    // Flash filled later: the next call finds it.
    for (const auto& [parameter, bytes] : colourFlash()) hid.setFlash(id, parameter, bytes);
    EXPECT_EQ(ex->calibrationEx().size(), 1u);
}

// Writing one entry with models of heights 480, 720 and 1080 fills the three flash blocks, decoded
// here field by field; a model of an unknown height is skipped with its line.
TEST_F(ColorCameraDevice, CalibrationWriteFillsTheBlocksByHeight) {
    ASSERT_NO_FATAL_FAILURE(bringUpColour(0, false));
    const auto impl = std::dynamic_pointer_cast<ColorCameraImpl>(camera);
    CalibrationEx entry;
    entry.pose.rotation = {0, 0, 1, 0, 1, 0, -1, 0, 0};
    entry.pose.translation = {0.5, -0.25, 0.125};
    const struct {
        int w, h;
        float fx;
        uint8_t parameter;
    } models[] = {{1920, 1080, 1400.5f, 5}, {640, 480, 450.25f, 7}, {1280, 720, 900.75f, 6}, {1280, 800, 1.5f, 0}};
    for (const auto& m : models) {
        PolynomialDistortionCameraModel model;
        model.w = m.w;
        model.h = m.h;
        model.fx = m.fx;
        model.fy = m.fx + 1;
        model.u0 = m.w / 2.0;
        model.v0 = m.h / 2.0;
        model.distor = {0.25, -0.125, 0.0078125, -0.00390625, 0.0625};
        entry.pdcm.push_back(model);
    }
    CalibrationEx held;
    held.pose.translation = {9, 9, 9};
    impl->setCalibration({held});
    logs->clear();
    EXPECT_TRUE(impl->writeCalibration({entry}));
    EXPECT_EQ(logs->count(spdlog::level::err, "Unknown color camera calibration resolution: 1280x800"), 1);
    EXPECT_TRUE(logs->contains(spdlog::level::info, "Write color camera calibration on device " + serial));

    const auto extrinsic = decodeFloats(hid.flash(id, 0), 12);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(extrinsic[k], static_cast<float>(entry.pose.rotation[k]));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(extrinsic[9 + k], static_cast<float>(entry.pose.translation[k]));
    for (const auto& m : models) {
        if (m.parameter == 0) continue;
        SCOPED_TRACE("parameter " + std::to_string(m.parameter));
        const auto b = decodeFloats(hid.flash(id, m.parameter), 11);
        EXPECT_EQ(b[0], m.fx);
        EXPECT_EQ(b[1], m.fx + 1);
        EXPECT_EQ(b[2], m.w / 2.0f);
        EXPECT_EQ(b[3], m.h / 2.0f);
        const float distortion[] = {0.25f, -0.125f, 0.0078125f, -0.00390625f, 0.0625f};
        for (int k = 0; k < 5; ++k) EXPECT_EQ(b[4 + k], distortion[k]);
        EXPECT_EQ(b[9], float(m.w));
        EXPECT_EQ(b[10], float(m.h));
    }
    ASSERT_EQ(impl->calibrationSnapshot().size(), 1u);
    EXPECT_EQ(impl->calibrationSnapshot()[0].pose.translation[0], 9) << "the list held is not changed by the write";

    // A single model of an unknown height fills no block: the device's three blocks stay.
    const auto before = [&] {
        std::vector<std::vector<float>> blocks;
        for (uint8_t parameter : {5, 6, 7}) blocks.push_back(decodeFloats(hid.flash(id, parameter), 11));
        return blocks;
    }();
    CalibrationEx odd;
    odd.pdcm.push_back(entry.pdcm.back());
    EXPECT_TRUE(impl->writeCalibration({odd}));
    int k = 0;
    for (uint8_t parameter : {5, 6, 7}) EXPECT_EQ(decodeFloats(hid.flash(id, parameter), 11), before[k++]);
}

// A 640 × 480 model alone, with values no float holds exactly (0.05 m), round trips through the
// flash: the write answers true, the 480 block and the pose are the new ones in float precision,
// the 720 and 1080 blocks the device held stay. On a device with nothing readable the blocks no
// model fills are zeros, which do not read back.
TEST_F(ColorCameraDevice, CalibrationWriteOfOneResolutionRoundTripsAndKeepsTheOthers) {
    ASSERT_NO_FATAL_FAILURE(bringUpColour());
    const auto impl = std::dynamic_pointer_cast<ColorCameraImpl>(camera);
    const std::vector<float> held720 = decodeFloats(hid.flash(id, 6), 11);
    const std::vector<float> held1080 = decodeFloats(hid.flash(id, 5), 11);
    ASSERT_GT(held720[0], 1.0f) << "the fixture's flash holds a 720 block";
    CalibrationEx entry;
    entry.pose.rotation = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    entry.pose.translation = {0.05, -0.01, 0.003};
    PolynomialDistortionCameraModel model;
    model.w = 640;
    model.h = 480;
    model.fx = 455.3;
    model.fy = 455.7;
    model.u0 = 319.9;
    model.v0 = 241.1;
    model.distor = {0.1, -0.02, 0.001, -0.0007, 0.003};
    entry.pdcm.push_back(model);
    EXPECT_TRUE(impl->writeCalibration({entry}));
    const auto extrinsic = decodeFloats(hid.flash(id, 0), 12);
    EXPECT_EQ(extrinsic[9], 0.05f);
    const auto b480 = decodeFloats(hid.flash(id, 7), 11);
    EXPECT_EQ(b480[0], 455.3f);
    EXPECT_EQ(b480[4], 0.1f);
    EXPECT_EQ(decodeFloats(hid.flash(id, 6), 11), held720);
    EXPECT_EQ(decodeFloats(hid.flash(id, 5), 11), held1080);
    impl->readCalibration();
    const auto read = impl->calibrationSnapshot();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].pose.translation[0], static_cast<double>(0.05f));

    for (uint8_t parameter : {5, 6, 7}) hid.setFlash(id, parameter, Bytes(44, 0));
    hid.setFlash(id, 0, Bytes(48, 0));
    entry.pdcm.clear();
    EXPECT_FALSE(impl->writeCalibration({entry}));
    for (uint8_t parameter : {5, 6, 7})
        EXPECT_EQ(decodeFloats(hid.flash(id, parameter), 11), std::vector<float>(11, 0.0f));
}

// ---- controls ----------------------------------------------------------------------------------------

const Request kStartFirst{0x43, 0x01, 0x0200, 3, vsc::probe(1, 1, 333333)};
const Request kStopFirst{0x43, 0x03, 0x575A, 3, Bytes(26, 0)};
const Request kStartSecond{0x43, 0x01, 0x0200, 23, vsc::probe(1, 1, 333333)};
const Request kStopSecond{0x43, 0x03, 0x575A, 23, Bytes(26, 0)};

// The running flags: the video stops only with the operation that leaves no flag set.
TEST_F(ColorCameraDevice, VideoStopsOnlyWhenNoRunningFlagIsLeft) {
    ASSERT_NO_FATAL_FAILURE(bringUpColour(feature::kRgb2));
    const auto impl = std::dynamic_pointer_cast<ColorCameraImpl>(camera);
    releaseChannelPauses();
    bus.clearControlTransfers();
    ASSERT_TRUE(camera->start());
    EXPECT_EQ(requests(), std::vector<Request>{kStartFirst});
    impl->setRunning(2);
    impl->setRunning(7);  // no such flag: nothing
    bus.clearControlTransfers();
    EXPECT_FALSE(camera->stop()) << "flag 2 is still set";
    EXPECT_TRUE(requests().empty());
    EXPECT_FALSE(impl->unSetRunning(7, 0)) << "flag 2 is still set";
    EXPECT_TRUE(impl->unSetRunning(2, 0));
    EXPECT_EQ(requests(), std::vector<Request>{kStopFirst});

    bus.clearControlTransfers();
    ASSERT_TRUE(camera->startCameras(1));
    impl->setRunning(3);
    EXPECT_FALSE(camera->stopCameras(1));
    EXPECT_TRUE(impl->unSetRunning(3, 1));
    EXPECT_EQ(requests(), (std::vector<Request>{kStartSecond, kStopSecond}));
}

// Each control's exact camera-control request: camera 0 is interface 3, the second camera's
// controls go to selector 3 (interface 23).
TEST_F(ColorCameraDevice, ControlsSendTheirExactBlocks) {
    ASSERT_NO_FATAL_FAILURE(bringUpColour(feature::kRgb2));
    struct Case {
        const char* name;
        std::function<bool()> call;
        std::vector<Request> expected;
    };
    const std::vector<Case> cases = {
        {"setResolution",
         [&] { return camera->setResolution(ColorCamera::RGB_1280x720); },
         {cameraControl(3, {0, 0x21, 1})}},
        {"setCamsResolution",
         [&] { return camera->setCamsResolution(ColorCamera::RGB_640x480, 1); },
         {cameraControl(23, {3, 0x21, 2})}},
        {"setFramerate", [&] { return camera->setFramerate(15.7f); }, {cameraControl(3, {0, 20, 15})}},
        {"setCamsFramerate", [&] { return camera->setCamsFramerate(29.9f, 1); }, {cameraControl(23, {3, 20, 29})}},
        {"setExposureAuto", [&] { return camera->setExposure(0, 0, 0.0f); }, {cameraControl(3, {0, 6})}},
        {"setExposureManual",
         [&] { return camera->setExposure(1, 5, 2.5f); },
         {cameraControl(3, {0, 5, 5, 0, 0, 0, 0xC4, 0x09, 0, 0})}},
        {"setAwb", [&] { return camera->setAwb(4); }, {cameraControl(3, {0, 7, 4})}},
        {"setCompensation",
         [&] { return camera->setCompensation(-3); },
         {cameraControl(3, {0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6})}},
        {"setAwbRefused", [&] { return !camera->setAwb(9); }, {}},
        {"setFramerateNaN", [&] { return !camera->setFramerate(std::nanf("")); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.clearControlTransfers();
        EXPECT_TRUE(c.call());
        EXPECT_EQ(requests(), c.expected);
    }
}

// The focus mode and distance: 02 AB EE m and 02 AB DD d, the distance only in mode 1.
TEST_F(ColorCameraDevice, FocusModeAndDistanceSendHidCommands) {
    ASSERT_NO_FATAL_FAILURE(bringUpColour(feature::kAfRgb));
    EXPECT_TRUE(camera->isSupportAFRGB());
    std::size_t from = hidCallCount();
    logs->clear();
    EXPECT_FALSE(camera->setRGBFocalDistance(50));
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Current mode can not set focal distance!"));
    EXPECT_FALSE(camera->setRGBMode(static_cast<ColorCamera::Mode>(2)));
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Error RGB mode!"));
    EXPECT_TRUE(hidWritesStartingWith({0x02, 0xAB}, from).empty()) << "nothing sent";

    EXPECT_TRUE(camera->setRGBMode(ColorCamera::MF));
    EXPECT_TRUE(camera->setRGBFocalDistance(50));
    EXPECT_TRUE(camera->setRGBMode(ColorCamera::AF));
    const auto sentCommands = hidWritesStartingWith({0x02, 0xAB}, from);
    ASSERT_EQ(sentCommands.size(), 3u);
    const Bytes expected[] = {{0x02, 0xAB, 0xEE, 3}, {0x02, 0xAB, 0xDD, 0x32}, {0x02, 0xAB, 0xEE, 0}};
    for (int k = 0; k < 3; ++k) {
        ASSERT_GE(sentCommands[k].size(), 4u);
        EXPECT_TRUE(std::equal(expected[k].begin(), expected[k].end(), sentCommands[k].begin())) << k;
    }
    EXPECT_FALSE(camera->setRGBFocalDistance(50)) << "mode 0 again";
}

// Without feature 8 (second camera) or 16 (autofocus) those operations fail with their line and
// send nothing.
TEST_F(ColorCameraDevice, OperationsOfMissingFeaturesFailAndSendNothing) {
    ASSERT_NO_FATAL_FAILURE(bringUpColour());
    bus.clearControlTransfers();
    const std::size_t from = hidCallCount();
    logs->clear();
    EXPECT_EQ(camera->registerCam2Callback([](const ColorImage&) {}), -1);
    EXPECT_FALSE(camera->unregisterCam2Callback(0));
    EXPECT_FALSE(camera->startCameras(1));
    EXPECT_FALSE(camera->stopCameras(1));
    EXPECT_FALSE(camera->setCamsResolution(ColorCamera::RGB_640x480, 1));
    EXPECT_FALSE(camera->setCamsFramerate(20.0f, 1));
    EXPECT_FALSE(camera->isSupportAFRGB());
    EXPECT_FALSE(camera->setRGBMode(ColorCamera::MF));
    EXPECT_FALSE(camera->setRGBFocalDistance(3));
    EXPECT_EQ(logs->count(spdlog::level::err, "Current device does not support this function!"), 8);
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(hidWritesStartingWith({0x02, 0xAB}, from).empty());
}

// One VSC subscription for any number of callbacks: removing one of two keeps it, removing the
// last ends it with the channel's result; an unknown identifier is refused while others remain.
TEST_F(ColorCameraDevice, SubscriptionFollowsTheFirstAndLastCallback) {
    ASSERT_NO_FATAL_FAILURE(bringUpColour());
    Collector<ColorImage> a;
    Collector<ColorImage> b;
    const int first = camera->registerCallback(a.slot());
    const int second = camera->registerCallback(b.slot());
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(camera->unregisterCallback(7));
    EXPECT_TRUE(camera->unregisterCallback(first));
    ASSERT_TRUE(camera->start());
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    ASSERT_NO_FATAL_FAILURE(deliver(colourPayload(2, 5, Bytes(kI420Bytes, 3))));
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.size(), 1u) << "the subscription stayed";
    EXPECT_TRUE(camera->unregisterCallback(second)) << "the channel's result";
    EXPECT_FALSE(camera->unregisterCallback(second));
    ASSERT_NO_FATAL_FAILURE(deliver(colourPayload(2, 6, Bytes(kI420Bytes, 3))));
    EXPECT_EQ(b.size(), 1u);
    // A later first callback subscribes again.
    Collector<ColorImage> c;
    EXPECT_EQ(camera->registerCallback(c.slot()), 2);
    ASSERT_NO_FATAL_FAILURE(deliver(colourPayload(2, 7, Bytes(kI420Bytes, 3))));
    EXPECT_EQ(c.size(), 1u);
}

}  // namespace
}  // namespace wq::test
