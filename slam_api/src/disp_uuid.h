// disp_uuid: a small process-wide number for a map identifier, for log lines (0 for the first
// identifier seen, 1 for the next different one, ...).
#pragma once

#include <array>
#include <cstdint>
#include <ostream>

namespace fq {

// The key of an identifier is the sum of its two words (modulo 2^64); keys are numbered in the
// order they are first seen. Safe from any thread.
std::ostream& disp_uuid(std::ostream& os, const std::array<std::uint64_t, 2>& id);

}  // namespace fq
