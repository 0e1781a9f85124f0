#include "slam/config/points_matcher_config.h"

#include <ostream>

namespace w {

std::ostream& operator<<(std::ostream& os, const PointsMatcherConfig& config) {
    return os << config.min_score << ' ' << config.window_x << ' ' << config.window_y << ' '
              << config.reserved_1 << ' ' << config.reserved_2;
}

}  // namespace w
