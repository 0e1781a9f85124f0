/*
 * Queues input steps and plays them back through the loader interface. Each ask moves the front
 * step into current, and the hand-outs then give out that step's payload, so the ask has to come
 * before the fetch.
 */
#include "tests/support/scripted_loader.h"

#include <utility>

namespace wq::test {

// Used alone, this queues a step whose pointer payloads are null.
ScriptedLoader& ScriptedLoader::then(DataType kind) {
    Step step;
    step.kind = kind;
    script.push_back(std::move(step));
    return *this;
}

ScriptedLoader& ScriptedLoader::then_imu(const ImuData& sample) {
    // then() has just appended the step, so back() is the one to fill.
    then(DataType::IMU).script.back().imu = sample;
    return *this;
}

ScriptedLoader& ScriptedLoader::then_frames(std::shared_ptr<w::Frames> frames) {
    then(DataType::IMAGE).script.back().frames = std::move(frames);
    return *this;
}

ScriptedLoader& ScriptedLoader::then_frame(DataType kind, std::shared_ptr<w::Frame> frame) {
    then(kind).script.back().frame = std::move(frame);
    return *this;
}

ScriptedLoader& ScriptedLoader::then_rgb(std::shared_ptr<FqSlamRGB> image) {
    then(DataType::RGB).script.back().rgb = std::move(image);
    return *this;
}

ScriptedLoader& ScriptedLoader::then_odo(const OdoData& sample) {
    then(DataType::ODO).script.back().odo = sample;
    return *this;
}

ScriptedLoader& ScriptedLoader::then_lidar(const LidarData& scan) {
    then(DataType::LIDAR).script.back().lidar = scan;
    return *this;
}

DataType ScriptedLoader::get_next_datatype() {
    ++asked;
    // Runs before the empty check, so the hook can still queue the step this very call answers.
    if (on_ask) on_ask();
    // current is left as it was, so a hand-out after the end repeats the last step's payload.
    if (script.empty()) return after_script;
    current = std::move(script.front());
    script.pop_front();
    return current.kind;
}

std::vector<ImuData> ScriptedLoader::get_recent_imus() {
    ++recent_calls;
    return recent_imus;
}

void ScriptedLoader::stereo_fisheye(std::shared_ptr<w::Frames>& out) {
    // Logs the method that was called, not current.kind, so a fetch that does not match the
    // announced kind shows up in the record.
    fetched.push_back(DataType::IMAGE);
    out = current.frames;
}

void ScriptedLoader::tof(std::shared_ptr<w::Frame>& out) {
    // The ToF, infrared and cloud hand-outs share one frame slot; only this entry tells them
    // apart.
    fetched.push_back(DataType::TOFIMAGE);
    out = current.frame;
}

void ScriptedLoader::ir(std::shared_ptr<w::Frame>& out) {
    fetched.push_back(DataType::IR);
    out = current.frame;
}

void ScriptedLoader::cloud(std::shared_ptr<w::Frame>& out) {
    fetched.push_back(DataType::CLOUD);
    out = current.frame;
}

void ScriptedLoader::rgb(std::shared_ptr<FqSlamRGB>& out) {
    fetched.push_back(DataType::RGB);
    out = current.rgb;
}

void ScriptedLoader::odometer(OdoData& out) {
    fetched.push_back(DataType::ODO);
    out = current.odo;
}

void ScriptedLoader::lidar(LidarData& out) {
    fetched.push_back(DataType::LIDAR);
    out = current.lidar;
}

void ScriptedLoader::imu(ImuData& out) {
    fetched.push_back(DataType::IMU);
    out = current.imu;
}

}  // namespace wq::test
