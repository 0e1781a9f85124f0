// Host/device clock alignment with an injected host clock and explicit host timestamps.
#include "sdk/core/logger.h"
#include "tests/sdk/stdout_capture.h"
#include "tests/support/fake_clock.h"
#include "transport/platform/clock.h"

#include <wq/time_server.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

namespace {

using wq::TimeServer;
using wq::test::FakeClock;
using wq::test::ScopedClock;
using wq::test::StdoutCapture;

constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kPeriod32 = 4294967295;
constexpr std::int64_t kTolerance = 5000000;

// The host clock of the servers built while it lives: 20000 s, the system started 19000 s ago.
struct TestHostClock {
    TestHostClock() {
        clock.setNow(20000000000);
        clock.setBootTime(1000000000);
    }
    FakeClock clock;
    ScopedClock scope{clock};
};

// Reads the per-device state that the public interface does not show.
class ProbedTimeServer : public TimeServer {
public:
    using TimeServer::TimeServer;
    using TimeServer::recomputeNumLoops;
    using TimeServer::SensorState;

    struct Snapshot {
        double offset;
        std::int64_t latencySamples, consistentSamples, latencyBound, windowMax;
        double fitStart;
        std::map<std::string, SensorState, std::less<>> sensors;
    };
    Snapshot snapshot(const std::string& id) {
        DeviceState& d = deviceState(id);
        std::lock_guard lock(d.mutex);
        return {d.hostTimeAtDeviceBoot, d.latencySampleCount, d.consistentSampleCount, d.usbLatencyLowerBound,
                d.windowMaxResidual, d.fitStartHostTime, d.sensors};
    }
    std::size_t deviceCount() {
        std::lock_guard lock(m_devicesMutex);
        return devices.size();
    }
    // Puts a sensor into a given state, for the wrap recomputation on its own.
    void setSensor(const std::string& id, const std::string& sensor, SensorState state) {
        DeviceState& d = deviceState(id);
        std::lock_guard lock(d.mutex);
        d.sensors[sensor] = state;
    }
    bool recompute(const std::string& id, std::int64_t hostTimestamp) {
        DeviceState& d = deviceState(id);
        std::lock_guard lock(d.mutex);
        return recomputeNumLoops(d, hostTimestamp);
    }
    static SensorState sensor(std::int64_t period, std::int64_t loops, std::int64_t lastDevice, std::int64_t lastHost) {
        return SensorState{period, loops, lastDevice, lastHost};
    }
};

class TimeServerTest : public testing::Test {
protected:
    void TearDown() override { wq::log::setLogLevel(spdlog::level::info); }

    TestHostClock host;  // installed before the server is built
    FakeClock& clock = host.clock;
    ProbedTimeServer server{TimeServer::HostClock, kTolerance};

    // n "imu" samples at 1 kHz whose device clock reads host time + residual.
    void feedImu(const std::string& id, std::int64_t& host, int n, std::int64_t residual = 0) {
        for (int i = 0; i < n; ++i, host += 1000) server.newSensorData(id, "imu", host + residual, host, kPeriod32);
    }
};

TEST_F(TimeServerTest, ConstructionTakesBootTimesAndOrigin) {
    EXPECT_EQ(server.getHostTimeAtHostBoot(), 20000000000 - 19000000000);
    EXPECT_EQ(server.getHostTimeAtKernelBoot(), 1000000000);
    EXPECT_EQ(server.getHostTimeAtServerBoot(), 20000000000);
    EXPECT_EQ(server.getHostTimeAtServerOrigin(), 0);

    const struct {
        TimeServer::Origin origin;
        std::int64_t expected;
    } origins[] = {{TimeServer::HostClock, 0},
                   {TimeServer::HostBoot, 1000000000},
                   {TimeServer::KernelBoot, 1000000000},
                   {TimeServer::ServerBoot, 20000000000},
                   {TimeServer::Custom, 0}};
    for (const auto& o : origins) {
        TimeServer s(o.origin, kTolerance);
        EXPECT_EQ(s.getHostTimeAtServerOrigin(), o.expected) << o.origin;
        s.setServerOrigin(TimeServer::Custom, 777);
        EXPECT_EQ(s.getHostTimeAtServerOrigin(), 777);
        clock.setNow(20000001234);
        EXPECT_EQ(s.getHostTimeNow(), 20000001234);
        EXPECT_EQ(s.getServerTimeNow(), 20000001234 - 777);
        EXPECT_EQ(s.getServerTimeFromHostTime(1000), 1000 - 777);
        clock.setNow(20000000000);
    }
}

TEST_F(TimeServerTest, FirstImuSampleRebasesTheOffsetOnItsReception) {
    server.setServerOrigin(TimeServer::Custom, 1000);
    wq::log::setLogLevel(spdlog::level::debug);
    StdoutCapture capture;
    const std::int64_t t = server.newSensorData("dev", "imu", 10000000, 10000000000, kPeriod32);
    const std::string out = capture.take();
    EXPECT_EQ(t, 10000000000 - 1000);
    EXPECT_EQ(server.getHostTimeAtDeviceBoot("dev"), 9990000000);
    EXPECT_NE(out.find("Time jump detected. The device seems to have reboot at host time = 9990000000µs (dev dev, imu)"),
              std::string::npos)
        << out;
}

TEST_F(TimeServerTest, OtherSensorsWaitForTenConsistentSamples) {
    // The device clock reads host time − 9000 s; the first IMU sample re-bases on that.
    const std::int64_t d = 9000000000;
    std::int64_t host = 10000000000;
    feedImu("dev", host, 1, -d);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(server.newSensorData("dev", "frame", host - d, host, kPeriod32), kNoTime) << i;
        EXPECT_EQ(server.newExternalSensorData("dev", "tag", host - d, host, kPeriod32), kNoTime);
        EXPECT_EQ(server.getServerTime("dev", "rgb", host - d), kNoTime);
        EXPECT_EQ(server.getDeviceTime("dev", "rgb", host), kNoTime);
        feedImu("dev", host, 1, -d);
    }
    EXPECT_EQ(server.snapshot("dev").consistentSamples, 9);
    EXPECT_EQ(server.newSensorData("dev", "frame", host - d - 500, host, kPeriod32), kNoTime);
    feedImu("dev", host, 1, -d);
    EXPECT_EQ(server.newSensorData("dev", "frame", host - d - 500, host, kPeriod32), host - 500);
    EXPECT_EQ(server.newExternalSensorData("dev", "tag", host - d - 700, host, kPeriod32), host - 700);
    EXPECT_EQ(server.snapshot("dev").sensors.count("external_tag"), 1u);
    EXPECT_EQ(server.getServerTime("dev", "rgb", 1234), 1234 + d);
    EXPECT_EQ(server.getDeviceTime("dev", "rgb", 1234 + d), 1234);
}

TEST_F(TimeServerTest, ARepeatedDeviceTimestampChangesNothing) {
    std::int64_t host = 10000000000;
    feedImu("dev", host, 20, -300);
    const std::int64_t first = server.newSensorData("dev", "imu", host - 300, host, kPeriod32);
    const auto before = server.snapshot("dev");
    const std::int64_t again = server.newSensorData("dev", "imu", host - 300, host + 4000, kPeriod32);
    const auto after = server.snapshot("dev");
    EXPECT_EQ(again, first);
    EXPECT_EQ(after.offset, before.offset);
    EXPECT_EQ(after.consistentSamples, before.consistentSamples);
    EXPECT_EQ(after.latencySamples, before.latencySamples);
    EXPECT_EQ(after.sensors.at("imu").lastHostTimestamp, before.sensors.at("imu").lastHostTimestamp);
}

TEST_F(TimeServerTest, OutOfRangeSamplesAreRefusedWithoutState) {
    wq::log::setLogLevel(spdlog::level::debug);
    const struct {
        std::int64_t device, host, period;
    } cases[] = {
        {-1, 1000, kPeriod32},
        {(std::int64_t(1) << 62) + 1, 1000, kPeriod32},
        {std::numeric_limits<std::int64_t>::max(), 1000, kPeriod32},
        {1000, -1, kPeriod32},
        {1000, std::numeric_limits<std::int64_t>::max(), kPeriod32},
        {1000, 1000, -1},
        {1000, 1000, (std::int64_t(1) << 48) + 1},
    };
    for (const auto& c : cases) {
        StdoutCapture capture;
        EXPECT_EQ(server.newSensorData("dev", "imu", c.device, c.host, c.period), kNoTime);
        EXPECT_NE(capture.take().find("[debu]"), std::string::npos);
    }
    EXPECT_EQ(server.getServerTime("dev", "imu", -5), kNoTime);
    EXPECT_EQ(server.deviceCount(), 0u);
    // The limits themselves are accepted.
    EXPECT_NE(server.newSensorData("dev", "imu", std::int64_t(1) << 62, std::int64_t(1) << 62, std::int64_t(1) << 48),
              kNoTime);
}

// Feeds "imu" at 1 kHz and "frame" at 50 Hz on one device clock, residual 0, up to just before the
// 32-bit counter wraps.
TEST_F(TimeServerTest, WrapOfImuWhileFrameIsRecentKeepsTheOffset) {
    std::int64_t host = 10000000000;
    std::int64_t device = kPeriod32 - 100000;  // 100 ms before the wrap
    server.newSensorData("dev", "imu", device, host, kPeriod32);  // re-bases: offset = host − device
    const std::int64_t offset = server.getHostTimeAtDeviceBoot("dev");
    for (int i = 1; i < 100; ++i) {
        server.newSensorData("dev", "imu", device + 1000 * i, host + 1000 * i, kPeriod32);
        if (i % 20 == 0) server.newSensorData("dev", "frame", device + 1000 * i, host + 1000 * i, kPeriod32);
    }
    // The next IMU sample wraps (the device counter loses kPeriod32).
    const std::int64_t wrappedDevice = device + 100000 - kPeriod32;
    const std::int64_t wrappedHost = host + 100000;
    EXPECT_EQ(server.newSensorData("dev", "imu", wrappedDevice, wrappedHost, kPeriod32), wrappedHost);
    const auto s = server.snapshot("dev");
    EXPECT_EQ(s.sensors.at("imu").numLoops, 1);
    EXPECT_EQ(s.sensors.at("frame").numLoops, 0);
    EXPECT_EQ(server.getHostTimeAtDeviceBoot("dev"), offset);
    EXPECT_EQ(server.getServerTime("dev", "imu", wrappedDevice + 1000), wrappedHost + 1000);
    EXPECT_EQ(server.getDeviceTime("dev", "imu", wrappedHost + 1000), wrappedDevice + 1000);
}

// The wrap count follows the device's latest time, so a lone stream's wrap is no time jump: the
// offset and its fit stay.
TEST_F(TimeServerTest, WrapOfALoneImuKeepsTheOffset) {
    std::int64_t host = 10000000000;
    const std::int64_t device = kPeriod32 - 100000;
    // 50 samples: the wrapping one completes no fit batch, which would move the offset.
    for (int i = 50; i < 100; ++i) server.newSensorData("dev", "imu", device + 1000 * i, host + 1000 * i, kPeriod32);
    const std::int64_t offset = server.getHostTimeAtDeviceBoot("dev");
    wq::log::setLogLevel(spdlog::level::debug);
    StdoutCapture capture;
    const std::int64_t wrappedHost = host + 100000 + 250;  // received 250 µs late
    const std::int64_t t = server.newSensorData("dev", "imu", device + 100000 - kPeriod32, wrappedHost, kPeriod32);
    const std::string out = capture.take();
    EXPECT_EQ(t, wrappedHost - 250);
    EXPECT_EQ(server.snapshot("dev").sensors.at("imu").numLoops, 1);
    EXPECT_EQ(server.getHostTimeAtDeviceBoot("dev"), offset);
    EXPECT_EQ(out.find("Time jump detected"), std::string::npos) << out;
}

// A 1 kHz IMU and 30 Hz frames on one device clock that wraps (modulo the period) 2 s into the
// run, fed in reception order. Either stream may wrap first, by how late each is received.
// Every host time must equal, within 1 ms, the one of the same run on a clock that does not wrap,
// and once the fit has settled (after 1 s) no stream's host times may go backwards.
TEST_F(TimeServerTest, HostTimesCrossAWrapOfBothStreamsInEitherOrder) {
    struct Sample {
        std::int64_t received;
        bool imu;
        std::int64_t deviceTime;  // unwrapped
    };
    const struct {
        const char* name;
        std::int64_t imuLatency, frameLatency;  // µs after the device time
    } orders[] = {{"imu wraps first", 500, 20000}, {"frame wraps first", 3000, 1000}};
    for (const auto& order : orders) {
        std::mt19937 rng(11);
        std::uniform_int_distribution<std::int64_t> jitter(0, 300);
        std::vector<Sample> samples;
        const std::int64_t start = 40000000000;
        for (std::int64_t t = 0; t < 4000000; t += 1000) samples.push_back({start + t + order.imuLatency + jitter(rng), true, t});
        for (std::int64_t t = 0; t < 4000000; t += 33333) samples.push_back({start + t + order.frameLatency + jitter(rng), false, t});
        std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.received < b.received; });

        // Runs the samples with the device clock reading `counterStart` at t = 0.
        const auto run = [&](std::int64_t counterStart) {
            ProbedTimeServer s(TimeServer::HostClock, kTolerance);
            std::vector<std::int64_t> times;
            for (const Sample& sample : samples) {
                clock.setNow(sample.received);
                const std::int64_t counter = (counterStart + sample.deviceTime) % kPeriod32;
                times.push_back(s.newSensorData("sn", sample.imu ? "imu" : "frame", counter, sample.received, kPeriod32));
            }
            return times;
        };
        const std::int64_t wrapAt = 60 * 33333;  // a frame's device time
        const auto wrapping = run(kPeriod32 - wrapAt);
        const auto steady = run(1000000000);

        std::int64_t lastImu = kNoTime, lastFrame = kNoTime;
        bool frameFirst = false, imuWrapped = false;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const Sample& sample = samples[i];
            if (!sample.imu && sample.deviceTime >= wrapAt && !imuWrapped) frameFirst = true;
            if (sample.imu && sample.deviceTime >= wrapAt) imuWrapped = true;
            ASSERT_EQ(wrapping[i] == kNoTime, steady[i] == kNoTime) << order.name << " sample " << i;
            if (steady[i] == kNoTime) continue;
            ASSERT_LE(std::abs(wrapping[i] - steady[i]), 1000) << order.name << " sample " << i << (sample.imu ? " imu" : " frame");
            if (sample.deviceTime < 1000000) continue;
            std::int64_t& last = sample.imu ? lastImu : lastFrame;
            ASSERT_GE(wrapping[i], last) << order.name << " sample " << i;
            last = wrapping[i];
        }
        EXPECT_EQ(frameFirst, std::string(order.name) == "frame wraps first") << order.name;
    }
}

TEST_F(TimeServerTest, RecomputationReferenceIsTheLongestRecentPeriodTiesByName) {
    using P = ProbedTimeServer;
    const std::int64_t now = 50000000000;
    // Period 0 makes each sensor's only candidate its last sample: a sensor sampled more than the
    // tolerance before the reference neither matches nor fails and keeps its count (7), one
    // sampled after the reference fails every candidate. So only the right reference succeeds.
    const struct {
        const char* name;
        P::SensorState edge, frame, imu;
        bool ok;
        const char* reference;
    } cases[] = {
        // "edge" sorts first and is the latest: it is the reference.
        {"edge first", P::sensor(0, 7, 3 * kTolerance, now), P::sensor(0, 7, kTolerance, now),
         P::sensor(0, 7, 0, now), true, "edge"},
        // "edge" first but earliest: as reference the later ones fail it.
        {"edge earliest", P::sensor(0, 7, 0, now), P::sensor(0, 7, kTolerance, now),
         P::sensor(0, 7, 3 * kTolerance, now), false, nullptr},
        // "edge" no longer recent: "frame" is the first recent one.
        {"edge stale", P::sensor(0, 7, 9 * kTolerance, now - kTolerance), P::sensor(0, 7, 3 * kTolerance, now),
         P::sensor(0, 7, 0, now), true, "frame"},
        // A longer period wins over the name order.
        {"longer period", P::sensor(0, 7, 0, now), P::sensor(0, 7, 0, now), P::sensor(1, 7, 3 * kTolerance, now), true,
         "imu"},
    };
    for (const auto& c : cases) {
        ProbedTimeServer s(TimeServer::HostClock, kTolerance);
        s.setSensor("dev", "edge", c.edge);
        s.setSensor("dev", "frame", c.frame);
        s.setSensor("dev", "imu", c.imu);
        EXPECT_EQ(s.recompute("dev", now), c.ok) << c.name;
        const auto sensors = s.snapshot("dev").sensors;
        for (const char* n : {"edge", "frame", "imu"}) {
            const std::int64_t expected = (c.reference && std::string(n) == c.reference) ? 0 : 7;
            EXPECT_EQ(sensors.at(n).numLoops, expected) << c.name << ": " << n;
        }
    }
}

TEST_F(TimeServerTest, TheFitGainFallsFromOnePointTwoToZeroPointTwo) {
    // Device clock = host clock − 200: every residual is −200, no re-base, the fit starts at the
    // 100th consistent sample.
    std::int64_t host = 10000000000;
    feedImu("dev", host, 100, -200);
    EXPECT_EQ(server.getHostTimeAtDeviceBoot("dev"), 240);  // −(−200 × 1.2)
    EXPECT_EQ(server.snapshot("dev").fitStart, 10000000000.0 + 99000);
    // The next batch completes more than 5 s after the fit start: residual 40, gain 0.2.
    host += 6000000;
    feedImu("dev", host, 100, -200);
    EXPECT_EQ(server.getHostTimeAtDeviceBoot("dev"), 232);
}

TEST_F(TimeServerTest, LatencyBoundIsTheLargestResidualOfTheLastWindow) {
    std::int64_t host = 10000000000;
    feedImu("dev", host, 10);  // residual 0, 10 consistent samples, no fit batch yet
    auto frame = [&](std::int64_t residual) {
        server.newSensorData("dev", "frame", host + residual, host, kPeriod32);
        host += 1000;
    };
    for (int i = 0; i < 990; ++i) frame(i == 500 ? 300 : -100);
    auto s = server.snapshot("dev");
    EXPECT_EQ(s.latencySamples, 1000);
    EXPECT_EQ(s.latencyBound, 300);
    EXPECT_EQ(s.windowMax, 0);
    for (int i = 0; i < 999; ++i) frame(i == 10 ? 120 : -100);
    EXPECT_EQ(server.snapshot("dev").latencyBound, 300);  // not lowered within a window
    frame(-100);
    EXPECT_EQ(server.snapshot("dev").latencyBound, 120);
    for (int i = 0; i < 1000; ++i) frame(-100);
    EXPECT_EQ(server.snapshot("dev").latencyBound, 0);  // never below 0
    // Published frames are corrected by the bound.
    EXPECT_EQ(server.newSensorData("dev", "frame", host - 50, host, kPeriod32), host - 50);
}

TEST_F(TimeServerTest, AnEstimateFarAfterReceptionAppliesASmallJump) {
    std::int64_t host = 10000000000;
    feedImu("dev", host, 20);
    wq::log::setLogLevel(spdlog::level::debug);
    StdoutCapture capture;
    // A frame stamped 8 ms after its reception re-bases the offset on it.
    const std::int64_t t = server.newSensorData("dev", "frame", host + 8000, host, kPeriod32);
    const std::string out = capture.take();
    EXPECT_EQ(t, host);
    EXPECT_EQ(server.getHostTimeAtDeviceBoot("dev"), -8000);
    EXPECT_NE(out.find("Strange USB latency lower bound estimation: 8000  µs (frame)"), std::string::npos) << out;
    EXPECT_NE(out.find("Apply small jump:  host time = -8000 µs (dev dev, frame)"), std::string::npos) << out;
}

TEST_F(TimeServerTest, LookupsOfUnknownDevices) {
    StdoutCapture capture;
    EXPECT_EQ(server.getHostTimeAtDeviceBoot("ghost"), -1);
    EXPECT_NE(capture.take().find("[warn] Cannot find device id : ghost"), std::string::npos);
    server.reset("ghost", "imu");
    EXPECT_EQ(server.deviceCount(), 0u);

    server.setServerOrigin(TimeServer::Custom, 1234);
    EXPECT_EQ(server.getDeviceTime("new", "imu", 5000), 5000 + 1234);
    EXPECT_EQ(server.deviceCount(), 1u);
    EXPECT_EQ(server.snapshot("new").sensors.count("imu"), 1u);
}

TEST_F(TimeServerTest, ResetClearsTheWrapStateButKeepsThePeriod) {
    std::int64_t host = 10000000000;
    feedImu("dev", host, 3);
    server.reset("dev", "imu");
    server.reset("dev", "nothing");
    const auto s = server.snapshot("dev");
    EXPECT_EQ(s.sensors.count("nothing"), 0u);
    const auto& imu = s.sensors.at("imu");
    EXPECT_EQ(imu.period, kPeriod32);
    EXPECT_EQ(imu.numLoops, 0);
    EXPECT_EQ(imu.lastDeviceTimestamp, 0);
    EXPECT_EQ(imu.lastHostTimestamp, 0);
}

// A device whose 1 kHz IMU counter starts just below 2³², at an unknown offset, received with
// 500 µs minimum latency and 0–300 µs jitter, which reboots once.
TEST_F(TimeServerTest, SimulatedDeviceConvergesAcrossAWrapAndAReboot) {
    std::mt19937 rng(37);
    std::uniform_int_distribution<std::int64_t> jitter(0, 300);
    const std::int64_t minLatency = 500;
    const std::int64_t start = 30000000000;               // host time of the first sample
    std::int64_t counter = (std::int64_t(1) << 32) - 700000;  // wraps after 0.7 s
    const int rebootAt = 8000, end = 16000;
    double worstBefore = 0, worstAfter = 0;
    for (int k = 0; k < end; ++k) {
        if (k == rebootAt) counter = 123456;
        const std::int64_t trueTime = start + 1000 * std::int64_t(k);
        const std::int64_t received = trueTime + minLatency + jitter(rng);
        clock.setNow(received);
        const std::int64_t t = server.newSensorData("sn", "imu", counter % (std::int64_t(1) << 32), received, kPeriod32);
        counter += 1000;
        const double error = std::abs(double(t - (trueTime + minLatency)));
        if (k >= 6000 && k < rebootAt) worstBefore = std::max(worstBefore, error);
        if (k >= rebootAt + 5000) worstAfter = std::max(worstAfter, error);
    }
    EXPECT_LE(worstBefore, 300.0);
    EXPECT_LE(worstAfter, 300.0);
}

TEST(TimeServerProcess, OneServerPerProcess) {
    const auto a = wq::getTimeServer();
    EXPECT_EQ(a, wq::getTimeServer());
    EXPECT_EQ(a->getHostTimeAtServerOrigin(), 0);
    const std::int64_t before = FqSlam::platform::clock().now_us();
    const std::int64_t now = a->getHostTimeNow();
    const std::int64_t after = FqSlam::platform::clock().now_us();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_LE(a->getHostTimeAtHostBoot(), a->getHostTimeNow());
}

TEST(TimeServerCsv, ImuTimestampLog) {
    const auto dir = std::filesystem::temp_directory_path() / ("wq_time_server_csv_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    TestHostClock host;
    {
        TimeServer::s_saveCsvLogsImu = true;
        TimeServer withHeader(TimeServer::HostClock, kTolerance);
        withHeader.newSensorData("a", "imu", 111, 222, kPeriod32);
        withHeader.newSensorData("a", "frame", 112, 223, kPeriod32);
        TimeServer::s_saveCsvLogsImu = false;
        TimeServer later(TimeServer::HostClock, kTolerance);
        TimeServer::s_saveCsvLogsImu = true;
        later.newSensorData("b", "imu", 333, 444, kPeriod32);
        TimeServer::s_saveCsvLogsImu = false;
    }
    auto read = [](const char* name) {
        std::ifstream in(name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(read("imu_timestamps.csv"),
              "nowHostTimestampUs,edgeTimestampUs,hostRecievedTimestampUs\n20000000000,111,222\n");
    EXPECT_EQ(read("imu_timestamp.csv"), "20000000000,333,444\n");
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
}

}  // namespace
