// "display_calib.json", both ways. The input as the file's text through the reader: what it
// accepts and the writer takes is written, read and written again, and the two texts must agree.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "sdk/core/logger.h"
#include "sdk/sensors/display_calibration_file.h"

#include <optional>
#include <string>
#include <vector>

namespace wq::fuzz {

void prepare() {
    log::getLogger()->set_level(spdlog::level::off);
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    static const std::string templateText = detail::displayJsonTemplate();
    std::vector<CalibrationEx> list;
    if (!detail::readDisplayCalibrationText(std::string(reinterpret_cast<const char*>(data), size), list)) {
        return;
    }
    if (list.size() != 2) finding("an accepted file does not give two eyes");
    const std::optional<std::string> written = detail::displayCalibrationText(list, templateText);
    if (!written) {
        return;  // an eye without model, or a value without JSON text: readable, not writable
    }
    std::vector<CalibrationEx> again;
    if (!detail::readDisplayCalibrationText(*written, again)) {
        finding("a written file is refused by the reader");
    }
    const std::optional<std::string> rewritten = detail::displayCalibrationText(again, templateText);
    if (!rewritten || *rewritten != *written) {
        finding("a round trip through the file changed the calibration");
    }
}

}  // namespace wq::fuzz
