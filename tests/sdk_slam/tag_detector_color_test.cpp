// Tag detection threads on a colour camera: the grey conversion of colour frames, frames that
// cannot be converted, the colour calibration the detector is built from (none of the frame's
// size: no detector), tags of rendered colour frames placed in the SLAM world, and a stop that
// wakes the pace wait.
#include "sdk/core/logger.h"
#include "sdk/slam/slam_impl.h"
#include "sdk/slam/tag_detection.h"
#include "tests/sdk_slam/tag_scene.h"
#include "tests/support/fake_clock.h"
#include "tests/support/hang_guard.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_slam_backend.h"

#include <wq/color_camera.h>
#include <wq/color_image.h>
#include <wq/tag_detector.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <random>

namespace wq::test {
namespace {

using namespace std::chrono_literals;

// A colour camera whose frames the test delivers on its own thread.
class FakeColorCamera : public ColorCameraEx {
public:
    // Takes the lock because a detector thread may be reading the list through calibration() at
    // the same moment.
    void setCalibrations(std::vector<Calibration> calibrations) {
        std::lock_guard lock(m_mutex);
        m_calibrations = std::move(calibrations);
    }

    bool start() override { return true; }
    bool stop() override { return true; }
    // Ids count up from 0 and are not reused, so a late unregister with an old id cannot remove a
    // newer callback.
    int registerCallback(std::function<void(const ColorImage&)> callback) override {
        std::lock_guard lock(m_mutex);
        m_callbacks[m_next] = std::move(callback);
        return m_next++;
    }
    bool unregisterCallback(int id) override {
        std::lock_guard lock(m_mutex);
        // True only when the id was registered; a second call with the same id gives false.
        return m_callbacks.erase(id) == 1;
    }
    // A copy per calling thread, so that the test may replace the list while a thread reads it.
    const std::vector<Calibration>& calibration() const override {
        // The returned reference stays valid, but the next call on the same thread overwrites what
        // it refers to, even a call on another camera object. Callers that keep a calibration copy
        // it.
        thread_local std::vector<Calibration> copy;
        std::lock_guard lock(m_mutex);
        copy = m_calibrations;
        return copy;
    }

    // As the SDK's registries do, without the registry lock.
    void deliver(const ColorImage& frame) {
        // Calling a copy outside the lock lets a callback register or unregister without deadlock.
        // It also means a callback can still run just after it was unregistered, the case
        // FramesDeliveredDuringStop exercises.
        std::map<int, std::function<void(const ColorImage&)>> callbacks;
        {
            std::lock_guard lock(m_mutex);
            callbacks = m_callbacks;
        }
        for (auto& [id, callback] : callbacks) callback(frame);
    }
    // Tests poll this to learn that a detector thread has registered its frame callback, before
    // which a delivered frame reaches nobody.
    std::size_t registered() {
        std::lock_guard lock(m_mutex);
        return m_callbacks.size();
    }

    // The remaining operations only satisfy the interface: they refuse, and the second camera's
    // registration returns -1, which registerCallback above never hands out.
    bool setCompensation(int) override { return false; }
    bool setAwb(int) override { return false; }
    bool setResolution(const Resolution&) override { return false; }
    bool isSupportAFRGB() override { return false; }
    bool setRGBMode(const Mode&) override { return false; }
    bool setRGBFocalDistance(std::uint8_t) override { return false; }
    bool startCameras(int) override { return false; }
    bool stopCameras(int) override { return false; }
    bool setCamsResolution(const Resolution&, int) override { return false; }
    bool setCamsFramerate(float, int) override { return false; }
    int registerCam2Callback(std::function<void(const ColorImage&)>) override { return -1; }
    bool unregisterCam2Callback(int) override { return false; }

private:
    mutable std::mutex m_mutex;
    std::vector<Calibration> m_calibrations;
    std::map<int, std::function<void(const ColorImage&)>> m_callbacks;
    int m_next = 0;
};

// A YUV 4:2:0 frame whose luma is the grey image in the converter's limited range and whose
// chroma is neutral, or the given chroma planes.
ColorImage colourFrame(const cv::Mat& grey, double hostTimestamp) {
    const std::size_t w = grey.cols, h = grey.rows;
    // One full-size luma plane and two chroma planes of half width and half height: 640x400 takes
    // 256000 + 2 * 64000 = 384000 bytes. Width and height must be even for this layout.
    const std::size_t bytes = w * h + 2 * (w / 2) * (h / 2);
    std::shared_ptr<std::uint8_t[]> data(new std::uint8_t[bytes]);
    // Maps 0..255 to 16..235 in integer arithmetic: 100 becomes 16 + 21900 / 255 = 101. The flat
    // index requires an 8-bit single-channel image without row padding.
    for (std::size_t i = 0; i < w * h; ++i) data[i] = static_cast<std::uint8_t>(16 + grey.data[i] * 219 / 255);
    // Chroma 128 carries no colour, so the converter yields equal red, green and blue, and the
    // grey image survives the round trip closely enough for tag detection.
    std::fill(data.get() + w * h, data.get() + bytes, std::uint8_t{128});
    ColorImage frame;
    frame.codec = ColorImage::YUV420p;
    frame.width = w;
    frame.height = h;
    // The aliasing constructor points at the first byte while sharing ownership of the array, so
    // the pixels live as long as the last copy of the frame and are freed as an array.
    frame.data = std::shared_ptr<const std::uint8_t>(data, data.get());
    frame.dataSize = static_cast<std::int32_t>(bytes);
    frame.hostTimestamp = hostTimestamp;
    frame.edgeTimestampUs = static_cast<std::int64_t>(hostTimestamp * 1e6);
    return frame;
}

// The grey value of each pixel is trunc((0.587·G + 0.299·R) + 0.114·B) of the converter's RGB,
// which is not what OpenCV's rounded BT.601 grey gives everywhere.
TEST(ColourToGrey, FormulaOnEveryPixelOfAFrame) {
    constexpr std::size_t w = 6, h = 4, bytes = w * h + 2 * (w / 2) * (h / 2);
    // The fixed seed gives the same bytes on each run. Random chroma makes the three colour
    // channels differ, so swapped weights would show.
    std::mt19937 rng(7);
    std::shared_ptr<std::uint8_t[]> data(new std::uint8_t[bytes]);
    for (std::size_t i = 0; i < bytes; ++i) data[i] = static_cast<std::uint8_t>(rng());
    ColorImage frame;
    frame.codec = ColorImage::YUV420p;
    frame.width = w;
    frame.height = h;
    frame.data = std::shared_ptr<const std::uint8_t>(data, data.get());
    frame.dataSize = bytes;
    frame.hostTimestamp = 3.5;
    std::uint8_t rgb[w * h * 3];
    // The expected values start from the same converter's RGB, so the test pins down only the step
    // from RGB to grey.
    yuv420p_to_rgb888(data.get(), rgb, w, h);
    GrayScaleImage grey;
    double time = 0.0;
    ASSERT_TRUE(detail::colorToGray(frame, grey, time));
    EXPECT_EQ(time, 3.5);
    ASSERT_EQ(grey.width, w);
    ASSERT_EQ(grey.height, h);
    // The result must be a buffer of its own; handing out the frame's luma plane as grey would
    // skip the formula.
    EXPECT_NE(grey.data.get(), frame.data.get());
    int differFromRounding = 0;
    for (std::size_t i = 0; i < w * h; ++i) {
        const double r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // The order of the additions is part of the expectation: a last-bit difference just below
        // a whole number would be truncated to the next lower grey level.
        EXPECT_EQ(grey.data.get()[i], static_cast<std::uint8_t>(std::trunc((0.587 * g + 0.299 * r) + 0.114 * b))) << i;
        // Counts the pixels where rounding gives another value, for example a sum of 99.7, which
        // truncates to 99 but rounds to 100.
        differFromRounding += grey.data.get()[i] != static_cast<std::uint8_t>(std::lround(0.299 * r + 0.587 * g + 0.114 * b));
    }
    // Without at least one such pixel the frame could not tell the two formulas apart and the test
    // would prove less than it says.
    EXPECT_GT(differFromRounding, 0);
}

TEST(ColourToGrey, FramesThatCannotBeConverted) {
    // Six columns by four rows, so a valid frame has 24 + 2 * 6 = 36 bytes. Each case below breaks
    // one property of a copy of it.
    const ColorImage good = colourFrame(cv::Mat(4, 6, CV_8UC1, cv::Scalar(100)), 1.0);
    const struct {
        const char* what;
        std::function<void(ColorImage&)> spoil;
    } cases[] = {
        {"no pixels", [](ColorImage& f) { f.data.reset(); }},
        {"width 0", [](ColorImage& f) { f.width = 0; }},
        {"height 0", [](ColorImage& f) { f.height = 0; }},
        {"YUYV", [](ColorImage& f) { f.codec = ColorImage::YUYV; }},
        {"JPEG", [](ColorImage& f) { f.codec = ColorImage::JPEG; }},
        {"one byte short", [](ColorImage& f) { f.dataSize -= 1; }},
        {"larger than its bytes", [](ColorImage& f) { f.width = 600; }},
    };
    LogCapture logs(log::getLogger());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ColorImage frame = good;
        c.spoil(frame);
        GrayScaleImage grey;
        // The marker value shows that a failed conversion leaves the output time untouched.
        double time = -1.0;
        EXPECT_FALSE(detail::colorToGray(frame, grey, time));
        EXPECT_EQ(time, -1.0);
    }
    // The refusal is silent.
    EXPECT_TRUE(logs.lines().empty());
}

class ColourThreads : public ::testing::Test {
protected:
    // Members are built in order and destroyed in reverse, so the scripted back-end exists before
    // slam is constructed and outlasts it.
    ScopedScriptedSlam scripted;
    std::shared_ptr<FakeColorCamera> camera = std::make_shared<FakeColorCamera>();
    std::shared_ptr<SlamImpl> slam = std::make_shared<SlamImpl>(nullptr, Slam::Edge);
    std::unique_ptr<LogCapture> logs;
    FakeClock clock;
    // Empty by default, so a test opts in to the fake clock. StopWakesThePaceWait leaves it empty
    // because it needs a real wait.
    std::optional<ScopedClock> clockScope;
    const TagScene scene = TagScene::twoTags();
    // Both a rotation and a translation, so that leaving out the SLAM pose or applying it in the
    // wrong order shifts the tags visibly.
    Transform slamPose = TagScene::toSdk(fq::Transform_<double>(
        Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()).toRotationMatrix(), Eigen::Vector3d(1.0, 0.2, -0.4)));

    void SetUp() override {
        // Debug messages are checked by the tests, so the level has to let them through; TearDown
        // puts it back to info.
        log::getLogger()->set_level(spdlog::level::trace);
        logs = std::make_unique<LogCapture>(log::getLogger());
        Calibration calibration;
        calibration.pose = TagScene::toSdk(TagScene::cameraToBody(0));
        // The same model under another size goes first in the list. A detector that took the first
        // entry instead of the one matching the frame would not be caught by a list of one.
        PolynomialDistortionCameraModel other = TagScene::model();
        other.w = 1280;
        other.h = 720;
        calibration.pdcm = {other, TagScene::model()};
        camera->setCalibrations({calibration});
        {
            // The script is shared with the threads that query the pose, so it is replaced only
            // under its mutex.
            std::lock_guard lock(scripted.script().mutex);
            scripted.script().poseAt = [this](double t) -> std::optional<Pose> {
                // The same pose answers for any time asked. The edge timestamp 99 is recognisable
                // later in the tag poses.
                return Pose(slamPose.translation, slamPose.rotation, t, 99, 1.0);
            };
        }
        ASSERT_TRUE(slam->start());
    }
    void TearDown() override {
        // Detector threads are stopped first, since some tests end with one still running and it
        // would otherwise go on using the clock and the log capture removed below.
        for (const std::string& id : detail::TagDetectorRegistry::instance().ids()) TagDetector::stopTagDetector(id);
        clockScope.reset();
        logs.reset();
        log::getLogger()->set_level(spdlog::level::info);
    }
};

// Rendered tags seen by the colour camera (camera 0 of the scene) reach the SLAM world.
TEST_F(ColourThreads, TagsOfColourFramesArePlacedInTheWorld) {
    // The fake clock is installed before the detector starts, so the thread paces itself on it
    // from its first wait.
    clockScope.emplace(clock);
    const std::string id = camera->startTagDetector(slam, "36h11", TagScene::kSide, 10.0);
    ASSERT_FALSE(id.empty());
    // The frame is delivered again on each poll because the thread registers its callback at a
    // time of its own, and a frame sent earlier is lost.
    ASSERT_TRUE(eventually([&] {
        camera->deliver(colourFrame(scene.images[0], 8.0));
        return TagDetector::getTagDetections(id).size() == 2;
    }));
    for (const auto& [tag, pose] : TagDetector::getTagDetections(id)) {
        // The scene gives the tag relative to the body; multiplying by the SLAM pose from the left
        // takes it into the world.
        const Transform truth = slamPose * *scene.truth(tag);
        EXPECT_LT(TagScene::distance(pose, truth), 0.01) << tag;
        // The host time comes from the frame, the edge timestamp from the SLAM pose that was
        // looked up for it.
        EXPECT_EQ(pose.hostTimestamp, 8.0);
        EXPECT_EQ(pose.edgeTimestampUs, 99);
    }
    EXPECT_TRUE(camera->stopTagDetector(id));
    EXPECT_EQ(camera->registered(), 0u) << "the frame callback goes with the thread";
}

// No polynomial-distortion model of the frame's size: no detector (a zero model would give poses
// of inf and NaN with real confidences); the thread waits with one warning, and builds the
// detector once the calibration has the size.
TEST_F(ColourThreads, NoModelOfTheFrameSizeBuildsNoDetector) {
    clockScope.emplace(clock);
    Calibration calibration = camera->calibration().front();
    // Removes the scene's 640x400 model and leaves only the 1280x720 one.
    calibration.pdcm.pop_back();
    camera->setCalibrations({calibration});
    const std::string id = camera->startTagDetector(slam, "36h11", TagScene::kSide, 10.0);
    // Only one frame is sent in this phase, so the callback has to be registered before it goes
    // out.
    ASSERT_TRUE(eventually([&] { return camera->registered() == 1; }));
    camera->deliver(colourFrame(scene.images[0], 8.0));
    // At 10 passes per second the pace wait is 100 ms, so counting sleeps of that length counts
    // passes of the thread.
    const int before = clock.sleepCount(100ms);
    ASSERT_TRUE(eventually([&] { return clock.sleepCount(100ms) > before + 5; })) << "passes on the same frame";
    // More than five passes have seen the frame by now, so a count of one shows that the warning
    // is not repeated per pass.
    EXPECT_EQ(logs->count(spdlog::level::warn, "No colour camera calibration of 640x400: no tag detector is built."), 1);
    EXPECT_TRUE(TagDetector::getTagDetections(id).empty());
    // The thread is running but has no detector yet, and a code query then gives an empty string
    // and a debug message instead of failing.
    EXPECT_EQ(TagDetector::getCode(id, 0), "");
    EXPECT_TRUE(logs->contains(spdlog::level::debug,
                               "Call getCode, but detector [" + id + "] not found in running threads. cast nok"));
    calibration.pdcm.push_back(TagScene::model());
    // The running thread is not restarted: it has to read the calibration again to pick up the
    // added model.
    camera->setCalibrations({calibration});
    ASSERT_TRUE(eventually([&] {
        camera->deliver(colourFrame(scene.images[0], 9.0));
        return TagDetector::getTagDetections(id).size() == 2;
    }));
}

// A camera without calibration: the thread waits, silently.
TEST_F(ColourThreads, NoCalibrationKeepsWaiting) {
    clockScope.emplace(clock);
    camera->setCalibrations({});
    const std::string id = camera->startTagDetector(slam, "36h11", TagScene::kSide, 10.0);
    ASSERT_TRUE(eventually([&] { return camera->registered() == 1; }));
    camera->deliver(colourFrame(scene.images[0], 8.0));
    const int before = clock.sleepCount(100ms);
    ASSERT_TRUE(eventually([&] { return clock.sleepCount(100ms) > before + 5; }));
    EXPECT_TRUE(TagDetector::getTagDetections(id).empty());
    // Unlike a list that lacks the frame's size, an empty list gives no warning, even after
    // several passes.
    EXPECT_EQ(logs->countPrefix("No colour camera calibration"), 0);
}

// The pace wait of a rate of one pass per 1000 s ends at the stop, on the system clock.
TEST_F(ColourThreads, StopWakesThePaceWait) {
    std::atomic<int> queries{0};
    {
        std::lock_guard lock(scripted.script().mutex);
        // Replaces the fixture's script with one that also counts, so the test can see when a pass
        // has looked up a pose.
        scripted.script().poseAt = [&](double t) -> std::optional<Pose> {
            ++queries;
            return Pose(slamPose.translation, slamPose.rotation, t, 99, 1.0);
        };
    }
    const std::string id = camera->startTagDetector(slam, "36h11", TagScene::kSide, 0.001);
    // One pose query shows that the first pass has used a frame, so the stop below meets the
    // thread at or near its long wait.
    ASSERT_TRUE(eventually([&] {
        camera->deliver(colourFrame(scene.images[0], 8.0));
        return queries.load() > 0;
    }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(camera->stopTagDetector(id));
    EXPECT_LT(std::chrono::steady_clock::now() - before, kHangGuard);
    // Still one query after the stop: the woken thread leaves without making another pass.
    EXPECT_EQ(queries.load(), 1);
}

// A frame delivered while the thread is being stopped finds it gone or still whole.
TEST_F(ColourThreads, FramesDeliveredDuringStop) {
    clockScope.emplace(clock);
    const ColorImage frame = colourFrame(scene.images[0], 8.0);
    // Whether a delivery overlaps the stop depends on timing, so the race is repeated.
    for (int round = 0; round < 20; ++round) {
        const std::string id = camera->startTagDetector(slam, "36h11", TagScene::kSide, 10.0);
        std::atomic<bool> stopped{false};
        std::thread delivery([&] {
            while (!stopped) camera->deliver(frame);
        });
        // Waiting for the registration makes sure that the stop runs while frames are reaching the
        // callback.
        ASSERT_TRUE(eventually([&] { return camera->registered() == 1; }));
        EXPECT_TRUE(TagDetector::stopTagDetector(id));
        stopped = true;
        // The delivery thread refers to this round's flag, so it must end before the flag goes out
        // of scope.
        delivery.join();
    }
    EXPECT_EQ(camera->registered(), 0u);
}

// The member operations log their own signature, then reach the static ones.
TEST_F(ColourThreads, MemberOperationsLogAndForward) {
    EXPECT_EQ(camera->startTagDetector(nullptr, "36h11", TagScene::kSide, 10.0), "");
    EXPECT_TRUE(logs->contains(spdlog::level::warn, "Tag detector not started because slam pointer is NULL"));
    // The null check ends the member call early, so the static operation is not reached and does
    // not log its signature.
    EXPECT_EQ(logs->countPrefix("static std::string wq::TagDetector::startTagDetector"), 0);
    logs->clear();
    const std::string id = camera->startTagDetector(slam, "qr-code", TagScene::kSide, 10.0);
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(camera->getThis(), camera);
    const auto lines = logs->lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_NE(lines[0].text.find("wq::ColorCameraEx::startTagDetector"), std::string::npos) << lines[0].text;
    EXPECT_NE(lines[1].text.find("wq::TagDetector::startTagDetector"), std::string::npos) << lines[1].text;
    EXPECT_TRUE(camera->getTagDetections(id).empty());
    EXPECT_EQ(camera->getCode(id, 0), "");
    // The signature may be printed with or without a leading "static", so both prefixes are added
    // up; together they must appear once.
    EXPECT_EQ(logs->countPrefix("std::string wq::TagDetector::getCode") +
                  logs->countPrefix("static std::string wq::TagDetector::getCode"),
              1);
    EXPECT_TRUE(camera->stopTagDetector(id));
    // The id is gone after the first stop, so the second returns false, yet both calls log their
    // signature.
    EXPECT_FALSE(camera->stopTagDetector(id));
    EXPECT_GE(logs->countPrefix("bool wq::ColorCameraEx::stopTagDetector"), 2);
    // This camera lives on the stack with no shared_ptr owning it, so it cannot produce a shared
    // pointer to itself and the start throws instead of returning an empty id.
    FakeColorCamera unowned;
    EXPECT_THROW(unowned.startTagDetector(slam, "36h11", TagScene::kSide, 10.0), std::bad_weak_ptr);
}

}  // namespace
}  // namespace wq::test
