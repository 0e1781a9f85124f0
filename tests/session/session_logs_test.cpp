// The CSV session logs: file names and headers, the first-row differences, the SLAM pose row's
// finite differences, the fused-pose filter and the writers' silence before the files are open.
#include "slam_api/src/slam_host_mode/host_slam.h"

#include "slam/impl/time/clock.h"
#include "tests/session/host_slam_access.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_slam_device.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Access = fq::HostSlamTestAccess;
namespace fs = std::filesystem;

// Gives one session a directory of its own and deletes it on destruction. The process id keeps
// parallel test processes apart, the counter the sessions within one process.
struct LogFolder {
    LogFolder() : path(fs::temp_directory_path() / ("wq_session_logs_" + std::to_string(::getpid()) + "_" +
                                                    std::to_string(counter++))) {
        // Process ids are reused, so a directory left by an earlier run that ended abruptly is
        // cleared first; stale files would upset the file and line counts.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~LogFolder() { fs::remove_all(path); }
    // The trailing slash matters: the logs' file names are appended to this text as it stands, so
    // without it they would land beside the folder.
    std::string prefix() const { return path.string() + "/"; }
    static inline int counter = 0;
    fs::path path;
};

std::vector<std::string> read_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Splits at each comma without any quoting rules. An empty field between two commas is kept, but
// nothing is returned for one after a final comma: "a,,b" gives three fields, "a," gives one.
std::vector<std::string> fields(const std::string& row) {
    std::vector<std::string> out;
    std::stringstream in(row);
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    return out;
}

// std::stod throws on text that does not start with a number, so only data rows may be passed, not
// the header.
std::vector<double> numbers(const std::string& row) {
    std::vector<double> out;
    for (const std::string& f : fields(row)) out.push_back(std::stod(f));
    return out;
}

// The order of the members matters: slam is constructed from device, so device must come first.
// They are destroyed in reverse, so the folder goes while slam still exists.
struct LoggedSession {
    wq::test::TestSlamDevice device;
    fq::HostSlam slam{device};
    LogFolder folder;
    fs::path file(const std::string& stem) const {
        return folder.path / (stem + std::to_string(slam.id()) + ".txt");
    }
};

const std::string kFused =
    "ts,prediction,x,y,z,qx,qy,qz,qw,vx,vy,vz,vrx,vry,vrz,ax,ay,az,confidence,inliers,more,localized,localizedonmap";

TEST(SessionLogs, SevenFilesWithTheirHeaders) {
    LoggedSession s;
    Access::create_log_file(s.slam, s.folder.prefix());
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"fqslam_log_imu_",
         "now,ts,arrival_dt,dt,gyro_x,gyro_y,gyro_z,accel_x,accel_y,accel_z,total_latency,loader_latency,slam_latency"},
        {"fqslam_log_frames_", "now,ts,arrival_dt,dt,total_latency,loader_latency,slam_latency"},
        {"fqslam_log_slam_pose_",
         "ts,latency,x,y,z,ix,iy,iz,qx,qy,qz,qw,ivx,ivy,ivz,vx,vy,vz,vrx,vry,vrz,ax,ay,az,confidence,inliers,more,"
         "localized,localizedonmap"},
        {"fqslam_log_filter_pose_", kFused},
        {"fqslam_log_filter_get_pose_", kFused},
        {"fqslam_log_filter_get_pose_at_", kFused},
        {"fqslam_log_slam_",
         "now,ts,f1,f2,f3,f4,f,inliers,more,ir1,ir2,ir3,ir4,ir5,ir6,ir7,ir8,matches,localmap,morelm,kf,map,inlref"},
    };
    for (const auto& [stem, header] : expected) {
        const auto lines = read_lines(s.file(stem));
        // The files are read while the session is alive, so the header must have reached the disk
        // without waiting for its destruction. The assertion also guards lines[0] below against an
        // empty or absent file.
        ASSERT_EQ(lines.size(), 1u) << stem;
        EXPECT_EQ(lines[0], header) << stem;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(s.folder.path), fs::directory_iterator()), 7);
}

TEST(SessionLogs, WritersDoNothingBeforeTheFilesAreOpen) {
    LoggedSession s;
    ImuData imu;
    imu.time = 1.0;
    Access::log_imu(s.slam, imu);
    Access::log_frames(s.slam, w::Frames());
    auto pose = std::make_shared<fq::Pose>();
    pose->timestamp = 1.0;
    // Three poses, because the pose writer needs three before it produces a row; fewer would not
    // reach the row output at all.
    for (int i = 0; i < 3; ++i) Access::log_slam_pose(s.slam, pose, w::PoseT());
    Access::log_slam_info(s.slam, {1, 2});
    Access::log_filter_pose(s.slam, pose);
    Access::log_filter_get_pose(s.slam, pose);
    Access::log_filter_get_pose_at(s.slam, pose);
    EXPECT_TRUE(fs::is_empty(s.folder.path));
}

TEST(SessionLogs, AFileThatCannotBeOpenedIsNamedOnceAndItsRowsDropped) {
    LoggedSession s;
    // Joining an empty last part leaves a trailing separator. Neither directory exists, and
    // create_log_file is expected not to create them, so each of the seven opens fails.
    const std::string missing = (s.folder.path / "no" / "such" / "").string();
    wq::test::SlamConsoleCapture capture(fq::log::ERROR);
    Access::create_log_file(s.slam, missing);
    ImuData imu;
    imu.time = 1.0;
    Access::log_imu(s.slam, imu);
    const std::string text = capture.text();
    EXPECT_NE(text.find("Cannot open session log " + missing + "fqslam_log_imu_"), std::string::npos) << text;
    std::size_t lines = 0;
    // find returns the start of a match, and ++at moves one character past it so that the next
    // search does not return the same match again. The loop ends at npos.
    for (std::size_t at = 0; (at = text.find("Cannot open session log", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 7u);
}

// The first IMU and frames rows have no previous sample: 0 in arrival_dt and dt.
TEST(SessionLogs, ImuAndFramesRows) {
    LoggedSession s;
    Access::create_log_file(s.slam, s.folder.prefix());
    // The now column comes from the clock and cannot be predicted, so the two readings around the
    // writers bound it.
    const double before = w::now();
    for (int k = 0; k < 2; ++k) {
        ImuData imu;
        imu.time = 10.0 + 0.005 * k;
        // Arrival times advance by 0.004 and sample times by 0.005, so a row with arrival_dt and
        // dt exchanged would fail.
        imu.arrival_time = 10.25 + 0.004 * k;
        imu.loop_time = 10.5;
        imu.gyro = Eigen::Vector3d(0.1, -0.2, 0.3);
        imu.accel = Eigen::Vector3d(0.0, -1.0, 0.02);
        Access::log_imu(s.slam, imu);
        w::Frames frames;
        frames.frames.resize(2);
        frames.frames[0].time = 20.0 + 0.05 * k;
        // Entry 1 serves as the arrival time and entry 2 as the start for slam_latency. In the
        // second row that gives an arrival_dt of 20.54 - 20.5 = 0.04 and a loader_latency of 20.54
        // - 20.05 = 0.49.
        frames.timestamps = {-1.0, 20.5 + 0.04 * k, 20.75, -1.0};
        Access::log_frames(s.slam, frames);
    }
    const double after = w::now();

    const auto imu_rows = read_lines(s.file("fqslam_log_imu_"));
    ASSERT_EQ(imu_rows.size(), 3u);
    EXPECT_EQ(fields(imu_rows[1])[1], "10.0000000000");  // 10 decimals
    EXPECT_EQ(fields(imu_rows[1])[2], "0.0000000000");
    EXPECT_EQ(fields(imu_rows[1])[3], "0.0000000000");
    const std::vector<double> second = numbers(imu_rows[2]);
    ASSERT_EQ(second.size(), 13u);
    EXPECT_GE(second[0], before);
    EXPECT_LE(second[0], after);
    EXPECT_NEAR(second[2], 0.004, 1e-10);  // arrival_dt
    EXPECT_NEAR(second[3], 0.005, 1e-10);  // dt
    const std::vector<double> sample = {0.1, -0.2, 0.3, 0.0, -1.0, 0.02};
    for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(second[4 + i], sample[i]);
    EXPECT_NEAR(second[10], second[0] - 10.005, 1e-9);  // total latency
    EXPECT_NEAR(second[11], 10.254 - 10.005, 1e-9);     // loader latency
    EXPECT_NEAR(second[12], second[0] - 10.5, 1e-9);    // SLAM latency

    const auto frame_rows = read_lines(s.file("fqslam_log_frames_"));
    ASSERT_EQ(frame_rows.size(), 3u);
    EXPECT_EQ(fields(frame_rows[1])[2], "0.0000000000");
    EXPECT_EQ(fields(frame_rows[1])[3], "0.0000000000");
    const std::vector<double> f = numbers(frame_rows[2]);
    ASSERT_EQ(f.size(), 7u);
    EXPECT_DOUBLE_EQ(f[1], 20.05);
    EXPECT_NEAR(f[2], 0.04, 1e-10);
    EXPECT_NEAR(f[3], 0.05, 1e-10);
    EXPECT_NEAR(f[4], f[0] - 20.05, 1e-9);
    EXPECT_NEAR(f[5], 20.54 - 20.05, 1e-9);
    EXPECT_NEAR(f[6], f[0] - 20.75, 1e-9);
}

// Builds a pose turned about z, with known values for the remaining columns. Confidence and inlier
// counts are logged in hundredths: 87, 150 and 25 become 0.87, 1.5 and 0.25.
fq::Pose yaw_pose(double t, double yaw, const Eigen::Vector3d& position, bool localized) {
    fq::Pose p;
    p.timestamp = t;
    const Eigen::Matrix3d R = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    // The rotation array is row-major: R(r, c) goes to index 3r + c. Filling it by columns would
    // store the inverse rotation and flip the sign of the logged qz.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) p.rotation[3 * r + c] = R(r, c);
    for (int i = 0; i < 3; ++i) p.translation[i] = position[i];
    p.localized = localized;
    // The opposite of localized, so exchanged flag columns cannot go unnoticed.
    p.localized_on_map = !localized;
    p.confidence = 87;
    p.inlier_count = 150;
    p.extra_inlier_count = 25;
    p.linear_velocity = {{0.5, 0.25, -0.125}};
    return p;
}

// Three poses along x = t² with the yaw growing: the row of the middle one carries the central
// differences of position and heading; with one pose not localised they are all 0.
TEST(SessionLogs, SlamPoseRowFromTheThirdPose) {
    struct Case {
        const char* name;
        std::array<bool, 3> localized;
        bool motion;  // v, w and a expected non-zero
    };
    const std::vector<Case> cases = {
        {"all localised", {true, true, true}, true},
        {"first lost", {false, true, true}, false},
        {"middle lost", {true, false, true}, false},
        {"last lost", {true, true, false}, false},
    };
    const std::array<double, 3> times = {1.0, 1.1, 1.2};
    const std::array<double, 3> yaws = {0.0, 0.1, 0.25};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoggedSession s;
        Access::create_log_file(s.slam, s.folder.prefix());
        w::PoseT inertial;
        inertial.t = Eigen::Vector3d(7, 8, 9);
        std::array<fq::Pose, 3> poses;
        for (int k = 0; k < 3; ++k) {
            poses[k] = yaw_pose(times[k], yaws[k], Eigen::Vector3d(times[k] * times[k], 0.5, 0), c.localized[k]);
            Access::log_slam_pose(s.slam, std::make_shared<fq::Pose>(poses[k]), inertial);
            // A row needs the pose after it as well as the one before, so after one or two calls
            // the file holds just its header.
            if (k < 2) {
                EXPECT_EQ(read_lines(s.file("fqslam_log_slam_pose_")).size(), 1u) << "pose " << k;
            }
        }
        const auto rows = read_lines(s.file("fqslam_log_slam_pose_"));
        ASSERT_EQ(rows.size(), 2u);
        const std::vector<double> r = numbers(rows[1]);
        ASSERT_EQ(r.size(), 29u);
        const fq::Pose& B = poses[1];
        EXPECT_DOUBLE_EQ(r[0], 1.1);
        EXPECT_NEAR(r[2], 1.21, 1e-10);
        EXPECT_NEAR(r[3], 0.5, 1e-10);
        EXPECT_NEAR(r[5], 7, 1e-10);
        EXPECT_NEAR(r[7], 9, 1e-10);
        EXPECT_NEAR(r[8], 0, 1e-10);  // qx: a rotation about z
        // A quaternion holds half the angle, so the middle pose's yaw of 0.1 gives (0, 0, sin
        // 0.05, cos 0.05).
        EXPECT_NEAR(r[10], std::sin(0.05), 1e-9);
        EXPECT_NEAR(r[11], std::cos(0.05), 1e-9);
        EXPECT_NEAR(r[12], 0.5, 1e-10);
        EXPECT_NEAR(r[24], 0.87, 1e-10);
        EXPECT_NEAR(r[25], 1.5, 1e-10);
        EXPECT_NEAR(r[26], 0.25, 1e-10);
        EXPECT_EQ(r[27], B.localized ? 1 : 0);
        EXPECT_EQ(r[28], B.localized_on_map ? 1 : 0);
        if (!c.motion) {
            // Columns 15 to 23 are vx to az. Losing one of the three poses zeroes them but does
            // not suppress the row, whose position, heading and flags were checked above.
            for (int i = 15; i < 24; ++i) EXPECT_EQ(r[i], 0.0) << "column " << i;
            continue;
        }
        // Velocity: (x_P - x_A) / (t_P - t_A); heading rate: the mean yaws of the two intervals
        // over the distance of their mid-times; specific force: x'' = 2 m/s² less gravity (y up),
        // in units of g, seen from the last pose's body frame.
        EXPECT_NEAR(r[15], (1.44 - 1.0) / 0.2, 1e-8);
        EXPECT_NEAR(r[16], 0.0, 1e-8);
        // The mean yaws are 0.05 at t = 1.05 and 0.175 at t = 1.15, so the rate is 0.125 / 0.1 =
        // 1.25 rad/s.
        EXPECT_NEAR(r[20], ((0.25 + 0.1) / 2 - (0.0 + 0.1) / 2) / 0.1, 1e-8);
        EXPECT_NEAR(r[18], 0.0, 1e-8);
        const Eigen::Vector3d world(2.0 / 9.80665, -1.0, 0.0);
        const Eigen::Vector3d local =
            Eigen::AngleAxisd(0.25, Eigen::Vector3d::UnitZ()).toRotationMatrix().transpose() * world;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r[21 + i], local[i], 1e-6) << "a" << i;
    }
}

TEST(SessionLogs, FusedPoseRowsOnlyForAPositiveTimestamp) {
    LoggedSession s;
    Access::create_log_file(s.slam, s.folder.prefix());
    using Writer = void (*)(fq::HostSlam&, std::shared_ptr<fq::Pose>);
    const std::vector<std::pair<std::string, Writer>> writers = {
        {"fqslam_log_filter_pose_", &Access::log_filter_pose},
        {"fqslam_log_filter_get_pose_", &Access::log_filter_get_pose},
        {"fqslam_log_filter_get_pose_at_", &Access::log_filter_get_pose_at},
    };
    for (const auto& [stem, write] : writers) {
        SCOPED_TRACE(stem);
        // A null pose, a zero timestamp and a negative one must each leave the file as it was, so
        // the last write makes the only data row.
        write(s.slam, nullptr);
        auto pose = std::make_shared<fq::Pose>(yaw_pose(0.0, 0.0, Eigen::Vector3d(1, 2, 3), true));
        write(s.slam, pose);
        pose->timestamp = -1.0;
        write(s.slam, pose);
        pose->timestamp = 3.5;
        pose->prediction = 0.02;
        pose->angular_velocity = {{1, 2, 3}};
        pose->linear_acceleration = {{4, 5, 6}};
        write(s.slam, pose);
        const auto rows = read_lines(s.file(stem));
        ASSERT_EQ(rows.size(), 2u);
        // Values have ten decimals while the two flags are plain 1 and 0. The zero yaw yields the
        // identity quaternion 0, 0, 0, 1.
        EXPECT_EQ(rows[1],
                  "3.5000000000,0.0200000000,1.0000000000,2.0000000000,3.0000000000,0.0000000000,0.0000000000,"
                  "0.0000000000,1.0000000000,0.5000000000,0.2500000000,-0.1250000000,1.0000000000,2.0000000000,"
                  "3.0000000000,4.0000000000,5.0000000000,6.0000000000,0.8700000000,1.5000000000,0.2500000000,1,0");
    }
}

TEST(SessionLogs, SlamInformationRowsInHundredthsWithFourDecimals) {
    LoggedSession s;
    Access::create_log_file(s.slam, s.folder.prefix());
    // 12345 becomes 123.45, printed as 123.4500. The row holds now plus one field per value given,
    // here 1 + 3, and is not padded to the header's columns.
    Access::log_slam_info(s.slam, {12345.0, 7.0, 0.0});
    const auto rows = read_lines(s.file("fqslam_log_slam_"));
    ASSERT_EQ(rows.size(), 2u);
    const auto f = fields(rows[1]);
    ASSERT_EQ(f.size(), 4u);
    EXPECT_EQ(f[1], "123.4500");
    EXPECT_EQ(f[2], "0.0700");
    EXPECT_EQ(f[3], "0.0000");
}

// A second start truncates the logs of the same id.
TEST(SessionLogs, ReopeningTruncates) {
    LoggedSession s;
    Access::create_log_file(s.slam, s.folder.prefix());
    Access::log_slam_info(s.slam, {1.0});
    Access::create_log_file(s.slam, s.folder.prefix());
    // Appending instead would leave three lines: header, row, header.
    EXPECT_EQ(read_lines(s.file("fqslam_log_slam_")).size(), 1u);
}

}  // namespace
