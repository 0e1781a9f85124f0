// The tag-corner feature detector: corners of all tags in raster order, each with the descriptor
// of its truncated pixel, for the two families of the factory's modes.
#include "slam/features/detector.h"

#include "slam/core/descriptor_facd.h"
#include "slam/features/detectors/apriltag/tag_detector.h"
#include "slam/features/ufacd.h"
#include "tests/tags/tag_fixture.h"

namespace {

using namespace tags_test;

ConfigDetection settings(DetectorType mode) {
    ConfigDetection c;
    c.detector_mode = mode;
    c.icam = 1;
    return c;
}

TEST(AprilTagCorner, TwoTagsGiveEightCornersInRasterOrder) {
    const auto model = pinhole_model();
    // Each mode is paired with the family its tags are rendered in, so a mode that looked for the
    // other family would fail the size checks below.
    for (const auto& [mode, family] :
         {std::pair{AprilTagCorner0, TagFamily::Tag36h11}, std::pair{AprilTagCorner1, TagFamily::TagStandard41h12}}) {
        // At 0.7 m with a focal length of 500, a 0.1 m tag spans about 71 pixels. The centres fall
        // near rows 261 and 218, only 43 apart, so the rows of the two tags overlap.
        const cv::Mat image = composite(
            {tags_test::render_tag(family, 1, 0.1, tag_facing(0.1, Vec3(-0.1, 0.03, 0.7), 0.3, 0.0, 0.3), *model, {}).image,
             tags_test::render_tag(family, 2, 0.1, tag_facing(0.1, Vec3(0.1, -0.03, 0.7), -0.2, 0.2, -0.2), *model, {})
                 .image});
        w::Frame frame;
        frame.image = to_fq(image);
        const auto detector = create(settings(mode));
        // Both outputs start with one entry, so the detector has to append: 1 + 2 tags * 4 corners
        // = 9.
        w::Points2f points{Eigen::Vector2f(1, 2)};
        w::Descriptors descriptors(1);
        detector->detecte(frame, DetectOutput{&points, &descriptors, nullptr});
        ASSERT_EQ(points.size(), 9u);
        ASSERT_EQ(descriptors.size(), 9u);
        EXPECT_EQ(points[0], Eigen::Vector2f(1, 2));
        // Starts at 2 because entry 0 is the one put in beforehand and takes no part in the order.
        for (std::size_t i = 2; i < points.size(); ++i)
            EXPECT_TRUE(points[i - 1].y() < points[i].y() ||
                        (points[i - 1].y() == points[i].y() && points[i - 1].x() <= points[i].x()));
        // Rows interleave the two tags: sorted by row, not grouped by tag.
        fq::TagDetector tags({}, mode == AprilTagCorner0 ? "36h11" : "41h12", false);
        const auto found = tags.detect(frame.image);
        ASSERT_EQ(found.size(), 2u);
        std::vector<Eigen::Vector2f> expected;
        // Narrowed to float before sorting, so that order and values can match the detector's
        // float points exactly.
        for (const auto& d : found)
            for (const auto& c : d.corners) expected.emplace_back(float(c.x()), float(c.y()));
        std::sort(expected.begin(), expected.end(),
                  [](const auto& a, const auto& b) { return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x()); });
        const w::Base& base = w::UFACD::base(0.0f);
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(points[i + 1], expected[i]);
            // The casts drop the fraction instead of rounding: a corner at x = 248.7 is described
            // at column 248.
            const w::DescriptorFACD at(frame.image, int(expected[i].x()), int(expected[i].y()), base);
            EXPECT_EQ(descriptors[i + 1].values, at.values) << i;
        }
    }
}

}  // namespace
