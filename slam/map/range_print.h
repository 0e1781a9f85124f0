// Printing of keyframe-camera ranges: the compact stream form "(pose,camera)[first,end]" and the
// console form "[first->end=count];" with optional highlighting of one range.
#pragma once

#include "slam/core/range.h"

#include <iosfwd>
#include <vector>

namespace w {

// "(" pose "," camera ")[" first "," end "]".
std::ostream& operator<<(std::ostream& os, const Range& range);
// Every range in the form above, nothing between them, in bold.
std::ostream& operator<<(std::ostream& os, const std::vector<Range>& ranges);

// To standard output: "[" first "->" end "=" count "];" with no end of line.
void disp(const Range& range);
// Every range in bold, then an end of line.
void disp(const std::vector<Range>& ranges);
// As above, the range at index `highlight` in green and the others in red.
void disp(const std::vector<Range>& ranges, int highlight);

}  // namespace w
