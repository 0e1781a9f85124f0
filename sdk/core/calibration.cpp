// Text form of a camera calibration.
#include <wq/calibration.h>

namespace wq {

std::ostream& operator<<(std::ostream& os, const Calibration& calibration) {
    os.precision(10);
    os << calibration.pose << '\n';
    for (const auto& m : calibration.ucm) os << "UCM " << m << '\n';
    for (const auto& m : calibration.pdcm) os << "PDCM " << m << '\n';
    return os;
}

}  // namespace wq
