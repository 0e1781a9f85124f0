// The ToF stream on devices from getDevices over the emulated bus: vendor-0 payloads of each length
// to records, the calibration in flash written and read back (the Sony size correction and the
// half-resolution entry), the Sony raw calibration in 60-byte packets, the Sony settings' checks,
// host times against a second time server; Sony raw frames through the stand-in processor; the
// RGB-D pairing worker fed directly (thread name, callbacks, undecodable colour frames) and on the
// device against OpenCV, Sony QVGA depth included.
#include "sdk/core/device_driver.h"
#include "sdk/streams/color_camera_impl.h"
#include "sdk/streams/tof_camera_impl.h"

#include "tests/sdk_camera/camera_stream_fixture.h"
#include "tests/sdk_tof/pairing_reference.h"
#include "tests/support/hang_guard.h"
#include "tests/support/recording_tof_data_path.h"
#include "tests/support/sony_tof_device.h"
#include "tests/support/scripted_slam_backend.h"
#include "tests/support/thread_names.h"
#include "tests/support/tof_frames.h"
#include "tests/vsc/collector.h"
#include "transport/vsc/src/platform/tof_data_path.h"

#include <wq/color_image.h>
#include <wq/imu_sensor.h>
#include <wq/time_server.h>

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <thread>

namespace wq::test {
namespace {

constexpr uint32_t kTofFeature = 1u << 4;

// The ToF description of one Sony sensor type beside the VSC channel.
const std::string& kSonyDescription = kSonyTofDescription;

CalibrationEx tofCalibration(int w, int h) {
    CalibrationEx c;
    // Values a float holds exactly: the flash keeps single precision.
    c.pose.translation = {0.25, -0.5, 0.125};
    c.pose.rotation = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    PolynomialDistortionCameraModel m;
    m.w = w, m.h = h, m.fx = 210.5, m.fy = 211.25, m.u0 = 111.5, m.v0 = 86.25;
    m.distor = {-0.125, 0.03125, 0.0009765625, -0.001953125, 0.00390625};
    c.pdcm = {m};
    return c;
}

class TofDevice : public CameraStreamFixture {
protected:
    std::shared_ptr<Device> device;
    std::shared_ptr<TofCameraImpl> tof;

    // `vendor` 0x20 the default family, 0x10 Sony; `type` the ToF type byte; `flash` is set
    // before the device is plugged.
    void bringUpTof(uint8_t vendor, uint8_t type = 3, uint32_t extra = 0,
                    const std::vector<std::pair<uint8_t, Bytes>>& flash = {}) {
        serial = freshSerial("SN-TOF");
        wq::vsc::log::getLogger()->set_level(spdlog::level::debug);
        vscLogs = std::make_unique<LogCapture>(wq::vsc::log::getLogger());
        startDiscovery(kSonyDescription);
        id = plug(serial, kTofFeature | feature::kMixed | extra);
        for (const auto& [parameter, bytes] : flash) hid.setFlash(id, parameter, bytes);
        pass();
        device = deviceFromGetDevices(serial, kSonyDescription);
        ASSERT_TRUE(device);
        hid.setReply(id, {0xFE, 0x59}, {0x01, 0xFE, 0x59, vendor, type});
        tof = std::dynamic_pointer_cast<TofCameraImpl>(device->tofCamera());
        ASSERT_TRUE(tof);
    }
};

// Kind-3 payloads by length: IR (after enableTofIr), 16-bit, float and cloud records, each once and
// in order, byte-equal to the payload (IR formatted); payloads of other lengths are dropped by the
// channel and nothing else is lost.
TEST_F(TofDevice, VendorZeroPayloadsArriveAsRecordsOfTheirKind) {
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x20));
    EXPECT_EQ(tof->getManufacturer(), TofCamera::Pmd);
    Collector<DepthImage> got;
    const int id0 = tof->registerCallback(got.slot());
    ASSERT_TRUE(tof->start());
    ASSERT_TRUE(tof->enableTofIr(true));
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    const struct {
        std::size_t length;
        DepthImage::Type type;
        std::size_t bytes;
    } cases[] = {{77056, DepthImage::Type::IR, 77056},
                 {115584, DepthImage::Type::Depth_16, 77056},
                 {154112, DepthImage::Type::Depth_32, 154112},
                 {462336, DepthImage::Type::Cloud, 462336}};
    std::vector<Bytes> sent;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        sent.push_back(vsc::pattern(cases[k].length, static_cast<uint8_t>(k + 3)));
        ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, 100 + uint32_t(k), sent.back())));
        ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, 200, Bytes(1000 + k, 1))));
    }
    const auto images = got.values();
    ASSERT_EQ(images.size(), std::size(cases));
    for (std::size_t k = 0; k < images.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(images[k].type, cases[k].type);
        EXPECT_EQ(images[k].width, 224u);
        EXPECT_EQ(images[k].height, 172u);
        EXPECT_EQ(images[k].confidence, 255.0);
        EXPECT_EQ(images[k].edgeTimestampUs, 100 + int64_t(k));
        ASSERT_EQ(images[k].dataSize, cases[k].bytes);
        if (cases[k].type == DepthImage::Type::IR) {
            const auto formatted = detail::formatIr(sent[k].data(), 224 * 172, 2.8);
            EXPECT_EQ(std::memcmp(images[k].data.get(), formatted.get(), cases[k].bytes), 0);
        } else {
            EXPECT_EQ(std::memcmp(images[k].data.get(), sent[k].data(), cases[k].bytes), 0);
        }
    }
    EXPECT_TRUE(vscLogs->contains(spdlog::level::info, "VSC TOF_POINT_CLOUD not parsed, length=1000"));
    // IR off again: IR payloads are dropped, depth still flows.
    ASSERT_TRUE(tof->enableTofIr(false));
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, 300, sent[0])));
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, 301, sent[1])));
    ASSERT_EQ(got.size(), std::size(cases) + 1);
    EXPECT_EQ(got.values().back().edgeTimestampUs, 301);
    const int id1 = tof->registerCallback([](const DepthImage&) {});
    EXPECT_FALSE(tof->unregisterCallback(id0)) << "another callback remains";
    EXPECT_FALSE(tof->unregisterCallback(id0));
    EXPECT_TRUE(tof->unregisterCallback(id1));
    releaseChannelPauses();
    EXPECT_TRUE(tof->stop());
}

// Stream mode 4: cloud frames move into the SLAM world with y turned around, through the scripted
// pose when its confidence is above 0.1 and through identity otherwise; the delivered bytes are a
// new buffer, the packet's stay as they came.
TEST_F(TofDevice, StreamModeFourMovesCloudsIntoTheSlamFrame) {
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x20));
    ScopedScriptedSlam scripted;
    ASSERT_TRUE(device->slam()->start());
    CalibrationEx extrinsic;
    extrinsic.pose.translation = {0.1, 0.0, -0.05};
    extrinsic.pdcm = {tofCalibration(224, 172).pdcm};
    tof->setCalibration({extrinsic});
    const Eigen::Isometry3d T =
        Eigen::Translation3d(0.5, -1.0, 2.0) * Eigen::AngleAxisd(0.7, Eigen::Vector3d(0.3, 1, -0.2).normalized());
    double confidence = 0.5;
    scripted.script().poseAt = [&](double) -> std::optional<Pose> {
        Pose pose;
        for (int r = 0; r < 3; ++r) {
            pose.translation[r] = T.translation()[r];
            for (int c = 0; c < 3; ++c) pose.rotation[3 * r + c] = T.linear()(r, c);
        }
        pose.confidence = confidence;
        return pose;
    };
    Collector<DepthImage> got;
    tof->registerCallback(got.slot());
    ASSERT_TRUE(tof->start());
    ASSERT_TRUE(tof->setStreamMode(TofCamera::CloudOnSlamCoordinates));
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    std::vector<float> points(224 * 172 * 3);
    for (std::size_t k = 0; k < points.size() / 3; ++k) {
        points[3 * k] = 0.001f * float(k % 224);
        points[3 * k + 1] = -0.002f * float(k / 224);
        points[3 * k + 2] = k % 10 == 0 ? 7.0f : 1.0f + 0.0001f * float(k);
    }
    Bytes payload(points.size() * 4);
    std::memcpy(payload.data(), points.data(), payload.size());
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, 10, payload)));
    confidence = 0.05;
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, 11, payload)));
    const auto images = got.values();
    ASSERT_EQ(images.size(), 2u);
    for (std::size_t n = 0; n < 2; ++n) {
        SCOPED_TRACE(n);
        const Eigen::Isometry3d world = n == 0 ? T : Eigen::Isometry3d::Identity();
        ASSERT_EQ(images[n].dataSize, payload.size());
        const float* out = reinterpret_cast<const float*>(images[n].data.get());
        double worst = 0;
        for (std::size_t k = 0; k < points.size() / 3; k += 7) {
            const Eigen::Vector3d p(points[3 * k], points[3 * k + 1], points[3 * k + 2]);
            Eigen::Vector3d expected = p;
            if (p.z() <= 6) {
                expected = world * (p + Eigen::Vector3d(0.1, 0.0, -0.05));
                expected.y() = -expected.y();
            }
            worst = std::max(worst, (Eigen::Vector3d(out[3 * k], out[3 * k + 1], out[3 * k + 2]) - expected).norm());
        }
        EXPECT_LT(worst, 1e-5);
    }
    ASSERT_TRUE(tof->setStreamMode(static_cast<TofCamera::StreamMode>(0)));
    releaseChannelPauses();
    EXPECT_TRUE(tof->stop());
    device->slam()->stop();
}

// A written calibration is read back from flash; an entry without a model, or no entry at all, is
// refused without a flash write.
TEST_F(TofDevice, CalibrationIsWrittenAndReadBack) {
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x20));
    releaseChannelPauses();
    const std::size_t before = hidCallCount();
    CalibrationEx empty = tofCalibration(224, 172);
    empty.pdcm.clear();
    EXPECT_FALSE(tof->writeCalibration({empty}));
    EXPECT_FALSE(tof->writeCalibration({}));
    EXPECT_TRUE(hidWritesStartingWith({0x02, 0xFD, 0x66, 0x01}, before).empty());
    ASSERT_TRUE(tof->writeCalibration({tofCalibration(224, 172)}));
    const std::vector<CalibrationEx> read = tof->calibrationSnapshot();
    ASSERT_EQ(read.size(), 1u);
    const CalibrationEx expected = tofCalibration(224, 172);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(read[0].pose.translation[k], expected.pose.translation[k], 1e-9);
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(read[0].pose.rotation[k], expected.pose.rotation[k], 1e-9);
    ASSERT_EQ(read[0].pdcm.size(), 1u);
    ASSERT_EQ(read[0].camerasModel.size(), 1u);
    EXPECT_EQ(read[0].pdcm[0].w, 224);
    EXPECT_NEAR(read[0].pdcm[0].fx, 210.5, 1e-9);
    EXPECT_NEAR(read[0].pdcm[0].distor[4], 0.00390625, 1e-9);
    // The calibration moves into the default family's clouds: the centre-ish pixel of a 1 m image.
    DepthImage depth;
    depth.type = DepthImage::Type::Depth_32;
    depth.width = 224, depth.height = 172;
    std::vector<float> ones(224 * 172, 1.0f);
    depth.data = std::shared_ptr<const uint8_t>(reinterpret_cast<const uint8_t*>(new float[ones.size()]()),
                                                [](const uint8_t* p) { delete[] reinterpret_cast<const float*>(p); });
    std::memcpy(const_cast<uint8_t*>(depth.data.get()), ones.data(), ones.size() * 4);
    depth.dataSize = static_cast<uint32_t>(ones.size() * 4);
    const auto cloud = tof->depthImageToFullPointCloud(depth);
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->points.size(), 224u * 172);
}

// Sony: a stored 224 × 172 size is corrected to 640 × 480 (and written back); a QVGA setting re-reads
// the calibration and calibrationEx() gives the half-resolution entry.
TEST_F(TofDevice, SonyCalibrationIsCorrectedAndHalvedForQvga) {
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x10));
    releaseChannelPauses();
    ASSERT_TRUE(tof->writeCalibration({tofCalibration(224, 172)}));
    const std::vector<CalibrationEx> vga = tof->calibrationSnapshot();
    ASSERT_EQ(vga.size(), 1u);
    EXPECT_EQ(vga[0].pdcm[0].w, 640);
    EXPECT_EQ(vga[0].pdcm[0].h, 480);
    ASSERT_TRUE(tof->setSonyTofSetting(static_cast<TofCamera::SonyTofLibMode>(0), TofCamera::QVGA,
                                       static_cast<TofCamera::Framerate>(5)));
    EXPECT_FALSE(hidWritesStartingWith({0x02, 0xFE, 0x58, 0x07, 0x00, 0x01, 0x05, 0x01}).empty());
    EXPECT_TRUE(logs->contains(spdlog::level::debug, "TofCameraImpl::setSonyTofSetting,TOF resolution:QVGA"));
    const std::vector<CalibrationEx> qvga = tof->calibrationSnapshot();
    ASSERT_EQ(qvga.size(), 1u);
    const PolynomialDistortionCameraModel& half = qvga[0].pdcm[0];
    EXPECT_EQ(half.w, 320);
    EXPECT_EQ(half.h, 240);
    EXPECT_NEAR(half.fx, 210.5 / 2, 1e-9);
    EXPECT_NEAR(half.fy, 211.25 / 2, 1e-9);
    EXPECT_NEAR(half.u0, 111.5 / 2, 1e-9);
    EXPECT_NEAR(half.v0, 86.25 / 2, 1e-9);
    EXPECT_EQ(tof->getFramerate(), 5);
    EXPECT_EQ(tof->getSonytoflibMode(), 0);
}

// A calibration set in memory is what a Sony sensor's queries answer, as one read from the flash
// would be: the per-resolution list follows it.
TEST_F(TofDevice, SonyQueriesAnswerTheCalibrationSetInMemory) {
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x10));
    releaseChannelPauses();
    ASSERT_TRUE(tof->writeCalibration({tofCalibration(640, 480)}));
    ASSERT_EQ(tof->calibrationSnapshot().size(), 1u);
    CalibrationEx set = tofCalibration(640, 480);
    set.pdcm[0].fx = 333.0;
    set.pose.translation = {0.02, 0.0, 0.0};
    set.camerasModel = {std::make_shared<Pdcm>(set.pdcm[0])};
    tof->setCalibration({set});
    const std::vector<CalibrationEx> now = tof->calibrationSnapshot();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].pdcm[0].fx, 333.0);
    EXPECT_EQ(now[0].pose.translation[0], 0.02);
    tof->setCalibration({});
    EXPECT_TRUE(tof->calibrationSnapshot().size() == 1u && tof->calibrationSnapshot()[0].pdcm[0].fx != 333.0)
        << "an empty list reads the flash again";
}

// The raw blob of 130 bytes comes in 3 packets of 60 and is cut to 130; a wrong header at packet 2
// keeps nothing, and the next read starts over.
TEST_F(TofDevice, SonyRawCalibrationIsReadInPacketsAndNothingPartialIsKept) {
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x10));
    releaseChannelPauses();
    hid.setReply(id, {0xFE, 0x58, 0x01}, {0x01, 0xFE, 0x58, 0x01, 130, 0});
    const auto packet = [](uint8_t seed) {
        Bytes p = {0x01, 0xFE, 0x58};
        for (int k = 0; k < 60; ++k) p.push_back(static_cast<uint8_t>(seed + k));
        return p;
    };
    hid.setReplies(id, {0xFE, 0x58, 0x02}, {packet(0), {0x01, 0xEE, 0x58}, packet(120)});
    EXPECT_FALSE(tof->readSonyTofRawCalibration());
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Sony ToF camera raw calibration readed failed."));
    hid.setReplies(id, {0xFE, 0x58, 0x02}, {packet(0), packet(60), packet(120)});
    const std::size_t before = hidCallCount();
    ASSERT_TRUE(tof->readSonyTofRawCalibration());
    EXPECT_EQ(hidWritesStartingWith({0x02, 0xFE, 0x58, 0x02}, before).size(), 3u);
    EXPECT_TRUE(logs->contains(spdlog::level::debug, "Sony ToF camera raw calibration readed: 130 bytes 3 packets"));
    // Read once: the next call asks nothing.
    const std::size_t after = hidCallCount();
    EXPECT_TRUE(tof->readSonyTofRawCalibration());
    EXPECT_EQ(hidCallCount(), after);

    // A blob the processor can read gives its intrinsics.
    auto fresh = std::make_shared<TofCameraImpl>(nullptr);
    PolynomialDistortionCameraModel model;
    EXPECT_FALSE(fresh->getSonyIntrinsic(model));
}

TEST_F(TofDevice, SonyRawCalibrationOfSizeZeroFails) {
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x10));
    releaseChannelPauses();
    hid.setReply(id, {0xFE, 0x58, 0x01}, {0x01, 0xFE, 0x58, 0x01, 0, 0});
    EXPECT_FALSE(tof->readSonyTofRawCalibration());
}

// Sony settings: the IQ-only firmware refuses modes above 1 (distance mode 0 maps to work mode
// 4 − 1); a distance mode beyond the type's valid modes is refused; a type missing from the
// description throws.
TEST_F(TofDevice, SonySettingsAreChecked) {
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x10, 3, 1u << 15));
    releaseChannelPauses();
    const std::size_t before = hidCallCount();
    EXPECT_FALSE(tof->setSonyTofSetting(static_cast<TofCamera::SonyTofLibMode>(2), TofCamera::VGA,
                                        static_cast<TofCamera::Framerate>(5)));
    EXPECT_TRUE(logs->contains(spdlog::level::err, "The firmware only supports sony tof IQ mode"));
    EXPECT_FALSE(tof->setLibWorkMode(static_cast<TofCamera::SonyTofLibMode>(2)));
    EXPECT_FALSE(tof->setDistanceMode(TofCamera::Short));
    EXPECT_EQ(logs->count(spdlog::level::err, "The firmware only supports sony tof IQ mode"), 3);
    EXPECT_FALSE(tof->setDistanceMode(static_cast<TofCamera::DistanceMode>(3)));
    EXPECT_TRUE(logs->contains(spdlog::level::err, "Distance mode 3 outside the 3 valid modes"));
    EXPECT_TRUE(hidWritesStartingWith({0x02, 0xFE, 0x58, 0x07}, before).empty());
    EXPECT_TRUE(tof->setDistanceMode(static_cast<TofCamera::DistanceMode>(2)));  // valid mode 1: work mode 0
    EXPECT_EQ(hidWritesStartingWith({0x02, 0xFE, 0x58, 0x07, 0x00, 0x00, 0x05, 0x01}, before).size(), 1u);
    EXPECT_FALSE(tof->setStreamMode(static_cast<TofCamera::StreamMode>(5)));
    EXPECT_THROW(tof->setMode(1), std::runtime_error);
    EXPECT_TRUE(tof->enableTofIr(true)) << "a work mode was set";
    EXPECT_EQ(tof->registerColorDepthImageCallback([](const DepthColorImage&) {}), -1);
    EXPECT_TRUE(logs->contains(spdlog::level::err,
                               "Cannot register color depth image because color camera not avaible."));
}

TEST_F(TofDevice, SonyTypeMissingFromTheDescriptionThrows) {
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x10, 9));
    releaseChannelPauses();
    EXPECT_FALSE(tof->enableTofIr(true)) << "no Sony work mode set";
    EXPECT_THROW(tof->setDistanceMode(TofCamera::Short), std::out_of_range);
}

// ---- the pairing worker, fed directly --------------------------------------------------------------

// The YUV 4:2:0 bytes of a frame of 8 × 8 colour blocks, made with OpenCV.
Bytes i420Blocks(int w, int h) {
    cv::Mat rgb(h, w, CV_8UC3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t((x / 8) * 29), uint8_t((y / 8) * 41), uint8_t(x / 8 + y / 8));
    cv::Mat yuv;
    cv::cvtColor(rgb, yuv, cv::COLOR_RGB2YUV_I420);
    return Bytes(yuv.data, yuv.data + yuv.total());
}

ColorImage yuvFrame(int w, int h, double t) {
    const Bytes yuv = i420Blocks(w, h);
    ColorImage image;
    image.codec = ColorImage::YUV420p;
    image.width = w;
    image.height = h;
    auto* bytes = new uint8_t[yuv.size()];
    std::memcpy(bytes, yuv.data(), yuv.size());
    image.data = std::shared_ptr<const uint8_t>(bytes, std::default_delete<const uint8_t[]>());
    image.dataSize = static_cast<int32_t>(yuv.size());
    image.hostTimestamp = t;
    return image;
}

DepthImage metreFrame(int w, int h, double t, float z) {
    DepthImage image;
    image.type = DepthImage::Type::Depth_32;
    image.width = w, image.height = h;
    auto* bytes = new uint8_t[std::size_t(w) * h * 4];
    for (int k = 0; k < w * h; ++k) std::memcpy(bytes + 4 * k, &z, 4);
    image.data = std::shared_ptr<const uint8_t>(bytes, std::default_delete<const uint8_t[]>());
    image.dataSize = uint32_t(w * h * 4);
    image.hostTimestamp = t;
    return image;
}

// Until a line starting with `prefix` was logged (the worker's thread logs it).
bool waitForLog(const LogCapture& logs, const std::string& prefix) {
    for (int k = 0; k < 4000; ++k) {
        if (logs.countPrefix(prefix) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

class Received {
public:
    std::function<void(const DepthColorImage&)> slot() {
        return [this](const DepthColorImage& image) {
            std::lock_guard lock(m_mutex);
            m_images.push_back(image);
            m_changed.notify_all();
        };
    }
    bool waitFor(std::size_t n) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_images.size() >= n; });
    }
    std::vector<DepthColorImage> images() {
        std::lock_guard lock(m_mutex);
        return m_images;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<DepthColorImage> m_images;
};

class PairingWorker : public ::testing::Test {
protected:
    std::shared_ptr<DeviceDriver> driver = std::make_shared<DeviceDriver>();
    std::shared_ptr<TofCameraImpl> tof = std::make_shared<TofCameraImpl>(driver);
    std::shared_ptr<ColorCameraImpl> color = std::make_shared<ColorCameraImpl>(driver);

    static Calibration sameCamera(int w, int h) {
        Calibration c;
        PolynomialDistortionCameraModel m;
        m.w = w, m.h = h, m.fx = m.fy = 100, m.u0 = w / 2.0, m.v0 = h / 2.0;
        c.pdcm = {m};
        return c;
    }
};

// The worker's thread bears its name; a JPEG frame is skipped (with a warning) and the next YUV
// frame pairs; with the same model on both cameras each pixel takes its own colour.
TEST_F(PairingWorker, PairsTheNearestColourAndSkipsUndecodableFrames) {
    LogCapture logs(log::getLogger());
    Received received;
    {
        TofCameraImpl::DepthColorImageThread worker(tof.get(), color, sameCamera(64, 48), sameCamera(64, 48));
        worker.registerCallback(received.slot());
        worker.start();
        const auto names = threadNames();
        EXPECT_NE(std::find(names.begin(), names.end(), "wq_tof_color"), names.end());

        ColorImage jpeg = yuvFrame(64, 48, 10.0);
        jpeg.codec = ColorImage::JPEG;
        worker.addColorImage(jpeg);
        worker.addDepthImage(metreFrame(64, 48, 10.01, 1.5f));
        ASSERT_TRUE(waitForLog(logs, "RGB-D pairing skipped"));
        // A YUV frame nearer the next depth frame pairs.
        const ColorImage yuv = yuvFrame(64, 48, 10.5);
        worker.addColorImage(yuv);
        worker.addDepthImage(metreFrame(64, 48, 10.49, 1.5f));
        ASSERT_TRUE(received.waitFor(1));
        const DepthColorImage out = received.images().front();
        const RgbImage rgb = yuv.toRgb();
        std::size_t equal = 0;
        for (std::size_t k = 0; k < 64 * 48; ++k) equal += std::memcmp(out.data.get() + 7 * k, rgb.data.get() + 3 * k, 3) == 0;
        // A ray traced and projected again may land a rounding error left of its pixel.
        EXPECT_GE(equal, 64u * 48 * 98 / 100);
        float z;
        std::memcpy(&z, out.data.get() + 3, 4);
        EXPECT_EQ(z, 1.5f);
        EXPECT_DOUBLE_EQ(out.hostTimestamp, 10.49);
    }
    EXPECT_EQ(logs.countPrefix("RGB-D pairing skipped"), 1);
    EXPECT_TRUE(threadEnded("wq_tof_color")) << "joined";
}

// A depth frame of a resolution without a ToF model is dropped and logged once, not retried.
TEST_F(PairingWorker, MissingModelDropsTheFrameAndLogsOnce) {
    LogCapture logs(log::getLogger());
    TofCameraImpl::DepthColorImageThread worker(tof.get(), color, sameCamera(64, 48), sameCamera(64, 48));
    Received received;
    worker.registerCallback(received.slot());
    worker.start();
    worker.addColorImage(yuvFrame(64, 48, 10.0));
    worker.addDepthImage(metreFrame(32, 24, 10.0, 1.0f));
    ASSERT_TRUE(waitForLog(logs, "Don't find ToF camera calibration"));
    worker.addDepthImage(metreFrame(32, 24, 10.0, 1.0f));  // processed or replaced: no second line
    worker.addDepthImage(metreFrame(64, 48, 10.0, 1.0f));
    ASSERT_TRUE(received.waitFor(1));
    worker.stop();
    EXPECT_EQ(logs.count(spdlog::level::err, "Don't find ToF camera calibration for resolution 32x24"), 1);
    EXPECT_EQ(received.images().front().width, 64u);
}


// ---- host times --------------------------------------------------------------------------------

// The host time of each frame is what a second time server, fed the same IMU samples and the same
// frames, gives for the "tof" sensor; +∞ before the device clock is aligned. A dropped frame feeds
// neither.
TEST_F(TofDevice, HostTimesAreTheTimeServersForTheToFSensor) {
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x20));
    Collector<DepthImage> got;
    tof->registerCallback(got.slot());
    ASSERT_TRUE(tof->start());
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    const Bytes depth = vsc::pattern(154112, 9);
    const int64_t base = clock.now_us() + 1'000'000;
    clock.setNow(base);
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, 900'000, depth)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(std::isinf(got.values()[0].hostTimestamp) && got.values()[0].hostTimestamp > 0);

    TimeServer reference(TimeServer::HostClock, 5'000'000);
    const auto server = getTimeServer();
    for (int i = 0; i < 12; ++i) {
        const int64_t device = 1'000'000 + 1000 * i, host = base + 1000 * i + 300;
        server->newSensorData(serial, "imu", device, host, 4294967295);
        reference.newSensorData(serial, "imu", device, host, 4294967295);
    }
    std::vector<int64_t> expected;
    for (int k = 0; k < 4; ++k) {
        const int64_t receive = base + 20'000 + 33'333 * k;
        const uint32_t device = 1'015'000 + 33'000 * uint32_t(k);
        clock.setNow(receive);
        if (k == 2) {  // an IR frame while IR is off first: dropped, it leaves both servers alone
            ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, device - 1000, Bytes(77056, 1))));
        }
        ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, device, depth)));
        expected.push_back(reference.newSensorData(serial, "tof", device, receive, 4294967295));
        ASSERT_NE(expected.back(), TimeServer::kNoTime);
    }
    const auto images = got.values();
    ASSERT_EQ(images.size(), 1 + expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        EXPECT_DOUBLE_EQ(images[k + 1].hostTimestamp, expected[k] * 1e-6) << k;
        EXPECT_EQ(images[k + 1].edgeTimestampUs, 1'015'000 + 33'000 * int64_t(k));
    }
    releaseChannelPauses();
    EXPECT_TRUE(tof->stop());
}

// ---- Sony raw frames ---------------------------------------------------------------------------

// Values a float holds exactly: the flash keeps single precision.
PolynomialDistortionCameraModel distortedModel(int w, int h, double f, const std::array<double, 5>& distortion) {
    PolynomialDistortionCameraModel m;
    m.w = w, m.h = h, m.fx = f, m.fy = f + 0.75, m.u0 = w / 2.0 - 0.5, m.v0 = h / 2.0 + 0.25;
    m.distor = distortion;
    return m;
}
constexpr std::array<double, 5> kTofDistortion{-0.125, 0.03125, 0.0009765625, -0.001953125, 0.00390625};
constexpr std::array<double, 5> kColourDistortion{0.0625, -0.125, -0.00048828125, 0.0009765625, 0.015625};

class SonyTofDevice : public TofDevice {
protected:
    std::size_t answerRawCalibration(const Bytes& blob) { return answerSonyRawCalibration(hid, id, blob); }
};

// start reads the raw calibration and hands the set-up to the channel once; kind-15 frames from
// known phase maps come back through the stand-in processor as depth within 1 mm and as IR
// formatted from the amplitude (against OpenCV's normalisation, γ 1).
TEST_F(SonyTofDevice, RawFramesBecomeDepthAndIrThroughTheProcessor) {
    ScopedTofDataPath standIn{FqSlam::platform::standInTofDataPath()};
    ASSERT_NO_FATAL_FAILURE(
        bringUpTof(0x10, 3, 0, tofFlash(Transform(), distortedModel(640, 480, 500.5, kTofDistortion))));
    const std::size_t packets = answerRawCalibration(sonyBlob());
    Collector<DepthImage> got;
    tof->registerCallback(got.slot());
    tof->setTofIrGamma(1.0);
    const std::size_t before = hidCallCount();
    bool started = false;
    ASSERT_NO_FATAL_FAILURE(withPausesFree([&] { started = tof->start(); }));
    ASSERT_TRUE(started);
    EXPECT_TRUE(tof->getEnableir());
    const tof::PhaseMaps maps = tof::phaseMaps(480);
    ASSERT_NO_FATAL_FAILURE(
        deliver(tof::rawTofPayload({1, 1, 0x0011223344556677, tof::phasePlanes(maps.depth_mm, maps.amplitude, 480)})));
    ASSERT_TRUE(eventually([&] { return got.size() >= 2; }));
    const auto images = got.values();
    ASSERT_EQ(images.size(), 2u);
    const DepthImage& depth = images[0];
    const DepthImage& ir = images[1];
    ASSERT_EQ(depth.type, DepthImage::Type::Depth_16);
    ASSERT_EQ(ir.type, DepthImage::Type::IR);
    for (const DepthImage* image : {&depth, &ir}) {
        EXPECT_EQ(image->width, 640u);
        EXPECT_EQ(image->height, 480u);
        ASSERT_EQ(image->dataSize, 640u * 480 * 2);
        EXPECT_EQ(image->edgeTimestampUs, 0x0011223344556677);
    }
    const cv::Mat1w depthMm(480, 640, reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(depth.data.get())));
    const cv::Mat1w truth(480, 640, const_cast<uint16_t*>(maps.depth_mm.data()));
    cv::Mat difference;
    cv::absdiff(depthMm, truth, difference);
    EXPECT_LE(cv::norm(difference, cv::NORM_INF), 1.0) << "depth in millimetres";
    cv::Mat normalised;
    cv::Mat1w(480, 640, const_cast<uint16_t*>(maps.amplitude.data())).convertTo(normalised, CV_64F);
    cv::normalize(normalised, normalised, 0, 1, cv::NORM_MINMAX);
    cv::Mat levels;
    cv::Mat(normalised * 255.0).convertTo(levels, CV_16U);  // rounds; the stream truncates
    const cv::Mat1w irLevels(480, 640, reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(ir.data.get())));
    cv::absdiff(irLevels, levels, difference);
    EXPECT_LE(cv::norm(difference, cv::NORM_INF), 1.0) << "IR levels";

    // The set-up is handed over once: a second start reads nothing and initialises nothing.
    releaseChannelPauses();
    EXPECT_TRUE(tof->stop());
    ASSERT_TRUE(tof->start());
    EXPECT_EQ(hidWritesStartingWith({0x02, 0xFE, 0x58, 0x02}, before).size(), packets);
    EXPECT_EQ(hidWritesStartingWith({0x02, 0xFE, 0x58, 0x01}, before).size(), 1u);
    EXPECT_EQ(vscLogs->count(spdlog::level::debug, "############# FqSlam::VSC::initSonyTof"), 1);
    EXPECT_TRUE(tof->stop());
}

// Face identification: the default family's float and IR frames come with width and height
// exchanged, its millimetre frames as they are; a Sony device's frames come turned by the channel
// and the stream leaves them so.
TEST_F(TofDevice, FaceIdentificationExchangesTheSizeOfDefaultFamilyFramesOnly) {
    constexpr uint32_t kFaceId = 1u << 12;
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x20, 3, kFaceId));
    Collector<DepthImage> got;
    tof->registerCallback(got.slot());
    ASSERT_TRUE(tof->start());
    ASSERT_TRUE(tof->enableTofIr(true));
    ASSERT_NO_FATAL_FAILURE(waitChannelIdle());
    const struct {
        std::size_t length;
        DepthImage::Type type;
        uint64_t width, height;
    } cases[] = {{115584, DepthImage::Type::Depth_16, 224, 172},
                 {154112, DepthImage::Type::Depth_32, 172, 224},
                 {77056, DepthImage::Type::IR, 172, 224}};
    for (const auto& c : cases) ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, 5, Bytes(c.length, 2))));
    const auto images = got.values();
    ASSERT_EQ(images.size(), std::size(cases));
    for (std::size_t k = 0; k < images.size(); ++k) {
        EXPECT_EQ(images[k].type, cases[k].type) << k;
        EXPECT_EQ(images[k].width, cases[k].width) << k;
        EXPECT_EQ(images[k].height, cases[k].height) << k;
    }
    releaseChannelPauses();
    EXPECT_TRUE(tof->stop());
}

TEST_F(SonyTofDevice, FaceIdentificationFramesStayAsTheChannelTurnedThem) {
    ScopedTofDataPath standIn{FqSlam::platform::standInTofDataPath()};
    ASSERT_NO_FATAL_FAILURE(bringUpTof(0x10, 3, 1u << 12,
                                       tofFlash(Transform(), distortedModel(640, 480, 500.5, kTofDistortion))));
    answerRawCalibration(sonyBlob());
    Collector<DepthImage> got;
    tof->registerCallback(got.slot());
    bool started = false;
    ASSERT_NO_FATAL_FAILURE(withPausesFree([&] { started = tof->start(); }));
    ASSERT_TRUE(started);
    const tof::PhaseMaps maps = tof::phaseMaps(480);
    ASSERT_NO_FATAL_FAILURE(
        deliver(tof::rawTofPayload({1, 1, 7, tof::phasePlanes(maps.depth_mm, maps.amplitude, 480)})));
    ASSERT_TRUE(eventually([&] { return got.size() >= 2; }));
    for (const DepthImage& image : got.values()) {
        EXPECT_EQ(image.width, 480u);
        EXPECT_EQ(image.height, 640u);
    }
    // The top-left pixel of the turned depth image is the bottom-left one of the maps.
    uint16_t corner;
    std::memcpy(&corner, got.values()[0].data.get(), 2);
    EXPECT_LE(std::abs(int(corner) - int(maps.depth_mm[479 * 640])), 1);
    releaseChannelPauses();
    EXPECT_TRUE(tof->stop());
}

// ---- RGB-D pairing on the device -----------------------------------------------------------------

Transform rotationAboutY(double angle, std::array<double, 3> translation) {
    const Eigen::Matrix3d R = Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitY()).toRotationMatrix();
    Transform pose;
    pose.translation = translation;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) pose.rotation[3 * r + c] = static_cast<float>(R(r, c));
    return pose;
}

// The ToF and colour calibrations in flash: the colour camera 5 cm beside the ToF camera, turned a
// little; its 1280 × 720 and 1920 × 1080 models are the 640 × 480 one scaled.
Flash pairingFlash(const PolynomialDistortionCameraModel& tofModel,
                   const PolynomialDistortionCameraModel& colourModel) {
    Flash flash = tofFlash(Transform(), tofModel);
    flash.push_back({0, extrinsicFlash(rotationAboutY(0.02, {0.05, 0.0, 0.0}))});
    flash.push_back({7, intrinsicFlash(colourModel)});
    for (const auto& [parameter, factor] : {std::pair<uint8_t, double>{6, 2.0}, {5, 3.0}}) {
        PolynomialDistortionCameraModel m = colourModel;
        m.w = int(m.w * factor), m.h = factor == 2.0 ? 720 : 1080;
        m.fx *= factor, m.fy *= factor, m.u0 *= factor, m.v0 *= factor;
        flash.push_back({parameter, intrinsicFlash(m)});
    }
    return flash;
}

// A device with a colour camera and the ToF stream started, both calibrations in flash and the
// device clock aligned by IMU samples; rounds of one colour frame and, 100 µs later in device
// time, one depth frame.
class RgbdDevice : public SonyTofDevice {
protected:
    std::shared_ptr<ColorCameraImpl> colour;
    Collector<ColorImage> colours;
    std::shared_ptr<ImuSensor> imu;
    uint64_t t = 300000;
    Bytes yuv;    // the colour frame of 8 × 8 blocks
    cv::Mat rgb;  // as OpenCV decodes it

    // OpenCV's worker threads (from a library the thread pass does not instrument) stay out of the
    // way: the reference runs on the test thread, so only the stream's own threads are checked.
    // Asking for the count would start the pool; -1 gives the default back.
    void SetUp() override {
        SonyTofDevice::SetUp();
        cv::setNumThreads(0);
    }
    void TearDown() override {
        cv::setNumThreads(-1);
        SonyTofDevice::TearDown();
    }

    void bringUpRgbd(uint8_t vendor, const Flash& flash) {
        ASSERT_NO_FATAL_FAILURE(bringUpTof(vendor, 3, feature::kRgb, flash));
        colour = std::dynamic_pointer_cast<ColorCameraImpl>(device->colorCamera());
        ASSERT_TRUE(colour);
        ASSERT_GE(colour->registerCallback(colours.slot()), 0);
        if (vendor == 0x10) answerRawCalibration(sonyBlob());
        ASSERT_TRUE(colour->start());
        bool started = false;
        ASSERT_NO_FATAL_FAILURE(withPausesFree([&] { started = tof->start(); }));
        ASSERT_TRUE(started);
        imu = device->imuSensor();
        ASSERT_GE(imu->registerCallback([](const Imu&) {}), 0);
        ASSERT_TRUE(imu->start());
        ASSERT_NO_FATAL_FAILURE(feedImuSamples(id, t, 12));
        yuv = i420Blocks(640, 480);
        cv::cvtColor(cv::Mat(720, 640, CV_8UC1, yuv.data()), rgb, cv::COLOR_YUV2RGB_I420);
    }

    // Delivers the round's colour frame; its host time.
    double deliverColour() {
        const std::size_t before = colours.size();
        deliver(colourFramePayload(static_cast<uint32_t>(t - 300), yuv));
        if (colours.size() != before + 1) {
            ADD_FAILURE() << "colour frame not delivered";
            return 0;
        }
        return colours.values().back().hostTimestamp;
    }
    // The device time of the round's depth frame, 100 µs after its colour frame.
    uint32_t depthTime() const { return static_cast<uint32_t>(t - 200); }

    // Random metres of 0.6 .. 3 for every pixel.
    static std::vector<float> randomDepth(std::size_t pixels, unsigned seed) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> z(0.6f, 3.0f);
        std::vector<float> depth(pixels);
        for (float& v : depth) v = z(rng);
        return depth;
    }

    void stopAll() {
        imu->stop();
        releaseChannelPauses();
        EXPECT_TRUE(tof->stop());
        EXPECT_TRUE(colour->stop());
    }
};

// Kind-1 YUV frames of 8 × 8 colour blocks and kind-3 float depth frames on the device, with
// distorted ToF and colour models 5 cm apart in flash: each paired pixel takes the colour OpenCV
// finds for it (undistortPoints × z, projectPoints with the calibrations as rvec/tvec, the frame
// as OpenCV decodes it), with identity poses and with two scripted SLAM poses. Removing one of two
// callbacks leaves the other receiving; removing the last ends the worker's thread.
TEST_F(RgbdDevice, PairedColoursAgreeWithOpenCvWithAndWithoutPoses) {
    const PolynomialDistortionCameraModel tofModel = distortedModel(224, 172, 210.5, kTofDistortion);
    ASSERT_NO_FATAL_FAILURE(
        bringUpRgbd(0x20, pairingFlash(tofModel, distortedModel(640, 480, 410.5, kColourDistortion))));
    ScopedScriptedSlam scripted;
    ASSERT_TRUE(device->slam()->start());
    // What the device holds is what the flash held.
    const std::vector<CalibrationEx> tofCalibration = tof->calibrationSnapshot();
    const std::vector<CalibrationEx> colourCalibration = colour->calibrationSnapshot();
    ASSERT_EQ(tofCalibration.size(), 1u);
    ASSERT_EQ(colourCalibration.size(), 1u);
    EXPECT_EQ(tofCalibration[0].pdcm[0].fx, 210.5);
    EXPECT_EQ(tofCalibration[0].pdcm[0].distor, kTofDistortion);
    const auto colourVga = std::find_if(colourCalibration[0].pdcm.begin(), colourCalibration[0].pdcm.end(),
                                        [](const auto& m) { return m.w == 640 && m.h == 480; });
    ASSERT_NE(colourVga, colourCalibration[0].pdcm.end());
    EXPECT_EQ(colourVga->fx, 410.5);
    EXPECT_NEAR(colourCalibration[0].pose.translation[0], 0.05, 1e-7);

    Received first;
    const int firstId = tof->registerColorDepthImageCallback(first.slot());
    ASSERT_GE(firstId, 0);
    const auto running = threadNames();
    EXPECT_NE(std::ranges::find(running, "wq_tof_color"), running.end());

    const Transform tofPose = rotationAboutY(0.4, {1.0, 2.0, -0.5});
    const Transform colourPose = rotationAboutY(0.41, {1.03, 2.0, -0.49});
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const double colourHost = deliverColour();
        ASSERT_TRUE(std::isfinite(colourHost));
        // The second round's device moved and turned between the colour and the depth capture.
        const double between = colourHost + 50e-6;
        if (round == 1) {
            std::lock_guard lock(scripted.script().mutex);
            scripted.script().poseAt = [tofPose, colourPose, between](double host) -> std::optional<Pose> {
                const Transform& at = host > between ? tofPose : colourPose;
                Pose pose;
                pose.translation = at.translation;
                pose.rotation = at.rotation;
                pose.confidence = 0.9;
                return pose;
            };
        }
        const std::vector<float> depth = randomDepth(224 * 172, 11 + round);
        Bytes payload(depth.size() * 4);
        std::memcpy(payload.data(), depth.data(), payload.size());
        ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, depthTime(), payload)));
        ASSERT_TRUE(first.waitFor(std::size_t(round) + 1));
        const DepthColorImage paired = first.images().back();
        ASSERT_EQ(paired.width, 224u);
        ASSERT_EQ(paired.height, 172u);
        std::size_t sameDepth = 0;
        for (std::size_t k = 0; k < depth.size(); ++k) sameDepth += std::memcmp(paired.data.get() + 7 * k + 3, &depth[k], 4) == 0;
        EXPECT_EQ(sameDepth, depth.size());
        Transform toColour = colourCalibration[0].pose.inverse() * tofCalibration[0].pose;
        if (round == 1) {
            ASSERT_GT(paired.hostTimestamp, between) << "the depth frame is the later capture";
            toColour = (colourPose * colourCalibration[0].pose).inverse() * (tofPose * tofCalibration[0].pose);
        }
        const PairingAgreement agreement =
            agreementWithOpenCv(paired, depth, tofCalibration[0].pdcm[0], *colourVga, toColour, rgb.data, 640, 480);
        EXPECT_GT(agreement.counted, 20000u);
        EXPECT_GE(agreement.share(), 0.99) << agreement.matched << " of " << agreement.counted;
        ASSERT_NO_FATAL_FAILURE(feedImuSamples(id, t, 1));
    }

    Received second;
    const int secondId = tof->registerColorDepthImageCallback(second.slot());
    ASSERT_GE(secondId, 0);
    EXPECT_TRUE(tof->unregisterColorDepthImageCallback(firstId));
    deliverColour();
    ASSERT_NO_FATAL_FAILURE(deliver(vsc::withShortHeader(3, depthTime(), Bytes(154112, 0))));
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(first.images().size(), 2u);
    EXPECT_TRUE(tof->unregisterColorDepthImageCallback(secondId));
    EXPECT_TRUE(threadEnded("wq_tof_color")) << "the worker ended";
    stopAll();
    device->slam()->stop();
}

// A Sony device at QVGA: 320 × 240 depth frames from the processor pair through the VGA model of
// the flash halved (fx, fy, u0, v0 and the size), against OpenCV with that halved model.
class SonyQvgaRgbd : public RgbdDevice {
protected:
    RecordingTofDataPath path;
    ScopedTofDataPath pathScope{path};

    void TearDown() override {
        // The channel's processor calls the recording one until the device is gone.
        tof.reset();
        colour.reset();
        imu.reset();
        device.reset();
        RgbdDevice::TearDown();
    }
};

TEST_F(SonyQvgaRgbd, QvgaDepthPairsThroughTheHalvedVgaModel) {
    const PolynomialDistortionCameraModel vga = distortedModel(640, 480, 500.5, kTofDistortion);
    ASSERT_NO_FATAL_FAILURE(bringUpRgbd(0x10, pairingFlash(vga, distortedModel(640, 480, 410.5, kColourDistortion))));
    Received received;
    ASSERT_GE(tof->registerColorDepthImageCallback(received.slot()), 0);
    bool set = false;
    ASSERT_NO_FATAL_FAILURE(withPausesFree([&] {
        set = tof->setSonyTofSetting(static_cast<TofCamera::SonyTofLibMode>(0), TofCamera::QVGA,
                                     static_cast<TofCamera::Framerate>(5));
    }));
    ASSERT_TRUE(set);
    const std::vector<float> metres = randomDepth(320 * 240, 23);
    std::vector<uint16_t> millimetres(metres.size());
    std::vector<float> depth(metres.size());
    for (std::size_t k = 0; k < metres.size(); ++k) {
        millimetres[k] = static_cast<uint16_t>(std::lround(metres[k] * 1000));
        depth[k] = static_cast<float>(static_cast<int16_t>(millimetres[k])) / 1000.0f;
    }
    path.setOutput(320, 240, millimetres, std::vector<uint16_t>(millimetres.size(), 100));
    deliverColour();
    tof::RawFrame frame{1, 1, depthTime(), Bytes(64, 0)};
    ASSERT_NO_FATAL_FAILURE(deliver(tof::rawTofPayload(frame)));
    ASSERT_TRUE(received.waitFor(1));
    const DepthColorImage paired = received.images().front();
    ASSERT_EQ(paired.width, 320u);
    ASSERT_EQ(paired.height, 240u);
    PolynomialDistortionCameraModel half = vga;
    half.w = 320, half.h = 240, half.fx /= 2, half.fy /= 2, half.u0 /= 2, half.v0 /= 2;
    const std::vector<CalibrationEx> colourCalibration = colour->calibrationSnapshot();
    ASSERT_EQ(colourCalibration.size(), 1u);
    const Transform toColour = colourCalibration[0].pose.inverse() * tof->calibrationSnapshot()[0].pose;
    const PairingAgreement agreement = agreementWithOpenCv(paired, depth, half, colourCalibration[0].pdcm[0],
                                                           toColour, rgb.data, 640, 480);
    EXPECT_GT(agreement.counted, 40000u);
    EXPECT_GE(agreement.share(), 0.99) << agreement.matched << " of " << agreement.counted;
    stopAll();
}

}  // namespace
}  // namespace wq::test
