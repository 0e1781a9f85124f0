// The object detector on a device from getDevices: box-list results on a flat wall lifted to
// eight world corners (OpenCV's projection and an Eigen motion as references), the one-time 3-D
// box set-up on the publisher thread and what it starts, boxes off, empty and truncated results,
// the raw buffers with their host times, and a device without a colour camera.
#include "sdk/streams/object_detector_impl.h"
#include "transport/vsc/include/vsc.h"

#include "tests/sdk_lifting/lifting_device_fixture.h"

#include <wq/object_detector.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace wq::test {
namespace {

using namespace lifting;

// The box of the results below: x 240..360, y 180..285 on the 640x480 colour source (corners
// a half holds exactly).
const cnn::BoxRecord kBox{0, 0, 0.75f, 0.375f, 0.375f, 0.5625f, 0.59375f};

std::string descriptor(bool boxes, const std::string& type = "tensorflow") {
    return R"({"version": 1, "type": ")" + type + R"(", "threshold": 0.5, "classes": ["box", "person"],
        "source": "rgb", "enable_3dbbox": )" +
           std::string(boxes ? "true" : "false") + R"(, "3dbbox_z": [0.3]})";
}

class DetectorDevice : public LiftingDeviceFixture {
protected:
    std::shared_ptr<ObjectDetector> detector;
    Collector<std::vector<Object>> results;
    int resultsId = -1;

    void bringUpDetector(uint32_t features, bool boxes, const std::string& type = "tensorflow") {
        ASSERT_NO_FATAL_FAILURE(bringUpDevice(features | kCnn));
        detector = device->objectDetector();
        ASSERT_TRUE(detector);
        if (const auto camera = device->colorCamera()) camera->setResolution(ColorCamera::RGB_640x480);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const bool set = detector->setDescriptor(folder.write("descriptor.json", descriptor(boxes, type)));
        ::testing::internal::GetCapturedStderr();
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(set);
        resultsId = detector->registerCallback(results.slot());
        ASSERT_GE(resultsId, 0);
        ASSERT_TRUE(detector->start());
        ASSERT_NO_FATAL_FAILURE(alignClock());
    }

    void deliverBoxes(const std::vector<cnn::BoxRecord>& boxes) {
        ASSERT_NO_FATAL_FAILURE(deliver(cnn::cnnPayload(cnn::boxList(boxes), 1400, nextFrameTime())));
    }

    // ToF start requests the device received.
    int tofStarts() const {
        int starts = 0;
        for (const Request& r : requests()) starts += r.request == 0x01 && r.value == 0x0200 && r.index == 5;
        return starts;
    }

    Object last() const {
        const auto all = results.values();
        EXPECT_FALSE(all.empty());
        EXPECT_EQ(all.empty() ? 0u : all.back().size(), 1u);
        return all.empty() || all.back().empty() ? Object{} : all.back().front();
    }
};

// The first result sets up SLAM, the ToF stream and both holders and has no corners; after a
// ToF and a colour frame the next has eight: front corners on the wall at z = 1.0 and back ones
// at 1.3 in the colour frame, the front ones projecting onto the box corners (OpenCV). The
// colour camera then moves between the two capture times: the corners move as an Eigen isometry
// says. Nothing is started again.
TEST_F(DetectorDevice, BoxesGetEightWorldCornersAfterTheOneTimeSetUp) {
    ASSERT_NO_FATAL_FAILURE(bringUpDetector(feature::kRgb, true));
    EXPECT_EQ(tofStarts(), 0);
    ASSERT_NO_FATAL_FAILURE(deliverBoxes({kBox}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(last().keypoints.empty());
    EXPECT_EQ(scripted.builtCount(), 1) << "SLAM started";
    EXPECT_EQ(tofStarts(), 1);

    ASSERT_NO_FATAL_FAILURE(deliverTofWall(1.0f));
    ASSERT_NO_FATAL_FAILURE(deliverColour());
    ASSERT_NO_FATAL_FAILURE(deliverBoxes({kBox}));
    ASSERT_EQ(results.size(), 2u);
    const Object still = last();
    EXPECT_DOUBLE_EQ(still.x, 240);
    EXPECT_DOUBLE_EQ(still.y, 180);
    EXPECT_DOUBLE_EQ(still.width, 120);
    EXPECT_DOUBLE_EQ(still.height, 105);
    ASSERT_EQ(still.keypoints.size(), 8u);
    std::vector<cv::Point3d> fronts;
    for (int i = 0; i < 4; ++i) {
        const auto& front = still.keypoints[2 * i];
        const auto& back = still.keypoints[2 * i + 1];
        EXPECT_NEAR(front.z, 1.0, 1e-6) << i;
        EXPECT_NEAR(back.z, 1.3, 1e-6) << i;
        fronts.emplace_back(front.x, front.y, front.z);
    }
    const cv::Matx33d k(kColourModel.fx, 0, kColourModel.u0, 0, kColourModel.fy, kColourModel.v0, 0, 0, 1);
    const std::vector<double> distortion(kColourModel.distor.begin(), kColourModel.distor.end());
    std::vector<cv::Point2d> pixels;
    cv::projectPoints(fronts, cv::Vec3d(0, 0, 0), cv::Vec3d(0, 0, 0), k, distortion, pixels);
    const cv::Point2d corners[] = {{240, 180}, {240, 285}, {360, 180}, {360, 285}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(pixels[i].x, corners[i].x, 0.5) << i;
        EXPECT_NEAR(pixels[i].y, corners[i].y, 0.5) << i;
    }

    // The colour frame from here on is taken at the moved pose; the ToF frame stays before it.
    Collector<ColorImage> frames;
    const int frameId = colour->registerCallback(frames.slot());
    moved = planarMotion(0.3, 0.2, -0.1);
    ASSERT_NO_FATAL_FAILURE(deliverColour());
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(std::isfinite(frames.values()[0].hostTimestamp));
    movedFrom->store(frames.values()[0].hostTimestamp);
    colour->unregisterCallback(frameId);
    ASSERT_NO_FATAL_FAILURE(deliverBoxes({kBox}));
    const Object movedBox = last();
    ASSERT_EQ(movedBox.keypoints.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        const auto& a = still.keypoints[i];
        const Eigen::Vector3d expected = moved * Eigen::Vector3d(a.x, a.y, a.z);
        EXPECT_NEAR(movedBox.keypoints[i].x, expected.x(), 1e-6) << i;
        EXPECT_NEAR(movedBox.keypoints[i].y, expected.y(), 1e-6) << i;
        EXPECT_NEAR(movedBox.keypoints[i].z, expected.z(), 1e-6) << i;
    }
    EXPECT_EQ(scripted.builtCount(), 1);
    EXPECT_EQ(tofStarts(), 1);
}

// What leaves a detection without corners, each delivered all the same: a class past 3dbbox_z,
// a corner on the colour image's border, a wall outside 0.2..5 m, no pose.
TEST_F(DetectorDevice, DetectionsThatCannotBeLiftedArriveWithoutCorners) {
    ASSERT_NO_FATAL_FAILURE(bringUpDetector(feature::kRgb, true));
    ASSERT_NO_FATAL_FAILURE(deliverBoxes({kBox}));  // the set-up (an empty result sets up nothing)
    ASSERT_NO_FATAL_FAILURE(deliverColour());
    struct Case {
        const char* name;
        cnn::BoxRecord box;
        float wall;
        bool pose;
        std::size_t corners;
    };
    cnn::BoxRecord secondClass = kBox;
    secondClass.classId = 1;
    cnn::BoxRecord wide = kBox;
    wide.xmax = 0.99853515625f;  // x + width = 639.06
    cnn::BoxRecord border = kBox;
    border.xmax = 1.0f;  // x + width = 640 fits, but a corner on the border has no ray
    const Case cases[] = {
        {"lifted", kBox, 1.0f, true, 8},       {"class without a depth extent", secondClass, 1.0f, true, 0},
        {"box near the right border", wide, 1.0f, true, 8}, {"box to the right border", border, 1.0f, true, 0},
        {"wall at 6 m", kBox, 6.0f, true, 0},
        {"wall at 0.1 m", kBox, 0.1f, true, 0}, {"no pose", kBox, 1.0f, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(deliverTofWall(c.wall));
        if (!c.pose) scripted.script().poseAt = [](double) -> std::optional<Pose> { return std::nullopt; };
        ASSERT_NO_FATAL_FAILURE(deliverBoxes({c.box}));
        EXPECT_EQ(last().keypoints.size(), c.corners);
    }
}

// Boxes off: nothing is started, network keypoints keep z = −1 (the pose layout), an empty
// result still arrives, and a truncated payload is dropped with its line while the next arrives.
TEST_F(DetectorDevice, WithoutBoxesNothingStartsAndKeypointsKeepMinusOne) {
    ASSERT_NO_FATAL_FAILURE(bringUpDetector(feature::kRgb, false, "openpose"));
    const cnn::Bytes pose = cnn::halves(cnn::twoSkeletons().values);
    ASSERT_NO_FATAL_FAILURE(deliver(cnn::cnnPayload(cnn::twoSkeletons().values, 0, nextFrameTime())));
    ASSERT_EQ(results.size(), 1u);
    const auto persons = results.values()[0];
    ASSERT_EQ(persons.size(), 2u);
    for (const Object& person : persons) {
        ASSERT_FALSE(person.keypoints.empty());
        for (const auto& keypoint : person.keypoints) {
            EXPECT_EQ(keypoint.z, -1.0);
            EXPECT_TRUE(std::isfinite(keypoint.x) && std::isfinite(keypoint.y));
        }
    }
    ::testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(
        deliver(cnn::cnnPayload(std::vector<float>(pose.size() / 2 - 1, 0.0f), 0, nextFrameTime())));
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("CNN result payload too short: 204286 bytes, needs 204288"), std::string::npos) << errors;
    EXPECT_EQ(results.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(deliver(cnn::cnnPayload(std::vector<float>(pose.size() / 2, 0.0f), 0, nextFrameTime())));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results.values()[1].empty()) << "an empty result is delivered";
    EXPECT_EQ(scripted.builtCount(), 0);
    EXPECT_EQ(tofStarts(), 0);
}

// The descriptor read back field by field from the channel, the source passed both ways through
// the numbering table, the CNN flow switched.
TEST_F(DetectorDevice, DescriptorAndSourcePassThroughTheChannel) {
    ASSERT_NO_FATAL_FAILURE(bringUpDetector(feature::kRgb, true));
    const ObjectDescriptor read = detector->getDescriptor();
    EXPECT_EQ(read.type, "tensorflow");
    EXPECT_EQ(read.classes, (std::vector<std::string>{"box", "person"}));
    EXPECT_DOUBLE_EQ(read.threshold, 0.5);
    EXPECT_TRUE(read.enable3dBbox);
    EXPECT_EQ(read.priorBboxZ, std::vector<double>{0.3});
    EXPECT_FALSE(read.flipRgb);
    EXPECT_EQ(detector->getSource(), ObjectDetector::RGB) << "the descriptor's source, the channel's camera 2";
    for (const auto source : {ObjectDetector::Left, ObjectDetector::Right, ObjectDetector::RGB, ObjectDetector::TOF}) {
        EXPECT_TRUE(detector->setSource(source));
        EXPECT_EQ(detector->getSource(), source);
    }
    for (const auto source : {ObjectDetector::None, ObjectDetector::SGBM}) {
        EXPECT_FALSE(detector->setSource(source)) << "no camera of the channel";
        EXPECT_EQ(detector->getSource(), ObjectDetector::TOF) << "the last source stays";
    }
    EXPECT_TRUE(detector->stop());
    EXPECT_TRUE(detector->start());
}

// Every SDK source against the channel camera it asks for (the channel counts from 0).
TEST(ObjectDetectorSource, EverySourceAsksTheChannelForItsCamera) {
    const struct {
        ObjectDetector::Source sdk;
        std::optional<std::int32_t> channel;
    } rows[] = {{ObjectDetector::None, std::nullopt},         {ObjectDetector::Left, FqSlam::VSC::LEFT},
                {ObjectDetector::Right, FqSlam::VSC::RIGHT},  {ObjectDetector::RGB, FqSlam::VSC::RGB},
                {ObjectDetector::TOF, FqSlam::VSC::TOF},      {ObjectDetector::SGBM, std::nullopt}};
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.sdk));
        EXPECT_EQ(channelObjectSource(row.sdk), row.channel);
        if (row.channel) {
            EXPECT_EQ(sdkObjectSource(*row.channel), row.sdk);
        }
    }
    EXPECT_EQ(sdkObjectSource(4), ObjectDetector::None);
    EXPECT_EQ(sdkObjectSource(-1), ObjectDetector::None);
}

// Two callbacks, one removed: the other still receives. With the last removed the channel's
// connection goes, so a result asking for boxes sets up nothing; a new callback connects again.
TEST_F(DetectorDevice, TheChannelConnectionFollowsTheFirstAndLastCallback) {
    ASSERT_NO_FATAL_FAILURE(bringUpDetector(feature::kRgb, true));
    Collector<std::vector<Object>> second;
    const int secondId = detector->registerCallback(second.slot());
    ASSERT_NO_FATAL_FAILURE(deliverBoxes({}));
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(second.size(), 1u);
    EXPECT_TRUE(detector->unregisterCallback(resultsId));
    ASSERT_NO_FATAL_FAILURE(deliverBoxes({}));
    EXPECT_EQ(results.size(), 1u);
    EXPECT_EQ(second.size(), 2u);
    EXPECT_TRUE(detector->unregisterCallback(secondId));
    EXPECT_FALSE(detector->unregisterCallback(secondId));
    ASSERT_NO_FATAL_FAILURE(deliverBoxes({kBox}));
    EXPECT_EQ(scripted.builtCount(), 0) << "no converter ran";
    EXPECT_EQ(tofStarts(), 0);
    Collector<std::vector<Object>> third;
    detector->registerCallback(third.slot());
    ASSERT_NO_FATAL_FAILURE(deliverBoxes({kBox}));
    EXPECT_EQ(third.size(), 1u);
    EXPECT_EQ(scripted.builtCount(), 1);
    EXPECT_EQ(tofStarts(), 1);
}

// Raw buffers: the channel's floats shared, 4 bytes each, device time as sent and the host time
// of the aligned device clock.
TEST_F(DetectorDevice, RawResultsCarryTheirBytesAndHostTimes) {
    ASSERT_NO_FATAL_FAILURE(bringUpDetector(feature::kRgb, false));
    Collector<std::shared_ptr<CnnRawWrapper>> raw;
    const int rawId = detector->registerCnnRawCallback(raw.slot());
    std::vector<float> values = cnn::boxList({kBox});
    values.resize(700, 0.0f);  // the channel widens parameter / 2 values
    const uint32_t t = nextFrameTime();
    ASSERT_NO_FATAL_FAILURE(deliver(cnn::cnnPayload(values, 1400, t)));
    ASSERT_EQ(raw.size(), 1u);
    const auto wrapper = raw.values()[0];
    ASSERT_EQ(wrapper->dataSize, 700u * 4);
    float second;
    std::memcpy(&second, wrapper->data.get() + 4, 4);
    EXPECT_EQ(second, 0.0f);  // class of the box
    float score;
    std::memcpy(&score, wrapper->data.get() + 8, 4);
    EXPECT_EQ(score, 0.75f);
    EXPECT_EQ(wrapper->edgeTimestampUs, t);
    EXPECT_TRUE(std::isfinite(wrapper->hostTimestamp));
    EXPECT_LE(wrapper->hostTimestamp, clock.now_us() * 1e-6);
    EXPECT_TRUE(detector->unregisterCnnRawCallback(rawId));
    EXPECT_FALSE(detector->unregisterCnnRawCallback(rawId));
    ASSERT_NO_FATAL_FAILURE(deliver(cnn::cnnPayload(values, 1400, nextFrameTime())));
    EXPECT_EQ(raw.size(), 1u);
}

// Without a colour camera the set-up is tried once: one line, and neither SLAM nor the ToF
// stream is started, however many results ask for boxes.
TEST_F(DetectorDevice, WithoutAColourCameraTheSetUpIsTriedOnce) {
    ASSERT_NO_FATAL_FAILURE(bringUpDetector(0, true));
    for (int k = 0; k < 3; ++k) {
        ASSERT_NO_FATAL_FAILURE(deliverTofWall(1.0f));
        ASSERT_NO_FATAL_FAILURE(deliverBoxes({kBox}));
    }
    ASSERT_EQ(results.size(), 3u);
    EXPECT_TRUE(last().keypoints.empty());
    EXPECT_EQ(logs->count(spdlog::level::err, "3-D boxes need a colour and a ToF camera"), 1);
    EXPECT_EQ(scripted.builtCount(), 0);
    EXPECT_EQ(tofStarts(), 0);
}

}  // namespace
}  // namespace wq::test
