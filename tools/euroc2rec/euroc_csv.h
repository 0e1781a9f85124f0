// The CSV files of the EuRoC folder layout read strictly: the numeric tables (imu0/data.csv, the
// ground truth) and the camera image lists (cam*/data.csv), every refused row named by its place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace wq::euroc {

struct CsvRow {
    std::int64_t t_ns = 0;
    std::vector<double> values;  // the fields after the timestamp, in file order
};

struct ListedImage {
    std::int64_t t_ns = 0;
    std::string file;  // as listed: relative to the camera's data/ folder
};

// Both readers: empty lines and lines starting with '#' are skipped (a '#' line before the first
// row names the columns in the messages); a trailing CR and blanks around a field are ignored.
// Field 1 is the time in non-negative integer nanoseconds, and times strictly increase from row
// to row. A row that breaks a rule throws std::runtime_error
// "<file>:<line>: field <k> (<column>) ..." or "<file>:<line>: <n> fields ...".

// Rows of min_values to max_values finite decimal numbers after the time.
std::vector<CsvRow> read_numeric_csv(std::istream& in, const std::string& file, std::size_t min_values,
                                     std::size_t max_values);
// The same from a file; std::runtime_error also when it cannot be read.
std::vector<CsvRow> read_numeric_csv(const std::filesystem::path& file, std::size_t min_values,
                                     std::size_t max_values);

// Rows "time,file name" with a non-empty relative name that has no ".." step.
std::vector<ListedImage> read_image_list(std::istream& in, const std::string& file);
std::vector<ListedImage> read_image_list(const std::filesystem::path& file);

}  // namespace wq::euroc
