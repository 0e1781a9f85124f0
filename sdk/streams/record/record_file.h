// Reading the parts of a record sequence file: every length taken from the file is checked
// against the bytes the file holds before a buffer is sized for it.
#pragma once

#include <cstdint>
#include <fstream>
#include <vector>

namespace wq::record {

// Reads `size` bytes at `position` into buffer. False, with buffer emptied, when they do not lie
// inside the file or the read comes up short.
bool readAt(std::ifstream& file, std::uint64_t position, std::uint64_t size, std::vector<std::uint8_t>& buffer);

}  // namespace wq::record
