/*
 * Returns a modified copy from set_icam, leaving the original record untouched, and prints four of
 * the fields with no line end.
 */
#include "slam/config/config_detection.h"

#include <ostream>

ConfigDetection ConfigDetection::set_icam(int icam_) const {
    ConfigDetection copy = *this;
    copy.icam = icam_;
    return copy;
}

std::ostream& operator<<(std::ostream& os, const ConfigDetection& detection) {
    return os << " ConfigDetection " << detection.icam << ' ' << detection.width << ' '
              << detection.height << ' ' << static_cast<unsigned int>(detection.target);
}
