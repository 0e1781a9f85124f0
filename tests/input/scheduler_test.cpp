// Input scheduler: hand-out order across kinds, the wait flags, bad frame sets, the drop rule of
// every queue with its warning, rate-logger drops and the stream status table.
#include "scheduler_support.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace input_test;

// Adds one input of a kind at time t.
void add_kind(Scheduler& s, DataType kind, double t) {
    switch (kind) {
        case DataType::IMAGE: s.add(frames_at(t)); break;
        case DataType::IMU: s.add(nullptr, imu_at(t)); break;
        case DataType::TOFIMAGE: s.add_tof(frame_at(t)); break;
        case DataType::CLOUD: s.add_cloud(frame_at(t)); break;
        case DataType::ODO: s.add_odometer(odo_at(t)); break;
        case DataType::LIDAR: s.add_lidar(lidar_at(t)); break;
        case DataType::IR: s.add_ir(frame_at(t)); break;
        case DataType::RGB: s.add_rgb(rgb_at(t)); break;
        default: FAIL() << "no such input kind";
    }
}

// Adds one input of a kind with a drop count (frame sets, IMU, ToF, IR, cloud, RGB) at time t and
// returns that count.
std::int32_t add_counted(Scheduler& s, DataType kind, double t) {
    switch (kind) {
        case DataType::IMAGE: return s.add(frames_at(t));
        case DataType::IMU: return s.add(nullptr, imu_at(t));
        case DataType::TOFIMAGE: return s.add_tof(frame_at(t));
        case DataType::IR: return s.add_ir(frame_at(t));
        case DataType::CLOUD: return s.add_cloud(frame_at(t));
        case DataType::RGB: return s.add_rgb(rgb_at(t));
        default: ADD_FAILURE() << "no drop count for " << id_2_str(kind); return 0;
    }
}

// The time of the current input of a kind, through its hand-out.
double handed_out_time(Scheduler& s, DataType kind) {
    std::shared_ptr<w::Frame> f;
    switch (kind) {
        case DataType::IMAGE: {
            std::shared_ptr<w::Frames> set;
            s.stereo_fisheye(set);
            return set ? set->sec() : -100.0;
        }
        case DataType::IMU: {
            ImuData d;
            s.imu(d);
            return d.time;
        }
        case DataType::TOFIMAGE: s.tof(f); return f ? f->time : -100.0;
        case DataType::CLOUD: s.cloud(f); return f ? f->time : -100.0;
        case DataType::IR: s.ir(f); return f ? f->time : -100.0;
        case DataType::ODO: {
            OdoData o;
            s.odometer(o);
            return o.time;
        }
        case DataType::LIDAR: {
            LidarData l;
            s.lidar(l);
            return l.floats[0];
        }
        case DataType::RGB: {
            std::shared_ptr<FqSlamRGB> image;
            s.rgb(image);
            return image ? double(image->host_time_us) / 1e6 : -100.0;
        }
        default: return -100.0;
    }
}

const DataType kTieOrder[] = {DataType::IMAGE, DataType::IMU,   DataType::TOFIMAGE, DataType::CLOUD,
                              DataType::ODO,   DataType::LIDAR, DataType::IR,       DataType::RGB};

TEST(Scheduler, EachKindAloneIsHandedOutOnce) {
    for (DataType kind : kTieOrder) {
        SchedulerRig rig(false);
        add_kind(rig.scheduler, kind, 1.25);
        EXPECT_EQ(rig.scheduler.get_next_datatype(), kind) << id_2_str(kind);
        EXPECT_EQ(handed_out_time(rig.scheduler, kind), 1.25) << id_2_str(kind);
        // The slot stays for repeated hand-outs until the next input of its kind.
        EXPECT_EQ(handed_out_time(rig.scheduler, kind), 1.25) << id_2_str(kind);
        EXPECT_EQ(rig.pause_count(), 0u);
        EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);
        EXPECT_EQ(rig.pause_count(), 1u);
        EXPECT_EQ(rig.other_pause_count(), 0u);
    }
}

// An idle call waits for the next input and hands it out from the same call: the SLAM thread
// sleeps until there is work instead of turning over every few hundred microseconds. An input
// that leaves the scheduler waiting (IMU before the first frame set) ends the wait with NOP, so
// the loop still sees its stop flag between inputs.
TEST(Scheduler, IdleCallWaitsForTheNextInputAndHandsItOut) {
    for (DataType kind : kTieOrder) {
        SchedulerRig rig(false);
        rig.on_wait = [&rig, kind](std::condition_variable&, std::unique_lock<std::mutex>& lock,
                                   std::chrono::microseconds, const std::function<bool()>& done) {
            EXPECT_FALSE(done()) << "nothing arrived yet";
            lock.unlock();
            add_kind(rig.scheduler, kind, 2.5);
            lock.lock();
            return done();
        };
        EXPECT_EQ(rig.scheduler.get_next_datatype(), kind) << id_2_str(kind);
        EXPECT_EQ(handed_out_time(rig.scheduler, kind), 2.5) << id_2_str(kind);
        EXPECT_EQ(rig.pause_count(), 1u) << id_2_str(kind);
        EXPECT_EQ(rig.other_pause_count(), 0u);
    }

    SchedulerRig waiting(true);
    waiting.on_wait = [&waiting](std::condition_variable&, std::unique_lock<std::mutex>& lock,
                                 std::chrono::microseconds, const std::function<bool()>& done) {
        lock.unlock();
        waiting.scheduler.add(nullptr, imu_at(0.1));
        lock.lock();
        return done();
    };
    EXPECT_EQ(waiting.scheduler.get_next_datatype(), DataType::NOP);
    EXPECT_EQ(waiting.pause_count(), 1u);
}

TEST(Scheduler, OldestFirstAndTiesInKindOrder) {
    SchedulerRig rig(false);
    // Added in reverse tie order, all at the same key, plus one older and one newer input.
    for (int k = 7; k >= 0; --k) add_kind(rig.scheduler, kTieOrder[k], 5.0);
    add_kind(rig.scheduler, DataType::LIDAR, 6.0);
    rig.scheduler.add_rgb(rgb_at(4.0));
    // The RGB queue is first-in first-out: the 5.0 image is at its front, so the 4.0 image waits.
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::IMAGE);
    for (int k = 1; k < 8; ++k) EXPECT_EQ(rig.scheduler.get_next_datatype(), kTieOrder[k]) << k;
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::RGB);
    EXPECT_EQ(handed_out_time(rig.scheduler, DataType::RGB), 4.0);
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::LIDAR);
    EXPECT_EQ(handed_out_time(rig.scheduler, DataType::LIDAR), 6.0);
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);
}

TEST(Scheduler, WaitsForAFrameSetThenReleasesOlderSamplesInOrder) {
    SchedulerRig rig(true);
    for (int i = 0; i < 500; ++i) rig.scheduler.add(nullptr, imu_at(0.001 * i));
    for (int call = 0; call < 3; ++call) EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);
    EXPECT_EQ(rig.pause_count(), 3u);
    EXPECT_EQ(rig.other_pause_count(), 0u);

    rig.scheduler.add(frames_at(0.6));
    rig.scheduler.add(nullptr, imu_at(0.7));  // newer than the frame set: waits for the next one
    for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(rig.scheduler.get_next_datatype(), DataType::IMU) << i;
        EXPECT_EQ(handed_out_time(rig.scheduler, DataType::IMU), 0.001 * i);
    }
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::IMAGE);
    EXPECT_EQ(handed_out_time(rig.scheduler, DataType::IMAGE), 0.6);
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);
    EXPECT_EQ(rig.pause_count(), 4u);
    // The GET guard saw every IMU and IMAGE handed out.
    EXPECT_EQ(rig.get.count, 501);
    EXPECT_DOUBLE_EQ(rig.get.last_timestamp(), 0.6);
}

TEST(Scheduler, WaitsForAToFFrame) {
    SchedulerRig rig(false, true);
    rig.scheduler.add(nullptr, imu_at(1.0));
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);
    rig.scheduler.add_tof(frame_at(2.0));
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::IMU);
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::TOFIMAGE);
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);
    // update() lifts the wait.
    rig.scheduler.add(nullptr, imu_at(3.0));
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);
    rig.scheduler.update(false, false);
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::IMU);
}

TEST(Scheduler, BadFrameSetsAreConsumedFirstAndAnsweredNop) {
    struct Case {
        const char* name;
        std::shared_ptr<w::Frames> set;
    };
    const Case cases[] = {{"no frame", std::make_shared<w::Frames>()},
                          {"negative", frames_at(-1.0)},
                          {"NaN", frames_at(std::numeric_limits<double>::quiet_NaN())},
                          {"missing", nullptr}};
    for (const Case& c : cases) {
        SchedulerRig rig(true);
        rig.scheduler.add(frames_at(0.1));
        ASSERT_EQ(rig.scheduler.get_next_datatype(), DataType::IMAGE);
        rig.scheduler.add(nullptr, imu_at(0.5));
        rig.scheduler.add_tof(frame_at(0.0));
        rig.scheduler.add(c.set);
        EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP) << c.name;
        std::shared_ptr<w::Frames> out = frames_at(9.0);
        rig.scheduler.stereo_fisheye(out);
        EXPECT_FALSE(out) << c.name;
        // Without a frame set nothing else goes out.
        EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP) << c.name;
        EXPECT_EQ(rig.scheduler.frames_queue_size(), 0u);
    }
}

TEST(Scheduler, RecentImusAreTheOldestTwenty) {
    for (int n : {0, 3, 50}) {
        SchedulerRig rig;
        for (int i = 0; i < n; ++i) rig.scheduler.add(nullptr, imu_at(i));
        const std::vector<ImuData> recent = rig.scheduler.get_recent_imus();
        ASSERT_EQ(recent.size(), std::size_t(std::min(n, 20))) << n;
        for (std::size_t i = 0; i < recent.size(); ++i) EXPECT_EQ(recent[i].time, double(i));
        EXPECT_EQ(rig.scheduler.get_recent_imus().size(), recent.size());  // nothing taken
    }
}

// The since-start drop count of one sensor in the rate logger's table, -1 when it has no row.
long logged_drops(fq::log::RateLogger& logger, const std::string& sensor) {
    std::istringstream table(logger.to_str(true));
    std::string line;
    while (std::getline(table, line)) {
        if (line.size() < 12 || line.substr(0, 12).find(sensor) == std::string::npos ||
            line.substr(0, 12).find_first_not_of(' ') != 12 - sensor.size())
            continue;
        // Name in 12 columns, then columns of 12: ids, four id anomalies, drops ("window|total").
        const std::string column = line.substr(12 + 5 * 12, 12);
        return std::stol(column.substr(column.find('|') + 1));
    }
    return -1;
}

TEST(Scheduler, QueuesTrimWithTheirWarnings) {
    struct Case {
        DataType kind;
        int queued;      // inputs added before the last one
        int left;        // queue length after the last add
        int returned;    // drop count of the last add
        const char* warning;
        const char* sensor;  // rate-logger row of the drops, "" for none
    };
    const Case cases[] = {
        {DataType::IMAGE, 1, 1, 1, "Losing 1 frame(s) 0.000000 (not processed in time)", ""},
        {DataType::IMU, 1000, 10, 991, " Lost 991 IMU, not processed in time...", "IMU"},
        {DataType::TOFIMAGE, 10, 2, 9, "SECURITY Tof queue too big", "TOF_DEPTH"},
        {DataType::IR, 10, 2, 9, "SECURITY Ir queue too big", "TOF_IR"},
        {DataType::CLOUD, 10, 2, 9, "SECURITY Cloud queue too big", "TOF_CLOUD"},
        {DataType::RGB, 10, 2, 9, "SECURITY RGB queue too big", "RGB"},
    };
    const auto entry_of = [](DataType kind) {
        switch (kind) {
            case DataType::IMAGE: return fq::StreamStatus::FISHEYE;
            case DataType::IMU: return fq::StreamStatus::IMU;
            case DataType::TOFIMAGE: return fq::StreamStatus::TOF;
            case DataType::IR: return fq::StreamStatus::IR;
            case DataType::CLOUD: return fq::StreamStatus::CLOUD;
            default: return fq::StreamStatus::RGB;
        }
    };
    for (const bool keep_all : {false, true}) {
        for (const Case& c : cases) {
            auto logger = std::make_shared<fq::log::RateLogger>(30.0, 1000.0);
            // Waiting for a ToF frame that never comes keeps every queue as it is.
            SchedulerRig rig(false, true, keep_all, logger);
            for (int i = 0; i < c.queued; ++i) ASSERT_EQ(add_counted(rig.scheduler, c.kind, 0.001 * i), 0);
            testing::internal::CaptureStderr();
            const std::int32_t returned = add_counted(rig.scheduler, c.kind, 10.0);
            const std::string err = testing::internal::GetCapturedStderr();
            const int expected_left = keep_all ? c.queued + 1 : c.left;
            if (c.kind == DataType::TOFIMAGE) {
                // The ToF queue is the one waited on: read it through the table without taking.
                rig.scheduler.update(false, false);
                rig.scheduler.add(frames_at(100.0));
                rig.scheduler.update(true, false);
            }
            rig.scheduler.get_next_datatype();
            const fq::StreamStatus st = rig.scheduler.stream_status();
            EXPECT_EQ(st[entry_of(c.kind)].in_buffer, expected_left) << id_2_str(c.kind) << keep_all;
            EXPECT_EQ(returned, keep_all ? 0 : c.returned) << id_2_str(c.kind);
            if (keep_all) {
                EXPECT_EQ(err.find(c.warning), std::string::npos) << err;
            } else {
                EXPECT_NE(err.find(c.warning), std::string::npos) << id_2_str(c.kind) << ": " << err;
                EXPECT_EQ(err.find(c.warning), err.rfind(c.warning)) << "one warning";
            }
            if (*c.sensor) {
                EXPECT_EQ(logged_drops(*logger, c.sensor), keep_all ? -1 : c.returned) << c.sensor;
            }
        }
    }
}

TEST(Scheduler, TrimmedSamplesAreTheOldest) {
    SchedulerRig rig(false);
    for (int i = 0; i <= 1000; ++i) rig.scheduler.add(nullptr, imu_at(i));
    for (int i = 991; i <= 1000; ++i) {
        ASSERT_EQ(rig.scheduler.get_next_datatype(), DataType::IMU);
        EXPECT_EQ(handed_out_time(rig.scheduler, DataType::IMU), double(i));
    }
    for (int i = 0; i <= 10; ++i) rig.scheduler.add_tof(frame_at(i));
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::TOFIMAGE);
    EXPECT_EQ(handed_out_time(rig.scheduler, DataType::TOFIMAGE), 9.0);
    // Only the newest frame set stays; with keep_all both go out in order.
    rig.scheduler.add(frames_at(20.0));
    rig.scheduler.add(frames_at(21.0));
    rig.scheduler.get_next_datatype();  // the ToF frame at 10
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::IMAGE);
    EXPECT_EQ(handed_out_time(rig.scheduler, DataType::IMAGE), 21.0);
    SchedulerRig all(true, false, true);
    all.scheduler.add(frames_at(20.0));
    all.scheduler.add(frames_at(21.0));
    EXPECT_EQ(all.scheduler.get_next_datatype(), DataType::IMAGE);
    EXPECT_EQ(handed_out_time(all.scheduler, DataType::IMAGE), 20.0);
    EXPECT_EQ(all.scheduler.get_next_datatype(), DataType::IMAGE);
    EXPECT_EQ(handed_out_time(all.scheduler, DataType::IMAGE), 21.0);
}

TEST(Scheduler, LandmarksKeepTheNewestHundredAndAlwaysWarn) {
    SchedulerRig rig;
    const Scheduler::Landmarks set(2, {{7, fq::Array<float, 2>{{1.0f, 2.0f}}}});
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.scheduler.add(0.0, set), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Loader: loosing 0 landmarks ..."), std::string::npos) << err;
    for (int i = 1; i < 100; ++i) EXPECT_EQ(rig.scheduler.add(double(i), set), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(rig.scheduler.add(100.0, set), 1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Loader: loosing 1 landmarks ..."), std::string::npos) << err;
    // Landmarks are never handed out.
    rig.scheduler.update(false, false);
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);
}

TEST(Scheduler, StatusTableAfterOneCall) {
    SchedulerRig rig(true);
    rig.status[fq::StreamStatus::IMU].enabled = true;
    rig.status[fq::StreamStatus::IMU].latency = 0.25;
    rig.status[fq::StreamStatus::RAW_IMU].total = 77;
    rig.imu(0.0);
    rig.imu(0.1);
    rig.imu.lost = 4;
    rig.frame(std::int64_t(2000000));
    rig.tof(std::int64_t(3000000));
    rig.rgb(std::int64_t(4000000));
    rig.ir(std::int64_t(5000000));
    rig.cloud(std::int64_t(6000000));
    for (int i = 0; i < 3; ++i) rig.scheduler.add(nullptr, imu_at(i));
    rig.scheduler.add_rgb(rgb_at(1));
    for (int i = 0; i < 2; ++i) rig.scheduler.add_ir(frame_at(i));
    rig.scheduler.add_cloud(frame_at(1));
    rig.scheduler.add_tof(frame_at(1));
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);

    const fq::StreamStatus st = rig.scheduler.stream_status();
    using E = fq::StreamStatus;
    const struct {
        E::Entry entry;
        int queued;
        int total;
        double last;
    } expected[] = {{E::FISHEYE, 0, 1, 2.0}, {E::IMU, 3, 2, 0.1}, {E::RGB, 1, 1, 4.0},
                    {E::TOF, 1, 1, 3.0},     {E::IR, 2, 1, 5.0},  {E::CLOUD, 1, 1, 6.0}};
    for (const auto& e : expected) {
        EXPECT_EQ(st[e.entry].in_buffer, e.queued) << e.entry;
        EXPECT_EQ(st[e.entry].total, e.total) << e.entry;
        EXPECT_DOUBLE_EQ(st[e.entry].last_timestamp, e.last) << e.entry;
    }
    EXPECT_EQ(st[E::IMU].lost, 4);
    // The IMU rate is the guard's at the time of the call: positive and at most 1 / 0.099 s.
    EXPECT_GT(st[E::IMU].frequency, 0.0);
    EXPECT_LE(st[E::IMU].frequency, 1e6 / 99000.0 + 1e-9);
    // Fields and entries the scheduler does not own are untouched.
    EXPECT_TRUE(st[E::IMU].enabled);
    EXPECT_EQ(st[E::IMU].latency, 0.25);
    EXPECT_EQ(st[E::RAW_IMU].total, 77);
    EXPECT_EQ(st[E::STEREO_DEPTH].in_buffer, 0);
}

// The table is rewritten only when one of its values changes, and a rate is kept while its
// blended period holds: after every call it must be what filling each entry afresh gives
// (update_stream_info at the clock of the call). Clock steps of a few microseconds cross the
// blend's steps; the clock also steps back; guards are fed times around the clock (ahead of it
// too), losses grow, and queues grow, trim and drain.
TEST(Scheduler, StatusTableIsTheGuardsAtTheClockOfEachCall) {
    SchedulerRig rig(false);
    using E = fq::StreamStatus;
    struct Stream {
        E::Entry entry;
        DataType kind;
        BadTimeStampGuard* guard;
        int queued;
    };
    Stream streams[] = {{E::FISHEYE, DataType::IMAGE, &rig.frame, 0}, {E::IMU, DataType::IMU, &rig.imu, 0},
                        {E::RGB, DataType::RGB, &rig.rgb, 0},         {E::TOF, DataType::TOFIMAGE, &rig.tof, 0},
                        {E::IR, DataType::IR, &rig.ir, 0},            {E::CLOUD, DataType::CLOUD, &rig.cloud, 0}};
    for (const Stream& x : streams) {
        rig.status[x.entry].enabled = true;
        rig.status[x.entry].latency = 0.5;
    }
    const std::int64_t steps[] = {0, 0, 1, 1, 2, 37, 99, 100, 101, 250, 5000, 1000000, -1, -3000};
    std::mt19937 rng(56);
    std::int64_t now = 40000000000;  // about the uptime in microseconds that the session clock reads
    double t = 0.0;
    for (int call = 0; call < 20000; ++call) {
        Stream& s = streams[rng() % 6];
        switch (rng() % 8) {
            case 0:
            case 1:
                for (int n = int(rng() % 4); n > 0; --n) {
                    t += 0.001;
                    s.queued += 1 - add_counted(rig.scheduler, s.kind, t);
                }
                break;
            case 2:
            case 3: (*s.guard)(now + std::int64_t(rng() % 20000) - 10000); break;
            case 4: s.guard->lost += rng() % 3; break;
            default: break;
        }
        now += steps[rng() % std::size(steps)];
        rig.clock_us = now;
        const DataType handed_out = rig.scheduler.get_next_datatype();

        // The lengths are those before the call hands its input out.
        const E table = rig.scheduler.stream_status();
        for (Stream& x : streams) {
            E::StreamInfo expected;
            expected.enabled = true;
            expected.latency = 0.5;
            expected.in_buffer = x.queued;
            update_stream_info(expected, *x.guard, now);
            const E::StreamInfo& got = table[x.entry];
            ASSERT_EQ(got.in_buffer, expected.in_buffer) << call << " entry " << x.entry;
            ASSERT_EQ(got.total, expected.total) << call << " entry " << x.entry;
            ASSERT_EQ(got.lost, expected.lost) << call << " entry " << x.entry;
            ASSERT_EQ(got.frequency, expected.frequency) << call << " entry " << x.entry << " clock " << now;
            ASSERT_EQ(got.last_timestamp, expected.last_timestamp) << call << " entry " << x.entry;
            ASSERT_EQ(got.enabled, expected.enabled);
            ASSERT_EQ(got.latency, expected.latency);
            if (x.kind == handed_out) --x.queued;
        }
    }
}

TEST(Scheduler, FlushAndResumeEmptyEveryQueueButLandmarks) {
    for (const bool use_resume : {false, true}) {
        SchedulerRig rig(false);
        rig.scheduler.add(frames_at(0.5));
        ASSERT_EQ(rig.scheduler.get_next_datatype(), DataType::IMAGE);
        for (DataType kind : kTieOrder) add_kind(rig.scheduler, kind, 1.0);
        rig.scheduler.add(1.0, {});
        if (use_resume)
            rig.scheduler.resume();
        else
            rig.scheduler.flush();
        EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);
        EXPECT_EQ(rig.scheduler.frames_queue_size(), 0u);
        EXPECT_TRUE(rig.scheduler.get_recent_imus().empty());
        // The current slot stays.
        EXPECT_EQ(handed_out_time(rig.scheduler, DataType::IMAGE), 0.5);
        // The landmark queue was kept: the 101st set still drops one.
        for (int i = 0; i < 99; ++i) rig.scheduler.add(2.0 + i, {});
        EXPECT_EQ(rig.scheduler.add(200.0, {}), 1);
    }
}

TEST(Scheduler, ResumeLeavesAGroupWhoseLockIsHeld) {
    // The pixels of a trimmed ToF frame are freed under the depth lock; their deleter runs resume
    // on another thread while that lock is held, so resume must skip the depth group and clear
    // the others.
    SchedulerRig rig(false);
    rig.scheduler.add(nullptr, imu_at(1.0));
    rig.scheduler.add_odometer(odo_at(1.0));
    rig.scheduler.add_rgb(rgb_at(1.0));
    bool resumed = false;
    auto first = frame_at(0.0);
    first->image.data = std::shared_ptr<const std::uint8_t>(new std::uint8_t[4], [&](const std::uint8_t* p) {
        delete[] p;
        std::thread([&] { rig.scheduler.resume(); }).join();
        resumed = true;
    });
    rig.scheduler.add_tof(std::move(first));
    for (int i = 1; i <= 10; ++i) rig.scheduler.add_tof(frame_at(i));
    ASSERT_TRUE(resumed);
    // IMU, colour and odometry went; the two newest ToF frames stayed.
    EXPECT_TRUE(rig.scheduler.get_recent_imus().empty());
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::TOFIMAGE);
    EXPECT_EQ(handed_out_time(rig.scheduler, DataType::TOFIMAGE), 9.0);
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::TOFIMAGE);
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);
}

TEST(Scheduler, EdgeAndStereoDepthPacketsAreReleasedAtOnce) {
    SchedulerRig rig(false);
    rig.scheduler.add(std::shared_ptr<fqslam::edge>());
    rig.scheduler.add(std::shared_ptr<fqslam::stereo_depth>());
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::NOP);
}

TEST(Scheduler, NanKeysGoFirst) {
    SchedulerRig rig(false);
    rig.scheduler.add(nullptr, imu_at(1.0));
    rig.scheduler.add_odometer(odo_at(std::numeric_limits<double>::quiet_NaN()));
    rig.scheduler.add_tof(frame_at(0.5));
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::ODO);
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::TOFIMAGE);
    EXPECT_EQ(rig.scheduler.get_next_datatype(), DataType::IMU);
}

}  // namespace
