// The edge channel's commands and queries, byte for byte against the emulated device: the command
// table, IMU fusion on both firmware layouts, the post-filter, failures, protect mode, I2C,
// the lost-tracking filter, detaching and attaching, and its trace lines.
#include "tests/edge/edge_fixture.h"
#include "tests/support/hid_reports.h"
#include "tests/support/log_capture.h"
#include "transport/edge/src/edge_log.h"

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>

namespace wq::test {
namespace {

using FqSlam::Edge;
namespace rep = wq::test::reports;

// Takes a plain int so that the tests can also pass values without a matching byte on the wire.
// 0x102, for example, goes out as 0x02, because the request carries only the low byte of the mode.
Edge::ImuFusionMode fusionMode(int mode) { return static_cast<Edge::ImuFusionMode>(mode); }

// Gives each query a recognisable answer, so a reply decoded from the wrong offset or for the
// wrong command does not match by chance.
EmulatedEdgeAnswers sampleAnswers() {
    EmulatedEdgeAnswers a;
    a.imuCalibResult = 0xC8;
    a.imuCalibVersion = 3;
    // Every byte from 0x80 up has its top bit set, so a sign-extended read would come out negative
    // and fail the comparison with 0x80 + i.
    for (std::size_t i = 0; i < a.imuCalib.size(); ++i) {
        a.imuCalib[i] = static_cast<uint8_t>(0x80 + i);
    }
    a.temperature = {0x21, 0x00, 0xFF, 0x7F, 0x80};
    a.bootloaderVersion = "BL V1.2.3";
    // Raw counts come back multiplied by 32: this 1 reads as 32. The record timestamp below is
    // taken as signed 32 bits, so FFFFFFFF is -1 and reads as -32.
    a.timeBase = 1;
    a.lastRecordTimestamp = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < a.i2cData.size(); ++i) {
        a.i2cData[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return a;
}

// One row of the command table. The action makes its own checks on the return value, while the
// table loop compares the traffic.
struct CommandCase {
    const char* name;
    const char* firmware;
    std::function<void(Edge&)> action;  // runs the operation and checks its result
    // The complete list of requests in order, including the mode and stream requests that follow
    // some commands.
    std::vector<Bytes> sent;
};

class EdgeCommands : public EdgeFixture {};

// Each row runs on a newly opened edge channel, so configuration stored by one row, or protect
// mode entered by it, cannot change the requests of the next.
TEST_F(EdgeCommands, EachOperationSendsItsRequestAndReadsOneReply) {
    // Multi-byte values are little-endian and fractions are cut off. From 1.3.3 the fusion offset
    // and prediction are 16-bit tenths: 12.34 gives 123 = 0x7B and 5.5 gives 55 = 0x37. Before
    // 1.3.3 the offset is one byte in whole units, so 12.7 gives 0x0C, and the prediction is not
    // sent at all. With tracking not enabled, a fusion request is followed by the IMU-only mode
    // and its stream; after setEnabled(true) it is followed by the 6-DoF pair instead.
    const CommandCase cases[] = {
        {"resetEdge re-enables 6-DoF", "V1.3P3", [](Edge& e) { EXPECT_TRUE(e.resetEdge()); },
         {report({0x02, 0x1A, 0x96, 0x01}), kMode6Dof, sixDofStream(0)}},
        {"resetEdgeKeepPose", "V1.3P3", [](Edge& e) { EXPECT_TRUE(e.resetEdgeKeepPose()); },
         {report({0x02, 0x1A, 0x96, 0x00})}},
        {"runImuCalib", "V1.3P3", [](Edge& e) { EXPECT_TRUE(e.runImuCalib()); }, {report({0x02, 0xDE, 0x6C, 0x01})}},
        {"getImuCalibResult", "V1.3P3", [](Edge& e) { EXPECT_EQ(e.getImuCalibResult(), 0xC8); },
         {report({0x02, 0xDE, 0x6C, 0x02})}},
        {"enableImuCalibRectify", "V1.3P3", [](Edge& e) { EXPECT_TRUE(e.enableImuCalibRectify()); },
         {report({0x02, 0xDE, 0x6C, 0x03, 0x01})}},
        {"disableImuCalibRectify", "V1.3P3", [](Edge& e) { EXPECT_TRUE(e.disableImuCalibRectify()); },
         {report({0x02, 0xDE, 0x6C, 0x03, 0x00})}},
        {"readImuCalib", "V1.3P3",
         [](Edge& e) {
             // A value the device does not send, so the check for 3 proves that the call wrote it.
             int version = -7;
             FqSlam::calibration_imu calibration;
             // A fatal assertion returns from the lambda only. The loop that called it still
             // compares the requests and the error output.
             ASSERT_TRUE(e.readImuCalib(version, calibration));
             EXPECT_EQ(version, 3);
             for (int i = 0; i < 48; ++i) {
                 EXPECT_EQ(calibration.data[i], 0x80 + i) << "byte " << i;
             }
         },
         {report({0x02, 0xDE, 0x6C, 0x04})}},
        {"getTemperature", "V1.3P3",
         [](Edge& e) { EXPECT_EQ(e.getTemperature(), (FqSlam::temperature{{0x21, 0, 0xFF, 0x7F, 0x80}})); },
         {report({0x02, 0xDE, 0x78})}},
        {"getBootloaderVersion", "V1.3P3", [](Edge& e) { EXPECT_EQ(e.getBootloaderVersion(), "BL V1.2.3"); },
         {report({0x02, 0xDE, 0x56})}},
        {"getTimeBase 1 -> 32", "V1.3P3", [](Edge& e) { EXPECT_EQ(e.getTimeBase(), 32); }, {report({0x02, 0xFE, 0x26})}},
        {"getLastRecordTimestamp FFFFFFFF -> -32", "V1.3P3", [](Edge& e) { EXPECT_EQ(e.getLastRecordTimestamp(), -32); },
         {report({0x02, 0x71, 0x83})}},
        {"configureImuFusion, 6 bytes before 1.3.3", "V1.3P2",
         [](Edge& e) { EXPECT_TRUE(e.configureImuFusion(fusionMode(2), true, 12.7f, 3.f)); },
         {report({0x02, 0xE4, 0x23, 0x02, 0x01, 0x0C}), kModeImuOnly, kImuStream}},
        {"configureImuFusion, 9 bytes from 1.3.3", "V1.3P3",
         [](Edge& e) { EXPECT_TRUE(e.configureImuFusion(fusionMode(0x102), false, 12.34f, 5.5f)); },
         {report({0x02, 0xE4, 0x23, 0x02, 0x00, 0x7B, 0x00, 0x37, 0x00}), kModeImuOnly, kImuStream}},
        {"configureImuFusion on 2.0", "V2.0P0",
         [](Edge& e) { EXPECT_TRUE(e.configureImuFusion(fusionMode(1), true, 6553.5f, 0.1f)); },
         {report({0x02, 0xE4, 0x23, 0x01, 0x01, 0xFF, 0xFF, 0x01, 0x00}), kModeImuOnly, kImuStream}},
        {"configurePostFilter", "V1.3P3", [](Edge& e) { EXPECT_TRUE(e.configurePostFilter(true, 0.25f, 0.75f)); },
         {report({0x02, 0x1D, 0x9A, 0x01, 0x40, 0xC0})}},
        {"gotoProtectMode", "V1.3P3", [](Edge& e) { EXPECT_TRUE(e.gotoProtectMode()); }, {report({0x02, 0xDE, 0x12})}},
        {"gotoFirmwareUpdateMode", "V1.3P3", [](Edge& e) { EXPECT_TRUE(e.gotoFirmwareUpdateMode()); },
         {report({0x02, 0xDE, 0x12}), report({0x02, 0x12, 0x34})}},
        {"softwareReset", "V1.3P3", [](Edge& e) { EXPECT_TRUE(e.softwareReset()); },
         {report({0x02, 0xDE, 0x12}), report({0x02, 0xDE, 0xAD})}},
        {"readI2C", "V1.3P3",
         [](Edge& e) {
             // One byte longer than the read, so that the last element shows whether the call
             // writes past the requested length.
             uint8_t out[5] = {};
             // The register address goes out low byte first, 0x1234 as 34 12, followed by the
             // length. The first argument, 9, appears nowhere in the request.
             ASSERT_TRUE(e.readI2C(9, 0x1234, 4, out));
             EXPECT_EQ(Bytes(out, out + 5), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0x00}));
         },
         {report({0x02, 0xFE, 0x01, 0x34, 0x12, 0x04})}},
        {"writeI2C", "V1.3P3",
         [](Edge& e) {
             // The payload follows directly after the length byte, so the three bytes sit at
             // offsets 6 to 8 of the report.
             const uint8_t data[] = {0x11, 0x22, 0x33};
             EXPECT_TRUE(e.writeI2C(9, 0xABCD, 3, data));
         },
         {report({0x02, 0xFE, 0x01, 0xCD, 0xAB, 0x03, 0x11, 0x22, 0x33})}},
        {"setEnabled", "V1.3P3", [](Edge& e) { EXPECT_TRUE(e.setEnabled(true)); }, {kMode6Dof, sixDofStream(0)}},
        {"setUvcStreamMode", "V1.3P3",
         [](Edge& e) { EXPECT_TRUE(e.setUvcStreamMode(static_cast<Edge::UvcStreamMode>(3))); },
         {report({0x02, 0x19, 0x95, 0x00, 0x03, 0x00, 0x00, 0x01}), kImuStream}},
        {"setEmbeddedAlgoMode", "V1.3P3",
         [](Edge& e) { EXPECT_TRUE(e.setEmbeddedAlgoMode(static_cast<Edge::EmbeddedAlgoMode>(5))); },
         {report({0x02, 0x19, 0x95, 0x00, 0x01, 0x00, 0x00, 0x05}), kImuStream}},
        {"setFlip", "V1.3P3", [](Edge& e) { EXPECT_TRUE(e.setEnabled(true) && e.setFlip(true)); },
         {kMode6Dof, sixDofStream(0), kMode6Dof, report({0x02, 0xA2, 0x33, 0x01, 0x00, 0x01})}},
    };
    // The capture starts after openEdge, so only output of the action itself counts. A successful
    // command must leave std::cerr empty.
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        openEdge(c.firmware, sampleAnswers());
        StreamCapture err(std::cerr);
        c.action(*edge);
        // Compares the whole list, so an extra, missing or reordered request fails the row as much
        // as a wrong byte does.
        EXPECT_EQ(sent(), c.sent);
        EXPECT_EQ(err.text(), "");
    }
}

// The data type is not the byte sent: 1 and 2 change places on the wire, and only 0 keeps its
// value.
TEST_F(EdgeCommands, RotationDataTypeMapsToRotationOutput) {
    const std::pair<int, uint8_t> cases[] = {{0, 0}, {1, 2}, {2, 1}};
    for (const auto& [type, output] : cases) {
        SCOPED_TRACE(type);
        openEdge();
        // Tracking has to be enabled first, since the rotation output travels in the 6-DoF stream
        // request. The calls made by enabling are then dropped, so only the effect of the setter
        // is compared.
        ASSERT_TRUE(edge->setEnabled(true));
        hid.clearCalls(device);
        EXPECT_TRUE(edge->setRotationDataType(static_cast<Edge::RotationDataType>(type)));
        EXPECT_EQ(sent(), (std::vector<Bytes>{kMode6Dof, sixDofStream(output)}));
    }
    // One value just above the known range and one below it; both must be refused, not sent as
    // they are.
    for (int type : {3, -1}) {
        EXPECT_FALSE(edge->setRotationDataType(static_cast<Edge::RotationDataType>(type)));
    }
    // Starts from an empty record to show that a refused type also writes nothing, on a channel
    // where tracking is enabled and a valid type would have sent two requests.
    hid.clearCalls(device);
    EXPECT_FALSE(edge->setRotationDataType(static_cast<Edge::RotationDataType>(3)));
    EXPECT_TRUE(sent().empty());
}

// The text must be bounded by the size of the reply and not by a zero byte. With 59 characters the
// reply has no room for a terminator, so a plain C-string read would run past its end.
TEST_F(EdgeCommands, BootloaderTextFillingTheReplyHasNoTerminator) {
    EmulatedEdgeAnswers answers;
    answers.bootloaderVersion = std::string(59, 'b') + "tail";  // the reply holds the first 59
    openEdge("V1.3P3", answers);
    EXPECT_EQ(edge->getBootloaderVersion(), std::string(59, 'b'));
}

// The library version needs no instance and no device, while the device text comes from the opened
// channel and keeps its separators unchanged.
TEST_F(EdgeCommands, VersionsAndDeviceText) {
    openEdge("V1.3P3");
    EXPECT_EQ(Edge::version(), "2.0.0-1");
    EXPECT_EQ(edge->deviceVersion(), "V1.3P3|GRAYFINCH|x|V1.3");
}

// ---- IMU fusion and post-filter -------------------------------------------------------------------

struct FusionCase {
    const char* name;
    const char* firmware;
    std::function<bool(Edge&)> action;
    // The fusion request expected last; the mode and stream requests after it are not part of this
    // value.
    Bytes request;
    // Exact text on std::cerr, with its line break; empty where a value is clamped silently.
    std::string notice;
};

// Covers the ends of both number ranges. On the 16-bit layout 7000 would be 70000 tenths and stops
// at 65535 = FF FF; on the one-byte layout 300 stops at 255. Negative values and NaN give 0 on
// both. Only the one-byte layout prints a notice, and only when the offset is too high.
TEST_F(EdgeCommands, FusionValuesAreClampedAndConvertedOnBothLayouts) {
    const FusionCase cases[] = {
        {"offset 7000 saturates", "V1.3P3", [](Edge& e) { return e.setFishEyeTimestampOffset(7000.f); },
         report({0x02, 0xE4, 0x23, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}), ""},
        {"offset -1 gives 0", "V1.3P3", [](Edge& e) { return e.setFishEyeTimestampOffset(-1.f); },
         report({0x02, 0xE4, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), ""},
        {"prediction 6553.5", "V1.3P3", [](Edge& e) { return e.setImuFusionPrediction(1e9f); },
         report({0x02, 0xE4, 0x23, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF}), ""},
        {"NaN offset and prediction give 0", "V1.3P3",
         [](Edge& e) { return e.configureImuFusion(fusionMode(0), true, kNaN, kNaN); },
         report({0x02, 0xE4, 0x23, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}), ""},
        {"NaN through the setters", "V1.3P3",
         [](Edge& e) { return e.setFishEyeTimestampOffset(kNaN) && e.setImuFusionPrediction(kNaN); },
         report({0x02, 0xE4, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), ""},
        {"infinities saturate, then the low 16 bits", "V1.3P3",
         [](Edge& e) { return e.configureImuFusion(fusionMode(0), false, kInf, -kInf); },
         report({0x02, 0xE4, 0x23, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}), ""},
        {"offset 300 on 1.3.2", "V1.3P2", [](Edge& e) { return e.setFishEyeTimestampOffset(300.f); },
         report({0x02, 0xE4, 0x23, 0x00, 0x00, 0xFF}), "Stereo time offset value too high: 300 > 255\n"},
        {"NaN offset on 1.3.2", "V1.3P2", [](Edge& e) { return e.configureImuFusion(fusionMode(0), false, kNaN, 1.f); },
         report({0x02, 0xE4, 0x23, 0x00, 0x00, 0x00}), ""},
        {"negative offset on 1.3.2", "V1.3P2",
         [](Edge& e) { return e.configureImuFusion(fusionMode(0), false, -3.f, 1.f); },
         report({0x02, 0xE4, 0x23, 0x00, 0x00, 0x00}), ""},
        {"infinite offset on 1.3.2", "V1.3P2",
         [](Edge& e) { return e.configureImuFusion(fusionMode(0), false, kInf, 1.f); },
         report({0x02, 0xE4, 0x23, 0x00, 0x00, 0xFF}), "Stereo time offset value too high: inf > 255\n"},
    };
    for (const FusionCase& c : cases) {
        SCOPED_TRACE(c.name);
        openEdge(c.firmware);
        StreamCapture err(std::cerr);
        EXPECT_TRUE(c.action(*edge));
        const auto requests = sent();
        // Must be fatal: back() on an empty vector is undefined behaviour.
        ASSERT_FALSE(requests.empty());
        // When the IMU stream closes the list, the fusion request is the third from the end, ahead
        // of the mode and the stream. A row that calls two setters sends six requests, so index 3
        // is picked, the request of the second setter.
        EXPECT_EQ(requests.back() == kImuStream ? requests[requests.size() - 3] : requests.back(), c.request);
        EXPECT_EQ(err.text(), c.notice);
    }
}

// Each setter changes one field and sends the full request, with the other fields taken from what
// the earlier calls stored. Losing a stored value would therefore reset it on the device without
// any error.
TEST_F(EdgeCommands, SettersResendTheStoredRest) {
    openEdge("V1.3P3");
    // Stored as 15 and 25 tenths on the wire, 0x0F and 0x19. These bytes must stay in the later
    // requests until their own setter changes them.
    ASSERT_TRUE(edge->configureImuFusion(fusionMode(2), true, 1.5f, 2.5f));
    hid.clearCalls(device);
    EXPECT_TRUE(edge->setImuFusionMode(fusionMode(1)));
    EXPECT_TRUE(edge->setImuSync(false));
    EXPECT_TRUE(edge->setFishEyeTimestampOffset(0.75f));
    EXPECT_TRUE(edge->setImuFusionPrediction(100.f));
    EXPECT_TRUE(edge->applyImuFusionConfiguration());
    // The offset 0.75 is 7.5 tenths and is cut to 7, and the prediction 100 is 1000 = 0x03E8, sent
    // as E8 03. The last request equals the one before it, since applying the configuration
    // changes nothing.
    const std::vector<Bytes> fusion = {
        report({0x02, 0xE4, 0x23, 0x01, 0x01, 0x0F, 0x00, 0x19, 0x00}),
        report({0x02, 0xE4, 0x23, 0x01, 0x00, 0x0F, 0x00, 0x19, 0x00}),
        report({0x02, 0xE4, 0x23, 0x01, 0x00, 0x07, 0x00, 0x19, 0x00}),
        report({0x02, 0xE4, 0x23, 0x01, 0x00, 0x07, 0x00, 0xE8, 0x03}),
        report({0x02, 0xE4, 0x23, 0x01, 0x00, 0x07, 0x00, 0xE8, 0x03}),
    };
    std::vector<Bytes> expected;
    for (const Bytes& request : fusion) {
        // Every fusion request has to be followed by its own mode and stream pair, even when
        // several setters run in a row.
        expected.insert(expected.end(), {request, kModeImuOnly, kImuStream});
    }
    EXPECT_EQ(sent(), expected);
}

// Ties the fusion mode to the rotation output: mode 4 sends the stream with output 3, and leaving
// mode 4 must bring it back to 0.
TEST_F(EdgeCommands, FusionModeFourSelectsRotationOutputThreeAfterAWrittenRequest) {
    openEdge("V1.3P3");
    ASSERT_TRUE(edge->setEnabled(true));
    hid.clearCalls(device);
    EXPECT_TRUE(edge->setImuFusionMode(fusionMode(4)));
    EXPECT_TRUE(edge->setImuFusionMode(fusionMode(2)));
    EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0xE4, 0x23, 0x04}), kMode6Dof, sixDofStream(3),
                                          report({0x02, 0xE4, 0x23, 0x02}), kMode6Dof, sixDofStream(0)}));

    hid.clearCalls(device);
    hid.fail(device, {0xE4, 0x23}, HidFault::WriteFails);
    EXPECT_FALSE(edge->setImuFusionMode(fusionMode(4)));
    // The refused write itself is recorded, but no mode or stream request follows. The stream is
    // thus not switched to output 3 while the device still runs the previous fusion mode.
    EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0xE4, 0x23, 0x04})}));
}

// What a firmware before 1.3.3 stores shows once the same edge channel is attached to a newer one.
TEST_F(EdgeCommands, OldFirmwareStoresTheClampedOffsetAndNoPrediction) {
    // The short request has no prediction field, so this firmware alone cannot show what became of
    // the 4. The second device is needed to make the stored value visible.
    openEdge("V1.3P2");
    ASSERT_TRUE(edge->configureImuFusion(fusionMode(1), true, 20.f, 4.f));  // prediction 4 is dropped
    {
        StreamCapture err(std::cerr);
        // The clamped 255 has to be stored, not the 300 passed in; otherwise the newer device
        // would receive 3000 = 0x0BB8.
        ASSERT_TRUE(edge->setFishEyeTimestampOffset(300.f));
        EXPECT_EQ(err.text(), "Stereo time offset value too high: 300 > 255\n");
    }
    // The edge object stays the same and only its channel is replaced, so the configuration it
    // sends next is the one stored under the old firmware.
    auto [newer, newerChannel] = otherDevice("V1.3P3");
    edge->attachUsb(newerChannel);
    EXPECT_TRUE(edge->applyImuFusionConfiguration());
    // 255 × 10 = 2550 = 0x09F6; prediction still 0.
    EXPECT_EQ(sent(newer), (std::vector<Bytes>{report({0x02, 0xE4, 0x23, 0x01, 0x01, 0xF6, 0x09, 0x00, 0x00}),
                                              kModeImuOnly, kImuStream}));
}

// A coefficient is multiplied by 256, cut to a whole number and held within 0 to 255. So 1.0,
// which would give 256, is sent as 0xFF.
TEST_F(EdgeCommands, PostFilterCoefficientsSaturateAtTheTopByte) {
    struct Case {
        float rotation, translation;
        uint8_t rotationByte, translationByte;
    };
    // The pair 0.0039 and 0.00391 lies on either side of one step: 0.0039 × 256 = 0.998 gives 0,
    // 0.00391 × 256 = 1.001 gives 1. NaN and negative infinity give 0, positive infinity gives
    // 0xFF.
    const Case cases[] = {{0.5f, 1.0f, 0x80, 0xFF}, {0.999f, 0.f, 0xFF, 0x00}, {2.f, -1.f, 0xFF, 0x00},
                          {kNaN, kInf, 0x00, 0xFF}, {-kInf, 0.0039f, 0x00, 0x00}, {0.00391f, 0.25f, 0x01, 0x40}};
    openEdge();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rotation << " " << c.translation);
        // All rows share one edge channel, so each must drop the requests of the row before.
        hid.clearCalls(device);
        EXPECT_TRUE(edge->configurePostFilter(true, c.rotation, c.translation));
        EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0x1D, 0x9A, 0x01, c.rotationByte, c.translationByte})}));
    }
}

// Like the fusion setters, each of these changes one stored value and resends all three. The
// overload without arguments resends them as they are.
TEST_F(EdgeCommands, PostFilterSettersResendTheStoredClampedValues) {
    openEdge();
    ASSERT_TRUE(edge->configurePostFilter(false, 5.f, 0.5f));  // stored as 1.0
    hid.clearCalls(device);
    EXPECT_TRUE(edge->enablePostFilter());
    EXPECT_TRUE(edge->setPostFilterCoefRotation(0.25f));
    // Stored as 0 after clamping, which is why the translation byte stays 0x00 in every later
    // request.
    EXPECT_TRUE(edge->setPostFilterCoefTranslation(-3.f));
    EXPECT_TRUE(edge->disablePostFilter());
    EXPECT_TRUE(edge->configurePostFilter());
    EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0x1D, 0x9A, 0x01, 0xFF, 0x80}),
                                          report({0x02, 0x1D, 0x9A, 0x01, 0x40, 0x80}),
                                          report({0x02, 0x1D, 0x9A, 0x01, 0x40, 0x00}),
                                          report({0x02, 0x1D, 0x9A, 0x00, 0x40, 0x00}),
                                          report({0x02, 0x1D, 0x9A, 0x00, 0x40, 0x00})}));

    // A failed write keeps the stored values.
    hid.fail(device, {0x1D, 0x9A}, HidFault::WriteFails, 1);
    // Had these values been stored in spite of the failed write, the next request would read 01 FF
    // FF and not 00 40 00. The fault is limited to one write, so that next request gets through.
    EXPECT_FALSE(edge->configurePostFilter(true, 1.f, 1.f));
    hid.clearCalls(device);
    EXPECT_TRUE(edge->configurePostFilter());
    EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0x1D, 0x9A, 0x00, 0x40, 0x00})}));
}

// ---- failures -----------------------------------------------------------------------------------------

struct FailureCase {
    const char* name;
    // The start of the requests the fault applies to. The calibration commands share DE 6C, so
    // their rows need the third byte to tell them apart.
    Bytes command;  // after 02
    HidFault fault;
    std::function<void(Edge&)> action;  // checks the failure value
    std::string notice;
};

// A failed write and a missing reply are separate paths. Some queries print their own notice when
// the write fails and others print nothing, but every missing reply that matters prints the same
// line. A plain command ignores its reply, so losing it still counts as success.
TEST_F(EdgeCommands, FailedExchangesGiveTheFailureValueAndTheirNotice) {
    const std::string readNotice = "Failed to read from HID\n";
    // Shared by the write and the read failure: neither may touch the output arguments. The device
    // would send version 3 and first byte 0x80, so -7 and 0x55 show that nothing was copied.
    const auto untouchedCalib = [](Edge& e) {
        int version = -7;
        FqSlam::calibration_imu calibration;
        calibration.data[0] = 0x55;
        EXPECT_FALSE(e.readImuCalib(version, calibration));
        EXPECT_EQ(version, -7);
        EXPECT_EQ(calibration.data[0], 0x55);
    };
    const FailureCase cases[] = {
        {"temperature write", {0xDE, 0x78}, HidFault::WriteFails,
         [](Edge& e) { EXPECT_EQ(e.getTemperature(), FqSlam::temperature{}); }, "Failed to get temperature\n"},
        {"temperature read", {0xDE, 0x78}, HidFault::NoReply,
         [](Edge& e) { EXPECT_EQ(e.getTemperature(), FqSlam::temperature{}); }, readNotice},
        {"time base write", {0xFE, 0x26}, HidFault::WriteFails, [](Edge& e) { EXPECT_EQ(e.getTimeBase(), -1); },
         "Failed to get time base\n"},
        {"time base read", {0xFE, 0x26}, HidFault::NoReply, [](Edge& e) { EXPECT_EQ(e.getTimeBase(), -1); }, readNotice},
        {"record time write", {0x71, 0x83}, HidFault::WriteFails,
         [](Edge& e) { EXPECT_EQ(e.getLastRecordTimestamp(), -1); }, "Failed to get last record timestamp\n"},
        {"record time read", {0x71, 0x83}, HidFault::NoReply,
         [](Edge& e) { EXPECT_EQ(e.getLastRecordTimestamp(), -1); }, readNotice},
        {"boot loader write", {0xDE, 0x56}, HidFault::WriteFails,
         [](Edge& e) { EXPECT_EQ(e.getBootloaderVersion(), ""); }, "Failed to get boot loader version\n"},
        {"boot loader read", {0xDE, 0x56}, HidFault::NoReply, [](Edge& e) { EXPECT_EQ(e.getBootloaderVersion(), ""); },
         readNotice},
        {"calibration result write", {0xDE, 0x6C, 0x02}, HidFault::WriteFails,
         [](Edge& e) { EXPECT_EQ(e.getImuCalibResult(), -1); }, ""},
        {"calibration result read", {0xDE, 0x6C, 0x02}, HidFault::NoReply,
         [](Edge& e) { EXPECT_EQ(e.getImuCalibResult(), -1); }, readNotice},
        {"calibration read write", {0xDE, 0x6C, 0x04}, HidFault::WriteFails, untouchedCalib, ""},
        {"calibration read read", {0xDE, 0x6C, 0x04}, HidFault::NoReply, untouchedCalib, readNotice},
        {"run calibration write", {0xDE, 0x6C, 0x01}, HidFault::WriteFails,
         [](Edge& e) { EXPECT_FALSE(e.runImuCalib()); }, ""},
        {"run calibration read", {0xDE, 0x6C, 0x01}, HidFault::NoReply, [](Edge& e) { EXPECT_FALSE(e.runImuCalib()); },
         readNotice},
        {"rectify write", {0xDE, 0x6C, 0x03}, HidFault::WriteFails,
         [](Edge& e) { EXPECT_FALSE(e.enableImuCalibRectify()); }, ""},
        {"rectify read", {0xDE, 0x6C, 0x03}, HidFault::NoReply,
         [](Edge& e) { EXPECT_FALSE(e.disableImuCalibRectify()); }, readNotice},
        {"plain command: reply ignored", {0x1A, 0x96}, HidFault::NoReply,
         [](Edge& e) { EXPECT_TRUE(e.resetEdgeKeepPose()); }, ""},
        {"plain command: write fails", {0x1A, 0x96}, HidFault::WriteFails,
         [](Edge& e) { EXPECT_FALSE(e.resetEdge()); }, ""},
        {"I2C read", {0xFE, 0x01}, HidFault::NoReply,
         [](Edge& e) {
             // Filled with a value other than the device's 0xA0, so a buffer written before the
             // failure was noticed would show.
             uint8_t out[2] = {7, 7};
             EXPECT_FALSE(e.readI2C(0, 1, 2, out));
             EXPECT_EQ(out[0], 7);
         },
         readNotice},
        {"I2C write", {0xFE, 0x01}, HidFault::WriteFails,
         [](Edge& e) {
             const uint8_t data[] = {1};
             EXPECT_FALSE(e.writeI2C(0, 1, 1, data));
         },
         ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        openEdge("V1.3P3", sampleAnswers());
        // Set after openEdge, so the fault acts on the device this row has just opened.
        hid.fail(device, c.command, c.fault);
        StreamCapture err(std::cerr);
        c.action(*edge);
        EXPECT_EQ(err.text(), c.notice);
        // There is no second attempt, and resetEdge in particular must not go on to enable 6-DoF
        // after its own request failed.
        EXPECT_EQ(sent().size(), 1u) << "one request, no further command";
    }
}

// A reply can arrive and still be wrong. Both calibration queries check its tag byte and treat a
// mismatch like a failure: -1 where 0xC8 was in the reply, and untouched outputs for the
// calibration data.
TEST_F(EdgeCommands, RepliesWithAnotherTagAreRefused) {
    EmulatedEdgeAnswers answers = sampleAnswers();
    answers.tagByte = 3;
    openEdge("V1.3P3", answers);
    EXPECT_EQ(edge->getImuCalibResult(), -1);
    int version = -7;
    FqSlam::calibration_imu calibration;
    // Marks the last byte here, where the failure table marks the first, so a partial copy is
    // noticed at either end.
    calibration.data[47] = 0x55;
    EXPECT_FALSE(edge->readImuCalib(version, calibration));
    EXPECT_EQ(version, -7);
    EXPECT_EQ(calibration.data[47], 0x55);
}

// Calls the interface with no channel attached: each call must return its failure value without a
// crash, a request or a line of output.
TEST_F(EdgeCommands, WithoutAChannelNothingIsSentOrWritten) {
    // Opens and then detaches, so there is a device whose record can prove that nothing reached
    // it.
    openEdge("V1.3P3", sampleAnswers());
    edge->detachUsb();
    StreamCapture err(std::cerr);
    StreamCapture out(std::cout);
    Edge& e = *edge;
    int version = -7;
    FqSlam::calibration_imu calibration;
    uint8_t buffer[4] = {};
    EXPECT_EQ(e.deviceVersion(), "");
    EXPECT_FALSE(e.setEnabled(true));
    EXPECT_FALSE(e.setUvcStreamMode({}));
    EXPECT_FALSE(e.setEmbeddedAlgoMode({}));
    EXPECT_FALSE(e.setFlip(true));
    EXPECT_FALSE(e.setRotationDataType({}));
    // Registration reports failure as -1, while ids on an attached channel are greater than 0.
    EXPECT_EQ(e.registerPoseCallback([](const auto&) {}), -1);
    EXPECT_EQ(e.registerLostCallback([](const auto&) {}), -1);
    EXPECT_EQ(e.registerImuCallback([](const auto&) {}), -1);
    EXPECT_FALSE(e.unregisterPoseCallback(1));
    EXPECT_FALSE(e.unregisterLostCallback(1));
    EXPECT_FALSE(e.unregisterImuCallback(1));
    EXPECT_FALSE(e.configureImuFusion({}, true, 1.f, 1.f));
    EXPECT_FALSE(e.applyImuFusionConfiguration());
    EXPECT_FALSE(e.setImuFusionMode(fusionMode(4)));
    EXPECT_FALSE(e.setImuSync(true));
    EXPECT_FALSE(e.setFishEyeTimestampOffset(300.f));
    EXPECT_FALSE(e.setImuFusionPrediction(1.f));
    EXPECT_FALSE(e.configurePostFilter(true, 1.f, 1.f));
    EXPECT_FALSE(e.configurePostFilter());
    EXPECT_FALSE(e.enablePostFilter());
    EXPECT_FALSE(e.disablePostFilter());
    EXPECT_FALSE(e.setPostFilterCoefRotation(1.f));
    EXPECT_FALSE(e.setPostFilterCoefTranslation(1.f));
    EXPECT_FALSE(e.resetEdge());
    EXPECT_FALSE(e.resetEdgeKeepPose());
    EXPECT_FALSE(e.runImuCalib());
    EXPECT_EQ(e.getImuCalibResult(), -1);
    EXPECT_FALSE(e.enableImuCalibRectify());
    EXPECT_FALSE(e.disableImuCalibRectify());
    EXPECT_FALSE(e.readImuCalib(version, calibration));
    EXPECT_EQ(e.getTemperature(), FqSlam::temperature{});
    EXPECT_EQ(e.getBootloaderVersion(), "");
    EXPECT_EQ(e.getTimeBase(), -1);
    EXPECT_EQ(e.getLastRecordTimestamp(), -1);
    EXPECT_FALSE(e.gotoProtectMode());
    EXPECT_FALSE(e.gotoFirmwareUpdateMode());
    EXPECT_FALSE(e.softwareReset());
    EXPECT_FALSE(e.readI2C(0, 0, 61, buffer));  // the missing channel wins over the bad length
    EXPECT_FALSE(e.writeI2C(0, 0, 4, buffer));
    // The camera and IMU sensor controls obtained from the edge object follow the same rule:
    // without a channel they return false or a default value.
    EXPECT_FALSE(e.aecControl().enable());
    EXPECT_EQ(e.imuSensor().getCaibrationAccuracy(), FqSlam::BNO080::Accuracy{});
    EXPECT_EQ(version, -7);
    EXPECT_TRUE(hid.calls(device).empty());
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(out.text(), "");

    // A null channel at construction must behave like a detached one.
    Edge empty(nullptr);
    EXPECT_EQ(empty.getTimeBase(), -1);
    EXPECT_FALSE(empty.softwareReset());
}

// Stored configuration belongs to the edge object and outlives the channel, but attaching does not
// send it: the replacement device receives it only through the explicit calls below.
TEST_F(EdgeCommands, AttachedChannelReceivesTheCommandsAndTheStoredConfiguration) {
    openEdge("V1.3P3");
    ASSERT_TRUE(edge->configureImuFusion(fusionMode(2), true, 1.5f, 2.5f));
    ASSERT_TRUE(edge->configurePostFilter(true, 0.5f, 0.25f));
    edge->detachUsb();
    auto [replugged, channel] = otherDevice("V1.3P3", sampleAnswers());
    edge->attachUsb(channel);
    // Empties the record of the first device after the detach, so the last check proves that no
    // later command still goes to it.
    hid.clearCalls(device);
    EXPECT_TRUE(edge->applyImuFusionConfiguration());
    EXPECT_TRUE(edge->configurePostFilter());
    // Only the second device was given these sample answers, so 32 shows that replies are read
    // from the new channel as well.
    EXPECT_EQ(edge->getTimeBase(), 32);
    EXPECT_EQ(sent(replugged), (std::vector<Bytes>{report({0x02, 0xE4, 0x23, 0x02, 0x01, 0x0F, 0x00, 0x19, 0x00}),
                                                  kModeImuOnly, kImuStream,
                                                  report({0x02, 0x1D, 0x9A, 0x01, 0x80, 0x40}),
                                                  report({0x02, 0xFE, 0x26})}));
    EXPECT_TRUE(hid.calls(device).empty());
}

// ---- protect and maintenance --------------------------------------------------------------------------

TEST_F(EdgeCommands, MaintenanceEntersProtectModeOnceInTheSameCall) {
    // Protect mode is remembered after the first successful write. The second reset and the
    // firmware update therefore send only their own request, even though they are different
    // commands.
    openEdge();
    EXPECT_TRUE(edge->softwareReset());
    EXPECT_TRUE(edge->softwareReset());
    EXPECT_TRUE(edge->gotoFirmwareUpdateMode());
    EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0xDE, 0x12}), report({0x02, 0xDE, 0xAD}),
                                          report({0x02, 0xDE, 0xAD}), report({0x02, 0x12, 0x34})}));
}

TEST_F(EdgeCommands, FailedProtectWriteStopsTheMaintenanceRequest) {
    openEdge();
    // Fails a single write, so the retry further down meets a working device.
    hid.fail(device, {0xDE, 0x12}, HidFault::WriteFails, 1);
    {
        StreamCapture err(std::cerr);
        EXPECT_FALSE(edge->gotoFirmwareUpdateMode());
        EXPECT_EQ(err.text(), "Failed to goto protect mode\n");
    }
    // The update request must not go out when protect mode was not reached.
    EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0xDE, 0x12})}));
    // The flag was not set: the next call tries protect mode again.
    hid.clearCalls(device);
    EXPECT_TRUE(edge->softwareReset());
    EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0xDE, 0x12}), report({0x02, 0xDE, 0xAD})}));
}

// The counterpart to the failure above: protect mode is entered and the reset itself cannot be
// written. This path returns false but prints no notice.
TEST_F(EdgeCommands, MaintenanceRequestThatFailsAfterProtectModeReportsFalse) {
    openEdge();
    hid.fail(device, {0xDE, 0xAD}, HidFault::WriteFails, 1);
    StreamCapture err(std::cerr);
    EXPECT_FALSE(edge->softwareReset());
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0xDE, 0x12}), report({0x02, 0xDE, 0xAD})}));
}

// ---- I2C ------------------------------------------------------------------------------------------------

TEST_F(EdgeCommands, I2cLengthsWithinTheReportAreSentAndOthersRefused) {
    openEdge("V1.3P3", sampleAnswers());
    uint8_t out[64];
    // A fill value that differs from the bytes the device returns, so untouched parts of the
    // buffer can be recognised.
    std::fill(std::begin(out), std::end(out), 0x5A);
    // Length 0 is valid: the request is still sent, but nothing is copied.
    EXPECT_TRUE(edge->readI2C(0, 0x0102, 0, out));
    EXPECT_EQ(out[0], 0x5A);
    EXPECT_TRUE(edge->readI2C(0, 0x0102, 60, out));
    for (int i = 0; i < 60; ++i) {
        EXPECT_EQ(out[i], 0xA0 + i) << "byte " << i;
    }
    // 60 is the longest read; the byte after it has to keep its fill value.
    EXPECT_EQ(out[60], 0x5A);
    // A null buffer is accepted when no byte will be written to it.
    EXPECT_TRUE(edge->readI2C(0, 0x0102, 0, nullptr));
    // The longest write: 6 bytes of header and 57 of data make 63. The values start at 1, so none
    // can be mistaken for the zero padding of a report.
    Bytes data(57);
    for (int i = 0; i < 57; ++i) {
        data[i] = static_cast<uint8_t>(i + 1);
    }
    EXPECT_TRUE(edge->writeI2C(0, 0x0304, 57, data.data()));
    Bytes write57 = report({0x02, 0xFE, 0x01, 0x04, 0x03, 57});
    std::copy(data.begin(), data.end(), write57.begin() + 6);
    EXPECT_EQ(sent(), (std::vector<Bytes>{report({0x02, 0xFE, 0x01, 0x02, 0x01, 0}),
                                          report({0x02, 0xFE, 0x01, 0x02, 0x01, 60}),
                                          report({0x02, 0xFE, 0x01, 0x02, 0x01, 0}), write57}));

    // One step past each limit, a negative length, and null buffers with a length above 0. All of
    // them are refused before anything is written to the device.
    hid.clearCalls(device);
    StreamCapture err(std::cerr);
    EXPECT_FALSE(edge->readI2C(0, 0, 61, out));
    EXPECT_FALSE(edge->readI2C(0, 0, -1, out));
    EXPECT_FALSE(edge->readI2C(0, 0, 1, nullptr));
    EXPECT_FALSE(edge->writeI2C(0, 0, 58, data.data()));
    EXPECT_FALSE(edge->writeI2C(0, 0, 1, nullptr));
    // The notices appear in call order and quote the length passed in. A null buffer gets the same
    // text, with its otherwise valid length.
    EXPECT_EQ(err.text(), "Invalid I2C length: 61\nInvalid I2C length: -1\nInvalid I2C length: 1\n"
                          "Invalid I2C length: 58\nInvalid I2C length: 1\n");
    EXPECT_TRUE(hid.calls(device).empty());
}

// ---- pass-through callbacks ----------------------------------------------------------------------------

TEST_F(EdgeCommands, LostCallbackPassesExactlyTheLostTrackingStates) {
    openEdge();
    // Guards both vectors, which the callbacks fill and the test body reads.
    std::mutex mutex;
    std::vector<int> lost;
    std::vector<int> all;
    const int lostId = edge->registerLostCallback([&](const std::shared_ptr<FqSlam::pose>& p) {
        std::lock_guard lock(mutex);
        lost.push_back(p->status);
    });
    // An empty function gets an id too. It must be skipped on delivery, as calling an empty
    // std::function throws.
    const int emptyId = edge->registerLostCallback(Edge::PoseCallback{});
    const int poseId = edge->registerPoseCallback([&](const std::shared_ptr<FqSlam::pose>& p) {
        std::lock_guard lock(mutex);
        all.push_back(p->status);
    });
    EXPECT_GT(lostId, 0);
    EXPECT_GT(emptyId, 0);
    EXPECT_GT(poseId, 0);

    std::vector<Bytes> poses;
    uint32_t time = 1;
    // The values sit on the edges of the range: 64 to 95 count as lost tracking, 63 and 96 do not.
    // 79 and 80 check that the range has no break in its middle.
    for (uint8_t status : {63, 64, 79, 80, 95, 96}) {
        rep::PoseDefault fields;
        fields.time = time++;
        fields.rotation = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
        fields.status = status;
        poses.push_back(rep::poseDefault(fields));
    }
    hid.inject(device, poses);
    // Without this wait the vectors could be compared before the injected reports were delivered.
    ASSERT_TRUE(hid.waitReportsConsumed(device));
    {
        std::lock_guard lock(mutex);
        // The pose callback sees all six states, so the shorter list comes from the lost filter
        // and not from dropped reports.
        EXPECT_EQ(lost, (std::vector<int>{64, 79, 80, 95}));
        EXPECT_EQ(all, (std::vector<int>{63, 64, 79, 80, 95, 96}));
    }
    // The callbacks hold references to locals of this test, while the edge object belongs to the
    // fixture, so they are removed before the locals go away. An id works once; using it again
    // returns false.
    EXPECT_TRUE(edge->unregisterLostCallback(lostId));
    EXPECT_FALSE(edge->unregisterLostCallback(lostId));
    EXPECT_TRUE(edge->unregisterLostCallback(emptyId));
    EXPECT_TRUE(edge->unregisterPoseCallback(poseId));
}

TEST_F(EdgeCommands, ImuCallbackIsTheChannels) {
    openEdge();
    // Atomic because the callback may run on another thread than the check.
    std::atomic<int> samples{0};
    const int id = edge->registerImuCallback([&](const std::shared_ptr<FqSlam::imu>&) { ++samples; });
    ASSERT_GT(id, 0);
    rep::ImuDefault fields;
    fields.t0 = 5;
    hid.inject(device, rep::imuDefault(fields));
    ASSERT_TRUE(hid.waitReportsConsumed(device));
    // One injected report must give exactly one call, so a callback registered twice along the way
    // would show here.
    EXPECT_EQ(samples.load(), 1);
    EXPECT_TRUE(edge->unregisterImuCallback(id));
    EXPECT_FALSE(edge->unregisterImuCallback(id));
}

// ---- trace lines -------------------------------------------------------------------------------------------

TEST_F(EdgeCommands, TraceLinesGoToTheLibrarysOwnLoggerOnly) {
    // The logger is reached through the library's own accessor, because looking it up by name in
    // the spdlog registry finds nothing.
    const auto logger = FqSlam::detail::edgeLogger();
    EXPECT_NE(logger, spdlog::default_logger());
    // With the level at info, trace lines are dropped unless someone lowers the threshold.
    EXPECT_EQ(logger->level(), spdlog::level::info);
    EXPECT_EQ(spdlog::get("wq-edge"), nullptr);

    // Stays active across both rounds, so a line that leaks to the application's default logger at
    // either level is caught.
    LogCapture defaultLines(spdlog::default_logger());
    {
        LogCapture lines(logger);
        openEdge();
        edge->setImuFusionMode(fusionMode(4));
        // Closing belongs to the round, since destroying the edge object produces a trace line of
        // its own.
        closeEdge();
        EXPECT_TRUE(lines.lines().empty()) << "trace lines are below the threshold";

        // The same steps again with the threshold lowered. This shows that the silence of the
        // first round came from the level and not from missing log calls.
        logger->set_level(spdlog::level::trace);
        openEdge();
        edge->setImuFusionMode(fusionMode(4));
        closeEdge();
        // The logger outlives this test, so its level has to be put back or later tests would run
        // with tracing on.
        logger->set_level(spdlog::level::info);
        EXPECT_EQ(lines.count(spdlog::level::trace, "Set Edge IMU fusion mode: 4"), 1);
        EXPECT_EQ(lines.count(spdlog::level::trace, "delete edge"), 1);
    }
    EXPECT_TRUE(defaultLines.lines().empty());
}

}  // namespace
}  // namespace wq::test
