// JSON number texts for the calibration files: the shortest text that reads back to the same
// double, always with a fractional part or an exponent, so that readers see a floating value.
#pragma once

#include <string>

namespace wq::detail {

// The shortest round-trip text of `value` (as std::to_chars gives it), with ".0" appended to an
// integral text: 1 gives "1.0", 0.1f widened gives "0.10000000149011612", 1e30 gives "1e+30".
// Empty for a value that is not finite, which standard JSON cannot hold.
std::string jsonNumberText(double value);

}  // namespace wq::detail
