// The status report printers: the sensors, VO and callbacks tables, their joining and the summary
// of one processed frame, against goldens of the column layout.
#include "slam_api/src/status_report.h"

#include "slam/frame/result.h"
#include "slam/frame/timing_table.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

namespace {

TEST(StatusReport, SensorsTableShowsEnabledAndCountedStreams) {
    fq::StreamStatus status;
    // Stored order is not column order: the total (300) precedes the lost count (1) here, while
    // the table prints Lost first. Frequency and latency are cut, not rounded: 29.97 shows as 29,
    // and 0.0123 s as 12 ms. The 5.0 has no column.
    status[fq::StreamStatus::FISHEYE] = {true, 2, 300, 1, 29.97, 5.0, 0.0123};
    status[fq::StreamStatus::IMU] = {false, 0, 50, 0, 100.0, 5.0, 0.002};  // off but counted: "OFF", "###"
    // The 3 buffered entries do not earn a row: the stream must be enabled or have a total above
    // zero.
    status[fq::StreamStatus::RGB] = {false, 3, 0, 0, 30.0, 5.0, 0.1};     // off and never counted: no row
    status[fq::StreamStatus::EVOLUTION] = {true, 0, 4, 0, 1.5, 5.0, 0.25};
    std::ostringstream os;
    // The time goes into the header's first cell with one decimal, so 12.34 reads 12.3.
    fq::print_sensors_table(os, status, 12.34);
    EXPECT_EQ(os.str(),
        "--------------------------\n"
        "| Sensors Streams status |\n"
        "-------------------------------------------------------------------------------------------------\n"
        "|       12.3    |   Enable  | In VO buffer |  Lost  |  Total  |  Frequency(Hz)  |  Latency(ms)  |\n"
        "-------------------------------------------------------------------------------------------------\n"
        "|     Fisheye         ON             2            1     300           29                12      |\n"
        "|         IMU        OFF             0            0      50          ###               ###      |\n"
        "|   Evolution         ON             0            0       4            1               250      |\n"
        "-------------------------------------------------------------------------------------------------");
    EXPECT_EQ(os.precision(), 6);  // set back for what follows
}

TEST(StatusReport, VoTableShowsStepsWithACount) {
    fq::VoStreamStatus status;
    // The fields are count, data frequency, time of the last item and mean processing time in
    // seconds. Against the current time 100.0 the latency is (100.0 - 99.5) * 1000 = 500 ms, and
    // 0.0123 s of processing prints as 12.3 ms.
    status[fq::VoStreamStatus::FISHEYE] = {95, 20.0, 99.5, 0.0123};
    // 100.0 - 99.995 comes out just under 0.005 in binary floating point, so the truncated latency
    // is 4 ms and not 5.
    status[fq::VoStreamStatus::IMU] = {400, 200.0, 99.995, 0.0005};
    status[fq::VoStreamStatus::HOST_MAPPING] = {0, 5.0, 99.0, 0.1};  // no count: no row
    status[fq::VoStreamStatus::MESH_TOF] = {3, 0.5, 98.0, 0.25};
    std::ostringstream os;
    // 3.0 is only shown in the header, while 100.0 is the clock that the latencies are measured
    // against.
    fq::print_vo_table(os, status, 3.0, 100.0);
    EXPECT_EQ(os.str(),
        "------------------------\n"
        "| VO processing status |\n"
        "----------------------------------------------------------------------------------\n"
        "|        3.0    |  Total  |  Avg. process(ms) |  Data freq.(Hz)  |  Latency(ms)  |\n"
        "----------------------------------------------------------------------------------\n"
        "|    Fisheye          95          12.3                20.0              500      |\n"
        "|        IMU         400           0.5               200.0                4      |\n"
        "|   Mesh-ToF           3         250.0                 0.5             2000      |\n"
        "----------------------------------------------------------------------------------");
}

// A callback never called has an infinite time since its last call.
TEST(StatusReport, CallbacksTable) {
    // The time in the callback is in seconds, so 0.0015 prints as 1.5 ms. The last field is the
    // time of the last call: (100.0 - 99.75) * 1000 = 250.0 ms.
    std::vector<fq::CallbackStatus> status = {{"fq::SlamAlgo::onPose", 10, 0.0015, 30.0, 99.75},
                                              {"never", 0, 0.0, 0.0, 0.0}};
    std::ostringstream os;
    os << std::fixed << std::setprecision(1);  // as the VO table leaves the stream
    fq::print_callbacks_table(os, status, 100.0);
    EXPECT_EQ(os.str(),
        "--------------------\n"
        "| Callbacks status |\n"
        "---------------------------------------------------------------------------------------------------------\n"
        "|                Name|    Total    |  TimeInCallback(ms)  |   Frequency(Hz)   |   Since last call(ms)   |\n"
        "---------------------------------------------------------------------------------------------------------\n"
        "|fq::SlamAlgo::onPose|        10              1.5                  30.0                 250.0           |\n"
        "|               never|         0              0.0                   0.0                   inf           |\n"
        "---------------------------------------------------------------------------------------------------------\n");
}

TEST(StatusReport, SensorsTableOnlyWithAnInputStreamEnabled) {
    const std::string sensors = "| Sensors Streams status |";
    const std::string vo = "| VO processing status |";
    const std::string callbacks = "| Callbacks status |";
    struct Case {
        fq::StreamStatus::Entry enabled;
        bool shown;
    };
    // An enabled EVOLUTION stream has a row in the sensors table, yet on its own it does not bring
    // the table up. That choice is made in fqslamShowSdkStatus, not in print_sensors_table.
    for (const Case c : {Case{fq::StreamStatus::FILTER_GYRO, false}, Case{fq::StreamStatus::EVOLUTION, false},
                         Case{fq::StreamStatus::EDGE, true}, Case{fq::StreamStatus::FILTER_IMU, true}}) {
        fq::StreamStatus status;
        // Only the flag is set and the counts keep their defaults, so being enabled is enough to
        // show the table.
        status[c.enabled].enabled = true;
        std::ostringstream os;
        fq::fqslamShowSdkStatus(os, status, fq::VoStreamStatus(), {});
        const std::string text = os.str();
        EXPECT_EQ(text.find(sensors) != std::string::npos, c.shown) << c.enabled;
        // The VO table is required in each case, even with default entries. Its position is also
        // the reference for the order checks: sensors, then VO, then callbacks.
        ASSERT_NE(text.find(vo), std::string::npos);
        EXPECT_LT(text.find(vo), text.find(callbacks));
        if (c.shown) {
            EXPECT_LT(text.find(sensors), text.find(vo));
        }
    }
}

TEST(StatusReport, OutputTimingOfOneFrame) {
    TimingTable table;
    table.add("Match", 0.25);
    // Two calls of 0.5 add up to a total of 1.000 and a mean of 0.50000. The Detect row is printed
    // before Match although Match was added first.
    table.add("Detect", 0.5);
    table.add("Detect", 0.5);
    ResultLoc result;
    // The result keeps a pointer to the table, as the output does for pose, result and frames.
    // These locals must therefore live until the summary is printed.
    result.timings = &table;
    // The feature count is the size of this vector, so five default points are enough to print
    // 5.0.
    result.p2ds.resize(5);
    result.nb_inliers = 40;
    result.more_result.nb_inliers = 5;
    result.nb_matches = 60;
    result.local_map_size = 100;
    result.more_local_map_size = 20;
    result.keyframe_count = 7;
    w::PoseT pose;
    // Chosen for a whole-number distance: sqrt(1 + 4 + 4) = 3, printed as "To origin= 3.0". The
    // rotation is left at its default.
    pose.t = Eigen::Vector3d(1, 2, 2);
    pose.time = 12.3456;
    w::Frames frames;
    // The summary prints the number of frames, 2, but takes size, gain and exposure from the first
    // one, so the second stays empty.
    frames.frames.resize(2);
    // The data pointer may be null because the summary uses only the image's dimensions, rows
    // before columns.
    frames.frames[0].image = fqMat(480, 640, 0, nullptr);
    frames.frames[0].exposure.gain = 3;
    frames.frames[0].exposure.exposure = 250;
    w::ProxyOutput out;
    out.status = "Localized";
    out.pose = &pose;
    out.result = &result;
    out.frames = &frames;
    std::ostringstream os;
    fq::get_output_timing(os, out);
    EXPECT_EQ(os.str(),
        "| SLAM status= Localized\n"
        "| Time (s)= 12.35\n"
        "| #Fsh [2] (480x640), GainExp(3,250)\n"
        "| x,y,z (m)= 1.000,2.000,2.000\n"
        "| pitch,yaw,roll (deg)= -0.0,0.0,0.0\n"  // the identity's pitch is a negative zero
        "| To origin= 3.0\n"
        "| Features= 5.0\n"
        "| Inliers= 40.0\n"
        "| MoreInliers= 5.0\n"
        "| NbMatches= 60.0\n"
        "| Local map features= 100.0\n"
        "| Local map more features= 20.0\n"
        "| Map keyframes= 7.0\n"
        "| ------------------------------------------------------\n"
        "|                  calls   time/calls   total time\n"
        "| Detect                   2         0.50000      1.000       \n"
        "| Match                    1         0.25000      0.250       \n"
        "| ------------------------------------------------------\n");
}

TEST(StatusReport, OutputTimingWithoutResultOrFrames) {
    // Pose, result and frames are left unset. The summary then prints -1.00 as the time and a
    // frame count of 0, with no size or exposure after it.
    w::ProxyOutput out;
    out.status = "Lost";
    std::ostringstream os;
    fq::get_output_timing(os, out);
    const std::string text = os.str();
    // rfind with start position 0 can match only at the beginning, so this is a prefix test that
    // leaves the rest of the text open.
    EXPECT_EQ(text.rfind("| SLAM status= Lost\n| Time (s)= -1.00\n| #Fsh [0] \n", 0), 0u) << text;
    // The inlier lines come from the result, so they are left out when there is none.
    EXPECT_EQ(text.find("Inliers"), std::string::npos);
}

TEST(StatusReport, CallbackStatusCopiedFieldByField) {
    // Each number is different, so two fields swapped in the copy would fail a check.
    const FqslamCallbackStatus in{"name", 7, 0.5, 2.5, 11.0};
    const fq::CallbackStatus out = fq::copy_status_callback_api(in);
    EXPECT_EQ(out.name, "name");
    EXPECT_EQ(out.calls, 7);
    EXPECT_EQ(out.time_in_callback, 0.5);
    EXPECT_EQ(out.frequency, 2.5);
    EXPECT_EQ(out.last_call, 11.0);
}

}  // namespace
