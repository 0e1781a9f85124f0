// "fisheye_calib.json", both ways. The input as the file's text through the reader: what it accepts
// and the writer takes is written, read and written again, and the two texts must agree. The input
// as a calibration list (camera count, model kind, then the values' bytes): what the writer takes
// must read back with every written model and pose unchanged.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "sdk/core/logger.h"
#include "sdk/sensors/fisheye_calibration_file.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace wq::fuzz {

namespace {

const std::string& ucmTemplate() {
    static const std::string text = detail::fisheyeJsonTemplate(detail::FisheyeFileModel::Ucm);
    return text;
}
const std::string& seucmTemplate() {
    static const std::string text = detail::fisheyeJsonTemplate(detail::FisheyeFileModel::Seucm);
    return text;
}

std::optional<std::string> write(const std::vector<CalibrationEx>& list, double offset) {
    return detail::fisheyeCalibrationText(list, offset, ucmTemplate(), seucmTemplate());
}

void textFirst(const std::uint8_t* data, std::size_t size) {
    std::vector<CalibrationEx> list;
    double offset = 0.0;
    if (!detail::readFisheyeCalibrationText(std::string(reinterpret_cast<const char*>(data), size), list, offset)) {
        return;
    }
    const std::optional<std::string> written = write(list, offset);
    if (!written) {
        return;  // e.g. cameras without a model: readable, not writable
    }
    std::vector<CalibrationEx> again;
    double offsetAgain = 0.0;
    if (!detail::readFisheyeCalibrationText(*written, again, offsetAgain)) {
        finding("a written file is refused by the reader");
    }
    const std::optional<std::string> rewritten = write(again, offsetAgain);
    if (!rewritten || *rewritten != *written) {
        finding("a round trip through the file changed the calibration");
    }
}

// Reads the next value's bytes; false when the input is used up.
class Cursor {
public:
    Cursor(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    template <typename T>
    bool take(T& value) {
        if (m_size < sizeof(T)) {
            return false;
        }
        std::memcpy(&value, m_data, sizeof(T));
        m_data += sizeof(T);
        m_size -= sizeof(T);
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

// Bit-exact: the writer keeps the sign of zero and every digit.
bool same(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

template <typename Model>
bool sameModel(const Model& a, const Model& b) {
    return std::memcmp(&a, &b, sizeof(Model)) == 0;
}

void listFirst(const std::uint8_t* data, std::size_t size) {
    Cursor in(data, size);
    std::uint8_t shape = 0;
    double offset = 0.0;
    if (!in.take(shape) || !in.take(offset)) {
        return;
    }
    const std::size_t count = 2 + (shape & 0x7F) % 3;
    const bool ucm = (shape & 0x80) == 0;
    std::vector<CalibrationEx> list(count);
    for (CalibrationEx& c : list) {
        for (double& v : c.pose.translation) {
            if (!in.take(v)) return;
        }
        for (double& v : c.pose.rotation) {
            if (!in.take(v)) return;
        }
        if (ucm) {
            UnifiedCameraModel m{};
            if (!in.take(m.w) || !in.take(m.h) || !in.take(m.fx) || !in.take(m.fy) || !in.take(m.u0) ||
                !in.take(m.v0) || !in.take(m.xi))
                return;
            c.ucm.push_back(m);
        } else {
            SpecialUnifiedCameraModel m{};
            if (!in.take(m.w) || !in.take(m.h) || !in.take(m.fx) || !in.take(m.fy) || !in.take(m.u0) ||
                !in.take(m.v0) || !in.take(m.eu) || !in.take(m.ev) || !in.take(m.alpha) || !in.take(m.beta))
                return;
            c.seucm.push_back(m);
        }
    }
    const std::optional<std::string> written = write(list, offset);
    if (!written) {
        return;
    }
    std::vector<CalibrationEx> read;
    double offsetRead = 0.0;
    if (!detail::readFisheyeCalibrationText(*written, read, offsetRead)) {
        finding("a written file is refused by the reader");
    }
    // Three cameras are written with two models and the third pose, and read back as four.
    const std::size_t modelled = count == 4 ? 4 : 2;
    if (read.size() != (count == 2 ? 2u : 4u) || !same(offsetRead, offset)) {
        finding("a written file reads back with other cameras or another offset");
    }
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t k = 0; k < 3; ++k) {
            if (!same(read[i].pose.translation[k], list[i].pose.translation[k])) finding("a translation changed");
        }
        for (std::size_t k = 0; k < 9; ++k) {
            if (!same(read[i].pose.rotation[k], list[i].pose.rotation[k])) finding("a rotation changed");
        }
    }
    for (std::size_t i = 0; i < modelled; ++i) {
        const bool kept = ucm ? read[i].ucm.size() == 1 && sameModel(read[i].ucm[0], list[i].ucm[0])
                              : read[i].seucm.size() == 1 && sameModel(read[i].seucm[0], list[i].seucm[0]);
        if (!kept) {
            finding("a written camera model did not come back");
        }
    }
}

}  // namespace

void prepare() {
    log::getLogger()->set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    textFirst(data, size);
    listFirst(data, size);
}

}  // namespace wq::fuzz
