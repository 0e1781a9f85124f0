/*
 * Writes ranges as text to a given stream or to standard output; the list forms repeat the
 * single-range form between a style code and a reset, so that later output is not styled too.
 */
#include "slam/map/range_print.h"

#include "slam/impl/log/couleur.h"

#include <cstddef>
#include <iostream>

namespace w {

std::ostream& operator<<(std::ostream& os, const Range& range) {
    return os << "(" << range.pose << "," << range.camera << ")[" << range.first << "," << range.end << "]";
}

std::ostream& operator<<(std::ostream& os, const std::vector<Range>& ranges) {
    const Couleur c;
    os << c.bold();
    for (const Range& r : ranges) os << r;
    return os << c.reset();
}

void disp(const Range& range) {
    std::cout << "[" << range.first << "->" << range.end << "=" << (range.end - range.first) << "];";
}

void disp(const std::vector<Range>& ranges) {
    const Couleur c;
    std::cout << c.bold();
    for (const Range& r : ranges) disp(r);
    std::cout << c.reset() << std::endl;
}

void disp(const std::vector<Range>& ranges, int highlight) {
    const Couleur c;
    std::cout << c.bold();
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // The sign is tested before the cast; a negative or too large highlight leaves every range
        // red.
        std::cout << (highlight >= 0 && i == static_cast<std::size_t>(highlight) ? c.green() : c.red());
        disp(ranges[i]);
    }
    std::cout << c.reset() << std::endl;
}

}  // namespace w
