// A session recording folder (calib_fisheyes.bin, imus.bin, fisheyes.bin, euroc_t0_ns.txt) as a
// SLAM device: its records streamed one at a time and merged by timestamp.
#pragma once

#include <fq/slam_device.h>
#include <fq/slam_types.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

namespace wq::replay {

// One binary record file read record by record; every count is checked against the bytes left.
class RecordFile {
public:
    bool open(const std::string& path);
    const std::string& path() const { return path_; }
    // Offset of the record the last read started at, and of the next one.
    std::uint64_t record_offset() const { return record_offset_; }
    std::uint64_t offset() const { return offset_; }
    bool at_end() const { return offset_ >= size_; }
    std::uint64_t left() const { return size_ - offset_; }
    // Reads n bytes into out, false when fewer are left.
    bool read(void* out, std::uint64_t n);
    void begin_record() { record_offset_ = offset_; }

private:
    std::string path_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
    std::uint64_t offset_ = 0;
    std::uint64_t record_offset_ = 0;
};

class RecordingDevice : public fq::SlamDevice {
public:
    enum class Next { Imu, Images, End };

    // dir: the recording folder; open() reads the calibration and opens the record files.
    explicit RecordingDevice(std::string dir);
    // False with error() set when the folder cannot be replayed (no calibration, a record file
    // missing or empty).
    bool open();

    std::shared_ptr<fq::CalibrationModels> fisheyesCalibration() override { return calibration_; }
    std::shared_ptr<fq::ImuCalibration> imuCalibration() override { return {}; }
    // The time of the last record handed out: the session's clock follows the recording, so a
    // replay does not depend on how fast this machine is.
    fq::Timestamp getTimestamp() override { return fq::Timestamp{now_.load()}; }
    bool empty() const override { return finished_; }

    // The next record in time order (an IMU sample first when both share a time); End after the
    // last frame set (later IMU samples serve no frame in lock step), or after the last IMU sample
    // with the IMU kept to its end, and after a truncated or corrupt record: error() then names the
    // file and the offset.
    Next next(std::shared_ptr<fq::Imu>& imu, std::shared_ptr<fq::GrayscaleImages>& images);
    // Marks the record last handed out as delivered: the device clock moves to its time.
    void delivered(double t) { now_ = t; }
    // Hands out the IMU samples after the last frame set too, for a live session, which goes on
    // reading its inputs until it has taken that set in. Before the first next().
    void keep_imu_to_end() { imu_to_end_ = true; }
    // Whether a frame set remains to be handed out (after the last next()).
    bool frame_sets_left() const { return pending_images_ || (!broken_ && !fisheyes_.at_end()); }
    // The device reports itself empty from now on, whatever remains: a live session then ends.
    void finish() { finished_ = true; }

    const std::string& error() const { return error_; }
    // The EuRoC time of recording time 1.0, in ns; 0 when the folder has no euroc_t0_ns.txt.
    std::int64_t t0_ns() const { return t0_ns_; }

private:
    bool read_imu();
    bool read_images();
    void fail(const RecordFile& file, const std::string& what);

    std::string dir_;
    std::shared_ptr<fq::CalibrationModels> calibration_;
    RecordFile imus_, fisheyes_;
    std::shared_ptr<fq::Imu> pending_imu_;
    std::shared_ptr<fq::GrayscaleImages> pending_images_;
    std::atomic<double> now_{0.0};
    std::atomic<bool> finished_{false};
    bool broken_ = false;
    bool imu_to_end_ = false;
    std::string error_;
    std::int64_t t0_ns_ = 0;
};

}  // namespace wq::replay
