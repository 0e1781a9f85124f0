// Input-source base: what a source that implements only the two required operations answers,
// with the lines it prints, and the text form of DataType.
#include "slam/input/loader.h"

#include "slam/config/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <iostream>
#include <sstream>
#include <utility>

namespace {

// Overrides just the two required operations, so whatever else the tests call on it is the base
// class answering.
class MinimalLoader : public Loader {
public:
    DataType get_next_datatype() override { return DataType::NOP; }
    double get_host_time_s() override { return 0.0; }
};

// Standard output of one call.
template <typename F>
std::string printed(F&& call) {
    // Swaps the stream buffer of std::cout for a local one while the call runs. Text written to
    // standard error is not caught.
    std::ostringstream capture;
    std::streambuf* old = std::cout.rdbuf(capture.rdbuf());
    call();
    // The old buffer goes back before capture is destroyed; otherwise std::cout would keep
    // pointing at a dead buffer.
    std::cout.rdbuf(old);
    return capture.str();
}

TEST(Loader, BaseAnswersOfAMinimalSource) {
    MinimalLoader l;
    // A new source starts out paused.
    EXPECT_TRUE(l.paused.load());

    ImuData d;
    // Values unlike the defaults (-1 for the time, 0 for the gyro) show that the base leaves the
    // caller's sample alone rather than resetting it.
    d.time = 3.25;
    d.gyro.x() = 0.5;
    EXPECT_EQ(printed([&] { l.imu(d); }), " Loader::IMU\n");
    EXPECT_EQ(d.time, 3.25);
    EXPECT_EQ(d.gyro.x(), 0.5);

    fq::StreamStatus status;
    // A nonzero total put in beforehand must be gone after the assignment, which shows that the
    // base returns a fresh table of zeros.
    status.entries[4].total = 9;
    EXPECT_EQ(printed([&] { status = l.get_stream_status(); }), "Loader::get_stream_status\n");
    for (const auto& e : status.entries) {
        EXPECT_FALSE(e.enabled);
        EXPECT_EQ(e.in_buffer, 0);
        EXPECT_EQ(e.total, 0);
        EXPECT_EQ(e.lost, 0);
        EXPECT_EQ(e.frequency, 0.0);
        EXPECT_EQ(e.last_timestamp, 0.0);
        EXPECT_EQ(e.latency, 0.0);
    }

    // Starting from true, the false checked below must have come from pause().
    bool answer = true;
    EXPECT_EQ(printed([&] { answer = l.pause(); }), " Loader::pause\n");
    EXPECT_FALSE(answer);
    EXPECT_EQ(printed([&] { answer = l.resume(); }), " Loader::resume\n");
    EXPECT_FALSE(answer);
    EXPECT_TRUE(l.paused.load());  // the base changes nothing

    EXPECT_EQ(l.version(), "Replay");
    EXPECT_EQ(l.get_uuid(), "");
    EXPECT_TRUE(l.use_device_timestamp());
    EXPECT_EQ(l.get_congestion_string(), "");
    EXPECT_EQ(l.get_rate_logger_string(), "");
    EXPECT_EQ(l.get_buffer_state(), "");
    EXPECT_EQ(l.size(), 0u);
    EXPECT_TRUE(l.get_recent_imus().empty());
    EXPECT_TRUE(l.get_raw_status().empty());
    // The base answers false here although size() is 0, so a caller can't deduce one from the
    // other.
    EXPECT_FALSE(l.empty());
    EXPECT_FALSE(l.set_gain_exposure(1, 2));
    Config config;
    EXPECT_FALSE(l.load_calibration(config));
}

TEST(Loader, UnimplementedKindsPrintAndLeaveTheirOutput) {
    MinimalLoader l;
    // These pointers start non-null, so a base operation that cleared its output would be noticed
    // at the end of the test. The edge and depth pointers start null.
    auto frame = std::make_shared<w::Frame>();
    auto frames = std::make_shared<w::Frames>();
    auto image = std::make_shared<FqSlamRGB>();
    OdoData odo;
    odo.time = 4.0;
    LidarData lidar;
    lidar.floats[0] = 2.0f;
    std::shared_ptr<fqslam::edge> edge;
    std::shared_ptr<fqslam::stereo_depth> depth;
    // A second reference to the frame, used at the end to check that tof, ir and cloud did not put
    // another object in its place.
    const auto keep = frame;

    // One call and the exact text it must print, including leading and trailing spaces.
    struct Case {
        std::function<void()> call;
        const char* text;
    };
    // The lambdas capture by reference and share one loader and one set of outputs, so the checks
    // after the loop cover the calls together.
    const Case cases[] = {
        {[&] { l.tof(frame); }, " load tof image not implemented \n"},
        {[&] { l.ir(frame); }, " load IR image not implemented \n"},
        {[&] { l.cloud(frame); }, " load cloud image not implemented \n"},
        {[&] { l.rgb(image); }, " load rgb image not implemented \n"},
        {[&] { l.odometer(odo); }, " load odo\n"},
        {[&] { l.lidar(lidar); }, " load lidar\n"},
        {[&] { l.stereo_depth(depth); }, " load Stereo Depth not implemented \n"},
        {[&] { l.edge_slam(edge); }, " LOADER UNIMPLEMENTED EDGESLAM \n"},
        {[&] { l.gain(3); }, " Loader::gain\n"},
        {[&] { EXPECT_EQ(std::as_const(l).gain(), 0); }, " Loader::gain\n"},
        {[&] { l.brightness(3); }, " Loader::brightness\n"},
        {[&] { EXPECT_EQ(std::as_const(l).brightness(), 0); }, " Loader::brightness\n"},
        {[&] { l.set_gain(1); }, " Loader::set_gain\n"},
        {[&] { l.set_brightness(1); }, " Loader::set_brightness\n"},
        {[&] { l.set_auto_exposure(); }, " Loader::set_auto_exposure\n"},
        // Images have no base loader and log instead of printing.
        {[&] { l.stereo_fisheye(frames); }, ""},
        // The no-operation group and the masks print nothing.
        {[&] {
             // The group shares one expected empty text, so output from any of these calls fails
             // the case. A failure doesn't tell which call printed.
             l.disable_raw_stream();
             l.enable_raw_stream();
             l.flush();
             l.force_reload_calib();
             // A null buffer of length zero must be accepted.
             l.send_calibration(nullptr, 0);
             l.setAudioEnabled(true);
             l.setImuEnabled(true);
             l.setIrEnabled(true);
             l.setRgbEnabled(true);
             l.setStereoEnabled(true);
             l.setTofEnabled(true);
             l.start_slam();
             l.tof_median_filter(true);
             l.setAccelGain(2.0);
             l.set_fisheyes_masks(fqMat(), fqMat());
         },
         ""},
    };
    // Each call runs inside printed(), so the expectations within the lambdas are evaluated here
    // too, not when the table is built.
    for (const Case& c : cases) EXPECT_EQ(printed(c.call), c.text);
    EXPECT_EQ(frame, keep);
    EXPECT_TRUE(frames);
    EXPECT_TRUE(image);
    EXPECT_EQ(odo.time, 4.0);
    EXPECT_EQ(lidar.floats[0], 2.0f);
}

TEST(Loader, StoresCallbackSetsAndFilterCallbacks) {
    MinimalLoader l;
    SensorCallBack set;
    int hits = 0;
    // The lambda holds a reference to hits, so copies of the set made by the two setters still
    // count into the same variable.
    set.callbacks[12].function = [&] { ++hits; };
    set.callbacks[12].stat = TimingStat("imu");
    // Records a call of 42 microseconds before the set is handed over, so the stored set must
    // carry the statistics along with the function.
    set.callbacks[12].stat(std::int64_t(42));
    l.set_raw_callback(set);
    l.set_algo_callback(set);
    // An assertion rather than an expectation, because calling an empty std::function throws
    // std::bad_function_call.
    ASSERT_TRUE(l.raw_callbacks.callbacks[12].function);
    l.raw_callbacks.callbacks[12].function();
    l.algo_callbacks.callbacks[12].function();
    EXPECT_EQ(hits, 2);
    EXPECT_EQ(l.raw_callbacks.callbacks[12].stat.name, "imu");
    EXPECT_EQ(l.raw_callbacks.callbacks[12].stat.last_call_us, 42);
    // Entries that were not filled in stay empty, so code that runs callbacks has to test them
    // first.
    EXPECT_FALSE(l.raw_callbacks.callbacks[0].function);

    double seen = 0;
    l.setRawNewImuCallbackForFilter([&](ImuData d) { seen = d.time; });
    ImuData d;
    d.time = 7.5;
    l.raw_new_imu_filter_callback(d);
    EXPECT_EQ(seen, 7.5);
    bool called = false;
    // Becomes true only if the callback runs and receives a null pointer, which shows that null is
    // passed through.
    l.setRawImuCallbackForFilter([&](std::shared_ptr<fqslam::imu> p) { called = !p; });
    l.raw_imu_filter_callback(nullptr);
    EXPECT_TRUE(called);
}

TEST(Loader, DataTypeText) {
    // Values 0 to 11 have their own names; 12 and -1 both give the fallback text instead of
    // reading outside a table.
    const std::pair<int, const char*> table[] = {
        {0, "NOP"},  {1, "EDGE"},      {2, "IMAGE"}, {3, "IMU"},         {4, "ODO"},
        {5, "LIDAR"}, {6, "TOFIMAGE"}, {7, "IR"},    {8, "CLOUD"},       {9, "RGB"},
        {10, "STEREO_DEPTH"}, {11, "RETURN"}, {12, "DataType::UNDEF"}, {-1, "DataType::UNDEF"}};
    for (const auto& [value, text] : table) EXPECT_STREQ(id_2_str(DataType(value)), text) << value;
}

TEST(Loader, FrameSetTimeAndImuDefaults) {
    w::Frames set;
    // A set without frames has no time and answers -1, a value that callers must not take for a
    // real timestamp.
    EXPECT_EQ(set.sec(), -1.0);
    set.frames.resize(2);
    set.frames[0].time = 12.5;
    set.frames[1].time = 13.0;
    // The set takes the time of frame 0, 12.5, not the later 13.0 of frame 1.
    EXPECT_EQ(set.sec(), 12.5);

    const ImuData d;
    EXPECT_EQ(d.time, -1.0);
    EXPECT_EQ(d.arrival_time, -1.0);
    EXPECT_EQ(d.loop_time, -1.0);
    EXPECT_EQ(d.temperature, -1.0f);
    for (std::uint8_t f : d.flags) EXPECT_EQ(f, 0);
    // Norms are never negative, so the sum is zero only when all three vectors are zero.
    EXPECT_EQ(d.gyro.norm() + d.accel.norm() + d.magn.norm(), 0.0);
}

// The slot of a virtual member function in the vtable: on the x86-64 Itanium ABI a pointer to
// a virtual member holds 1 + the slot's byte offset. The destructor takes two entries there.
template <typename F>
long vtable_entry(F member) {
    // On this ABI a member pointer is two words, the function word and an adjustment of the object
    // pointer; the slot is read from the first.
    static_assert(sizeof(F) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t words[2];
    // Copying the bytes avoids reading the member pointer through an unrelated type, which C++
    // does not allow.
    std::memcpy(words, &member, sizeof words);
    // A first word of 17 means byte offset 16, which is entry 2 with 8-byte pointers.
    return long((words[0] - 1) / sizeof(void*));
}

TEST(Loader, VirtualOperationsInSlotOrder) {
#if !(defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)))
    GTEST_SKIP() << "reads the x86-64 Itanium member-pointer layout";
#else
    using L = Loader;
    // The position in this list is the expected slot. Inserting, removing or moving a virtual
    // function in Loader shifts the ones after it, and code compiled against the former order
    // would then call the wrong function. The overloaded gain and brightness need casts to pick
    // one signature.
    const long slots[] = {
        vtable_entry(&L::get_uuid), vtable_entry(&L::use_device_timestamp),
        vtable_entry(&L::get_stream_status), vtable_entry(&L::get_congestion_string),
        vtable_entry(&L::get_rate_logger_string), vtable_entry(&L::edge_slam),
        vtable_entry(&L::stereo_fisheye), vtable_entry(&L::tof), vtable_entry(&L::ir),
        vtable_entry(&L::cloud), vtable_entry(&L::rgb), vtable_entry(&L::odometer),
        vtable_entry(&L::lidar), vtable_entry(&L::stereo_depth), vtable_entry(&L::imu),
        vtable_entry(&L::size), vtable_entry(&L::disable_raw_stream), vtable_entry(&L::enable_raw_stream),
        vtable_entry(&L::get_next_datatype), vtable_entry(&L::get_host_time_s),
        vtable_entry(&L::get_recent_imus), vtable_entry(&L::flush), vtable_entry(&L::pause),
        vtable_entry(&L::resume), vtable_entry(static_cast<void (L::*)(int)>(&L::gain)),
        vtable_entry(static_cast<int (L::*)() const>(&L::gain)),
        vtable_entry(static_cast<void (L::*)(int)>(&L::brightness)),
        vtable_entry(static_cast<int (L::*)() const>(&L::brightness)), vtable_entry(&L::set_gain),
        vtable_entry(&L::set_brightness), vtable_entry(&L::set_auto_exposure),
        vtable_entry(&L::set_gain_exposure), vtable_entry(&L::force_reload_calib),
        vtable_entry(&L::load_calibration), vtable_entry(&L::send_calibration),
        vtable_entry(&L::setAudioEnabled), vtable_entry(&L::setImuEnabled),
        -1,  // slot 37, the destructor
        vtable_entry(&L::version), vtable_entry(&L::setIrEnabled), vtable_entry(&L::setAccelGain),
        vtable_entry(&L::setRgbEnabled), vtable_entry(&L::set_raw_callback),
        vtable_entry(&L::set_algo_callback), vtable_entry(&L::setRawNewImuCallbackForFilter),
        vtable_entry(&L::readCalibration), vtable_entry(&L::setStereoEnabled),
        vtable_entry(&L::setTofEnabled), vtable_entry(&L::set_tof_framerate), vtable_entry(&L::start_slam),
        vtable_entry(&L::tof_median_filter), vtable_entry(&L::update), vtable_entry(&L::set_fisheyes_masks),
        vtable_entry(&L::get_raw_status), vtable_entry(&L::empty), vtable_entry(&L::get_buffer_state)};
    // Ties the list to the bound of the loop below, so an entry added or removed here without
    // changing the count fails to compile.
    static_assert(std::size(slots) == 56);
    for (long slot = 0; slot < 56; ++slot) {
        // C++ does not allow taking a destructor's address, so its place holds -1 and is skipped.
        if (slot == 37) continue;
        // The destructor fills entries 37 and 38, so later slots sit one further on: slot 36 is
        // entry 36, slot 38 is entry 39 and slot 55 is entry 56.
        EXPECT_EQ(slots[slot], slot < 37 ? slot : slot + 1) << "slot " << slot;
    }
#endif
}

}  // namespace
