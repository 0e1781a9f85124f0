// The ToF calibration blob: one input as the blob through the import, the adaptation of what it
// imports, and the depth-intrinsics entry that does both.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "transport/vsc/src/tof_calibration.h"
#include "transport/vsc/src/vsc_log.h"

#include <cstring>

namespace wq::fuzz {

void prepare() {
    vsc::log::logger().set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    const FqSlam::TofCalibrationReader read = [&](std::uint8_t* destination, std::size_t count) {
        if (count > size - at) {
            return false;
        }
        std::memcpy(destination, data + at, count);
        at += count;
        return true;
    };
    FqSlam::TofImportStatus status;
    const FqSlam::TofCalibrationImport imported = FqSlam::importTofCalibration(read, &status);
    if (imported.ok) {
        (void)FqSlam::adaptTofCalibration(imported.calibration, &status);
    }
    double intrinsics[11] = {};
    (void)FqSlam::toflib_api_get_depth_intrinsics(intrinsics, data, static_cast<std::int32_t>(size));
}

}  // namespace wq::fuzz
