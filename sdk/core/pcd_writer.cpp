// ASCII PCD v0.7 writer for point clouds.
#include <wq/point_cloud.h>

#include "sdk/core/logger.h"

#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <system_error>

namespace wq {
namespace {

// The comparison is strict: with the filter on, a z of exactly 8000 is kept.
constexpr float kFarZ = 8000.0f;

// NaN compares false, so a NaN depth is kept.
bool passes(const std::array<float, 3>& p, bool filter) { return !filter || !(p[2] > kFarZ); }

// Creates the missing directories above path; false, with error lines, when that fails.
bool createParentDirectory(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const fs::path parent = path.parent_path();
    // A bare file name has no parent, so there is nothing to create.
    if (parent.empty()) return true;
    std::error_code ec;
    const fs::file_status status = fs::status(parent, ec);
    // Anything that exists counts, even a plain file; opening the output then fails and reports
    // it.
    if (status.type() != fs::file_type::not_found && status.type() != fs::file_type::none) return true;
    const bool created = fs::create_directories(parent, ec);
    if (ec) {
        auto logger = log::getLogger();
        logger->error("create directory failed!");
        logger->error("{}", ec.message());
        return false;
    }
    if (!created) {
        log::getLogger()->error("create directory failed!");
        return false;
    }
    return true;
}

}  // namespace

// The order of the checks matters: an empty or null cloud is refused before the file is opened, so
// an existing file keeps its contents, though missing parent directories have been created by
// then.
bool savePointCloudToPcd(const std::string& path, const std::shared_ptr<PointCloud>& cloud, int precision,
                         bool filter) {
    auto logger = log::getLogger();
    if (path.empty()) {
        logger->error("save Pcd path is empty!");
        return false;
    }
    if (!createParentDirectory(path)) return false;

    const std::vector<std::array<float, 3>> points = cloud ? cloud->points : std::vector<std::array<float, 3>>{};
    if (points.empty()) {
        logger->error("Input point cloud has no data or empty indices given!");
        return false;
    }

    std::ofstream file(path, std::ios::out | std::ios::trunc);
    if (!file.is_open()) {
        logger->error("Could not open file for writing!");
        return false;
    }

    // The header states the count ahead of the data, so the points are counted first, with the
    // same test that later selects the rows. Depths 100, 8000 and 9000 give 2 with the filter and
    // 3 without. If the filter drops every point, a file with 0 points is written.
    std::size_t n = 0;
    for (const auto& p : points) n += passes(p, filter) ? 1 : 0;

    // Numbers always with "." whatever the process's global locale is.
    std::ostringstream header;
    header.imbue(std::locale::classic());
    header << "# .PCD v0.7 - Point Cloud Data file format\n"
           << "VERSION 0.7\n"
           << "FIELDS x y z\n"
           << "SIZE 4 4 4\n"
           << "TYPE F F F\n"
           << "COUNT 1 1 1\n"
           << "WIDTH " << n << "\n"
           << "HEIGHT " << 1 << "\n"
           << "VIEWPOINT 0 0 0 1 0 0 0\n"
           << "POINTS " << n << "\n"
           << "DATA ascii\n";
    file << header.str();

    std::ostringstream body;
    body.imbue(std::locale::classic());
    // Significant digits, not decimals, since no fixed notation is set: with 3, 1234.5 is written
    // as 1.23e+03.
    body.precision(precision);
    for (const auto& p : points)
        if (passes(p, filter)) body << p[0] << ' ' << p[1] << ' ' << p[2] << " \n";
    body << '\n';
    file << body.str();
    // Closing flushes the buffered data, so the state is tested only afterwards; a late write
    // error, such as a full disk, would otherwise pass as success.
    file.close();
    if (file.fail()) {
        logger->error("Could not write file!");
        return false;
    }
    return true;
}

}  // namespace wq
