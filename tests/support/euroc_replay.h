// EurocReplay: an input source of the SLAM loop over the real Scheduler (keep-all, no frame-set
// wait) fed up front with a EuRoC-layout recording: the stereo pairs' frame sets (times only, no
// pixels) and the IMU samples from the first to the last pair, in the loop's units (seconds, g).
// It answers RETURN once everything has been handed out.
#pragma once

#include "slam/input/loader.h"
#include "slam/input/scheduler.h"

#include <filesystem>
#include <mutex>
#include <vector>

namespace wq::test {

class EurocReplay : public Loader {
public:
    struct Recording {
        std::vector<double> frame_times;  // every stereo pair (listed by both cameras), in order
        std::vector<ImuData> imu;         // the samples from the first to the last pair
    };
    // std::runtime_error when the recording cannot be read.
    static Recording read(const std::filesystem::path& mav0);

    explicit EurocReplay(const std::filesystem::path& mav0);
    explicit EurocReplay(Recording recording);

    // Time of every stereo pair (listed by both cameras), in order.
    const std::vector<double>& frame_times() const { return frame_times_; }
    // The IMU samples queued: those from the first to the last pair, in file order.
    const std::vector<ImuData>& imu_samples() const { return imu_; }

    DataType get_next_datatype() override;
    double get_host_time_s() override { return 0.0; }
    std::vector<ImuData> get_recent_imus() override { return scheduler.get_recent_imus(); }
    void stereo_fisheye(std::shared_ptr<w::Frames>& out) override { scheduler.stereo_fisheye(out); }
    void imu(ImuData& out) override { scheduler.imu(out); }

private:
    std::vector<double> frame_times_;
    std::vector<ImuData> imu_;
    fq::StreamStatus status;
    std::mutex status_mutex;
    BadTimeStampGuard get{"GET"}, imu_guard{"IMU"}, frame{"FRAME"}, landmarks{"LANDMARKS"}, tof{"TOF"}, rgb{"RGB"},
        ir{"IR"}, cloud{"CLOUD"};
    Scheduler scheduler;
};

}  // namespace wq::test
