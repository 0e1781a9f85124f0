// count_of: how many times a text holds a part (overlapping matches counted), for the tests that
// check how often a line was logged or printed.
#pragma once

#include <string>

inline int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
