// The IMU sensor's calibration commands: through an edge channel's imuSensor() on the emulated
// device, and on an object an application builds on its own (no channel).
#include "tests/edge/edge_fixture.h"

namespace wq::test {
namespace {

using FqSlam::BNO080;

// Checks the sensor's commands by the exact bytes they put on the channel, by what they return and
// by what is printed when an exchange fails. The fixture tests reach the sensor through an edge
// channel on the emulated device and then compare the requests it recorded; the last test builds a
// sensor with no channel behind it. Between calls the sensor keeps its calibration mode, which
// must change only when the command has gone out.
class ImuSensor : public EdgeFixture {};

// The list must not be longer than `values`: std::copy takes its length from the list alone.
BNO080::Accuracy accuracyOf(std::initializer_list<int32_t> values) {
    BNO080::Accuracy accuracy;
    std::copy(values.begin(), values.end(), accuracy.values);
    return accuracy;
}

TEST_F(ImuSensor, AccuracyIsReadFromReplyBytesFourToNine) {
    EmulatedEdgeAnswers answers;
    answers.imuAccuracy = {0, 1, 2, 3, 0x80, 0xFF};
    openEdge("V1.3P3", answers);
    EXPECT_EQ(edge->imuSensor().getCaibrationAccuracy(), accuracyOf({0, 1, 2, 3, 0x80, 0xFF}));
    EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0xBF, 0x9B, 0x02})}));

    // imuAccuracy still holds nonzero values here, so the zeros come from the reply being refused
    // for its tag byte.
    answers.tagByte = 1;
    hid.setEdgeAnswers(device, answers);
    EXPECT_EQ(edge->imuSensor().getCaibrationAccuracy(), BNO080::Accuracy{});
}

TEST_F(ImuSensor, FailedAccuracyExchangesGiveZerosAndTheirNotice) {
    EmulatedEdgeAnswers answers;
    answers.imuAccuracy = {1, 1, 1, 1, 1, 1};
    const std::pair<HidFault, std::string> cases[] = {
        {HidFault::WriteFails, "Failed to get BNO080 Caibration Accuracy\n"},
        {HidFault::NoReply, "Failed to read from HID\n"},
    };
    for (const auto& [fault, notice] : cases) {
        SCOPED_TRACE(notice);
        openEdge("V1.3P3", answers);
        hid.fail(device, {0xBF, 0x9B, 0x02}, fault);
        StreamCapture err(std::cerr);
        EXPECT_EQ(edge->imuSensor().getCaibrationAccuracy(), BNO080::Accuracy{});
        EXPECT_EQ(err.text(), notice);
        EXPECT_EQ(sent().size(), 1u);
    }
}

TEST_F(ImuSensor, SaveAndModeCommands) {
    openEdge();
    BNO080& sensor = edge->imuSensor();
    EXPECT_EQ(sensor.calibrationMode(), 1);
    EXPECT_TRUE(sensor.saveCalibrationResultToFlash());
    EXPECT_TRUE(sensor.setCalibrationMode(3));
    EXPECT_EQ(sensor.calibrationMode(), 3);
    EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0xBF, 0x9B, 0x01}), report({0x02, 0xBF, 0x9B, 0x00, 0x03})}));

    // Both commands start with these two bytes, so this one fault fails the mode command and the
    // save.
    hid.fail(device, {0xBF, 0x9B}, HidFault::WriteFails);
    EXPECT_FALSE(sensor.setCalibrationMode(7));
    EXPECT_FALSE(sensor.saveCalibrationResultToFlash());
    EXPECT_EQ(sensor.calibrationMode(), 3);
}

TEST_F(ImuSensor, CommandsFollowTheEdgeChannelThroughDetachAndAttach) {
    openEdge();
    // Taken once and used across detach and attach, so the sensor must follow the edge's current
    // channel, not the one it started with.
    BNO080& sensor = edge->imuSensor();
    edge->detachUsb();
    EXPECT_FALSE(sensor.saveCalibrationResultToFlash());
    EXPECT_FALSE(sensor.setCalibrationMode(2));
    EXPECT_EQ(sensor.getCaibrationAccuracy(), BNO080::Accuracy{});
    EXPECT_TRUE(hid.calls(device).empty());

    EmulatedEdgeAnswers answers;
    answers.imuAccuracy = {6, 5, 4, 3, 2, 1};
    auto [replugged, channel] = otherDevice("V1.3P3", answers);
    edge->attachUsb(channel);
    EXPECT_EQ(sensor.getCaibrationAccuracy(), accuracyOf({6, 5, 4, 3, 2, 1}));
    EXPECT_TRUE(sensor.setCalibrationMode(2));
    EXPECT_EQ(sent(replugged),
              (std::vector<Bytes>{report({0x02, 0xBF, 0x9B, 0x02}), report({0x02, 0xBF, 0x9B, 0x00, 0x02})}));
}

TEST(ImuSensorAlone, HasNoChannel) {
    BNO080 sensor;
    StreamCapture err(std::cerr);
    EXPECT_EQ(sensor.getCaibrationAccuracy(), BNO080::Accuracy{});
    EXPECT_FALSE(sensor.saveCalibrationResultToFlash());
    EXPECT_FALSE(sensor.setCalibrationMode(4));
    EXPECT_EQ(sensor.calibrationMode(), 1);
    // Having no channel is silent, unlike a failed write or a missing reply on a channel.
    EXPECT_EQ(err.text(), "");
}

}  // namespace
}  // namespace wq::test
