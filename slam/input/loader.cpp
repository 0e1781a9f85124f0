/*
 * Gives an input source its default behaviour: the operations here mostly do nothing, return an
 * empty or zero value, or print a line, so a derived source overrides what it supports. The kind
 * of the next input and the host time have no default and must come from the derived class. The
 * callback setters are the exception, as they store their argument in members that the running
 * source reads without a lock, so they have to be called before it starts.
 */
#include "slam/input/loader.h"

#include "slam/impl/log/logger.h"

#include <iostream>

namespace {

// std::endl flushes, so the line is visible at once even if the process stops soon after.
void print(const char* text) { std::cout << text << std::endl; }

}  // namespace

// The returned literals live as long as the program. The switch has no default, so a value outside
// the listed kinds falls through to the last return.
const char* id_2_str(DataType type) {
    switch (type) {
        case DataType::NOP: return "NOP";
        case DataType::EDGE: return "EDGE";
        case DataType::IMAGE: return "IMAGE";
        case DataType::IMU: return "IMU";
        case DataType::ODO: return "ODO";
        case DataType::LIDAR: return "LIDAR";
        case DataType::TOFIMAGE: return "TOFIMAGE";
        case DataType::IR: return "IR";
        case DataType::CLOUD: return "CLOUD";
        case DataType::RGB: return "RGB";
        case DataType::STEREO_DEPTH: return "STEREO_DEPTH";
        case DataType::RETURN: return "RETURN";
    }
    return "DataType::UNDEF";
}

std::string Loader::get_uuid() const { return {}; }
bool Loader::use_device_timestamp() { return true; }

fq::StreamStatus Loader::get_stream_status() {
    print("Loader::get_stream_status");
    return {};
}

std::string Loader::get_congestion_string() { return {}; }
std::string Loader::get_rate_logger_string() { return {}; }
void Loader::edge_slam(std::shared_ptr<fqslam::edge>&) { print(" LOADER UNIMPLEMENTED EDGESLAM "); }

// Reports through the logger instead of standard output; the out-parameter stays as the caller
// passed it.
void Loader::stereo_fisheye(std::shared_ptr<w::Frames>&) {
    FQ_LOG(fq::log::WARNING) << " UNDEFINED IMAGES LOADING FUNCTION";
}

void Loader::tof(std::shared_ptr<w::Frame>&) { print(" load tof image not implemented "); }
void Loader::ir(std::shared_ptr<w::Frame>&) { print(" load IR image not implemented "); }
void Loader::cloud(std::shared_ptr<w::Frame>&) { print(" load cloud image not implemented "); }
void Loader::rgb(std::shared_ptr<FqSlamRGB>&) { print(" load rgb image not implemented "); }
void Loader::odometer(OdoData&) { print(" load odo"); }
void Loader::lidar(LidarData&) { print(" load lidar"); }
void Loader::stereo_depth(std::shared_ptr<fqslam::stereo_depth>&) {
    print(" load Stereo Depth not implemented ");
}
void Loader::imu(ImuData&) { print(" Loader::IMU"); }
std::uint64_t Loader::size() const { return 0; }
void Loader::disable_raw_stream() {}
void Loader::enable_raw_stream() {}
std::vector<ImuData> Loader::get_recent_imus() { return {}; }
void Loader::flush() {}

// The false answer tells the caller that nothing was paused; the paused flag is not touched here
// or in resume().
bool Loader::pause() {
    print(" Loader::pause");
    return false;
}

bool Loader::resume() {
    print(" Loader::resume");
    return false;
}

void Loader::gain(int) { print(" Loader::gain"); }

int Loader::gain() const {
    print(" Loader::gain");
    return 0;
}

void Loader::brightness(int) { print(" Loader::brightness"); }

int Loader::brightness() const {
    print(" Loader::brightness");
    return 0;
}

void Loader::set_gain(int) { print(" Loader::set_gain"); }
void Loader::set_brightness(int) { print(" Loader::set_brightness"); }
void Loader::set_auto_exposure() { print(" Loader::set_auto_exposure"); }
bool Loader::set_gain_exposure(int, int) { return false; }
void Loader::force_reload_calib() {}
bool Loader::load_calibration(Config&) { return false; }
void Loader::send_calibration(unsigned char*, int) {}
void Loader::setAudioEnabled(bool) {}
void Loader::setImuEnabled(bool) {}

Loader::~Loader() { FQ_LOG(fq::log::DEV) << " DESTROY ~Loader()"; }

std::string Loader::version() { return "Replay"; }
void Loader::setIrEnabled(bool) {}
void Loader::setAccelGain(double) {}
void Loader::setRgbEnabled(bool) {}
// Replaces the whole set instead of merging, so callbacks given earlier are gone unless the new
// set repeats them.
void Loader::set_raw_callback(SensorCallBack& callbacks) { raw_callbacks = callbacks; }
void Loader::set_algo_callback(SensorCallBack& callbacks) { algo_callbacks = callbacks; }

// An empty function is accepted and clears the callback.
void Loader::setRawNewImuCallbackForFilter(std::function<void(ImuData)> callback) {
    raw_new_imu_filter_callback = std::move(callback);
}

fqslam::calibration Loader::readCalibration() { return {}; }
void Loader::setStereoEnabled(bool) {}
void Loader::setTofEnabled(bool) {}
void Loader::set_tof_framerate(FqSlamTofFramerate) {}
void Loader::start_slam() {}
void Loader::tof_median_filter(bool) {}
void Loader::update(Config&) {}
void Loader::set_fisheyes_masks(fqMat, fqMat) {}
std::vector<FqslamCallbackStatus> Loader::get_raw_status() { return {}; }
// Does not depend on size(), which is 0 in the base; a source with a queue overrides both to keep
// them in step.
bool Loader::empty() { return false; }
std::string Loader::get_buffer_state() { return {}; }

void Loader::setRawImuCallbackForFilter(std::function<void(std::shared_ptr<fqslam::imu>)> callback) {
    raw_imu_filter_callback = std::move(callback);
}
