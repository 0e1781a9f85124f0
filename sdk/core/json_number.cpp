// JSON number texts for the calibration files.
#include "sdk/core/json_number.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace wq::detail {

std::string jsonNumberText(double value) {
  if (!std::isfinite(value)) return {};
  char text[40];
  const auto result = std::to_chars(text, text + sizeof(text) - 2, value);
  std::size_t length = static_cast<std::size_t>(result.ptr - text);
  // Digits and a sign only: an integral text, which would read back as an integer.
  if (std::string_view(text, length).find_first_of(".e") == std::string_view::npos) {
    text[length++] = '.';
    text[length++] = '0';
  }
  return std::string(text, length);
}

}  // namespace wq::detail
