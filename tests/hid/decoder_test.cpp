// IMU, pose and event decoding: reports built from field values, injected on the emulated device
// and read by the channel's reader; records checked field by field, and against Eigen.
#include "tests/hid/reader_fixture.h"
#include "transport/hid/include/coordinates.h"

#include <Eigen/Geometry>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace wq::test {
namespace {

// The three model 0 texts differ in the first field alone, so a change in behaviour between them
// comes from the firmware number. kModel3 keeps the first field of kModel0 and changes the second
// and fourth.
const std::string kModel0 = "V2.3P5|M|x|V1.0";
const std::string kModel0Fw050 = "V0.5P0|M|x|V1.0";
const std::string kModel0Fw051 = "V0.5P1|M|x|V1.0";
const std::string kModel3 = "V2.3P5|GRAYFINCH|x|V1.3";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Event bytes 58..62 of the default IMU layout.
rep::ImuDefault imuAt(uint32_t t0, uint8_t type = 0, uint8_t state = 0) {
    rep::ImuDefault f;
    f.t0 = t0;
    // Type sits in the third event byte and state in the fourth. With the default type and state
    // of 0 the report carries no event.
    f.eventBytes = {0, 0, type, state, 0};
    return f;
}

rep::PoseDefault poseAt(uint32_t time, uint8_t eventByte = 0) {
    rep::PoseDefault f;
    f.time = time;
    // Identity matrix in the fixed-point unit of this layout, where 16384 stands for 1.0.
    f.rotation = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
    f.eventByte = eventByte;
    return f;
}

template <typename T, std::size_t N>
void expectTriple(const T (&actual)[N], std::array<T, N> expected, const char* what) {
    // T and N are deduced from the actual array, so the same helper also serves quaternions (4)
    // and matrices (9). An expected list that is too short is filled with zeros, one that is too
    // long does not compile. A NaN in the actual values fails the comparison.
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-6) << what << "[" << i << "]";
    }
}

// One row of the table. The version text decides how the channel decodes, reports builds the bytes
// when the test runs, and check judges what was recorded. check has to return void because it uses
// ASSERT macros. The name becomes part of the test name, so it must be unique and made of letters,
// digits and underscores.
struct DecoderCase {
    const char* name;
    std::string versionText;
    std::function<std::vector<Bytes>()> reports;
    std::function<void(const Received&)> check;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing case
// instead of the raw bytes of the struct.
void PrintTo(const DecoderCase& c, std::ostream* out) { *out << c.name; }

const std::vector<DecoderCase>& decoderCases() {
    static const std::vector<DecoderCase> cases = {
        {"FloatTimeOnFirmware050", kModel0Fw050,
         [] {
             // On this firmware the time word holds the bits of a float in seconds: 1.5 becomes
             // 1500. The sample takes t0; had it taken t1, the result would be 2250.
             auto f = imuAt(rep::floatWord(1.5f));
             f.t1 = rep::floatWord(2.25f);
             return std::vector<Bytes>{rep::imuDefault(f)};
         },
         [](const Received& r) {
             ASSERT_EQ(r.imus.size(), 1u);
             EXPECT_EQ(r.imus[0].edgeTimestamp, 1500);
         }},
        {"IntegerTimeOnFirmware051", kModel0Fw051,
         [] {
             auto f = imuAt(16);
             // The high word extends the 32-bit time: 1 * 2^32 + 16.
             f.timeHigh = 1;
             return std::vector<Bytes>{rep::imuDefault(f)};
         },
         [](const Received& r) {
             ASSERT_EQ(r.imus.size(), 1u);
             EXPECT_EQ(r.imus[0].edgeTimestamp, (int64_t{1} << 32) + 16);
         }},
        {"Model3KeepsIntegerTimeOnOldFirmware", "V0.5P0|GRAYFINCH|x|V1.3",
         [] { return std::vector<Bytes>{rep::imuDefault(imuAt(16))}; },
         [](const Received& r) {
             ASSERT_EQ(r.imus.size(), 1u);
             // The first version field is the one that selects float time on model 0, yet here the
             // word stays an integer. Read as float bits, 16 would be a tiny denormal and the time
             // would come out as 0.
             EXPECT_EQ(r.imus[0].edgeTimestamp, 16);
         }},
        {"RepeatedTimeWithoutEventSkipped", kModel0,
         [] { return std::vector<Bytes>{rep::imuDefault(imuAt(100)), rep::imuDefault(imuAt(100))}; },
         [](const Received& r) {
             // The second report repeats time 100 and has no event, so nothing of it is delivered.
             EXPECT_EQ(r.imus.size(), 1u);
             EXPECT_TRUE(r.events.empty());
         }},
        {"RepeatedTimeWithEventKept", kModel0,
         [] { return std::vector<Bytes>{rep::imuDefault(imuAt(100, 3, 7)), rep::imuDefault(imuAt(100, 3, 7))}; },
         [](const Received& r) {
             // An event overrides the repeat check: the second report delivers its sample again
             // along with the event, although the time has not moved.
             EXPECT_EQ(r.imus.size(), 2u);
             ASSERT_EQ(r.events.size(), 2u);
             EXPECT_EQ(r.events[1].type, 3);
             EXPECT_EQ(r.events[1].state, 7);
             EXPECT_EQ(r.events[1].edgeTimestamp, 100);
         }},
        {"AxesOfModel0", kModel0,
         [] {
             auto f = imuAt(1);
             // Each component has a different value, so a swapped axis or a lost sign shows up.
             // Model 0 maps x = -A1, y = A0, z = A2, for the three sensors alike; the temperature
             // passes through unscaled.
             f.accel = {0.5f, 1.0f, 0.25f};
             f.gyro = {1, 2, 3};
             f.magneto = {4, 5, 6};
             f.temperature = 300.5f;
             return std::vector<Bytes>{rep::imuDefault(f)};
         },
         [](const Received& r) {
             ASSERT_EQ(r.imus.size(), 1u);
             expectTriple(r.imus[0].accel, {-1.0f, 0.5f, 0.25f}, "accel");
             expectTriple(r.imus[0].gyro, {-2.0f, 1.0f, 3.0f}, "gyro");
             expectTriple(r.imus[0].magneto, {-5.0f, 4.0f, 6.0f}, "magneto");
             EXPECT_EQ(r.imus[0].temperature, 300.5f);
             EXPECT_FALSE(r.imus[0].calibrated);
         }},
        {"AxesOfModel3", kModel3,
         [] {
             auto f = imuAt(1);
             // Same input as for model 0, but the mapping is x = -A1, y = A2, z = -A0: {0.5, 1,
             // 0.25} becomes {-1, 0.25, -0.5}.
             f.accel = {0.5f, 1.0f, 0.25f};
             f.gyro = {1, 2, 3};
             f.magneto = {4, 5, 6};
             return std::vector<Bytes>{rep::imuDefault(f)};
         },
         [](const Received& r) {
             ASSERT_EQ(r.imus.size(), 1u);
             expectTriple(r.imus[0].accel, {-1.0f, 0.25f, -0.5f}, "accel");
             expectTriple(r.imus[0].gyro, {-2.0f, 3.0f, -1.0f}, "gyro");
             expectTriple(r.imus[0].magneto, {-5.0f, 6.0f, -4.0f}, "magneto");
         }},
        {"SaturationAtThreshold", kModel0,
         [] {
             auto f = imuAt(1);
             // The threshold is 2 - 1/1024, which a float holds exactly, so the check can hit
             // equality: a magnitude equal to the threshold counts as saturated, 1.99 does not.
             // The flags follow the axes after mapping, not the order in the report.
             f.accel = {1.99f, -1.9990234375f, -1.9990234375f};
             return std::vector<Bytes>{rep::imuDefault(f)};
         },
         [](const Received& r) {
             ASSERT_EQ(r.imus.size(), 1u);
             EXPECT_TRUE(r.imus[0].accelSaturated[0]);   // x = -A1 = +threshold
             EXPECT_FALSE(r.imus[0].accelSaturated[1]);  // y = A0 = 1.99
             EXPECT_TRUE(r.imus[0].accelSaturated[2]);   // z = A2 = -threshold
         }},
        {"GyroAboveRangeRejectsSampleAndEvent", kModel0,
         [] {
             auto f = imuAt(1, 3, 1);
             // The report also carries an event of type 3 that would otherwise be delivered. An
             // empty kinds() therefore shows that one bad gyro component discards the event
             // together with the sample.
             f.gyro = {1000.5f, 0, 0};
             return std::vector<Bytes>{rep::imuDefault(f)};
         },
         [](const Received& r) { EXPECT_EQ(r.kinds(), std::vector<std::string>{}); }},
        {"NaNMagnetometerRejected", kModel0,
         [] {
             auto f = imuAt(1, 3, 1);
             // NaN compares false with every limit, so a test of the form "greater than the
             // maximum" would let it through; it has to be rejected explicitly or by an inverted
             // comparison.
             f.magneto = {0, kNaN, 0};
             return std::vector<Bytes>{rep::imuDefault(f)};
         },
         [](const Received& r) { EXPECT_EQ(r.kinds(), std::vector<std::string>{}); }},
        {"InfiniteGyroRejected", kModel0,
         [] {
             auto f = imuAt(1, 3, 1);
             f.gyro = {0, 0, kInf};
             return std::vector<Bytes>{rep::imuDefault(f)};
         },
         [](const Received& r) { EXPECT_EQ(r.kinds(), std::vector<std::string>{}); }},
        {"NaNFloatTimeDropped", kModel0Fw050,
         [] { return std::vector<Bytes>{rep::imuDefault(imuAt(rep::floatWord(kNaN), 3, 1))}; },
         [](const Received& r) { EXPECT_EQ(r.kinds(), std::vector<std::string>{}); }},
        {"FloatTimeBeyondInt64Dropped", kModel0Fw050,
         [] { return std::vector<Bytes>{rep::imuDefault(imuAt(rep::floatWord(1e17f), 3, 1))}; },
         [](const Received& r) { EXPECT_EQ(r.kinds(), std::vector<std::string>{}); }},
        {"Event240KeepsTheStateBits", kModel0,
         [] {
             auto f = imuAt(1);
             // For type 240 (0xF0) the state is put together from the other four bytes, FF 01 02
             // 03 from high to low. Other types differ: {0, 0, 3, 7, 0} gave state 7 above, where
             // this rule would give 0x700. The top bit is set here, hence the cast to unsigned in
             // the check.
             f.eventBytes = {0xFF, 0x01, 0xF0, 0x02, 0x03};
             return std::vector<Bytes>{rep::imuDefault(f)};
         },
         [](const Received& r) {
             ASSERT_EQ(r.events.size(), 1u);
             EXPECT_EQ(r.events[0].type, 240);
             EXPECT_EQ(static_cast<uint32_t>(r.events[0].state), 0xFF010203u);
         }},
        {"ImuAbValues", kModel3,
         [] {
             rep::ImuAb f;
             // Wider than 32 bits, so a decoder that cut the time to one word would fail.
             f.time = 0x123456789AB;
             // The scales are divisors: accel {2, 4, -6} / 2 = {1, 2, -3}, then x = -A1, y = A0, z
             // = A2 gives {-2, 1, -3}. The gyro is divided by 4 in the same way. extraAccel shares
             // the accel divisor but has its own mapping, with x and y negated and not swapped:
             // {2, 4, 6} becomes {-1, -2, 3}.
             f.accelScale = 2;
             f.accel = {2, 4, -6};
             f.gyroScale = 4;
             f.gyro = {4, 8, 12};
             f.extra = {1, 2, 0xFFFFFFFF, 4};
             f.extraAccel = {2, 4, 6};
             // Three event bytes in this layout, with the type in the second and the state in the
             // third.
             f.eventBytes = {0, 5, 100};
             return std::vector<Bytes>{rep::imuAb(f)};
         },
         [](const Received& r) {
             ASSERT_EQ(r.imus.size(), 1u);
             const FqSlam::imu& s = r.imus[0];
             EXPECT_EQ(s.edgeTimestamp, 0x123456789AB);
             expectTriple(s.accel, {-2.0f, 1.0f, -3.0f}, "accel");  // same mapping on model 3
             expectTriple(s.gyro, {-2.0f, 1.0f, 3.0f}, "gyro");
             expectTriple(s.magneto, {0.0f, 0.0f, 0.0f}, "magneto");
             expectTriple(s.extraAccel, {-1.0f, -2.0f, 3.0f}, "extraAccel");
             EXPECT_EQ(s.extraData[2], 0xFFFFFFFFu);
             EXPECT_NEAR(s.temperature, 283.15f, 1e-4);
             EXPECT_TRUE(s.accelSaturated[0]);
             ASSERT_EQ(r.events.size(), 1u);
             EXPECT_EQ(r.events[0].type, 5);
             EXPECT_EQ(r.events[0].state, 100);
         }},
        {"ImuAbZeroAccelScaleDropped", kModel0,
         [] {
             rep::ImuAb f;
             f.time = 5;
             // A zero divisor has no usable result, so the whole report goes, including the valid
             // event set below.
             f.accelScale = 0;
             f.eventBytes = {0, 5, 1};
             return std::vector<Bytes>{rep::imuAb(f)};
         },
         [](const Received& r) { EXPECT_EQ(r.kinds(), std::vector<std::string>{}); }},
        {"ImuAbZeroGyroScaleDropped", kModel0,
         [] {
             rep::ImuAb f;
             f.time = 5;
             f.gyroScale = 0;
             f.eventBytes = {0, 5, 1};
             return std::vector<Bytes>{rep::imuAb(f)};
         },
         [](const Received& r) { EXPECT_EQ(r.kinds(), std::vector<std::string>{}); }},
        {"ImuAbRepeatedTimeDropsReport", kModel0,
         [] {
             rep::ImuAb f;
             f.time = 5;
             f.eventBytes = {0, 5, 1};
             return std::vector<Bytes>{rep::imuAb(f), rep::imuAb(f)};
         },
         [](const Received& r) {
             EXPECT_EQ(r.imus.size(), 1u);
             // Unlike the default layout, a repeated time drops the report even though it carries
             // an event.
             EXPECT_EQ(r.events.size(), 1u);
         }},
        {"DefaultPoseTimeZeroGivesNothing", kModel0, [] { return std::vector<Bytes>{rep::poseDefault(poseAt(0, 0x9D))}; },
         [](const Received& r) { EXPECT_EQ(r.kinds(), std::vector<std::string>{}); }},
        {"DefaultPoseValues", kModel0,
         [] {
             auto f = poseAt(77);
             f.translation = {16384, 0, -16384};
             f.status = 70;
             // Above 127, so the confidence must be read as an unsigned byte.
             f.confidence = 200;
             return std::vector<Bytes>{rep::poseDefault(f)};
         },
         [](const Received& r) {
             ASSERT_EQ(r.poses.size(), 1u);
             const FqSlam::pose& p = r.poses[0];
             EXPECT_EQ(p.edgeTimestamp, 77);
             expectTriple(p.translation, {1.0, 0.0, -1.0}, "translation");
             expectTriple(p.rotation, {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}, "rotation");
             // Quaternions are stored x, y, z, w, which puts the 1 of the identity last.
             expectTriple(p.quaternion, {0.0, 0.0, 0.0, 1.0}, "quaternion");
             expectTriple(p.angles, {0.0, 0.0, 0.0}, "angles");
             EXPECT_EQ(p.status, 70);
             EXPECT_EQ(p.confidence, 200);
             EXPECT_EQ(p.reserved, 0);
         }},
        {"DefaultPoseEventBytes", kModel0,
         [] { return std::vector<Bytes>{rep::poseDefault(poseAt(1, 0x9D)), rep::poseDefault(poseAt(2, 0x1D))}; },
         [](const Received& r) {
             EXPECT_EQ(r.poses.size(), 2u);
             ASSERT_EQ(r.events.size(), 1u);
             // The top bit marks an event as present. 0x9D is 1 0011 101 in binary: flag set, type
             // 3, state 5. 0x1D has the same lower bits without the flag, so the second report
             // gives a pose and no event.
             EXPECT_EQ(r.events[0].type, 3);
             EXPECT_EQ(r.events[0].state, 5);
             EXPECT_EQ(r.events[0].edgeTimestamp, 1);
         }},
        {"DefaultPoseImuSample", kModel0,
         [] {
             auto f = poseAt(9);
             // The sample words are in units of 1/128: {128, 256, -64} is {1, 2, -0.5}, mapped to
             // {-2, 1, -0.5}. The -2 on x passes the saturation threshold.
             f.accel = {128, 256, -64};
             f.gyro = {32767, 0, 0};
             return std::vector<Bytes>{rep::poseDefault(f)};
         },
         [](const Received& r) {
             ASSERT_EQ(r.imus.size(), 1u);
             expectTriple(r.imus[0].accel, {-2.0f, 1.0f, -0.5f}, "accel");
             EXPECT_FLOAT_EQ(r.imus[0].gyro[1], 32767.0f / 128);  // no range check
             EXPECT_EQ(r.imus[0].temperature, -1.0f);
             EXPECT_TRUE(r.imus[0].accelSaturated[0]);
             EXPECT_EQ(r.imus[0].edgeTimestamp, 9);
         }},
        {"DefaultPoseRepeatedTimeDropsReport", kModel0,
         [] { return std::vector<Bytes>{rep::poseDefault(poseAt(5, 0x9D)), rep::poseDefault(poseAt(5, 0x9D))}; },
         [](const Received& r) {
             // Pose, sample and event share one time in this layout, so a repeat drops the three
             // together.
             EXPECT_EQ(r.poses.size(), 1u);
             EXPECT_EQ(r.imus.size(), 1u);
             EXPECT_EQ(r.events.size(), 1u);
         }},
        {"PoseTypeAAIsTheDefaultLayout", kModel0,
         [] {
             auto f = poseAt(5);
             f.type = 0xAA;
             return std::vector<Bytes>{rep::poseDefault(f)};
         },
         [](const Received& r) { EXPECT_EQ(r.poses.size(), 1u); }},
        {"PoseAbIdentity", kModel0,
         [] {
             rep::PoseAb f;
             f.time = 1000;
             // The pose is older than the report by this offset: 1000 - 100 = 900. The sample and
             // the event keep 1000.
             f.poseTimeOffset = 100;
             // Words are shifted by half a unit before scaling: 16385 gives 16384.5 / 16384, and 0
             // gives -0.5 / 16384 rather than 0. The accelerometer does the same with 1/128, so
             // the zero word behind x turns into +0.5 / 128 once negated.
             f.translation = {16385, 0, -16383};
             f.accel = {129, 0, 0};
             // In tenths of a degree Celsius, delivered in kelvin: 100 / 10 + 273.15 = 283.15.
             f.temperature = 100;
             f.status = 64;
             f.confidence = 9;
             f.eventByte = 0x9D;
             return std::vector<Bytes>{rep::poseAb(f)};
         },
         [](const Received& r) {
             ASSERT_EQ(r.poses.size(), 1u);
             const FqSlam::pose& p = r.poses[0];
             EXPECT_EQ(p.edgeTimestamp, 900);
             expectTriple(p.rotation, {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}, "rotation");
             expectTriple(p.angles, {0.0, 0.0, 0.0}, "angles");
             expectTriple(p.quaternion, {0.0, 0.0, 0.0, 1.0}, "quaternion");
             expectTriple(p.translation, {16384.5 / 16384, -0.5 / 16384, -16383.5 / 16384}, "translation");
             EXPECT_EQ(p.status, 64);
             EXPECT_EQ(p.confidence, 9);
             ASSERT_EQ(r.imus.size(), 1u);
             EXPECT_EQ(r.imus[0].edgeTimestamp, 1000);
             expectTriple(r.imus[0].accel, {0.5f / 128, 128.5f / 128, -0.5f / 128}, "accel");
             EXPECT_NEAR(r.imus[0].temperature, 283.15f, 1e-4);
             ASSERT_EQ(r.events.size(), 1u);
             EXPECT_EQ(r.events[0].edgeTimestamp, 1000);  // the event carries D, not the pose time
         }},
        {"PoseAbRepeatedPoseTimeDropsOnlyThePose", kModel0,
         [] {
             rep::PoseAb f;
             f.time = 1000;
             f.poseTimeOffset = 100;
             f.eventByte = 0x9D;
             rep::PoseAb g = f;
             g.time = 1001;
             // 1001 - 101 is 900 again. The repeat is judged by the pose time, not the report
             // time, so the sample and the event at 1001 are still new.
             g.poseTimeOffset = 101;
             return std::vector<Bytes>{rep::poseAb(f), rep::poseAb(g)};
         },
         [](const Received& r) {
             EXPECT_EQ(r.poses.size(), 1u);
             EXPECT_EQ(r.imus.size(), 2u);
             EXPECT_EQ(r.events.size(), 2u);
         }},
        {"PoseAbTimeOffsetOverflowDropsThePose", kModel0,
         [] {
             rep::PoseAb f;
             // Subtracting 100 would fall below the int64 minimum, which is undefined for signed
             // integers. The pose is lost, while the sample needs no subtraction and is kept.
             f.time = std::numeric_limits<int64_t>::min() + 5;
             f.poseTimeOffset = 100;
             return std::vector<Bytes>{rep::poseAb(f)};
         },
         [](const Received& r) {
             EXPECT_TRUE(r.poses.empty());
             EXPECT_EQ(r.imus.size(), 1u);
         }},
    };
    return cases;
}

class DecoderTable : public ReaderFixture, public ::testing::WithParamInterface<DecoderCase> {};

TEST_P(DecoderTable, Records) {
    const DecoderCase& c = GetParam();
    // GoogleTest builds a new fixture object for each row, and the channel is opened with the
    // row's own version text. Recording has to be set up before the reports are fed.
    openChannel(c.versionText);
    recordAll();
    feed(c.reports());
    c.check(received());
}

INSTANTIATE_TEST_SUITE_P(Layouts, DecoderTable, ::testing::ValuesIn(decoderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class Decoders : public ReaderFixture {};

TEST_F(Decoders, HostTimeIsTheTransportClockAtTheRead) {
    openChannel(kModel0);
    recordAll();
    const int64_t before = clock.now_us();
    feed({rep::imuDefault(imuAt(3)), rep::poseDefault(poseAt(4))});
    const Received r = received();
    // Two samples from two reports: the pose report in the default layout carries an IMU sample as
    // well.
    ASSERT_EQ(r.imus.size(), 2u);
    ASSERT_EQ(r.poses.size(), 1u);
    // Nothing sleeps on the clock while the reader waits, so the time stands still.
    EXPECT_EQ(r.imus[0].hostTimestamp, before);
    EXPECT_EQ(r.poses[0].hostTimestamp, before);
}

TEST_F(Decoders, BadSamplesAreWrittenToTheirStreams) {
    openChannel(kModel0);
    recordAll();
    auto f = imuAt(1);
    // The message prints the values after axis mapping, so the 1000.5 sent as the first gyro word
    // appears second. The "-0" entries are the x components, where a zero was negated.
    f.gyro = {1000.5f, 0, 0};
    testing::internal::CaptureStderr();
    feed({rep::imuDefault(f)});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(" bad imu data ... " + std::to_string(clock.now_us()) + " -0 0 0 -0 1000.5 0 -0 0 0\n"), std::string::npos)
        << err;

    rep::ImuAb ab;
    ab.time = 2;
    // With a divisor of 1 the value stays 2000 and is rejected. The message of this layout goes to
    // stdout, whereas the default layout writes to stderr, so each stream is captured around its
    // own feed.
    ab.accelScale = 1;
    ab.accel = {2000, 0, 0};
    testing::internal::CaptureStdout();
    feed({rep::imuAb(ab)});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" bad imu data ... "), std::string::npos) << out;
}

TEST_F(Decoders, ZeroScaleWarningAtMostOncePerSecond) {
    openChannel(kModel0);
    recordAll();
    std::vector<Bytes> reports;
    for (int i = 0; i < 5; ++i) {
        rep::ImuAb f;
        // The times differ, so none of the five reports can be dropped as a repeat before its
        // scale is looked at.
        f.time = 10 + i;
        f.gyroScale = 0;
        reports.push_back(rep::imuAb(f));
    }
    feed(reports);
    EXPECT_EQ(logs.countPrefix("IMU package 0xAB with a zero scale word"), 1);
    // Advancing the clock by exactly one second is enough to allow the next warning. The count is
    // cumulative, so 2 means one more, this time for the accel scale.
    clock.sleep_for(1s);
    rep::ImuAb f;
    f.time = 99;
    f.accelScale = 0;
    feed({rep::imuAb(f)});
    EXPECT_EQ(logs.countPrefix("IMU package 0xAB with a zero scale word"), 2);
}

// Stereo keys rise with the frames: once the table is full the oldest key must go, not the newest.
TEST_F(Decoders, StereoTableDropsTheSmallestKey) {
    openChannel(kModel0);
    recordAll();
    std::vector<Bytes> reports;
    for (int key = 1; key <= 201; ++key) {
        auto f = imuAt(static_cast<uint32_t>(key));
        f.stereoKey = key;
        // t1 is the time stored under the key: key 201 is handed out as 2010, while the sample
        // itself has time 201.
        f.t1 = static_cast<uint32_t>(key * 10);
        reports.push_back(rep::imuDefault(f));
    }
    feed(reports);
    // After 201 insertions key 1 is gone and key 2 is still there, so the table holds 200 entries.
    // A missing key reads as 0, the same as a key already taken.
    EXPECT_EQ(hidChannel->getStereoTimestamp(1), 0);
    EXPECT_EQ(hidChannel->getStereoTimestamp(201), 2010);
    EXPECT_EQ(hidChannel->getStereoTimestamp(2), 20);
    EXPECT_EQ(hidChannel->getStereoTimestamp(2), 0) << "a key is handed out once";
}

TEST_F(Decoders, DefaultPoseFeedsTheStereoTable) {
    openChannel(kModel0);
    recordAll();
    auto f = poseAt(4321);
    // The largest 16-bit key must stay 65535 and not turn into -1 through a signed type.
    f.stereoKey = 0xFFFF;
    feed({rep::poseDefault(f)});
    EXPECT_EQ(hidChannel->getStereoTimestamp(0xFFFF), 4321);
}

// ---- cross-checks with Eigen ---------------------------------------------------------------------

// q and -q are the same rotation: the factor that brings `xyzw` to the side of `reference`.
double sameSign(const Eigen::Quaterniond& reference, const double* xyzw) {
    // coeffs() is ordered x, y, z, w like the array, so the dot product pairs equal components.
    // Without this step a correct result of the opposite sign would fail.
    return reference.coeffs().dot(Eigen::Vector4d(xyzw[0], xyzw[1], xyzw[2], xyzw[3])) < 0 ? -1.0 : 1.0;
}

Eigen::Matrix3d matrixOf(const double* rowMajor) {
    // Eigen stores matrices by column unless told otherwise; mapping the array without RowMajor
    // would give the transpose, the inverse rotation. The result is a copy and does not depend on
    // the array afterwards.
    return Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(rowMajor);
}

TEST_F(Decoders, DefaultPoseQuaternionAndAnglesAgreeWithEigen) {
    openChannel(kModel0);
    recordAll();
    std::vector<Eigen::Matrix3d> sent;
    std::vector<Bytes> reports;
    for (int i = 0; i < 200; ++i) {
        const Eigen::Matrix3d R = Eigen::Quaterniond::UnitRandom().toRotationMatrix();
        // Starts at 1 because a pose with time 0 yields nothing, and rises so that no report
        // counts as a repeat.
        auto f = poseAt(static_cast<uint32_t>(i + 1));
        for (int k = 0; k < 9; ++k) {
            // Rounding costs at most half a unit per element, which is why the decoded matrix is
            // held to less than 1/16384.
            f.rotation[k] = static_cast<int16_t>(std::lround(R(k / 3, k % 3) * 16384));
        }
        sent.push_back(R);
        reports.push_back(rep::poseDefault(f));
    }
    feed(reports);
    const Received r = received();
    ASSERT_EQ(r.poses.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const FqSlam::pose& p = r.poses[i];
        const Eigen::Matrix3d decoded = matrixOf(p.rotation);
        EXPECT_LT((decoded - sent[i]).cwiseAbs().maxCoeff(), 1.0 / 16384) << i;
        // Built from the decoded matrix, so both sides start from the same rounded elements. These
        // are no longer exactly orthogonal, and two extraction methods may differ slightly, hence
        // the tolerance of 1e-3.
        const Eigen::Quaterniond reference(decoded);
        const double sign = sameSign(reference, p.quaternion);
        EXPECT_NEAR(sign * p.quaternion[0], reference.x(), 1e-3) << i;
        EXPECT_NEAR(sign * p.quaternion[1], reference.y(), 1e-3) << i;
        EXPECT_NEAR(sign * p.quaternion[2], reference.z(), 1e-3) << i;
        EXPECT_NEAR(sign * p.quaternion[3], reference.w(), 1e-3) << i;
        // Angles stored (y, z, x): R = Rz Ry Rx.
        const Eigen::Matrix3d rebuilt = (Eigen::AngleAxisd(p.angles[1], Eigen::Vector3d::UnitZ()) *
                                         Eigen::AngleAxisd(p.angles[0], Eigen::Vector3d::UnitY()) *
                                         Eigen::AngleAxisd(p.angles[2], Eigen::Vector3d::UnitX()))
                                            .toRotationMatrix();
        EXPECT_LT((rebuilt - sent[i]).cwiseAbs().maxCoeff(), 1e-3) << i;
    }
}

TEST_F(Decoders, PoseAbRotationIsEigensMatrixOfTheQuaternion) {
    openChannel(kModel0);
    recordAll();
    std::vector<std::array<int16_t, 4>> sent;
    std::vector<Bytes> reports;
    for (int i = 0; i < 200; ++i) {
        const Eigen::Quaterniond q = Eigen::Quaterniond::UnitRandom();
        rep::PoseAb f;
        f.time = 1000 + i;
        // The words are ordered w, x, y, z, unlike the decoded quaternion. The factor is 32767
        // because a component of 1.0 times 32768 would not fit int16.
        f.quaternion = {static_cast<int16_t>(std::lround(q.w() * 32767)), static_cast<int16_t>(std::lround(q.x() * 32767)),
                        static_cast<int16_t>(std::lround(q.y() * 32767)), static_cast<int16_t>(std::lround(q.z() * 32767))};
        sent.push_back(f.quaternion);
        reports.push_back(rep::poseAb(f));
    }
    feed(reports);
    const Received r = received();
    ASSERT_EQ(r.poses.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const auto& w = sent[i];
        // The reference uses the words as sent, divided by 32768, so its length is slightly below
        // 1. toRotationMatrix does not normalise, and the match to 1e-12 requires the decoder not
        // to do so either: normalising would shift elements by several 1e-5.
        const Eigen::Quaterniond q(w[0] / 32768.0, w[1] / 32768.0, w[2] / 32768.0, w[3] / 32768.0);
        EXPECT_LT((matrixOf(r.poses[i].rotation) - q.toRotationMatrix()).cwiseAbs().maxCoeff(), 1e-12) << i;
    }
}

// ---- coordinate helpers --------------------------------------------------------------------------

FqSlam::transform randomTransform(std::mt19937& rng) {
    std::uniform_real_distribution<double> coordinate(-5, 5);
    // UnitRandom draws from Eigen's own generator; rng determines the translation alone, so its
    // seed does not fix the rotation.
    const Eigen::Matrix3d R = Eigen::Quaterniond::UnitRandom().toRotationMatrix();
    FqSlam::transform t;
    for (int k = 0; k < 9; ++k) {
        t.rotation[k] = R(k / 3, k % 3);
    }
    for (double& v : t.translation) {
        v = coordinate(rng);
    }
    return t;
}

TEST(Coordinates, LeftHandMirrorsTheYAxis) {
    FqSlam::transform t;
    t.translation[0] = 1;
    t.translation[1] = 2;
    t.translation[2] = 3;
    const FqSlam::transform mirrored = FqSlam::convert_to_left_hand(t);
    EXPECT_EQ(mirrored.translation[0], 1);
    EXPECT_EQ(mirrored.translation[1], -2);
    EXPECT_EQ(mirrored.translation[2], 3);

    std::mt19937 rng(3);
    // D * R * D negates the elements with exactly one index on y. Mirroring on both sides keeps
    // the determinant at +1, so the result is still a rotation.
    const Eigen::Matrix3d D = Eigen::Vector3d(1, -1, 1).asDiagonal();
    for (int i = 0; i < 50; ++i) {
        const FqSlam::transform in = randomTransform(rng);
        const FqSlam::transform out = FqSlam::convert_to_left_hand(in);
        EXPECT_LT((matrixOf(out.rotation) - D * matrixOf(in.rotation) * D).cwiseAbs().maxCoeff(), 1e-15);
        const Eigen::Vector3d t_out = D * Eigen::Vector3d(in.translation);
        // Exact comparison is possible because changing a sign does not round.
        EXPECT_EQ(Eigen::Vector3d(out.translation), t_out);
    }
}

TEST(Coordinates, QuaternionAgreesWithEigenIncludingNegativeTraces) {
    std::mt19937 rng(5);
    std::vector<FqSlam::transform> transforms;
    for (int i = 0; i < 100; ++i) {
        transforms.push_back(randomTransform(rng));
    }
    // Half turns: trace -1, every branch of the largest diagonal element.
    for (const Eigen::Vector3d axis : {Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(), Eigen::Vector3d::UnitZ()}) {
        // A half turn about x is diag(1, -1, -1) with w = 0. A formula that divides by w, or by
        // the root of 1 + trace, breaks down here, so the conversion must start from the largest
        // diagonal element.
        const Eigen::Matrix3d R = Eigen::AngleAxisd(M_PI, axis).toRotationMatrix();
        FqSlam::transform t;
        Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(t.rotation) = R;
        transforms.push_back(t);
    }
    for (const FqSlam::transform& t : transforms) {
        const FqSlam::quaternion q = FqSlam::convert_to_quaternion(t);
        const Eigen::Quaterniond reference(matrixOf(t.rotation));
        // Packed as x, y, z, w, the order sameSign expects.
        const double xyzw[4] = {q.x, q.y, q.z, q.w};
        const double sign = sameSign(reference, xyzw);
        EXPECT_NEAR(sign * q.x, reference.x(), 1e-12);
        EXPECT_NEAR(sign * q.y, reference.y(), 1e-12);
        EXPECT_NEAR(sign * q.z, reference.z(), 1e-12);
        EXPECT_NEAR(sign * q.w, reference.w(), 1e-12);
    }
}

TEST(Coordinates, ProductsAgreeWithEigen) {
    std::mt19937 rng(11);
    for (int i = 0; i < 20; ++i) {
        const FqSlam::transform a = randomTransform(rng);
        const FqSlam::transform b = randomTransform(rng);
        const auto v = FqSlam::multiply331<double>(a.rotation, b.translation);
        EXPECT_LT((Eigen::Vector3d(v.values) - matrixOf(a.rotation) * Eigen::Vector3d(b.translation)).norm(), 1e-12);
        // Rotations in general do not commute, so random operands also reveal a product formed as
        // b * a.
        const auto m = FqSlam::multiply333<double>(a.rotation, b.rotation);
        EXPECT_LT((matrixOf(m.values) - matrixOf(a.rotation) * matrixOf(b.rotation)).cwiseAbs().maxCoeff(), 1e-12);
    }
}

}  // namespace
}  // namespace wq::test
