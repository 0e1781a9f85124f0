// wq-euroc2rec EUROC_DIR OUT_DIR: a EuRoC folder as a session recording (test tooling).
#include "tools/euroc2rec/euroc_to_recording.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: wq-euroc2rec EUROC_DIR OUT_DIR\n";
        return 1;
    }
    wq::euroc::ConversionCounts counts;
    std::string error;
    if (!wq::euroc::euroc_to_recording(argv[1], argv[2], counts, error)) {
        std::cerr << "wq-euroc2rec: " << error << "\n";
        return 1;
    }
    std::cout << "wq-euroc2rec: " << counts.pairs << " stereo pairs and " << counts.imus << " IMU samples into "
              << argv[2] << "\n";
    return 0;
}
