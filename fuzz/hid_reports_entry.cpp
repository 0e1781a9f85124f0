// HID reports: the input's first 63 bytes as one report (zero-padded, in the reader's 128-byte
// buffer) through the dispatch and every decoder, with a callback of every kind registered. The
// channel has no device: its reader thread only waits, and the reports come from here.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "transport/hid/src/hid_log.h"
#include "transport/hid/src/hid_private.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace wq::fuzz {

namespace {

constexpr int kReportLength = 63;

FqSlam::HID_Private& engine() {
    static FqSlam::HID_Private e;
    return e;
}

}  // namespace

void prepare() {
    hid::log::logger().set_level(spdlog::level::off);
    silenceStandardStreams();
    FqSlam::HID_Private& e = engine();
    e.registerUnhandledCallback([](const auto&) {});
    e.registerImu128Callback([](const auto&) {});
    e.registerImuCallback([](const auto&) {});
    e.registerPoseCallback([](const auto&) {});
    e.registerEventCallback([](const auto&) {});
    e.registerDeviceStatusCallback([](const auto&) {});
    e.registerGPSDataCallback([](const auto&) {});
    e.registerGPSDistanceDataCallback([](const auto&) {});
    e.registerTerrestrialMagnetismDataCallback([](const auto&) {});
}

void runInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, FqSlam::detail::kMaxReportLength> report{};
    std::memcpy(report.data(), data, std::min<std::size_t>(size, kReportLength));
    static std::int64_t hostTime_us = 0;
    hostTime_us += 1000;
    engine().dispatch(report.data(), kReportLength, hostTime_us);
}

}  // namespace wq::fuzz
