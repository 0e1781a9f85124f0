// try_load_env: reads one environment variable into an int, a text or a bool when its whole text
// converts (no locale, no blanks), leaving the target untouched otherwise.
#pragma once

#include <optional>
#include <string>

namespace fq {

// The conversions of the text alone. int: an optional sign and one or more decimal digits that
// fit 32 bits. bool: a text ending in "0" or "1" whose other characters are "0", optionally after
// a "+" (or a "-" when it ends in "0"): "1", "01", "+1", "0", "-0"; not "true", "-1", " 1".
std::optional<int> parse_env_int(const std::string& text);
std::optional<bool> parse_env_bool(const std::string& text);

// True, with the value stored, when the variable exists and converts.
bool try_load_env(const char* name, int& target);
bool try_load_env(const char* name, std::string& target);
bool try_load_env(const char* name, bool& target);

}  // namespace fq
