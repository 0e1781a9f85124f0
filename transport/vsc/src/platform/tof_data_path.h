// The seam between the VSC engine and the ToF data-path processor that turns raw sensor frames into
// depth and IR images: one virtual per processor call, the installed processor, and the stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FqSlam::platform {

// Filled by every call; `message` says why a call failed.
struct TofDataPathError {
    std::string message;
};

// A created processor, opaque to the caller.
struct TofDataPathProcessor;
using TofDataPathHandle = TofDataPathProcessor*;

// The images of one processed frame: `columns` × `rows` pixels of 16-bit IR and depth (mm). Owned by
// the processor and valid until its next call; the caller may rewrite the values in place.
struct TofDataPathOutput {
    int32_t columns = 0;
    int32_t rows = 0;
    uint16_t* ir = nullptr;
    uint64_t irCount = 0;
    uint16_t* depth = nullptr;
    uint64_t depthCount = 0;
};

// Every call returns true on success. A processor serves one handle per caller: calls on different
// handles may run on different threads at once, calls on one handle never do.
class TofDataPath {
public:
    virtual ~TofDataPath();

    // `softwareId` is read through its address; `calibration` is the sensor's calibration blob.
    virtual bool create(TofDataPathHandle* handle, const int32_t* softwareId, const std::string& text,
                        const uint8_t* calibration, std::size_t calibrationSize, TofDataPathError* error) = 0;
    virtual bool set_completement_embedded_property_state(TofDataPathHandle handle, int32_t value,
                                                          TofDataPathError* error) = 0;
    virtual bool set_filtering(TofDataPathHandle handle, int32_t value, TofDataPathError* error) = 0;
    virtual bool set_console_log_property_state(TofDataPathHandle handle, int32_t value, TofDataPathError* error) = 0;
    // 1: the output holds 16-bit depth.
    virtual bool set_int16_depth_calculation(TofDataPathHandle handle, int32_t value, TofDataPathError* error) = 0;
    virtual bool set_float_depth_calculation(TofDataPathHandle handle, int32_t value, TofDataPathError* error) = 0;
    virtual bool set_confidence_filtering(TofDataPathHandle handle, int32_t value, TofDataPathError* error) = 0;
    virtual bool set_transformation_mode(TofDataPathHandle handle, int32_t value, TofDataPathError* error) = 0;
    virtual bool set_uid_confirm_state(TofDataPathHandle handle, int32_t value, TofDataPathError* error) = 0;
    // `filter`: the filter configuration (JSON bytes), by value.
    virtual bool configure(TofDataPathHandle handle, int32_t uid, TofDataPathError* error, std::vector<uint8_t> filter,
                           bool filterFlag) = 0;
    // Either input may be null with size 0.
    virtual bool process(TofDataPathHandle handle, const uint8_t* first, std::size_t firstSize, const uint8_t* second,
                         std::size_t secondSize, TofDataPathOutput** output, TofDataPathError* error) = 0;
    virtual bool mix_mode_process(TofDataPathHandle handle, const uint8_t* data, std::size_t size, uint8_t subMode,
                                  TofDataPathOutput** output, TofDataPathError* error) = 0;
    // Releases the handle, also when it reports a failure.
    virtual bool destroy(TofDataPathHandle handle, TofDataPathError* error) = 0;
};

// The processor engines use: `unavailableTofDataPath()` unless one was installed. Engines take it
// when they are constructed, so install first.
TofDataPath& tofDataPath();

// Installs `processor` process-wide (nullptr restores the default). The caller keeps it alive.
void setTofDataPath(TofDataPath* processor);

// This platform has no data-path processor: create fails with "no ToF data-path processor on this
// platform" and nothing else succeeds.
TofDataPath& unavailableTofDataPath();

// A processor for tests, replay and demos, thread-safe across handles. create imports the
// calibration (failing with the import's text); the setters and configure store their values, and
// with uid confirmation 1 the uid must be in the calibration. process (second input when given,
// else the first) and mix_mode_process (sub-modes 3 and 5) need int16 depth set to 1 and decode the
// raw frame as four planes A0..A3 of R rows × 640 little-endian u16 (R = size / 5120, 1..480),
// plane k at byte 1280·R·k. Per pixel, with I = A0 − A2, Q = A1 − A3, a = √(I² + Q²) / 2:
// IR = min(65535, ⌊a + 0.5⌋); depth = 0 when a < 1, else ⌊φ·7500 / 2π + 0.5⌋ mod 7500 mm with
// φ = atan2(Q, I) in [0, 2π). The output is 640 columns × R rows.
TofDataPath& standInTofDataPath();

}  // namespace FqSlam::platform
