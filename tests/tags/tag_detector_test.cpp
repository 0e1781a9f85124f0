// The tag detector against libapriltag on the same renders (ids and corners, the border and
// duplicate rules), its corners and poses against the truth, the multi-camera grouping, the
// confidence, and the failure paths (unsupported family, unusable images, degenerate sides).
#include "slam/features/detectors/apriltag/tag_detector.h"

#include "tests/tags/tag_fixture.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <random>
#include <set>

namespace {

using namespace tags_test;
using Detector = fq::TagDetector;

// What the detector must return from the library's detections of one image: the border rule on
// the library's corners, an id seen twice removed with all its copies, corners shifted by -0.5.
std::map<int, Detector::Corners> expected_from_library(const std::vector<LibraryTag>& found, int width, int height) {
    std::map<int, Detector::Corners> out;
    std::set<int> rejected;
    for (const LibraryTag& t : found) {
        bool border = false;
        for (const auto& p : t.p) border = border || p[0] < 4.0 || p[1] < 4.0 || p[0] > width - 4.0 || p[1] > height - 4.0;
        if (border || out.count(t.id)) {
            rejected.insert(t.id);
            continue;
        }
        for (int k = 0; k < 4; ++k) out[t.id][k] = Eigen::Vector2d(t.p[k][0] - 0.5, t.p[k][1] - 0.5);
    }
    for (int id : rejected) out.erase(id);
    return out;
}

// Three tags in front of the pinhole camera: ids 3 (twice, left and right) and 5 (middle).
cv::Mat three_tags(TagFamily family, int left_id) {
    const auto model = pinhole_model();
    const double side = 0.1;
    std::vector<cv::Mat> renders;
    const std::pair<int, double> tags[] = {{left_id, -0.22}, {5, 0.0}, {3, 0.22}};
    for (const auto& [id, x] : tags)
        renders.push_back(
            tags_test::render_tag(family, id, side, tag_facing(side, Vec3(x, 0.02, 0.8), 0.2, -0.1), *model, {}).image);
    return composite(renders);
}

TEST(TagDetector, CellsAtBorderAreTheFamiliesWidths) {
    for (const FamilyCase& f : kFamilies) {
        SCOPED_TRACE(f.name);
        apriltag_family_t* fam = nullptr;
        void (*destroy)(apriltag_family_t*) = nullptr;
        switch (f.family) {
            case TagFamily::Tag16h5: fam = tag16h5_create(), destroy = tag16h5_destroy; break;
            case TagFamily::Tag25h9: fam = tag25h9_create(), destroy = tag25h9_destroy; break;
            case TagFamily::Tag36h11: fam = tag36h11_create(), destroy = tag36h11_destroy; break;
            default: fam = tagStandard41h12_create(), destroy = tagStandard41h12_destroy; break;
        }
        EXPECT_EQ(Detector::cells_at_border(f.name), int(fam->width_at_border));
        destroy(fam);
    }
    EXPECT_EQ(Detector::cells_at_border("36h10"), 0);
}

// Same ids and corners (bit for bit after the half-pixel shift) as libapriltag with the same
// settings, with the border and duplicate rules applied to what the library finds.
TEST(TagDetector, SameTagsAndCornersAsTheLibrary) {
    for (const FamilyCase& f : kFamilies) {
        SCOPED_TRACE(f.name);
        Detector detector({}, f.name, false);
        const cv::Mat distinct = three_tags(f.family, 7);
        const cv::Mat duplicate = three_tags(f.family, 3);
        // The left copy of id 3 cropped to a corner at 3 <= x < 4 of the library's pixels.
        double min_x = 1e9;
        for (const LibraryTag& t : library_detect(duplicate, f.family))
            if (t.id == 3) min_x = std::min(min_x, std::min({t.p[0][0], t.p[1][0], t.p[2][0], t.p[3][0]}));
        ASSERT_LT(min_x, 320.0);
        const int crop = int(std::floor(min_x - 3.0));
        const cv::Mat at_border = distinct(cv::Rect(crop, 0, distinct.cols - crop, distinct.rows)).clone();
        const cv::Mat both = duplicate(cv::Rect(crop, 0, duplicate.cols - crop, duplicate.rows)).clone();
        const auto fisheye = builder_rig(true).cameras[0].model;
        const cv::Mat curved =
            tags_test::render_tag(f.family, 2, 0.12, tag_facing(0.12, Vec3(0.15, -0.1, 0.6), -0.4, 0.3), *fisheye, {},
                                 {4, 0.8, 2.0, 90})
                .image;

        struct Case {
            const char* what;
            cv::Mat image;
            std::set<int> ids;
        };
        const Case cases[] = {{"three distinct", distinct, {3, 5, 7}},
                              {"id 3 twice", duplicate, {5}},
                              {"id 7 at the border", at_border, {3, 5}},
                              {"id 3 twice, one at the border", both, {5}},
                              {"fisheye, blurred, noisy, JPEG", curved, {2}}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            const auto expected = expected_from_library(library_detect(c.image, f.family), c.image.cols, c.image.rows);
            const auto found = detector.detect(to_fq(c.image));
            std::set<int> ids;
            for (const auto& d : found) ids.insert(d.id);
            // 41h12 keeps data bits outside its black square: cut by the crop, the library loses
            // the border copy itself.
            if (f.family != TagFamily::TagStandard41h12 || c.image.cols == 640) {
                EXPECT_EQ(ids, c.ids);
            }
            ASSERT_EQ(found.size(), expected.size());
            for (const auto& d : found) {
                ASSERT_TRUE(expected.count(d.id));
                for (int k = 0; k < 4; ++k) {
                    EXPECT_EQ(d.corners[k].x(), expected.at(d.id)[k].x());
                    EXPECT_EQ(d.corners[k].y(), expected.at(d.id)[k].y());
                }
            }
        }
    }
}

// Corner k of a detection is the image of tag corner k (s, s, 0), (s, 0, 0), (0, 0, 0), (0, s, 0).
TEST(TagDetector, CornerKIsTagCornerK) {
    const auto model = pinhole_model();
    for (const FamilyCase& f : kFamilies) {
        SCOPED_TRACE(f.name);
        const auto r = tags_test::render_tag(f.family, 1, 0.12, tag_facing(0.12, Vec3(0.03, 0.02, 0.7), 0.3, 0.2, 0.5),
                                            *model, {});
        Detector detector({}, f.name, false);
        const auto found = detector.detect(to_fq(r.image));
        ASSERT_EQ(found.size(), 1u);
        for (int k = 0; k < 4; ++k) EXPECT_LT((found[0].corners[k] - r.corners[k]).norm(), 0.25) << k;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 1e9 : v[v.size() / 2];
}

double angle_deg(const Vec3& a, const Vec3& b) { return std::acos(std::clamp(a.normalized().dot(b.normalized()), -1.0, 1.0)) * 180 / M_PI; }

// Degraded renders (blur, noise, JPEG) through the pinhole and the fisheye model, tags of 8-16 cm
// at 0.4-1.5 m: corners and poses against the truth, raw and refined.
TEST(TagDetector, CornersAndPosesAgainstTheTruth) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> side_of(0.08, 0.16), distance_of(0.4, 1.5), angle_of(-0.5, 0.5),
        offset_of(-0.25, 0.25);
    constexpr int kPoses = 6;
    for (const bool fisheye : {false, true}) {
        const auto model = fisheye ? builder_rig(true).cameras[0].model : pinhole_model();
        const fq::MultiCameras_<double> rig = one_camera_rig(model);
        for (const FamilyCase& f : kFamilies) {
            SCOPED_TRACE(std::string(f.name) + (fisheye ? " fisheye" : " pinhole"));
            Detector raw(rig, f.name, false), refined(rig, f.name, true);
            std::vector<double> raw_errors, refined_errors, opencv_gaps, raw_position, refined_position, raw_normal,
                refined_normal;
            int found = 0;
            for (int i = 0; i < kPoses; ++i) {
                const double side = side_of(rng), d = distance_of(rng);
                const Vec3 centre(offset_of(rng) * d, offset_of(rng) * d * 0.7, d);
                const auto truth = tag_facing(side, centre, angle_of(rng), angle_of(rng), 3 * angle_of(rng));
                const auto r = tags_test::render_tag(f.family, i, side, truth, *model, {},
                                                    {4, 0.7, 2.0, 90, 160, std::uint32_t(i + 1)});
                const fqMat image = to_fq(r.image);
                const auto a = raw.detect(std::vector<fqMat>{image}, fq::TagSizeFromId(side));
                const auto b = refined.detect(std::vector<fqMat>{image}, fq::TagSizeFromId(side));
                if (a.size() != 1 || b.size() != 1) continue;
                ++found;
                for (int k = 0; k < 4; ++k) {
                    raw_errors.push_back((a[0].second[0].corners[k] - r.corners[k]).norm());
                    refined_errors.push_back((b[0].second[0].corners[k] - r.corners[k]).norm());
                }
                // OpenCV's cornerSubPix from the raw corners, same window and criteria, one corner
                // at a time (each in its own window).
                const auto& raw_corners = a[0].second[0].corners;
                double sx = 0, sy = 0;
                for (int k = 0; k < 4; ++k) {
                    const Eigen::Vector2d e = raw_corners[k] - raw_corners[(k + 1) % 4];
                    sx += e.x() * e.x(), sy += e.y() * e.y();
                }
                const double cells = Detector::cells_at_border(f.name);
                const cv::Size half(std::max(2, int(std::sqrt(sx / 4) / cells / std::sqrt(2.0))),
                                    std::max(2, int(std::sqrt(sy / 4) / cells / std::sqrt(2.0))));
                std::vector<cv::Point2f> points;
                for (const auto& c : raw_corners) points.emplace_back(float(c.x()), float(c.y()));
                cv::cornerSubPix(r.image, points, half, cv::Size(-1, -1),
                                 cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 30, 0.1));
                for (int k = 0; k < 4; ++k)
                    opencv_gaps.push_back((b[0].second[0].corners[k] - Eigen::Vector2d(points[k].x, points[k].y)).norm());
                // Errors scaled to a tag at 1 m: position error grows with the distance.
                for (const auto* result : {&a, &b}) {
                    const auto& pose = (*result)[0].first.pose;
                    (result == &a ? raw_position : refined_position).push_back((tag_centre(pose, side) - centre).norm() / d);
                    (result == &a ? raw_normal : refined_normal).push_back(angle_deg(tag_normal(pose), tag_normal(truth)));
                }
            }
            EXPECT_GE(found, kPoses - 1);
            EXPECT_LE(median(raw_errors), 0.3);
            // The refinement moves the library's corners outwards, away from the truth, on these
            // renders (0.2 px against 0.05), exactly as OpenCV's cornerSubPix does from the same
            // start: the tag then looks larger and nearer.
            EXPECT_LE(median(refined_errors), 0.3);
            EXPECT_LE(median(opencv_gaps), 0.05);
            EXPECT_LE(median(raw_position), 0.003);
            EXPECT_LE(median(raw_normal), 1.0);
            EXPECT_LE(median(refined_position), 0.015);
            EXPECT_LE(median(refined_normal), 1.5);
            if (std::getenv("WQ_TAG_FIGURES"))
                std::printf("%s %s: corners raw %.3f refined %.3f px (OpenCV gap %.3f); position raw %.2f refined %.2f "
                            "mm at 1 m; normal raw %.2f refined %.2f deg\n",
                            f.name, fisheye ? "fisheye" : "pinhole", median(raw_errors), median(refined_errors),
                            median(opencv_gaps), 1000 * median(raw_position), 1000 * median(refined_position),
                            median(raw_normal), median(refined_normal));
        }
    }
}

TEST(TagDetector, ConfidenceIsTheAreaAgainstAQuarterOfTheImage) {
    const auto square = [](double s) {
        return std::array<Eigen::Vector2d, 4>{Eigen::Vector2d(s, s), Eigen::Vector2d(s, 0), Eigen::Vector2d(0, 0),
                                              Eigen::Vector2d(0, s)};
    };
    struct Case {
        double side, area, expected;
    };
    for (const Case& c : {Case{10, 400, 1.0}, Case{10, 800, 0.5}, Case{20, 400, 1.0}, Case{10, -1, -400.0}})
        EXPECT_DOUBLE_EQ(fq::confidence(square(c.side), c.area), c.expected) << c.side << " " << c.area;
    // Half the cross product of the diagonals: a kite of diagonals 4 and 2.
    const std::array<Eigen::Vector2d, 4> kite{Eigen::Vector2d(2, 0), Eigen::Vector2d(0, 1), Eigen::Vector2d(-2, 0),
                                              Eigen::Vector2d(0, -1)};
    EXPECT_DOUBLE_EQ(fq::confidence(kite, 400), 4.0 / 100.0);
}

// Camera 0 sees ids 3 and 5, camera 1 only 3: the map holds 3, one detection per image in order;
// an image without tag empties the result.
TEST(TagDetector, MultiCameraDetectionKeepsTagsEveryImageShows) {
    const auto model = pinhole_model();
    const cv::Mat both = three_tags(TagFamily::Tag36h11, 7);
    const cv::Mat one =
        tags_test::render_tag(TagFamily::Tag36h11, 3, 0.1, tag_facing(0.1, Vec3(-0.1, 0, 0.9), 0, 0), *model, {}).image;
    const cv::Mat none(480, 640, CV_8U, cv::Scalar(160));
    Detector detector(one_camera_rig(model), "36h11", false);
    const auto map = detector.detect(std::vector<fqMat>{to_fq(both), to_fq(one)});
    ASSERT_EQ(map.size(), 1u);
    ASSERT_EQ(map.count(3), 1u);
    ASSERT_EQ(map.at(3).size(), 2u);
    const auto single = detector.detect(to_fq(one));
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(map.at(3)[1].corners[0], single[0].corners[0]);
    EXPECT_DOUBLE_EQ(map.at(3)[1].confidence, fq::confidence(single[0].corners, 640 * 480));
    EXPECT_TRUE(detector.detect(std::vector<fqMat>{to_fq(both), to_fq(none)}).empty());
    EXPECT_TRUE(detector.detect(std::vector<fqMat>{}).empty());
}

// An unsupported family or an unusable image gives empty results; the error of the family comes
// once per re-creation, a WARNING per unusable image.
TEST(TagDetector, UnusableFamilyAndImagesGiveNothing) {
    const cv::Mat image = three_tags(TagFamily::Tag36h11, 7);
    {
        LogText log(fq::log::WARNING);
        Detector detector(one_camera_rig(pinhole_model()), "36h10", false);
        EXPECT_TRUE(detector.detect(to_fq(image)).empty());
        EXPECT_TRUE(detector.detect(to_fq(image)).empty());
        EXPECT_TRUE(detector.detect(std::vector<fqMat>{to_fq(image)}, fq::TagSizeFromId(0.1)).empty());
        const std::string text = log.take();
        EXPECT_EQ(count_of(text, "Cannot create apriltag detector,36h10 is not supported"), 1) << text;
    }
    Detector detector({}, "36h11", false);
    fqMat no_pixels(480, 640, 0, nullptr);
    const fqMat zero(0, 0, 0, to_fq(image).data);
    const fqMat huge(20000, 640, 0, to_fq(image).data);
    for (const fqMat& bad : {no_pixels, zero, huge}) {
        LogText log(fq::log::WARNING);
        EXPECT_TRUE(detector.detect(bad).empty());
        EXPECT_EQ(count_of(log.take(), "WARNING"), 1);
    }
    EXPECT_EQ(detector.detect(to_fq(image)).size(), 3u);
}

// Images the library must never see: fewer pixels a side than twice the 4-pixel border margin plus
// the family's border cells cannot hold an accepted tag, and the library reads past its buffers
// below 4 pixels a side. Each is refused with one WARNING naming its size; the smallest usable size
// reaches the library (under the memory pass: without a read outside the image).
TEST(TagDetector, ImagesTooSmallForATagAreRefusedBeforeTheLibrary) {
    const struct {
        const char* family;
        int min_side;
    } families[] = {{"16h5", 14}, {"25h9", 15}, {"36h11", 16}, {"41h12", 13}};
    std::shared_ptr<std::uint8_t> grey(new std::uint8_t[640 * 640], std::default_delete<std::uint8_t[]>());
    std::fill(grey.get(), grey.get() + 640 * 640, std::uint8_t(128));
    for (const auto& f : families) {
        Detector detector({}, f.family, false);
        const int m = f.min_side;
        const struct {
            int cols, rows;
        } refused[] = {{1, 1}, {2, 1}, {3, 3}, {1, 640}, {640, 3}, {m - 1, m}, {m, m - 1}, {m - 1, 640}};
        for (const auto& size : refused) {
            SCOPED_TRACE(std::string(f.family) + " " + std::to_string(size.cols) + " x " + std::to_string(size.rows));
            LogText log(fq::log::WARNING);
            EXPECT_TRUE(detector.detect(fqMat(size.rows, size.cols, 0, grey)).empty());
            const std::string text = log.take();
            EXPECT_EQ(count_of(text, "too small to hold a tag"), 1) << text;
            EXPECT_EQ(count_of(text, std::to_string(size.cols) + " x " + std::to_string(size.rows)), 1) << text;
        }
        for (const auto& size : {std::pair{m, m}, std::pair{m, 640}, std::pair{640, m}}) {
            SCOPED_TRACE(std::string(f.family) + " " + std::to_string(size.first) + " x " + std::to_string(size.second));
            LogText log(fq::log::WARNING);
            EXPECT_TRUE(detector.detect(fqMat(size.second, size.first, 0, grey)).empty());
            EXPECT_EQ(log.take(), "");
        }
    }
}

// Sides: the id's entry, else the default; a side that is 0, negative or not finite gives no
// pose; the map form with accept_all false skips unlisted ids.
TEST(TagDetector, SidesOfThePoseOperations) {
    const auto model = pinhole_model();
    Detector detector(one_camera_rig(model), "36h11", false);
    const auto detections = detector.detect(to_fq(three_tags(TagFamily::Tag36h11, 7)));
    ASSERT_EQ(detections.size(), 3u);
    const auto ids = [](const std::vector<Detector::TagPose>& poses) {
        std::set<int> out;
        for (const auto& p : poses) out.insert(p.id);
        return out;
    };
    EXPECT_EQ(ids(detector.detections_to_poses(detections, fq::TagSizeFromId(0.1))), (std::set<int>{3, 5, 7}));
    EXPECT_EQ(ids(detector.detections_to_poses(detections, fq::TagSizeFromId({{5, 0.1}}, 0.0))), (std::set<int>{5}));
    for (const double bad : {0.0, -0.1, std::nan("")})
        EXPECT_TRUE(detector.detections_to_poses(detections, fq::TagSizeFromId(bad)).empty()) << bad;
    Detector::DetectionMap map;
    for (const auto& d : detections) map[d.id] = {d};
    EXPECT_EQ(ids(detector.detections_to_poses(map, fq::TagSizeFromId({{5, 0.1}, {7, 0.1}}, 0.1))),
              (std::set<int>{5, 7}));
    EXPECT_EQ(ids(detector.detections_to_poses(map, fq::TagSizeFromId(0.1))), (std::set<int>{3, 5, 7}));
    // The side scales the pose: twice the side, twice the distance.
    const auto p1 = detector.detections_to_poses(detections, fq::TagSizeFromId(0.1));
    const auto p2 = detector.detections_to_poses(detections, fq::TagSizeFromId(0.2));
    EXPECT_NEAR(p2[0].pose.t.norm(), 2 * p1[0].pose.t.norm(), 1e-6);
    {
        LogText log(fq::log::WARNING);
        Detector none({}, "36h11", false);
        EXPECT_TRUE(none.detections_to_poses(detections, fq::TagSizeFromId(0.1)).empty());
        EXPECT_EQ(count_of(log.take(), " requires calibration"), 1);
    }
}

// One image of camera 0 on a stereo rig is posed with camera 0; three images on it pose with both
// cameras and ignore the third with a WARNING.
TEST(TagDetector, PosesUseTheCamerasOfTheGivenImages) {
    const fq::MultiCameras_<double> rig = builder_rig(false);
    const fq::Transform_<double> truth = rig.cameras[0] * tag_facing(0.12, Vec3(0.05, 0, 0.8), 0.2, 0.1);
    std::vector<fqMat> images;
    for (const auto& camera : rig.cameras)
        images.push_back(to_fq(tags_test::render_tag(TagFamily::Tag36h11, 4, 0.12, truth, *camera.model, camera).image));
    Detector detector(rig, "36h11", false);
    const auto check = [&](const std::vector<fqMat>& set) {
        const auto poses = detector.detect(set, fq::TagSizeFromId(0.12));
        ASSERT_EQ(poses.size(), 1u);
        EXPECT_LT((tag_centre(poses[0].first.pose, 0.12) - tag_centre(truth, 0.12)).norm(), 0.003);
        EXPECT_LT(angle_deg(tag_normal(poses[0].first.pose), tag_normal(truth)), 1.0);
    };
    check({images[0]});
    check(images);
    LogText log(fq::log::WARNING);
    check({images[0], images[1], images[1]});
    EXPECT_EQ(count_of(log.take(), "extra sets are ignored"), 1);
}

}  // namespace
