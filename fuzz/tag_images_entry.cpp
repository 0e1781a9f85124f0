// Grey images through the tag detectors: the input's first byte picks the family (of the four and
// one unsupported name), the next two 16-bit little-endian values the width and height (what does
// not fit the remaining bytes is cut to them), the rest are the pixels. Each image goes through the
// detector with and without corner refinement and through the public detector; every corner
// reported must be finite and inside the image.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/slam_log.h"

#include "fq/apriltag_detector.h"
#include "slam/features/detectors/apriltag/tag_detector.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace wq::fuzz {

namespace {

const char* const kFamilies[] = {"16h5", "25h9", "36h11", "41h12", "36h10"};

void check_corners(const std::array<Eigen::Vector2d, 4>& corners, int width, int height) {
    for (const Eigen::Vector2d& c : corners)
        if (!std::isfinite(c.x()) || !std::isfinite(c.y()) || c.x() < -1.0 || c.y() < -1.0 || c.x() > width ||
            c.y() > height)
            finding("a tag corner outside the image");
}

}  // namespace

void prepare() {
    silenceSlamLog();
    silenceStandardStreams();
}

void runInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return;
    const std::string family = kFamilies[data[0] % 5];
    int width = data[1] | (data[2] << 8);
    int height = data[3] | (data[4] << 8);
    const std::size_t pixels = size - 5;
    // Keeps the run short and the image inside the bytes given.
    if (width > 256) width = 256;
    if (width > 0 && std::size_t(width) * std::size_t(height) > pixels) height = int(pixels / std::size_t(width));
    std::shared_ptr<std::uint8_t> buffer(new std::uint8_t[pixels + 1], std::default_delete<std::uint8_t[]>());
    std::memcpy(buffer.get(), data + 5, pixels);
    const fqMat image(height, width, 0, buffer);
    for (const bool refine : {false, true}) {
        fq::TagDetector detector({}, family, refine);
        for (const auto& d : detector.detect(image)) check_corners(d.corners, width, height);
    }
    fq::AprilTagDetector facade(family, false);
    for (const auto& d : facade.detect(fq::GrayscaleImage(width, height, buffer)))
        check_corners({Eigen::Vector2d(d.corners[0][0], d.corners[0][1]), Eigen::Vector2d(d.corners[1][0], d.corners[1][1]),
                       Eigen::Vector2d(d.corners[2][0], d.corners[2][1]), Eigen::Vector2d(d.corners[3][0], d.corners[3][1])},
                      width, height);
}

}  // namespace wq::fuzz
