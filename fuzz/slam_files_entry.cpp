// The SLAM library's files and texts: the input as an IMU calibration file (".bin", its model
// chosen by the size, and ".txt", by the first word), as a rig calibration file (".bin" and ".txt"),
// as the camera count of a replay folder's "cfg" file, and as a pose text. What loads is saved and
// loaded again and must give the same content: the same bytes for the binary forms, the same text
// once written for the text forms, the same values for a pose written with 17 significant digits.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "slam/calibration/calibration.h"
#include "slam/calibration/imu_calibration.h"
#include "slam/config/config.h"
#include "slam/core/transform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace wq::fuzz {

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void imuFile(const std::uint8_t* data, std::size_t size, const char* name) {
    const std::string path = writeScratchFile(name, data, size);
    const auto calibration = fq::ImuCalibration::create_from_file(path);
    if (!calibration) {
        return;
    }
    const std::string bin = scratchFolder() + "imu_saved.bin";
    if (!calibration->export_to_file(bin)) {
        finding("a loaded IMU calibration cannot be saved");
    }
    const auto fromBin = fq::ImuCalibration::create_from_file(bin);
    if (!fromBin || fromBin->buffer() != calibration->buffer()) {
        finding("a saved IMU calibration's binary file does not load back to the same bytes");
    }
    // The text form is rounded to its decimals once; from then on it must hold.
    const std::string txt = scratchFolder() + "imu_saved.txt";
    calibration->export_to_file(txt);
    // The text form holds numbers only: a binary file's NaN or infinity has no text to go to.
    const std::string dumped = fileText(txt);
    if (dumped.find("nan") != std::string::npos || dumped.find("inf") != std::string::npos) {
        return;
    }
    const auto fromTxt = fq::ImuCalibration::create_from_file(txt);
    if (!fromTxt) {
        finding("a saved IMU calibration's text file is refused by its reader");
    }
    fromTxt->export_to_file(txt);
    const std::string rounded = fileText(txt);
    const auto again = fq::ImuCalibration::create_from_file(txt);
    if (!again) {
        finding("a saved IMU calibration's text file is refused by its reader");
    }
    again->export_to_file(txt);
    if (fileText(txt) != rounded) {
        finding("a saved IMU calibration's text file does not read back to the same text");
    }
}

bool sameBytes(const ::CalibrationBuffer& a, const ::CalibrationBuffer& b) {
    return a.second == b.second && (a.second == 0 || std::memcmp(a.first.get(), b.first.get(), a.second) == 0);
}

bool allFinite(const ::CalibrationXModel& rig) {
    const auto finite = [](const auto& values) {
        return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
    };
    return std::all_of(rig.cameras().begin(), rig.cameras().end(), [&](const ::CalibrationXModel::Cam& c) {
        return finite(c.R) && finite(c.T) && finite(c.k);
    });
}

void rigFile(const std::uint8_t* data, std::size_t size, const char* name) {
    const std::string path = writeScratchFile(name, data, size);
    std::shared_ptr<::CalibrationXModel> rig;
    try {
        rig = ::make_calibration(path);
    } catch (const std::runtime_error&) {
        return;  // a refused file (std::length_error for a bad camera count among them)
    } catch (const std::logic_error&) {
        return;
    }
    if (!rig) {
        return;
    }
    const std::string bin = scratchFolder() + "rig_saved.bin";
    if (!rig->save_binary(bin)) {
        finding("a loaded rig calibration cannot be saved");
    }
    try {
        const auto fromBin = ::make_calibration(bin);
        if (!fromBin || !sameBytes(fromBin->buffer(), rig->buffer())) {
            finding("a saved rig calibration's binary file does not load back to the same bytes");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        finding("a saved rig calibration's binary file is refused by its reader");
    }
    // The text form holds numbers only: a binary form's NaN or infinity has no text to go to.
    if (!allFinite(*rig)) {
        return;
    }
    const std::string txt = scratchFolder() + "rig_saved.txt";
    if (!rig->output_raw(txt)) {
        finding("a loaded rig calibration cannot be saved as text");
    }
    const std::string written = fileText(txt);
    try {
        const auto fromTxt = ::make_calibration(txt);
        std::ostringstream again;
        fromTxt->output_raw(again);
        if (again.str() != written) {
            finding("a saved rig calibration's text file does not read back to the same text");
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        finding("a saved rig calibration's text file is refused by its reader");
    }
}

void cameraCount(const std::uint8_t* data, std::size_t size) {
    static const std::string folder = [] {
        const std::string made = scratchFolder() + "replay/";
        std::filesystem::create_directories(made);
        return made;
    }();
    writeScratchFile("replay/cfg", data, size);
    Config config;
    load_config_mcci(config, folder);
    if (config.num_camera < 1 || config.num_camera > 4) {
        finding("a replay folder's cfg file set a camera count outside 1..4");
    }
}

bool sameValues(const w::PoseT& a, const w::PoseT& b) {
    // Exact, and NaN equal to NaN (the text reader takes none, but the check must not rely on it).
    const auto same = [](double x, double y) { return x == y || (std::isnan(x) && std::isnan(y)); };
    for (int i = 0; i < 9; ++i) {
        if (!same(a.R.data()[i], b.R.data()[i])) return false;
    }
    for (int i = 0; i < 3; ++i) {
        if (!same(a.t(i), b.t(i))) return false;
    }
    return same(a.time, b.time);
}

void poseText(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    w::PoseT pose;
    if (!(in >> pose)) {
        return;
    }
    std::ostringstream out;
    out.precision(17);
    out << pose;
    std::istringstream back(out.str());
    w::PoseT again;
    if (!(back >> again)) {
        finding("a written pose text is refused by its reader");
    }
    if (!sameValues(pose, again)) {
        finding("a pose text written with 17 digits does not read back to the same pose");
    }
}

}  // namespace

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    imuFile(data, size, "imu.bin");
    imuFile(data, size, "imu.txt");
    rigFile(data, size, "rig.bin");
    rigFile(data, size, "rig.txt");
    cameraCount(data, size);
    poseText(data, size);
}

}  // namespace wq::fuzz
