// The ToF sensor's calibration blob: its records, the import of the blob (a 6-byte header and
// MessagePack content), the adaptation into per-uid processing parameters, and the depth intrinsics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace FqSlam {

// Kinds read from the blob are normalised: 0 and 1 stay, anything else becomes -1; cyclic-error
// kinds keep 1 and 2 and turn anything else into 0.
struct TofCyclicError {
    int32_t subFormat = 0;
    int32_t kind = 0;
    std::vector<float> coefficients;
};

struct TofGradientError {
    int32_t kind = 0;
    std::vector<float> coefficients;
};

struct TofTemperatureError {
    int32_t kind = 0;
    std::vector<float> first;
    std::vector<float> second;
};

struct TofUidEntry {
    int32_t uid = -1;
    bool flag = false;
    std::vector<int32_t> cyclicErrorIndexes;  // into TofCalibration::cyclicErrors; -1 = an empty entry
    std::vector<int32_t> gradientErrorIndexes;
    std::vector<int32_t> temperatureErrorIndexes;
};

struct TofCalibration {
    float fx = 0, fy = 0, cx = 0, cy = 0;
    float k1 = 0, k2 = 0, k3 = 0, p1 = 0, p2 = 0;
    int32_t section26Kind = 0;
    std::vector<float> section26Values;
    int32_t section27Kind = 0;
    float section27Value = std::numeric_limits<float>::max();
    std::vector<TofUidEntry> uidEntries;
    std::vector<TofGradientError> gradientErrors;
    std::vector<TofCyclicError> cyclicErrors;
    std::vector<TofTemperatureError> temperatureErrors;
    std::vector<std::string> texts;
    std::vector<uint8_t> raw;  // the 6-byte header and the content bytes
};

// Code 0 success; -1 a missing magic, undecodable content or an adaptation error; -2 a failed read.
struct TofImportStatus {
    int32_t code = 0;
    const char* message = "success";
};

struct TofUidParameters {
    int32_t uid = -1;
    bool flag = false;
    std::vector<TofCyclicError> cyclicErrors;  // 24 coefficients each, except kind 0
    std::vector<TofGradientError> gradientErrors;  // 21 coefficients each for kind 1
    std::vector<TofTemperatureError> temperatureErrors;
};

struct AdaptedTofCalibration {
    bool ok = false;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    float k1 = 0, k2 = 0, k3 = 0, p1 = 0, p2 = 0;
    int32_t section26Kind = 0;
    std::vector<float> section26Values;
    int32_t section27Kind = 0;
    float section27Value = std::numeric_limits<float>::max();
    std::unordered_map<int32_t, TofUidParameters> uids;
    std::vector<uint8_t> raw;
};

struct TofCalibrationImport {
    bool ok = false;
    TofCalibration calibration;  // defaults when not ok
};

// Fills `count` bytes at `destination`; false when it cannot.
using TofCalibrationReader = std::function<bool(uint8_t* destination, std::size_t count)>;

// Reads the header and the content (in pieces of at most 64 KiB, so a length field larger than the
// blob costs no more memory than the bytes present) and decodes the content with a depth of 16 and
// no container or text longer than the content. `status` may be null.
TofCalibrationImport importTofCalibration(const TofCalibrationReader& read, TofImportStatus* status);

// Checks the per-uid indexes and coefficient counts and gathers each uid's parameters.
AdaptedTofCalibration adaptTofCalibration(const TofCalibration& calibration, TofImportStatus* status);

// Imports and adapts `size` bytes at `blob` and writes 640, 480, fx, fy, cx, cy, k1, k2, p1, p2, k3
// into `intrinsics` (11 doubles); prints the intrinsics on standard output and failures on standard
// error. False, with `intrinsics` untouched, on any failure or a null `intrinsics`.
bool toflib_api_get_depth_intrinsics(double* intrinsics, const uint8_t* blob, int32_t size);

}  // namespace FqSlam
