// The numeric CSV files of the EuRoC layout as the tests read them: the converter's strict reader,
// with at least a given number of values per row (ground-truth files carry 7 or 16).
#pragma once

#include "tools/euroc2rec/euroc_csv.h"

#include <cstdint>
#include <filesystem>
#include <vector>

namespace wq::test {

using EurocCsvRow = wq::euroc::CsvRow;

// Every row with at least min_values numbers after the timestamp; std::runtime_error naming the
// file, the line and the field for a row the reader refuses, or when the file cannot be read.
inline std::vector<EurocCsvRow> read_euroc_csv(const std::filesystem::path& file, std::size_t min_values) {
    return wq::euroc::read_numeric_csv(file, min_values, SIZE_MAX);
}

}  // namespace wq::test
