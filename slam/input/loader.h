// Loader, the input source the SLAM main loop pulls from: the kind of the next input, the
// hand-out of each kind, and the session's controls; the base answers what a source leaves out.
#pragma once

#include "slam/core/frame.h"
#include "slam/core/image.h"
#include "slam/core/imu_data.h"
#include "slam/impl/log/rate_logger.h"
#include "slam/input/data_type.h"
#include "slam/input/input_records.h"
#include "slam/input/sensor_callback.h"
#include "slam/input/slam_records.h"
#include "slam/input/stream_status.h"
#include "slam/input/timing_stat.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Config;

// Held by shared pointer, never copied. The loop calls get_next_datatype and the hand-out of
// the kind it answered on its own thread; the session calls the controls from its thread.
// Unimplemented kinds print a line on standard output and leave their out-parameter alone. The
// virtual operations are declared in the order of the interface's slots; keep it.
class Loader {
public:
    // Keypoints outside it are dropped by the session's loader; stored only here.
    struct DetectionArea {
        std::int32_t min_y = 0;
        std::int32_t max_y = 0;
        std::int32_t min_x = 0;
        std::int32_t max_x = 0;
    };

    Loader() = default;
    Loader(const Loader&) = delete;
    Loader& operator=(const Loader&) = delete;

    virtual std::string get_uuid() const;
    virtual bool use_device_timestamp();
    virtual fq::StreamStatus get_stream_status();
    virtual std::string get_congestion_string();
    virtual std::string get_rate_logger_string();
    virtual void edge_slam(std::shared_ptr<fqslam::edge>& out);
    virtual void stereo_fisheye(std::shared_ptr<w::Frames>& out);
    virtual void tof(std::shared_ptr<w::Frame>& out);
    virtual void ir(std::shared_ptr<w::Frame>& out);
    virtual void cloud(std::shared_ptr<w::Frame>& out);
    virtual void rgb(std::shared_ptr<FqSlamRGB>& out);
    virtual void odometer(OdoData& out);
    virtual void lidar(LidarData& out);
    virtual void stereo_depth(std::shared_ptr<fqslam::stereo_depth>& out);
    virtual void imu(ImuData& out);
    virtual std::uint64_t size() const;
    virtual void disable_raw_stream();
    virtual void enable_raw_stream();
    virtual DataType get_next_datatype() = 0;
    virtual double get_host_time_s() = 0;
    virtual std::vector<ImuData> get_recent_imus();
    virtual void flush();
    virtual bool pause();
    virtual bool resume();
    virtual void gain(int value);
    virtual int gain() const;
    virtual void brightness(int value);
    virtual int brightness() const;
    virtual void set_gain(int value);
    virtual void set_brightness(int value);
    virtual void set_auto_exposure();
    virtual bool set_gain_exposure(int gain, int exposure);
    virtual void force_reload_calib();
    virtual bool load_calibration(Config& config);
    virtual void send_calibration(unsigned char* data, int size);
    virtual void setAudioEnabled(bool enabled);
    virtual void setImuEnabled(bool enabled);
    virtual ~Loader();
    virtual std::string version();
    virtual void setIrEnabled(bool enabled);
    virtual void setAccelGain(double gain);
    virtual void setRgbEnabled(bool enabled);
    virtual void set_raw_callback(SensorCallBack& callbacks);
    virtual void set_algo_callback(SensorCallBack& callbacks);
    virtual void setRawNewImuCallbackForFilter(std::function<void(ImuData)> callback);
    virtual fqslam::calibration readCalibration();
    virtual void setStereoEnabled(bool enabled);
    virtual void setTofEnabled(bool enabled);
    virtual void set_tof_framerate(FqSlamTofFramerate framerate);
    virtual void start_slam();
    virtual void tof_median_filter(bool enabled);
    virtual void update(Config& config);
    virtual void set_fisheyes_masks(fqMat left, fqMat right);
    virtual std::vector<FqslamCallbackStatus> get_raw_status();
    virtual bool empty();
    virtual std::string get_buffer_state();

    void setRawImuCallbackForFilter(std::function<void(std::shared_ptr<fqslam::imu>)> callback);

    // Written by the session's control thread, read by the loop for the level of its idle line.
    std::atomic<bool> paused{true};
    DetectionArea detection_area;
    fq::log::CongestionLogger congestion_logger;
    // The callback members have no lock: they are set before the source runs.
    SensorCallBack raw_callbacks;
    std::function<void(ImuData)> raw_new_imu_filter_callback;
    std::function<void(std::shared_ptr<fqslam::imu>)> raw_imu_filter_callback;
    SensorCallBack algo_callbacks;
};
