// ScriptedLoader: an input source of the SLAM loop that answers a fixed script of input kinds
// with their payloads, and records what the loop fetched from it (for the loop tests).
#pragma once

#include "slam/input/loader.h"

#include <deque>
#include <functional>
#include <memory>
#include <vector>

namespace wq::test {

class ScriptedLoader : public Loader {
public:
    // One answer of get_next_datatype with the payload its hand-out returns.
    struct Step {
        DataType kind = DataType::NOP;
        ImuData imu;
        std::shared_ptr<w::Frames> frames;
        std::shared_ptr<w::Frame> frame;  // ToF, infrared or point cloud
        std::shared_ptr<FqSlamRGB> rgb;
        OdoData odo;
        LidarData lidar;
    };

    ScriptedLoader() { paused = false; }

    ScriptedLoader& then(DataType kind);
    ScriptedLoader& then_imu(const ImuData& sample);
    ScriptedLoader& then_frames(std::shared_ptr<w::Frames> frames);
    ScriptedLoader& then_frame(DataType kind, std::shared_ptr<w::Frame> frame);
    ScriptedLoader& then_rgb(std::shared_ptr<FqSlamRGB> image);
    ScriptedLoader& then_odo(const OdoData& sample);
    ScriptedLoader& then_lidar(const LidarData& scan);

    // Called at the start of every get_next_datatype, before the script is read (a test advances
    // its clock or raises the stop flag here).
    std::function<void()> on_ask;
    // Called whenever the loop reads the buffer state (it does so for its idle line).
    std::function<void()> on_buffer_state;
    // What is answered once the script is empty.
    DataType after_script = DataType::RETURN;
    // What get_recent_imus returns.
    std::vector<ImuData> recent_imus;

    DataType get_next_datatype() override;
    double get_host_time_s() override { return 0.0; }
    std::vector<ImuData> get_recent_imus() override;
    std::string get_buffer_state() override {
        if (on_buffer_state) on_buffer_state();
        return "scripted-buffers";
    }
    void setAccelGain(double gain) override { accel_gains.push_back(gain); }

    void stereo_fisheye(std::shared_ptr<w::Frames>& out) override;
    void tof(std::shared_ptr<w::Frame>& out) override;
    void ir(std::shared_ptr<w::Frame>& out) override;
    void cloud(std::shared_ptr<w::Frame>& out) override;
    void rgb(std::shared_ptr<FqSlamRGB>& out) override;
    void odometer(OdoData& out) override;
    void lidar(LidarData& out) override;
    void imu(ImuData& out) override;

    std::size_t remaining() const { return script.size(); }

    int asked = 0;                   // get_next_datatype calls
    int recent_calls = 0;            // get_recent_imus calls
    std::vector<DataType> fetched;   // kinds whose hand-out was called, in order
    std::vector<double> accel_gains;

private:
    std::deque<Step> script;
    Step current;
};

}  // namespace wq::test
