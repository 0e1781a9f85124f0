// Detection with one detector from two threads while the image size alternates: the size check
// and the re-creation of the library objects run under the detection's mutex.
#include "slam/features/detectors/apriltag/tag_detector.h"

#include "tests/tags/tag_fixture.h"

#include <atomic>
#include <thread>

namespace {

using namespace tags_test;

TEST(TagDetectorThreads, TwoThreadsAcrossSizeChanges) {
    const auto model = pinhole_model();
    const cv::Mat large =
        tags_test::render_tag(TagFamily::Tag16h5, 3, 0.1, tag_facing(0.1, Vec3(0, 0, 0.8), 0.2, 0.1), *model, {}).image;
    const cv::Mat small = large(cv::Rect(160, 120, 320, 240)).clone();
    const fqMat images[2] = {to_fq(large), to_fq(small)};
    fq::TagDetector detector({}, "16h5", false);
    std::atomic<int> found{0};
    const auto run = [&](int first) {
        for (int i = 0; i < 6; ++i) {
            const auto d = detector.detect(images[(first + i) % 2]);
            if (d.size() == 1 && d[0].id == 3) ++found;
        }
    };
    std::thread a(run, 0), b(run, 1);
    a.join();
    b.join();
    EXPECT_EQ(found.load(), 12);
}

}  // namespace
