// The stand-in data-path processor: the calibration import on create, stored settings, and the
// textbook four-phase continuous-wave decode with a fixed 7.5 m range.
#include "transport/vsc/src/platform/tof_data_path.h"

#include "transport/vsc/src/tof_calibration.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace FqSlam::platform {

struct TofDataPathProcessor {
    int32_t softwareId = 0;
    AdaptedTofCalibration calibration;
    int32_t completementEmbedded = -1;
    int32_t filtering = -1;
    int32_t consoleLog = -1;
    int32_t int16Depth = -1;
    int32_t floatDepth = -1;
    int32_t confidenceFiltering = -1;
    int32_t transformationMode = -1;
    int32_t uidConfirm = -1;
    int32_t uid = -1;
    std::vector<uint8_t> filter;
    bool filterFlag = false;
    std::vector<uint16_t> depth;
    std::vector<uint16_t> ir;
    TofDataPathOutput output;
};

namespace {

constexpr std::size_t kColumns = 640;
constexpr std::size_t kPlanes = 4;
constexpr std::size_t kRowBytes = kColumns * 2;
constexpr std::size_t kMaxRows = 480;
constexpr double kRange_mm = 7500.0;

bool fail(TofDataPathError* error, std::string message) {
    if (error != nullptr) {
        error->message = std::move(message);
    }
    return false;
}

uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool decode(TofDataPathProcessor& p, const uint8_t* data, std::size_t size, TofDataPathOutput** output,
            TofDataPathError* error) {
    if (p.int16Depth != 1) {
        return fail(error, "stand-in: int16 depth calculation is not set");
    }
    if (data == nullptr || size == 0 || size % (kPlanes * kRowBytes) != 0 || size / (kPlanes * kRowBytes) > kMaxRows) {
        return fail(error, fmt::format("stand-in: {} bytes are not four 640-column planes", size));
    }
    const std::size_t rows = size / (kPlanes * kRowBytes);
    const std::size_t pixels = rows * kColumns;
    const std::size_t plane = rows * kRowBytes;
    p.depth.resize(pixels);
    p.ir.resize(pixels);
    for (std::size_t j = 0; j < pixels; ++j) {
        const uint8_t* a = data + 2 * j;
        const double i = static_cast<double>(u16(a)) - u16(a + 2 * plane);
        const double q = static_cast<double>(u16(a + plane)) - u16(a + 3 * plane);
        const double amplitude = std::sqrt(i * i + q * q) / 2.0;
        p.ir[j] = static_cast<uint16_t>(std::min(65535.0, std::floor(amplitude + 0.5)));
        if (amplitude < 1.0) {
            p.depth[j] = 0;
            continue;
        }
        double phase = std::atan2(q, i);
        if (phase < 0) {
            phase += 2.0 * std::numbers::pi;
        }
        const auto depth = static_cast<int64_t>(std::floor(phase * kRange_mm / (2.0 * std::numbers::pi) + 0.5));
        p.depth[j] = static_cast<uint16_t>(depth % static_cast<int64_t>(kRange_mm));
    }
    p.output = TofDataPathOutput{static_cast<int32_t>(kColumns), static_cast<int32_t>(rows), p.ir.data(), pixels,
                                 p.depth.data(), pixels};
    *output = &p.output;
    return true;
}

class StandInTofDataPath final : public TofDataPath {
public:
    bool create(TofDataPathHandle* handle, const int32_t* softwareId, const std::string&, const uint8_t* calibration,
                std::size_t calibrationSize, TofDataPathError* error) override {
        std::size_t offset = 0;
        const auto read = [&](uint8_t* destination, std::size_t count) {
            if (calibration == nullptr || count > calibrationSize - offset) {
                return false;
            }
            std::memcpy(destination, calibration + offset, count);
            offset += count;
            return true;
        };
        TofImportStatus status;
        TofCalibrationImport imported = importTofCalibration(read, &status);
        if (!imported.ok) {
            return fail(error, status.message);
        }
        AdaptedTofCalibration adapted = adaptTofCalibration(imported.calibration, &status);
        if (!adapted.ok) {
            return fail(error, status.message);
        }
        auto* processor = new TofDataPathProcessor;
        processor->softwareId = softwareId != nullptr ? *softwareId : 0;
        processor->calibration = std::move(adapted);
        *handle = processor;
        return true;
    }
    bool set_completement_embedded_property_state(TofDataPathHandle h, int32_t v, TofDataPathError* e) override {
        return store(h, &TofDataPathProcessor::completementEmbedded, v, e);
    }
    bool set_filtering(TofDataPathHandle h, int32_t v, TofDataPathError* e) override {
        return store(h, &TofDataPathProcessor::filtering, v, e);
    }
    bool set_console_log_property_state(TofDataPathHandle h, int32_t v, TofDataPathError* e) override {
        return store(h, &TofDataPathProcessor::consoleLog, v, e);
    }
    bool set_int16_depth_calculation(TofDataPathHandle h, int32_t v, TofDataPathError* e) override {
        return store(h, &TofDataPathProcessor::int16Depth, v, e);
    }
    bool set_float_depth_calculation(TofDataPathHandle h, int32_t v, TofDataPathError* e) override {
        return store(h, &TofDataPathProcessor::floatDepth, v, e);
    }
    bool set_confidence_filtering(TofDataPathHandle h, int32_t v, TofDataPathError* e) override {
        return store(h, &TofDataPathProcessor::confidenceFiltering, v, e);
    }
    bool set_transformation_mode(TofDataPathHandle h, int32_t v, TofDataPathError* e) override {
        return store(h, &TofDataPathProcessor::transformationMode, v, e);
    }
    bool set_uid_confirm_state(TofDataPathHandle h, int32_t v, TofDataPathError* e) override {
        return store(h, &TofDataPathProcessor::uidConfirm, v, e);
    }
    bool configure(TofDataPathHandle h, int32_t uid, TofDataPathError* e, std::vector<uint8_t> filter,
                   bool filterFlag) override {
        if (h == nullptr) {
            return fail(e, "stand-in: no processor");
        }
        if (h->uidConfirm == 1 && h->calibration.uids.count(uid) == 0) {
            return fail(e, fmt::format("uid {} not in calibration", uid));
        }
        h->uid = uid;
        h->filter = std::move(filter);
        h->filterFlag = filterFlag;
        return true;
    }
    bool process(TofDataPathHandle h, const uint8_t* first, std::size_t firstSize, const uint8_t* second,
                 std::size_t secondSize, TofDataPathOutput** output, TofDataPathError* e) override {
        *output = nullptr;
        if (h == nullptr) {
            return fail(e, "stand-in: no processor");
        }
        return second != nullptr ? decode(*h, second, secondSize, output, e) : decode(*h, first, firstSize, output, e);
    }
    bool mix_mode_process(TofDataPathHandle h, const uint8_t* data, std::size_t size, uint8_t subMode,
                          TofDataPathOutput** output, TofDataPathError* e) override {
        *output = nullptr;
        if (h == nullptr) {
            return fail(e, "stand-in: no processor");
        }
        if (subMode != 3 && subMode != 5) {
            return fail(e, fmt::format("stand-in: sub-mode {} not supported", subMode));
        }
        return decode(*h, data, size, output, e);
    }
    bool destroy(TofDataPathHandle h, TofDataPathError* e) override {
        if (h == nullptr) {
            return fail(e, "stand-in: no processor");
        }
        delete h;
        return true;
    }

private:
    static bool store(TofDataPathHandle h, int32_t TofDataPathProcessor::*field, int32_t value, TofDataPathError* e) {
        if (h == nullptr) {
            return fail(e, "stand-in: no processor");
        }
        h->*field = value;
        return true;
    }
};

}  // namespace

TofDataPath& standInTofDataPath() {
    static StandInTofDataPath processor;
    return processor;
}

}  // namespace FqSlam::platform
