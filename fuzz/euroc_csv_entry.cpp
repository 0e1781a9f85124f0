// The EuRoC CSV readers: the input as an IMU table (six values a row) and as a camera image list.
// Accepted rows must hold non-negative times in strict order, finite values of the asked count and
// non-empty relative names without a ".." step.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "tools/euroc2rec/euroc_csv.h"

#include <cmath>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>

namespace wq::fuzz {

void prepare() { silenceStandardStreams(); }

namespace {

template <typename Row>
void check_times(const std::vector<Row>& rows) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].t_ns < 0) finding("an accepted row with a negative time");
        if (i > 0 && !(rows[i].t_ns > rows[i - 1].t_ns)) finding("accepted rows out of time order");
    }
}

}  // namespace

void runInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        std::istringstream in(text);
        const std::vector<euroc::CsvRow> rows = euroc::read_numeric_csv(in, "imu0/data.csv", 6, 6);
        check_times(rows);
        for (const euroc::CsvRow& row : rows) {
            if (row.values.size() != 6) finding("an accepted IMU row without six values");
            for (const double v : row.values)
                if (!std::isfinite(v)) finding("an accepted IMU row with a value that is not finite");
        }
    } catch (const std::runtime_error&) {
    }
    try {
        std::istringstream in(text);
        const std::vector<euroc::ListedImage> images = euroc::read_image_list(in, "cam0/data.csv");
        check_times(images);
        for (const euroc::ListedImage& image : images) {
            if (image.file.empty()) finding("an accepted image without a name");
            const std::filesystem::path name(image.file);
            bool outside = name.has_root_directory() || name.has_root_name();
            for (const std::filesystem::path& step : name) outside = outside || step == "..";
            if (outside)
                    finding("an accepted image name outside the camera's folder");
        }
    } catch (const std::runtime_error&) {
    }
}

}  // namespace wq::fuzz
