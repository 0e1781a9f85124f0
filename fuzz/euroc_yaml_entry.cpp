// One camera's sensor.yaml of the EuRoC layout. A refusal is the reader's std::runtime_error naming
// the file; an accepted camera has finite values and a resolution an image can have.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "tools/euroc2rec/euroc_sensor.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace wq::fuzz {

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = writeScratchFile("sensor.yaml", data, size);
    euroc::EurocCamera camera;
    try {
        camera = euroc::read_euroc_camera(file);
    } catch (const std::runtime_error& e) {
        if (std::string(e.what()).find(file) == std::string::npos) finding("a refusal that does not name the file");
        return;
    }
    if (camera.values.size() != 13) finding("an accepted camera without the 13 PDM values");
    for (const double v : camera.values)
        if (!std::isfinite(v)) finding("an accepted camera with a value that is not finite");
    for (int side = 0; side < 2; ++side)
        if (!(camera.values[std::size_t(side)] >= 1.0 && camera.values[std::size_t(side)] <= 65536.0))
            finding("an accepted resolution no image has");
}

}  // namespace wq::fuzz
