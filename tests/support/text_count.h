// count_of: how many times a text holds a part (overlapping matches counted), for the tests that
// check how often a line was logged or printed.
#pragma once

#include <initializer_list>
#include <string>

inline int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The first of parts (each behind prefix) that does not follow the previous one in text; empty
// when all appear in order.
inline std::string first_out_of_order(const std::string& text, const std::string& prefix,
                                      std::initializer_list<const char*> parts) {
    std::size_t at = 0;
    for (const char* part : parts) {
        const std::size_t found = text.find(prefix + part, at);
        if (found == std::string::npos) return part;
        at = found;
    }
    return {};
}
