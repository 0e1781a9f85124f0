// SlamData on a fake SLAM stream: pose values against Eigen, the travelled distance, the pose log,
// the calls it makes on the stream, map save and load, and teardown while poses arrive.
#include "viewer/src/slam_data.h"

#include "tests/support/fake_slam.h"
#include "tests/support/hid_reports.h"
#include "tests/viewer/event_loop.h"
#include "tests/viewer/qt_messages.h"
#include "tests/viewer/viewer_fixture.h"
#include "viewer/src/camera_device.h"
#include "viewer/src/orientation_data.h"
#include "viewer/src/position_data.h"

#include <wq/pose.h>
#include <wq/sdk.h>

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using viewer::test::FakeSlam;

// Delivers what the SDK threads queued for the GUI thread.
void drain() { QCoreApplication::processEvents(); }


// Defaults serve tests that care about geometry alone: timestamp 1.0, edge time 0 and confidence
// 0.5, the value the circle test reads back from the model.
wq::Pose poseOf(const Eigen::Isometry3d& T, double hostTimestamp = 1.0, std::int64_t edgeUs = 0,
                double confidence = 0.5) {
    std::array<double, 3> t{T.translation().x(), T.translation().y(), T.translation().z()};
    std::array<double, 9> r{};
    // Writes the rotation row by row, so the element at row 1, column 2 lands in r[5]. Eigen
    // stores matrices column by column by default, so copying its raw data would give the
    // transpose, which is the inverse rotation.
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) r[3 * row + col] = T.linear()(row, col);
    return wq::Pose(t, r, hostTimestamp, edgeUs, confidence);
}

wq::Pose poseAt(double x, double y, double z) {
    return poseOf(Eigen::Isometry3d(Eigen::Translation3d(x, y, z)));
}

// A point on the 1 m circle in the x-z plane, the body turned to face along the circle.
Eigen::Isometry3d circle(double angle) {
    Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
    // Eigen's translate and rotate multiply from the right, so the translation has to come first.
    // With the rotation first, the point would itself be rotated and leave the intended circle.
    T.translate(Eigen::Vector3d(std::cos(angle), 0.3, std::sin(angle)));
    T.rotate(Eigen::AngleAxisd(-angle, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitX()));
    return T;
}

class SlamDataTest : public ::testing::Test {
protected:
    // Must stay declared before the model, whose initialiser takes this pointer. The test keeps
    // its share, so it can still emit poses and read the recorded calls.
    std::shared_ptr<FakeSlam> fake = std::make_shared<FakeSlam>();
    std::unique_ptr<SlamData> model = std::make_unique<SlamData>(fake);

    void SetUp() override { wq::test::takeQtMessages(); }
    void TearDown() override {
        // The model goes before the last drain, so whatever is still queued for this thread is
        // processed within this test and with the model already gone.
        model.reset();
        drain();
    }

    // Emits one pose and runs the event loop once. Without the drain the getters would still show
    // the previous pose, because the model takes new values over on the GUI thread.
    void deliver(const wq::Pose& pose) {
        fake->emitPose(pose);
        drain();
    }
};

TEST_F(SlamDataTest, PoseValuesFollowTheCircleAsEigenBuildsIt) {
    model->control(true);
    for (int i = 0; i < 36; ++i) {
        // Steps of 10 degrees, from 0 to 350, so sines and cosines of both signs and all four
        // quadrants are covered.
        const Eigen::Isometry3d T = circle(i * M_PI / 18);
        deliver(poseOf(T));

        const QMatrix4x4 M = model->matrix();
        // Compares all 16 elements, including the constant bottom row. QMatrix4x4 holds floats, so
        // values around 1 agree with Eigen's doubles to roughly 1e-7, and the tolerance of 1e-6
        // leaves room for that.
        for (int row = 0; row < 4; ++row)
            for (int col = 0; col < 4; ++col)
                EXPECT_NEAR(M(row, col), T.matrix()(row, col), 1e-6) << "pose " << i << " (" << row << "," << col << ")";

        const Eigen::Quaterniond q(T.linear());
        const QQuaternion got = model->orientation()->quaternion();
        // A quaternion and its negation describe the same rotation. If the two scalars have
        // opposite signs, the model's quaternion is flipped before the components are compared.
        const double sign = got.scalar() * q.w() < 0 ? -1.0 : 1.0;
        EXPECT_NEAR(sign * got.scalar(), q.w(), 1e-6);
        EXPECT_NEAR(sign * got.x(), q.x(), 1e-6);
        EXPECT_NEAR(sign * got.y(), q.y(), 1e-6);
        EXPECT_NEAR(sign * got.z(), q.z(), 1e-6);

        EXPECT_NEAR(model->position()->x(), T.translation().x(), 1e-6);
        EXPECT_NEAR(model->position()->z(), T.translation().z(), 1e-6);
    }
    EXPECT_DOUBLE_EQ(model->confidence(), 0.5);
}

TEST_F(SlamDataTest, LostStartsTrueClearsWithAPoseAndReturnsWithALoss) {
    // Attached before any pose, so it records the first change too. The model starts out lost
    // without having signalled it.
    QSignalSpy lost(model.get(), &SlamData::lostChanged);
    EXPECT_TRUE(model->lost());
    model->control(true);
    deliver(poseAt(0.1, 0, 0));
    EXPECT_FALSE(model->lost());
    deliver(poseAt(0.2, 0, 0));
    fake->emitLost();
    drain();
    EXPECT_TRUE(model->lost());
    // Three events give two signals: the first pose clears the flag, the second pose finds it
    // already clear and emits nothing, and the loss sets it again.
    ASSERT_EQ(lost.count(), 2);
    EXPECT_FALSE(lost.at(0).at(0).toBool());
    EXPECT_TRUE(lost.at(1).at(0).toBool());
}

// A step is measured from the last counted position, not from the previous pose. With 1.0, 1.015,
// 1.03 the middle pose is 0.015 m away and is passed over, then 1.03 is 0.03 m from 1.0 and
// counts. Slow movement therefore still adds up. Direction does not matter: 1.0, 1.5, 0.5 gives
// 0.5 and then 0.5 + 1.0 = 1.5.
TEST_F(SlamDataTest, DistanceCountsOnlyStepsBeyondTwoCentimetres) {
    struct Case {
        const char* name;
        std::vector<double> xs;           // positions along x, delivered in order
        std::vector<double> totals;       // the distanceChanged values, in order
    };
    const std::vector<Case> cases = {
        {"the first pose adds nothing", {1.0}, {}},
        {"steps of 0.015 m count on the second step", {1.0, 1.015, 1.03, 1.045, 1.06}, {0.03, 0.06}},
        {"a step of 0.02 m is not above the threshold", {1.0, 1.02}, {}},
        {"large steps add each", {1.0, 1.5, 0.5}, {0.5, 1.5}},
    };
    for (const Case& c : cases) {
        // A fresh stream and model for each case, so that no total or previous position carries
        // over from the case before.
        auto fake2 = std::make_shared<FakeSlam>();
        SlamData m(fake2);
        m.control(true);
        QSignalSpy spy(&m, &SlamData::distanceChanged);
        for (double x : c.xs) {
            fake2->emitPose(poseAt(x, 0, 0));
            drain();
        }
        // Fatal on a mismatch, because the loop below uses the signal count to index the expected
        // totals.
        ASSERT_EQ(spy.count(), static_cast<int>(c.totals.size())) << c.name;
        for (int i = 0; i < spy.count(); ++i) EXPECT_NEAR(spy.at(i).at(0).toDouble(), c.totals[i], 1e-6) << c.name;
    }
}

TEST_F(SlamDataTest, ResetZeroesTheDistanceSilentlyUntilTheNextCountedStep) {
    model->control(true);
    // The first pose sets the starting point and the other two add 0.5 m each, hence the total of
    // 1.0.
    for (double x : {1.0, 1.5, 2.0}) deliver(poseAt(x, 0, 0));
    EXPECT_NEAR(model->distance(), 1.0, 1e-6);

    // Created after the first three poses, so its count covers just the reset and what follows it.
    QSignalSpy distance(model.get(), &SlamData::distanceChanged);
    model->reset();
    EXPECT_EQ(model->distance(), 0.0);
    EXPECT_EQ(distance.count(), 0) << "a label bound to distance keeps showing the old total";
    EXPECT_EQ(model->position()->vector(), QVector3D(0, 0, 0));
    EXPECT_EQ(fake->calls().back(), "reset");

    deliver(poseAt(3.0, 0, 0));  // first pose after reset: sets the previous position only
    EXPECT_EQ(distance.count(), 0);
    // The total restarts from zero: 0.25, not 1.25. Had the reset kept the old previous position
    // of 2.0, the pose at 3.0 would have added another metre.
    deliver(poseAt(3.25, 0, 0));
    ASSERT_EQ(distance.count(), 1);
    EXPECT_NEAR(distance.at(0).at(0).toDouble(), 0.25, 1e-6);
}

TEST(SlamDataCsv, PoseLineIsWrittenVerbatim) {
    wq::Pose pose;
    pose.hostTimestamp = 12.5;
    // Larger than 32 bits can hold, so a narrowing of the edge timestamp on its way to the text
    // would show.
    pose.edgeTimestampUs = 1234567890123;
    pose.translation = {0.1234567, -2.0, 1.5e-7};
    pose.quaternion = {0.0, 0.70710678, 0.0, 0.70710678};
    pose.confidence = 1.0;
    // The host time has six fixed decimals and the edge time is a plain integer. The other values
    // have up to six significant digits without trailing zeros: 0.1234567 becomes 0.123457, -2.0
    // becomes -2 and 1.5e-7 becomes 1.5e-07. Log readers depend on this format and on the comma
    // before the line break.
    EXPECT_EQ(SlamData::poseCsvLine(pose).toStdString(),
              "12.500000,1234567890123,0.123457,-2,1.5e-07,0,0.707107,0,0.707107,1,\n");
}

TEST_F(SlamDataTest, RecordedPoseLogHasTheHeaderAndOneLinePerPose) {
    QTemporaryDir dir;
    const QString path = dir.filePath("host.csv");
    model->setRecordPath(path);
    model->setRecording(true);
    model->control(true);
    std::string expected = "hostTimestamp,edgeTimestampUs,x,y,z,qx,qy,qz,qw,confidence\n";
    for (int i = 0; i < 3; ++i) {
        wq::Pose pose = poseAt(0.5 * i, 0.25, -1);
        pose.hostTimestamp = 100.0 + i;
        pose.edgeTimestampUs = 5000 + i;
        // Emitted without a drain: no event loop runs before the file is read, so the log must not
        // depend on the GUI thread processing the poses.
        fake->emitPose(pose);
        expected += SlamData::poseCsvLine(pose).toStdString();
    }
    // Recording ends before the file is opened, since the comparison needs every line to be on
    // disk.
    model->setRecording(false);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const std::string text = file.readAll().toStdString();
    EXPECT_EQ(text, expected);
    std::istringstream lines(text);
    std::string header;
    std::getline(lines, header);
    // Nine commas separate ten column names, while each data line has a tenth comma at its end.
    // Splitting a data line at commas therefore yields an extra empty field.
    EXPECT_EQ(std::count(header.begin(), header.end(), ','), 9);
    for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.back(), ',') << line;
}

TEST(SlamDataCalls, StreamSeesTheCallsOfEachOperation) {
    struct Case {
        const char* name;
        std::function<void(SlamData&)> run;
        // The whole expected sequence: an additional call or a different order fails the case as
        // well.
        std::vector<std::string> calls;
    };
    // The number after an unregister call is the id the model holds: 0 once the fake has
    // registered it, -1 if it never registered. Repeating control(true) or setEnabled(true) adds
    // no calls at all, not even a second start. The loop closure option is set between stop and
    // start.
    const std::vector<Case> cases = {
        {"control(true) twice registers once",
         [](SlamData& m) {
             m.control(true);
             m.control(true);
         },
         {"registerCallback", "registerLostCallback", "start"}},
        {"control(false) without a start still unregisters -1 and stops",
         [](SlamData& m) { m.control(false); },
         {"unregisterLostCallback -1", "stop"}},
        {"control(true) then control(false)",
         [](SlamData& m) {
             m.control(true);
             m.control(false);
         },
         {"registerCallback", "registerLostCallback", "start", "unregisterCallback 0", "unregisterLostCallback 0", "stop"}},
        {"setEnabled starts and stops without registering",
         [](SlamData& m) {
             m.setEnabled(true);
             m.setEnabled(true);
             m.setEnabled(false);
         },
         {"start", "stop"}},
        {"visualOdometry restarts", [](SlamData& m) { m.visualOdometry(); }, {"stop", "start"}},
        {"online loop closure restarts with the option",
         [](SlamData& m) { m.setOnlineLoopClosure(true); },
         {"stop", "setEnableOnlineLoopClosure 1", "start"}},
        {"pause and resume", [](SlamData& m) {
             EXPECT_TRUE(m.pause());
             EXPECT_TRUE(m.resume());
         },
         {"pause", "resume"}},
    };
    for (const Case& c : cases) {
        auto fake = std::make_shared<FakeSlam>();
        auto model = std::make_unique<SlamData>(fake);
        c.run(*model);
        // Compared while the model still exists, because its destructor makes stream calls of its
        // own.
        EXPECT_EQ(fake->calls(), c.calls) << c.name;
        fake->clearCalls();
    }
}

TEST(SlamDataCalls, DestructorUnregistersAndStops) {
    auto fake = std::make_shared<FakeSlam>();
    auto model = std::make_unique<SlamData>(fake);
    model->control(true);
    // Drops the calls made by control(true), so the list below holds the destructor's calls alone.
    fake->clearCalls();
    model.reset();
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"unregisterCallback 0", "unregisterLostCallback 0", "stop"}));
}

TEST(SlamDataCalls, ConstructionWithoutAStreamThrows) {
    // Written out instead of using EXPECT_THROW so that the message can be checked too. An
    // exception of another type is not caught here and fails the test.
    try {
        SlamData model(nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid Slam");
    }
}

class SlamDataMapTest : public SlamDataTest {
protected:
    void SetUp() override {
        SlamDataTest::SetUp();
        // A map left by an earlier test would let the missing-file test find something to load.
        // Removing a file that does not exist just returns false, which is fine here.
        QFile::remove(model->getMapPath());
    }
    void TearDown() override {
        fake->completeLoad(100);  // the map input stream is process-wide: leave it closed
        SlamDataTest::TearDown();
    }
};

TEST_F(SlamDataMapTest, SaveWritesTheStreamsBytesUnderHomeAndSignalsOnCompletion) {
    const QString path = model->getMapPath();
    EXPECT_TRUE(path.startsWith(QDir::homePath()) || path.startsWith(qEnvironmentVariable("XDG_DATA_HOME")))
        << path.toStdString();
    EXPECT_TRUE(path.endsWith("loopclosure.map"));

    QSignalSpy finished(model.get(), &SlamData::loopClosureFinished);
    model->loopClosure();
    // The save completes on another thread, as it would with a real SLAM thread. Joining it first
    // means the callback has returned, and the wait below is then for the signal to come through
    // the event loop.
    std::thread slamThread([this] { fake->completeSave(1, 80); });
    slamThread.join();
    ASSERT_TRUE(wq::test::runEventsUntil([&] { return finished.count() == 1; }, 3000));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toStdString(), fake->mapBytes);
    EXPECT_TRUE(wq::test::sawQtMessage("loopClosureDone status:"));
}

TEST_F(SlamDataMapTest, LoadReadsTheSavedMapBackAndRefusesASecondLoadUntilCompletion) {
    // Saves a map first, so there is a file for the load to read.
    model->loopClosure();
    fake->completeSave(1, 80);
    drain();

    EXPECT_TRUE(model->loadMap());
    EXPECT_EQ(fake->loadedBytes(), fake->mapBytes);

    wq::test::takeQtMessages();
    // The first load has not completed, so its input stream is still open and this one is refused,
    // although the file exists.
    EXPECT_FALSE(model->loadMap(model->getMapPath()));
    EXPECT_TRUE(wq::test::sawQtMessage("open ")) << "second load while the stream is open";
    EXPECT_TRUE(wq::test::sawQtMessage(" failed."));

    // Completion, reported here from another thread, closes the stream and makes the next load
    // possible.
    std::thread slamThread([this] { fake->completeLoad(90); });
    slamThread.join();
    EXPECT_TRUE(model->loadMap("/no/such/file.map")) << "a missing path falls back to the map path";
}

TEST_F(SlamDataMapTest, MissingMapFileFails) {
    wq::test::ScopedExpectedWarning warning("does not exists");
    EXPECT_FALSE(model->loadMap());
    EXPECT_FALSE(model->loadMap("/no/such/file.map"));
    // One warning for each call. The second call names a missing path, falls back to the map path
    // and finds that missing as well.
    EXPECT_EQ(warning.seen(), 2);
    EXPECT_TRUE(wq::test::sawQtMessage(model->getMapPath() + " does not exists"));
    // The file check comes first: without a file the stream is never asked to load.
    for (const std::string& call : fake->calls()) EXPECT_NE(call, "loadMapAndSwitchToCslam");
}

TEST_F(SlamDataMapTest, RefusedLoadReleasesTheSharedStream) {
    model->loopClosure();
    fake->completeSave(1, 80);
    fake->loadResult = false;
    EXPECT_FALSE(model->loadMap());
    fake->loadResult = true;
    EXPECT_TRUE(model->loadMap()) << "the refused load did not leave the stream open";
}

TEST_F(SlamDataMapTest, EveryHundredthProgressCallSetsThePercentage) {
    model->loopClosure();
    fake->completeSave(1, 80);
    ASSERT_TRUE(model->loadMap());
    // The call counter is process-wide: first find where it stands.
    int calls = 0;
    // Sends 0.5 until the model shows 50, which happens on a call that completes a hundred. The
    // counter then stands at a known point whatever earlier tests sent. The limit ends the loop if
    // the value never arrives.
    while (model->localizedPercent() != 50 && calls <= 100) {
        fake->progress(0.5f);
        drain();
        ++calls;
    }
    ASSERT_EQ(model->localizedPercent(), 50);
    QSignalSpy percent(model.get(), &SlamData::localizedPercentChanged);
    // One call short of the next hundred, so nothing may be signalled yet.
    for (int i = 0; i < 99; ++i) fake->progress(0.256f);
    drain();
    EXPECT_EQ(percent.count(), 0);
    fake->progress(0.256f);
    drain();
    // 0.256 is 25.6 percent and the fraction is cut off; rounding would give 26.
    EXPECT_EQ(model->localizedPercent(), 25);
    EXPECT_EQ(percent.count(), 1);
}

TEST_F(SlamDataMapTest, BackEndsThatThrowAnswerFalse) {
    fake->throwOnMaps = true;
    fake->throwOnReset = true;
    model->loopClosure();
    // Replaces whatever the failed save left with a file of known content. The load then gets past
    // its file check and reaches the stream call that throws.
    QFile::remove(model->getMapPath());
    {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the load reads it.
        std::ofstream(model->getMapPath().toStdString()) << "map";
    }
    EXPECT_FALSE(model->loadMap());
    EXPECT_FALSE(model->pause());
    EXPECT_FALSE(model->resume());
    // Has no result to check: the test passes here if the exception does not leave reset.
    model->reset();
    fake->throwOnMaps = false;
    EXPECT_TRUE(model->loadMap()) << "the thrown load released the shared stream";
}

// The fake delivers at 2 kHz from its own thread while the model goes away; a handler that is
// under way when the model unregisters must not reach it afterwards (ASan reports it if it does).
TEST(SlamDataTeardown, PosesArrivingWhileTheModelIsDestroyed) {
    for (int round = 0; round < 100; ++round) {
        auto fake = std::make_shared<FakeSlam>();
        auto model = std::make_unique<SlamData>(fake);
        model->control(true);
        // Steps of 0.03 m lie above the 2 cm threshold, so the distance code runs for the arriving
        // poses as well.
        fake->startEmitting(std::chrono::microseconds(500), [](int i) { return poseAt(0.03 * i, 0, 0); });
        // Sleeps between 200 and 903 microseconds, depending on the round. That range is longer
        // than the 500 microsecond emit period, so destruction meets the emitter at many different
        // phases.
        QThread::usleep(static_cast<unsigned long>(200 + 37 * (round % 20)));
        drain();
        model.reset();
        // Time for about two more poses after the model has gone. The drain that follows runs
        // anything still queued, and only then does the emitter stop.
        QThread::usleep(1000);
        drain();
        fake->stopEmitting();
    }
}

}  // namespace

namespace wq::test {
namespace {

// SLAM on the device end to end: the device object's `edge` model on the emulated device's
// mode-0 SLAM, pose reports from the HID reader thread, and the "edge.csv" pose log.
class SlamDataOnDevice : public ViewerFixture {};

TEST_F(SlamDataOnDevice, EdgePoseReportsReachTheModelAndThePoseLog) {
    constexpr uint32_t kEdge = 1u << 0;
    constexpr uint32_t kStereo = 1u << 2;
    capture.addDevice("Nembra vSLAM");
    const auto id = plug("SN-EDGE", kEdge | kStereo);
    const auto devices = getDevices(5.0);
    // Fatal, because at() on the next line would throw for a serial that is not in the map.
    ASSERT_EQ(devices.count("SN-EDGE"), 1u);
    auto camera = std::make_unique<CameraDevice>(devices.at("SN-EDGE"), nullptr);
    SlamData* edge = camera->edge();
    ASSERT_NE(edge, nullptr);

    std::vector<QVector3D> shown;
    // Keeps each position in order of arrival, so that the reports can be compared one by one and
    // not just the last.
    QObject::connect(edge->position(), &PositionData::vectorChanged,
                     [&](QVector3D v) { shown.push_back(v); });
    // Recording starts before control(true), so the first pose is already in the log. The line
    // count and the timestamp check at the end rely on this.
    const QString folder = camera->setRecordingSlam(true);
    ASSERT_FALSE(folder.isEmpty());
    edge->control(true);

    // 100 Hz along a circle of 1 m, in the device's units of 2^-14 m.
    constexpr int kReports = 50;
    std::vector<std::array<int32_t, 3>> sent;
    std::vector<std::vector<uint8_t>> reports;
    for (int i = 0; i < kReports; ++i) {
        const double a = 2 * M_PI * i / kReports;
        reports::PoseDefault fields;
        // Device time in microseconds: report 0 has 1000000 and each later one 10000 more, which
        // makes 100 Hz.
        fields.time = 1000000 + 10000 * static_cast<uint32_t>(i);
        // 16384 units are 1 m, so report 0 is at x = 16384, z = 0, and the constant y of 1638 is
        // just under 0.1 m.
        fields.translation = {static_cast<int32_t>(std::lround(16384 * std::cos(a))), 1638,
                              static_cast<int32_t>(std::lround(16384 * std::sin(a)))};
        // The identity matrix in the same fixed-point scale, with 16384 for 1.0.
        fields.rotation = {16384, 0, 0, 0, 16384, 0, 0, 0, 16384};
        fields.confidence = 100;
        // Keeps the rounded integers, so the model is compared with what was really sent and not
        // with the ideal circle.
        sent.push_back(fields.translation);
        reports.push_back(reports::poseDefault(fields));
    }
    hid.inject(id, reports);
    ASSERT_TRUE(hid.waitReportsConsumed(id));
    // Consumed reports may still be waiting for the GUI thread, hence this second wait. It is
    // fatal because the loop below indexes the received positions.
    ASSERT_TRUE(waitFor([&] { return static_cast<int>(shown.size()) >= kReports; }, 3000)) << shown.size();
    for (int i = 0; i < kReports; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(shown[i].x(), sent[i][0] / 16384.0, 1.0 / 16384);
        EXPECT_NEAR(shown[i].y(), sent[i][1] / 16384.0, 1.0 / 16384);
        EXPECT_NEAR(shown[i].z(), sent[i][2] / 16384.0, 1.0 / 16384);
    }
    EXPECT_FALSE(edge->lost());

    camera->setRecordingSlam(false);
    QFile log(QDir(folder).filePath("edge.csv"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    // One header and one line per report. The text ends in a line break, and skipping empty parts
    // drops the empty piece after it.
    ASSERT_EQ(lines.size(), kReports + 1);
    EXPECT_EQ(lines.front(), "hostTimestamp,edgeTimestampUs,x,y,z,qx,qy,qz,qw,confidence");
    EXPECT_EQ(lines[1].split(',').at(1), "1000000");
    edge->control(false);
    // Destroys the device while the vector filled by the connected lambda still exists. The camera
    // was declared first, so at the end of the scope it would outlive that vector. The edge
    // pointer came from the camera and must not be used after this.
    camera.reset();
}

}  // namespace
}  // namespace wq::test
