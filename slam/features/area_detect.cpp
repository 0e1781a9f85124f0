/*
 * Turns detection bounds into whole pixels at construction and fits the rectangle to an image in
 * clipped; the constructor does not order the bounds.
 */
#include "slam/features/area_detect.h"

#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>

namespace {

int to_pixels(double v, int side, bool is_max, const char* error_text) {
    const int border = is_max ? side : 0;
    if (v < 0) return border;
    // Exactly 1 still counts as a fraction: on a side of 640, 1 gives 640, 0.5 gives 320 and 1.5
    // is pixel 1.
    if (v <= 1) return int(std::floor(double(side) * v));
    if (v < double(side)) return int(std::floor(v));
    FQ_LOG(fq::log::ERROR) << error_text << v << " / " << side;
    return border;
}

}  // namespace

AreaDetect::AreaDetect(double min_x_, double max_x_, double min_y_, double max_y_, int width,
                       int height)
    : min_y(to_pixels(min_y_, height, false, " Bad value for detector min_y ")),
      max_y(to_pixels(max_y_, height, true, "*Bad value for detector max_y: ")),
      min_x(to_pixels(min_x_, width, false, " Bad value for detector min_x: ")),
      max_x(to_pixels(max_x_, width, true, " Bad value for detector max_x: ")) {}

AreaDetect AreaDetect::clipped(int width, int height) const {
    width = std::max(width, 0);
    height = std::max(height, 0);
    AreaDetect a;
    a.min_x = std::clamp(min_x, 0, width);
    // Clamping against the minimum just computed keeps low <= high: 500..100 on a width of 640
    // becomes 500..500.
    a.max_x = std::clamp(max_x, a.min_x, width);
    a.min_y = std::clamp(min_y, 0, height);
    a.max_y = std::clamp(max_y, a.min_y, height);
    return a;
}

int get_nb_vertical_tile(int size, int) { return size == 512 ? 22 : 20; }
