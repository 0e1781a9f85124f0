// The frame localisation driver on synthetic local maps: pose recovery, the RANSAC and stage-two
// switches, the stage thresholds, the image search through the hook and the built-in search, and
// the checks of the map, the result and the hook's output.
#include "slam/localisation/localization.h"

#include "localisation_scene.h"

#include "slam/frame/timing_table.h"
#include "slam/features/ufacd.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>

namespace {

using namespace loc_test;

// Near the image centre, at a focal length of 400 pixels, 3 degrees shifts a point by about 21
// pixels, and 10 cm at 2 m depth by up to 20 more. That is the displacement the first window of 48
// has to cope with.
w::PoseT prediction_off(const w::PoseT& truth) { return perturbed(truth, 3.0, 0.10); }

// Every inlier shows the map point it is matched to.
void expect_correct_matches(const MapScene& s, const Result& r) {
    // The three lists are parallel, one entry per match. ASSERT is used because the loop would
    // read past the end of a shorter one.
    ASSERT_EQ(r.i2ds.size(), r.i3ds.size());
    ASSERT_EQ(r.i2ds.size(), r.matched_p3ds.size());
    for (std::size_t k = 0; k < r.i2ds.size(); ++k) {
        // Map ids start at MapSceneOptions::first_id, 1000 by default, so id 1007 is entry 7. A
        // scene with another first_id cannot use this check.
        const long entry = long(r.i3ds[k]) - 1000;
        ASSERT_LT(r.i2ds[k], r.p2ds.size());
        EXPECT_EQ(r.matched_p3ds[k], s.base.local_map.p3ds[std::size_t(entry)]);
        // The features were re-sorted by the merge: compare pixels rather than indices.
        const Eigen::Vector2f truth_px = s.base.local_map.p2ds[std::size_t(entry)];
        // The map's own pixels are noise-free projections, while the features carry 0.5 pixel of
        // noise per axis, so 3 pixels leaves room for noise but not for a clearly different point.
        EXPECT_LT((r.p2ds[r.i2ds[k]] - truth_px).norm(), 3.0f);
    }
}

TEST(LocalizationDriver, RecoversThePoseFromThreeDegreesAndTenCentimetres) {
    for (const bool ransac : {false, true}) {
        SCOPED_TRACE(ransac ? "with RANSAC" : "robust refinement only");
        MapScene s = make_map_scene(mixed_rig(), truth_pose());
        // make_map_scene leaves the result at the true pose, so without this line there would be
        // nothing to recover.
        s.result.pose = prediction_off(s.truth);
        Config c = scene_config();
        c.loc_with_ransac = ransac;
        const InfoLoc info = match_and_compute_pose(s.base.local_map, s.result, c);
        EXPECT_EQ(info.nb_cameras, 2u);
        // Two cameras with 250 map points each.
        EXPECT_EQ(info.nb_projected, 500u);
        ASSERT_EQ(info.matches_1.size(), 2u);
        EXPECT_EQ(info.initial_pose, prediction_off(s.truth));
        EXPECT_LT(angle_deg(s.result.pose.R, s.truth.R), 0.05);
        EXPECT_LT(translation_error(s.result.pose, s.truth), 0.005);
        EXPECT_GE(s.result.matched_p3ds.size(), 475u);  // 95 % of the 500 points
        expect_correct_matches(s, s.result);
        // The solved pose is reported in three places that have to agree: the info record, the
        // result's pose, and previous_pose, ready for the next frame.
        EXPECT_EQ(info.final_pose, s.result.pose);
        EXPECT_EQ(s.result.previous_pose, s.result.pose);
        ASSERT_EQ(s.result.inlier_ranges.size(), 2u);
        EXPECT_EQ(s.result.cameras.size(), 2u);
    }
}

// use_ransac x reloc_mode x enable_imu_fusion: RANSAC's budget, read from its own log line, and
// the pose stage two starts from.
TEST(LocalizationDriver, RansacAndStageTwoSwitches) {
    const std::regex exhausted(" Ransac reach max iteration ([0-9]+) ");
    for (const bool use_ransac : {false, true})
        for (const int reloc_mode : {0, 3})
            for (const bool fusion : {false, true}) {
                SCOPED_TRACE(testing::Message() << "use_ransac " << use_ransac << " reloc_mode " << reloc_mode
                                                << " fusion " << fusion);
                // A positive reloc_mode takes precedence and gives 200 iterations even when
                // use_ransac is off. Otherwise the switch chooses between 25 and none.
                const int budget = reloc_mode > 0 ? 200 : use_ransac ? 25 : 0;
                Config c = scene_config();
                c.loc_with_ransac = use_ransac;
                c.enable_imu_fusion = fusion;
                {
                    // A threshold no noisy sample meets: RANSAC spends its whole budget on both
                    // cameras.
                    MapScene s = make_map_scene(mixed_rig(), truth_pose());
                    s.result.pose = prediction_off(s.truth);
                    s.result.reloc_mode = reloc_mode;
                    Config tight = c;
                    tight.COMPUTE_POSE_THRESHOLD = 1e-6;
                    wq::test::SlamConsoleCapture capture(fq::log::DEV);
                    match_and_compute_pose(s.base.local_map, s.result, tight);
                    const std::string text = capture.text();
                    std::smatch m;
                    // The line has to appear exactly when RANSAC has a budget. Asserting it first
                    // also makes sure that m[1] holds a number before it is parsed.
                    ASSERT_EQ(std::regex_search(text, m, exhausted), budget > 0);
                    if (budget > 0) {
                        // The logged count covers both cameras: 50 for a budget of 25 and 400 for
                        // 200.
                        EXPECT_EQ(std::stoi(m[1]), 2 * budget);
                    }
                    EXPECT_EQ(text.find(" Ransac inliers ") != std::string::npos, budget > 0);
                }
                // A new scene is needed because the run above worked on its own scene with an
                // unreachable threshold; this one solves normally under the same switches.
                MapScene s = make_map_scene(mixed_rig(), truth_pose());
                s.result.pose = prediction_off(s.truth);
                s.result.reloc_mode = reloc_mode;
                const InfoLoc info = match_and_compute_pose(s.base.local_map, s.result, c);
                // Stage two starts from the prediction with fusion, from the stage-one pose without.
                EXPECT_EQ(info.info_pose_2.initial_pose, fusion ? info.initial_pose : info.info_pose_1.final_pose);
                // Stage one has to have moved the pose. If it had not, the two possible starting
                // points of stage two would be equal and the check above would prove nothing.
                EXPECT_NE(info.info_pose_1.final_pose, info.initial_pose);
                EXPECT_LT(angle_deg(s.result.pose.R, s.truth.R), 0.05);
                EXPECT_LT(translation_error(s.result.pose, s.truth), 0.005);
            }
}

// Exactly min_inlier_to_be_localized stage-one matches run the pose computation; one fewer
// keeps the prediction through both stages.
TEST(LocalizationDriver, StageOneMinimumIsInclusive) {
    // Ten points in each of two cameras, without noise or distractors, give exactly 20 possible
    // matches.
    const MapSceneOptions o = exact_scene(10);
    // The two minimums lie on either side of the boundary: 20 matches meet the first and miss the
    // second by one.
    for (const std::uint64_t min : {20u, 21u}) {
        SCOPED_TRACE(min);
        MapScene s = make_map_scene(mixed_rig(), truth_pose(), o);
        s.result.pose = perturbed(s.truth, 1.0, 0.02);
        Config c = scene_config();
        c.min_inlier_to_be_localized = min;
        const InfoLoc info = match_and_compute_pose(s.base.local_map, s.result, c);
        // The boundary is only tested if the match count is exactly 20, so anything else stops the
        // test here.
        ASSERT_EQ(info.nb_matches_1, 20u);
        if (min == 20) {
            EXPECT_EQ(info.info_pose_1.initial_pose, info.initial_pose);
            // The features are exact projections, so the limit can be five times tighter than in
            // the noisy scenes.
            EXPECT_LT(angle_deg(s.result.pose.R, s.truth.R), 0.01);
        } else {
            EXPECT_EQ(info.info_pose_1.initial_pose.time, -1.0);  // never ran
            EXPECT_EQ(s.result.pose, info.initial_pose);
        }
    }
}

// The final matches are kept only while the 0.25 quantile of the final residuals is below 20 px².
TEST(LocalizationDriver, QuarterQuantileOfTwentyDropsTheMatches) {
    struct Case {
        double ring_px;
        bool kept;
    };
    // Every feature lies ring_px from its true pixel in a random direction, so near the true pose
    // the squared residuals are about ring_px squared. That gives 1 and 16, below 20 and kept, and
    // 25, above it and dropped.
    for (const Case k : {Case{1.0, true}, Case{4.0, true}, Case{5.0, false}}) {
        SCOPED_TRACE(k.ring_px);
        MapSceneOptions o;
        o.noise_px = 0.0;
        o.ring_px = k.ring_px;
        MapScene s = make_map_scene(mixed_rig(), truth_pose(), o);
        Config c = scene_config();
        // 30 px² lies above the 25 of the last case, so the pose threshold does not remove those
        // matches before the quantile is tested. The second window is widened to 8 for the same
        // reason, as a feature 5 pixels off has to be matched first.
        c.COMPUTE_POSE_THRESHOLD = 30.0;
        c.loc_matcher2.window_x = c.loc_matcher2.window_y = 8;
        match_and_compute_pose(s.base.local_map, s.result, c);
        // Matches are counted before the quantile decision, so this holds in all three cases and
        // shows that empty lists come from the drop, not from failed matching.
        EXPECT_GT(s.result.nb_matches, 400);
        EXPECT_EQ(!s.result.matched_p3ds.empty(), k.kept);
        EXPECT_EQ(!s.result.i3ds.empty(), k.kept);
        EXPECT_EQ(s.result.p2ds.size(), s.shown.size());  // the features stay
    }
}

std::shared_ptr<const std::uint8_t> blank_pixels(int w, int h) {
    // The trailing parentheses set the pixels to zero. The array deleter is needed because the
    // element type is not an array, so shared_ptr would otherwise call plain delete on memory from
    // new[].
    return std::shared_ptr<const std::uint8_t>(new std::uint8_t[std::size_t(w * h)](), std::default_delete<std::uint8_t[]>());
}

// One frame per camera, all with the same time, which is also the time make_pose gives the true
// pose. Without pixels, each image stays as default-constructed.
w::Frames frames_of(const fq::MultiCameras_<float>& rig, bool with_pixels) {
    w::Frames f;
    for (std::size_t c = 0; c < rig.size(); ++c) {
        w::Frame frame;
        frame.index = c;
        frame.time = 5.0;
        if (with_pixels) {
            const int w = rig.cameras[c].model->width(), h = rig.cameras[c].model->height();
            // fqMat takes rows before columns, so height comes first.
            frame.image = fqMat(h, w, 0, blank_pixels(w, h));
        }
        f.frames.push_back(frame);
    }
    return f;
}

TEST(LocalizationDriver, SearchNeedsPixelsInTheFirstImage) {
    MapScene s = make_map_scene(mixed_rig(), truth_pose());
    s.result.frames = frames_of(s.base.local_map.cameras, false);
    TimingTable table;
    // The result holds only a pointer, so the table has to outlive the call that fills it.
    s.result.timings = &table;
    const std::size_t features = s.result.p2ds.size();
    Config c = scene_config();
    c.search_features_loc = true;
    match_and_compute_pose(s.base.local_map, s.result, c);
    const auto steps = table.snapshot();
    EXPECT_EQ(steps.count("Matching-1"), 1u);
    EXPECT_EQ(steps.count("ComputePose-2"), 1u);
    // The search is switched on in the settings, yet its step is missing from the timings while
    // matching and the second pose computation did run. So it was skipped for lack of pixels, not
    // because the call ended early.
    EXPECT_EQ(steps.count("LocSearchForFeatures"), 0u);
    EXPECT_EQ(s.result.p2ds.size(), features);
}

// The only test of this program that reaches the image search of match_and_compute_pose: the
// hook is read once per process. Found features join the result only below a quarter of the
// final threshold (4 px² here, so 1 px²), detected ones up to the threshold itself.
TEST(LocalizationDriver, FoundFeaturesNeedAQuarterOfTheThreshold) {
    MapSceneOptions o;
    // About 40 % of the 500 map points get no feature, which leaves roughly 200 for the search to
    // find.
    o.shown = 0.6;
    o.noise_px = 0.2;
    MapScene s = make_map_scene(mixed_rig(), truth_pose(), o);
    s.result.frames = frames_of(s.base.local_map.cameras, true);
    const auto truth = s.truth.transform<float>();
    const fq::MultiCameras_<float> rig = s.base.local_map.cameras;
    // The hook works from copies of the rig and the map, so it does not depend on what the call
    // does to the originals while it runs.
    const LocalMap map_copy = s.base.local_map;
    // Squared, these are 0.25, 0.49, 1.69 and 3.24 px². All are below the full threshold of 4 but
    // only the first two are below 1, so the last two are rejected by the quarter rule alone.
    const float offsets[] = {0.5f, 0.7f, 1.3f, 1.8f};
    // The hook is copied into a registry and hands out raw pointers into these vectors, which are
    // read after it returns. Shared ownership keeps them alive for as long as the hook or the test
    // holds them.
    auto out = std::make_shared<std::vector<fq::fp::Feature>>();
    auto out_ranges = std::make_shared<std::vector<fq::fp::Range>>();
    auto expected = std::make_shared<std::set<long>>();
    fq::setLookForFeaturesCallback([=](unsigned count, const fq::fp::Feature* features, const fq::fp::Range* ranges,
                                       fq::fp::Feature*& found, fq::fp::Range*& found_ranges, const fq::fp::Image*,
                                       const void**, bool) {
        out->clear();
        out_ranges->clear();
        for (unsigned r = 0; r < count; ++r) {
            // The end is unknown until the loop has run, so it is filled in afterwards.
            fq::fp::Range range{std::uint32_t(out->size()), 0};
            for (std::uint32_t k = ranges[r].begin; k < ranges[r].end; ++k) {
                // The id in a hook record is the index of the map entry, not the value in i3ds,
                // which starts at 1000.
                const auto entry = std::size_t(features[k].id);
                Eigen::Vector2f px;
                // The pixel comes from the true pose, not from the position the driver asked
                // about, so the planted offset is the distance from where the point really
                // appears.
                project(rig, map_copy.ranges[r].camera, truth, map_copy.p3ds[entry], px);
                // Cycling through the four offsets gives about a quarter of the searched points to
                // each.
                const float d = offsets[k % 4];
                fq::fp::Feature f = features[k];
                f.position = {px.x() + d, px.y()};
                out->push_back(f);
                if (d < 1.0f) expected->insert(long(entry));
            }
            range.end = std::uint32_t(out->size());
            out_ranges->push_back(range);
        }
        found = out->data();
        found_ranges = out_ranges->data();
    });
    const std::size_t features = s.result.p2ds.size();
    Config c = scene_config();
    c.search_features_loc = true;
    const InfoLoc info = match_and_compute_pose(s.base.local_map, s.result, c);
    fq::setLookForFeaturesCallback({});
    // Guards the comparisons below, which would hold trivially if the hook had never been called
    // and both counts were zero.
    ASSERT_GT(expected->size(), 50u);
    EXPECT_EQ(info.nb_matches_2, std::size_t(s.result.nb_matches));
    // New features: those the hook placed within 1 pixel.
    EXPECT_EQ(s.result.p2ds.size() - features, expected->size());
    std::set<long> matched;
    for (const std::uint32_t i3d : s.result.i3ds) matched.insert(long(i3d) - 1000);
    // Equal counts alone could hide a swap, so each point planted within 1 pixel also has to be
    // among the final matches.
    for (const long e : *expected) EXPECT_EQ(matched.count(e), 1u) << e;
    EXPECT_LT(angle_deg(s.result.pose.R, s.truth.R), 0.05);
}

// A textured image whose map points are its own patches, predicted 0.4 pixel off.
struct SearchScene {
    LocalMap map;
    Result result;
};

SearchScene textured_search_scene() {
    SearchScene s;
    const int w = 320, h = 240;
    auto pixels = std::shared_ptr<std::uint8_t>(new std::uint8_t[std::size_t(w * h)], std::default_delete<std::uint8_t[]>());
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> grey(0, 255);
    // The image is tiled with 6 x 6 blocks of random grey. 320 / 6 + 1 = 54 columns also cover the
    // partial block at the right edge, so pixel (13, 7) lies in column 2 of row 1 and reads
    // blocks[1 * 54 + 2], entry 56.
    std::vector<int> blocks(std::size_t((w / 6 + 1) * (h / 6 + 1)));
    for (int& b : blocks) b = grey(rng);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) pixels.get()[y * w + x] = std::uint8_t(blocks[std::size_t((y / 6) * (w / 6 + 1) + x / 6)]);
    w::Frame frame;
    frame.image = fqMat(h, w, 0, pixels);
    s.result.frames.frames.push_back(frame);
    s.map.cameras.cameras.emplace_back(fq::Transform_<float>(), pinhole_model());
    const w::Base& base = w::UFACD::base(0.0f);
    // Both steps are multiples of 6, so every point sits where four blocks meet and has texture
    // around it. 36 rows of 50 points make 1800, none closer than 12 pixels to the border.
    for (int y = 12; y < h - 12; y += 6)
        for (int x = 12; x < w - 12; x += 6) {
            // The position is simply the pixel with depth 1, not a back-projection through the
            // camera. Projections are written directly below, which makes it easy to tell which
            // point a result belongs to.
            s.map.p3ds.emplace_back(float(x), float(y), 1.0f);
            s.map.descriptors.emplace_back(frame.image, x, y, base);
            // The id is taken after the point is added, so the first point gets 51 and entry n
            // gets n + 51.
            s.map.i3ds.push_back(s.map.p3ds.size() + 50);
            s.map.p2ds.emplace_back(float(x), float(y));
            // The shift is 0.4 pixel along each axis, so the search has to move to get back to the
            // patch the descriptor was taken from.
            s.map.projections.emplace_back(float(x) + 0.4f, float(y) - 0.4f);
            // The 5th, 10th and every further fifth point is hidden. Their ids are 55, 60 and so
            // on, which the tests recognise by (id - 50) % 5 being 0.
            s.map.flags.push_back(s.map.p3ds.size() % 5 != 0);
        }
    s.map.ranges.emplace_back(0, 0, 0, s.map.p3ds.size());
    return s;
}

// The hook an application would write with look_for_feature.
fq::LookForFeaturesCallback hook_on_look_for_feature(std::vector<fq::fp::Feature>& out, std::vector<fq::fp::Range>& out_ranges) {
    return [&](unsigned count, const fq::fp::Feature* features, const fq::fp::Range* ranges, fq::fp::Feature*& found,
               fq::fp::Range*& found_ranges, const fq::fp::Image* images, const void** bases, bool subpixel) {
        out.clear();
        out_ranges.clear();
        for (unsigned r = 0; r < count; ++r) {
            const fq::fp::Image& im = images[r];
            // The pixels are only borrowed for the call. The empty deleter keeps the temporary
            // image from freeing memory that belongs to the frame.
            fqMat image(im.height, im.width, 0, std::shared_ptr<const std::uint8_t>(im.data, [](const std::uint8_t*) {}));
            // The hook's interface passes the sampling pattern as an untyped pointer, one per
            // range, so it has to be cast back to the type the search expects.
            const auto& base = *static_cast<const w::Base*>(bases[r]);
            fq::fp::Range range{std::uint32_t(out.size()), 0};
            for (std::uint32_t k = ranges[r].begin; k < ranges[r].end; ++k) {
                std::array<float, 16> v;
                std::copy(features[k].descriptor.begin(), features[k].descriptor.end(), v.begin());
                // The score of 0.9 is the min_score of scene_config. The two have to stay equal,
                // or the hook would accept different points from the built-in search.
                const auto [px, d, ok] = w::DescriptorFACD::look_for_feature(
                    image, w::DescriptorFACD(v), Eigen::Vector2f(features[k].position[0], features[k].position[1]), 1,
                    0.9f, subpixel, base);
                // A point that is not found is left out, so the returned range may be shorter than
                // the one asked for. Position no longer identifies a record; the id copied below
                // does.
                if (!ok) continue;
                fq::fp::Feature f;
                f.position = {px.x(), px.y()};
                std::copy(d.values.begin(), d.values.end(), f.descriptor.begin());
                f.id = features[k].id;
                out.push_back(f);
            }
            range.end = std::uint32_t(out.size());
            out_ranges.push_back(range);
        }
        // The pointers are taken after the last push_back, since growing a vector may move its
        // storage.
        found = out.data();
        found_ranges = out_ranges.data();
    };
}

TEST(LocalizationDriver, HookOnLookForFeatureFindsWhatTheBuiltInSearchFinds) {
    const SearchScene s = textured_search_scene();
    const LocalizationConfig c = scene_config();
    MiniBase builtin, hooked;
    // Both searches read the same map and result but fill separate outputs, so neither can
    // influence the other.
    look_for_features_in_images(s.map, s.result, builtin, c);
    std::vector<fq::fp::Feature> out;
    std::vector<fq::fp::Range> out_ranges;
    look_for_features_in_callback(s.map, s.result, hooked, c, hook_on_look_for_feature(out, out_ranges));
    // Makes sure the comparison covers a useful number of points; two empty outputs would match as
    // well.
    ASSERT_GT(builtin.p2ds.size(), 100u);
    ASSERT_EQ(builtin.p2ds.size(), hooked.p2ds.size());
    ASSERT_EQ(builtin.ranges.size(), 1u);
    ASSERT_EQ(hooked.ranges.size(), 1u);
    for (std::size_t k = 0; k < builtin.p2ds.size(); ++k) {
        // The comparison is exact, without a tolerance: both paths run the same search on the same
        // pixels and have to agree to the last bit.
        EXPECT_EQ(builtin.p2ds[k], hooked.p2ds[k]);
        EXPECT_EQ(builtin.i3ds[k], hooked.i3ds[k]);
        EXPECT_EQ(builtin.p3ds[k], hooked.p3ds[k]);
        // A found point has no counterpart among the frame's detected features, so its feature
        // index is -1.
        EXPECT_EQ(builtin.i2ds[k], -1);
        EXPECT_EQ(hooked.i2ds[k], -1);
        EXPECT_EQ(builtin.descriptors[k], hooked.descriptors[k]);
        // Hidden points (every fifth) are never searched.
        EXPECT_NE((hooked.i3ds[k] - 50) % 5, 0);
    }
}

// Hooks that hand back bad output: every bad range or record is dropped with one ERROR line and
// never read past (the program runs under AddressSanitizer too).
TEST(LocalizationDriver, HostileHookOutputIsDropped) {
    SearchScene s = textured_search_scene();
    // Two ranges over the same camera: [0, 20) and [20, 40).
    s.map.ranges = {w::Range(0, 0, 0, 20), w::Range(0, 0, 20, 40)};
    std::vector<fq::fp::Feature> records(3);
    // The ids 2, 3 and 4 lie in [0, 20), so range 0 may return them and range 1 may not.
    for (int k = 0; k < 3; ++k) records[std::size_t(k)].id = 2 + k;  // points of range 0
    // What the hook returns, and what should remain of it: null switches for the two pointers, the
    // ranges given back for each requested range, the id put into the first record, and the
    // expected counts of kept points and error lines.
    struct Case {
        const char* name;
        bool null_features, null_ranges;
        fq::fp::Range r0, r1;
        int record_id;  // id of records[0]
        std::size_t kept;
        std::size_t errors;
    };
    // A bad range is dropped whole, a bad record alone. Id 25 under range 0 costs one record of
    // three and leaves 2. In the last case both ranges return the same record: 25 is outside [0,
    // 20) but inside [20, 40), so range 0 rejects it, range 1 keeps it, and one line is logged.
    // Likewise, the range of 1000000 is refused while the three good records of range 0 stay.
    const Case cases[] = {
        {"well formed", false, false, {0, 3}, {3, 3}, 2, 3, 0},
        {"null ranges", false, true, {0, 3}, {3, 3}, 2, 0, 1},
        {"null features", true, false, {0, 3}, {0, 0}, 2, 0, 1},
        {"inverted", false, false, {3, 0}, {3, 3}, 2, 0, 1},
        {"longer than asked", false, false, {0, 3}, {0, 1000000}, 2, 3, 1},
        {"point outside its range", false, false, {0, 3}, {3, 3}, 25, 2, 1},
        {"point of another range", false, false, {0, 1}, {0, 1}, 25, 1, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Each case changes its own copy, so the altered id does not reach the next one.
        std::vector<fq::fp::Feature> out = records;
        out[0].id = k.record_id;
        std::vector<fq::fp::Range> out_ranges{k.r0, k.r1};
        MiniBase stage_two;
        wq::test::SlamConsoleCapture capture(fq::log::ERROR);
        look_for_features_in_callback(
            s.map, s.result, stage_two, scene_config(),
            [&](unsigned count, const fq::fp::Feature*, const fq::fp::Range* ranges, fq::fp::Feature*& found,
                fq::fp::Range*& found_ranges, const fq::fp::Image*, const void**, bool) {
                // These assertions return from the hook only, which GoogleTest allows because the
                // lambda returns void.
                ASSERT_EQ(count, 2u);
                // Range 0 spans 20 map points, but hidden ones are not sent, so fewer may be asked
                // for.
                ASSERT_LE(ranges[0].end - ranges[0].begin, 20u);
                found = k.null_features ? nullptr : out.data();
                found_ranges = k.null_ranges ? nullptr : out_ranges.data();
            });
        const std::string text = capture.text();
        EXPECT_EQ(stage_two.p2ds.size(), k.kept);
        // Both ranges are present even when nothing in them was kept, so the output still lines up
        // with the map's ranges.
        EXPECT_EQ(stage_two.ranges.size(), 2u);
        std::size_t errors = 0;
        // Counts the log lines by their common text; searching on from p + 1 moves past the hit
        // just counted.
        for (std::size_t p = text.find("look-for-features hook"); p != std::string::npos;
             p = text.find("look-for-features hook", p + 1))
            ++errors;
        EXPECT_EQ(errors, k.errors) << text;
        for (std::size_t i = 0; i < stage_two.p2ds.size(); ++i) EXPECT_EQ(stage_two.i2ds[i], -1);
    }
}

TEST(LocalizationDriver, MapAndResultAreCheckedBeforeAnythingChanges) {
    // An empty rig: only the camera count is reported.
    {
        MapScene s = make_map_scene(mixed_rig(), truth_pose());
        s.base.local_map.cameras.cameras.clear();
        const ResultLoc before = s.result;
        const InfoLoc info = match_and_compute_pose(s.base.local_map, s.result, scene_config());
        EXPECT_EQ(info.nb_cameras, 0u);
        EXPECT_TRUE(info.map_ranges.empty());
        EXPECT_EQ(s.result.pose, before.pose);
        EXPECT_EQ(s.result.p2ds, before.p2ds);
        // The flags are filled during a normal run, so an empty list shows that the call returned
        // before it touched the map.
        EXPECT_TRUE(s.base.local_map.flags.empty());
    }
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(MapScene&);
    };
    // Each case breaks a single relation between lists that are otherwise consistent. For example,
    // the rig has cameras 0 and 1, so 2 is the first invalid index, and the second map range ends
    // at 500, so adding 1 reaches one past the last point.
    const Case cases[] = {
        {"camera beyond the rig", [](MapScene& s) { s.base.local_map.ranges[1].camera = 2; }},
        {"entries beyond the points", [](MapScene& s) { s.base.local_map.ranges[1].end += 1; }},
        {"ids shorter than the points", [](MapScene& s) { s.base.local_map.i3ds.pop_back(); }},
        {"no feature range for camera 1", [](MapScene& s) { s.result.ranges.pop_back(); }},
        {"feature range beyond the features", [](MapScene& s) { s.result.ranges[1].end += 5; }},
        {"descriptors shorter than the features", [](MapScene& s) { s.result.descriptors.pop_back(); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MapScene s = make_map_scene(mixed_rig(), truth_pose());
        s.result.pose = prediction_off(s.truth);
        k.spoil(s);
        // The copy is taken after the damage, because some cases alter the result itself; the
        // comparison should show only what the call changed.
        const ResultLoc before = s.result;
        EXPECT_THROW(match_and_compute_pose(s.base.local_map, s.result, scene_config()), std::out_of_range);
        // An exception alone is not enough: pose, features, matches and map flags all have to be
        // as they were, so the checks must come before the first write.
        EXPECT_EQ(s.result.pose, before.pose);
        EXPECT_EQ(s.result.p2ds, before.p2ds);
        EXPECT_TRUE(s.result.matched_p3ds.empty());
        EXPECT_TRUE(s.base.local_map.flags.empty());
    }
}

// Lists left from an earlier localisation are emptied first: a result holding them ends as the
// same result without them.
TEST(LocalizationDriver, StaleInlierListsAreEmptiedAtEntry) {
    MapScene s = make_map_scene(mixed_rig(), truth_pose());
    s.result.pose = prediction_off(s.truth);
    const Config c = scene_config();
    match_and_compute_pose(s.base.local_map, s.result, c);
    ASSERT_FALSE(s.result.inlier_ranges.empty());
    // Copied after the first run, so both results start the second run from the same pose and
    // features and differ only in the four lists emptied here.
    ResultLoc clean = s.result;
    clean.matched_p3ds.clear();
    clean.i3ds.clear();
    clean.i2ds.clear();
    clean.inlier_ranges.clear();
    // The map has to be copied before the next call, which writes to the original; this way both
    // runs start from the same map state.
    LocalMap map = s.base.local_map;
    match_and_compute_pose(s.base.local_map, s.result, c);
    match_and_compute_pose(map, clean, c);
    EXPECT_EQ(s.result.i2ds, clean.i2ds);
    EXPECT_EQ(s.result.i3ds, clean.i3ds);
    EXPECT_EQ(s.result.inlier_ranges.size(), clean.inlier_ranges.size());
    // The poses have to be exactly equal: leftover matches that entered the solver would shift the
    // result, even if only slightly.
    EXPECT_EQ(s.result.pose, clean.pose);
}

}  // namespace
