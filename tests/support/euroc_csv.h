// The numeric CSV files of the EuRoC layout (data.csv of the IMU and of the ground truth): one row
// per line, the timestamp in nanoseconds first, '#' lines skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace wq::test {

struct EurocCsvRow {
    std::int64_t t_ns = 0;
    std::vector<double> values;  // the columns after the timestamp
};

// Every row with at least min_values numbers after the timestamp; std::runtime_error naming the
// file and the line for a row that is shorter or not numeric, or when the file cannot be read.
inline std::vector<EurocCsvRow> read_euroc_csv(const std::filesystem::path& file, std::size_t min_values) {
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::vector<EurocCsvRow> rows;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line[0] == '#' || line == "\r") continue;
        std::istringstream fields(line);
        std::string field;
        EurocCsvRow row;
        try {
            std::getline(fields, field, ',');
            row.t_ns = std::stoll(field);
            while (std::getline(fields, field, ',')) row.values.push_back(std::stod(field));
        } catch (const std::exception&) {
            throw std::runtime_error(file.string() + ":" + std::to_string(number) + ": not a numeric row");
        }
        if (row.values.size() < min_values)
            throw std::runtime_error(file.string() + ":" + std::to_string(number) + ": fewer than " +
                                     std::to_string(min_values) + " values after the timestamp");
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace wq::test
