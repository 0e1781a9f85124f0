// fq::line: one "  - <label padded to 22><value>" line of the session printouts; booleans print as
// "[Enable]" or "[Disable]". The stream is left aligned afterwards.
#pragma once

#include <iomanip>
#include <ostream>
#include <string>
#include <type_traits>

namespace fq {

template <typename T>
void line(std::ostream& os, const std::string& label, const T& value) {
    os << std::left << "  - " << std::setw(22) << label;
    if constexpr (std::is_same_v<T, bool>)
        os << (value ? "[Enable]" : "[Disable]");
    else
        os << value;
    os << std::endl;
}

}  // namespace fq
