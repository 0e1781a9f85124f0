// Per-camera detectors: the factory table and per-camera lists, DFast / DFast2 adaptation of
// smoothing and threshold, UFast's warm-up, EFast's device features, and detecte_and_add's ranges
// sequentially and in parallel with its refusals and failures.
#include "slam/features/detector.h"
#include "slam/features/detectors/apriltag/tag_detector.h"

#include "slam/config/config.h"
#include "slam/core/descriptor_facd.h"
#include "slam/features/optical_flow.h"

#include "features_test_support.h"

#include <stdexcept>

namespace {

using features_test::capture;
using features_test::count_of;
using features_test::to_fq;

// Fields not set here keep ConfigDetection's defaults, so a test overrides only what it is about.
// The default 160 x 120 matches the images used below; the one test that asks for 640 x 400 never
// runs an image through its detector.
ConfigDetection settings(DetectorType mode, int width = 160, int height = 120) {
    ConfigDetection c;
    c.detector_mode = mode;
    c.width = unsigned(width);
    c.height = unsigned(height);
    return c;
}

// The frame carries no points or descriptors of its own, so EFast has nothing to pass on unless a
// test adds them. The index comes back as Range::camera, which the range tests rely on.
w::Frame frame_of(const cv::Mat& m, std::uint64_t index = 0) {
    w::Frame f;
    f.image = to_fq(m);
    f.index = index;
    return f;
}

// output() hands out pointers to the members, so a Lists must outlive the call that fills it.
// Reusing one across calls accumulates results: EFast adding 5 and then 3 entries leaves 8.
struct Lists {
    w::Points2f points;
    w::Descriptors descriptors;
    std::vector<w::Range> ranges;
    DetectOutput output() { return {&points, &descriptors, &ranges}; }
};

TEST(Detector, CreateByMode) {
    const auto c = [](DetectorType m) { return settings(m); };
    // The enumerators share their names with the detector classes and hide them, so the class has
    // to be written as `class EFast`; the bare name in c(EFast) is the mode.
    EXPECT_TRUE(std::dynamic_pointer_cast<class EFast>(create(c(EFast))));
    EXPECT_TRUE(std::dynamic_pointer_cast<class UFast>(create(c(UFast))));
    EXPECT_TRUE(std::dynamic_pointer_cast<class DFast>(create(c(DFast))));
    EXPECT_TRUE(std::dynamic_pointer_cast<class DFast2>(create(c(DFast2))));
    // Both tag modes create the same class, so the cast alone can't tell them apart; the tag
    // family is what separates corner mode 0 from mode 1.
    for (const auto& [mode, family] : {std::pair{AprilTagCorner0, "36h11"}, std::pair{AprilTagCorner1, "41h12"}}) {
        const auto tag = std::dynamic_pointer_cast<AprilTagCorner>(create(c(mode)));
        ASSERT_TRUE(tag && tag->tag_detector);
        EXPECT_EQ(tag->tag_detector->family_name(), family);
    }
    // An unknown mode is reported twice: the number goes only into the logged line, while the
    // exception text is a fixed function signature. Both strings are compared exactly, so changing
    // the signature text of create() breaks this test.
    for (const int mode : {1, 2, 3, 4, 7, 11, -1}) {
        SCOPED_TRACE(mode);
        std::string message;
        const auto cap = capture(fq::log::ERROR, [&] {
            try {
                create(c(DetectorType(mode)));
            } catch (const std::runtime_error& e) {
                message = e.what();
            }
        });
        EXPECT_EQ(cap.out, "Invalid detection mode:" + std::to_string(mode) + "\n");
        EXPECT_EQ(message, "std::shared_ptr<Detector<SlamTypes>> create(ConfigDetection config)");
    }
}

TEST(Detector, ConstructionCopiesTheSettings) {
    // The values differ from each other and, where it matters, from the starting state, so a
    // setting copied into the wrong member shows up.
    ConfigDetection c = settings(DFast, 640, 400);
    c.icam = 2;
    c.sub_pixel = true;
    c.blur = 2;
    c.detector_flag = true;
    c.thread_hint = 7;
    // The area limits are fractions of the image size: 0.25 of a width of 640 gives min_x = 160.
    // max_x is left at its default, which comes out as the full 640.
    c.min_x = 0.25;
    // One angle per camera: with icam = 2 the detector takes the third entry, 0.3, and UFast below
    // picks its base by the same angle.
    c.camera_rotation = DescriptorCameraRotation({0.1f, 0.2f, 0.3f});
    c.threshold = 9;
    c.target = 321;
    c.tile_capacity = 4;
    const auto d = std::dynamic_pointer_cast<class DFast>(create(c));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->area.min_x, 160);
    EXPECT_EQ(d->area.max_x, 640);
    EXPECT_TRUE(d->subpixel && d->adaptive_threshold);
    EXPECT_EQ(d->icam, 2);
    EXPECT_EQ(d->worker_hint, 7);
    EXPECT_EQ(d->blur, 2);
    EXPECT_EQ(d->angle, 0.3f);
    // Construction starts no thread. A worker appears only once a parallel detecte_and_add needs
    // it, as DetecteAndAddRanges checks.
    EXPECT_FALSE(d->worker);
    EXPECT_EQ(d->tiles.min_threshold, 9);
    EXPECT_EQ(d->tiles.target, 321);
    EXPECT_EQ(d->tiles.per_tile, 4u);
    // The smoothing step starts at 0 although blur is 2, so blur is not the starting value of
    // kernel.
    EXPECT_EQ(d->kernel, 0);

    c.detector_mode = UFast;
    const auto u = std::dynamic_pointer_cast<class UFast>(create(c));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->min_threshold, 9);
    EXPECT_EQ(u->base, w::UFACD::base(0.3f));
    EXPECT_EQ(u->thresholds.cells.size(), 4u);
    // The cells start at 30 whatever the configured minimum is: 9 here ends up in min_threshold
    // only.
    for (const auto& cell : u->thresholds.cells) EXPECT_EQ(cell.threshold, 30);
}

TEST(Detector, OneDetectorPerCameraWithWorkerHints) {
    Config config;
    config.loc_detection = settings(DFast);
    // This 99 must not show up in any detector: create_detectors takes its hints from
    // detector_thread_hints instead, whereas create_init_detectors gives the 5 from its own
    // settings to each camera.
    config.loc_detection.thread_hint = 99;
    config.init_detection = settings(UFast);
    config.init_detection.thread_hint = 5;
    config.detector_thread_hints = {11, 12, 13};
    // Camera 0 gets -1 and camera i gets list entry i - 1. With five cameras and three hints,
    // camera 3 reads entry 2, which is 13, and camera 4 would need entry 3, so it falls back to
    // -1.
    for (const auto& [cameras, hints] :
         {std::pair{4, std::vector<int>{-1, 11, 12, 13}}, std::pair{5, std::vector<int>{-1, 11, 12, 13, -1}}}) {
        config.num_camera = cameras;
        const auto detectors = create_detectors(config);
        ASSERT_EQ(detectors.size(), std::size_t(cameras));
        for (int i = 0; i < cameras; ++i) {
            EXPECT_TRUE(std::dynamic_pointer_cast<class DFast>(detectors[std::size_t(i)]));
            EXPECT_EQ(detectors[std::size_t(i)]->icam, i);
            EXPECT_EQ(detectors[std::size_t(i)]->worker_hint, hints[std::size_t(i)]);
        }
        const auto init = create_init_detectors(config);
        ASSERT_EQ(init.size(), std::size_t(cameras));
        for (int i = 0; i < cameras; ++i) {
            EXPECT_TRUE(std::dynamic_pointer_cast<class UFast>(init[std::size_t(i)]));
            EXPECT_EQ(init[std::size_t(i)]->icam, i);
            EXPECT_EQ(init[std::size_t(i)]->worker_hint, 5);
        }
    }
    config.loc_detection.detector_mode = DetectorType(3);
    // The failing create() also prints its error line. It is captured only to keep the test output
    // quiet, and the capture has to be ended before another one can start.
    testing::internal::CaptureStdout();
    EXPECT_THROW(create_detectors(config), std::runtime_error);
    testing::internal::GetCapturedStdout();
}

const cv::Mat& busy_image() {
    // Built once from a fixed seed and kept for the whole run, so tests can hold its address in
    // tables and each use sees the same corners.
    static const cv::Mat m = features_test::noise_image(160, 120, 21);
    return m;
}
const cv::Mat& flat_image() {
    // With every pixel at 90 there is no contrast for a corner test to respond to, which gives the
    // tests their "few corners" case.
    static const cv::Mat m(120, 160, CV_8U, cv::Scalar(90));
    return m;
}

// One image through a DFast or DFast2 set up by `setup`; returns the detector.
template <typename D>
std::shared_ptr<D> after_one_image(ConfigDetection c, const cv::Mat& image,
                                   const std::function<void(D&)>& setup = {}) {
    auto d = std::make_shared<D>(c);
    // The setup runs before the image, so state it forces, such as kernel, already applies to that
    // image. The check is needed because calling an empty std::function throws.
    if (setup) setup(*d);
    Lists l;
    d->detecte(frame_of(image), l.output());
    // Point i belongs to descriptor i, so the two lists must grow by the same amount in each
    // detector.
    EXPECT_EQ(l.points.size(), l.descriptors.size());
    return d;
}

TEST(Detector, DFastAdaptsItsSmoothing) {
    ConfigDetection c = settings(DFast);
    c.blur = 2;
    c.target = 20;
    // A smaller kernel means stronger smoothing here, with 0 the strongest step and 8 the
    // lightest.
    struct Case {
        const char* name;
        const cv::Mat* image;
        int kernel_before, min_threshold, kernel_after, threshold_after;  // -1: not checked
    };
    // Each image moves kernel by at most one step. Too few corners raise it until 8, and only an
    // image that starts at 8 lowers the threshold instead: 7 becomes 5, and 1 becomes 0. Starting
    // at 7, the step to 8 uses up that image's adjustment, so the threshold is still 7.
    const Case cases[] = {
        {"many corners: stronger smoothing", &busy_image(), 3, 7, 2, -1},
        {"many corners at 0 stays", &busy_image(), 0, 7, 0, -1},
        {"few corners: lighter smoothing", &flat_image(), 3, 7, 4, -1},
        {"few corners at 8: threshold drops", &flat_image(), 8, 7, 8, 5},
        {"few corners at 8, minimum 1", &flat_image(), 8, 1, 8, 0},
        {"few corners at 7: no drop yet", &flat_image(), 7, 7, 8, 7},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        c.threshold = k.min_threshold;
        // kernel is 0 after construction, so the starting step of each case has to be written into
        // the detector. The minimum threshold can go through the settings.
        const auto d = after_one_image<class DFast>(c, *k.image, [&](class DFast& x) { x.kernel = k.kernel_before; });
        EXPECT_EQ(d->kernel, k.kernel_after);
        if (k.threshold_after >= 0) {
            EXPECT_EQ(d->tiles.current_threshold, k.threshold_after);
        }
    }
}

TEST(Detector, AdaptiveThresholdFollowsTheCornerCount) {
    for (const DetectorType mode : {DFast, DFast2}) {
        for (const cv::Mat* image : {&busy_image(), &flat_image()}) {
            ConfigDetection c = settings(mode);
            c.threshold = 7;
            c.target = 20;
            // create() takes the settings by value, so switching detector_flag on afterwards
            // affects only the second detector. The pair then differs in nothing but the adaptive
            // step.
            const auto plain = create(c);
            c.detector_flag = true;
            const auto adaptive = create(c);
            for (auto* d : {plain.get(), adaptive.get()}) {
                Lists l;
                d->detecte(frame_of(*image), l.output());
            }
            // The plain detector shows what the extraction set.
            int extracted = 0, after = 0, total = 0;
            if (mode == DFast) {
                extracted = std::dynamic_pointer_cast<class DFast>(plain)->tiles.current_threshold;
                after = std::dynamic_pointer_cast<class DFast>(adaptive)->tiles.current_threshold;
                total = std::dynamic_pointer_cast<class DFast>(plain)->tiles.total;
            } else {
                extracted = std::dynamic_pointer_cast<class DFast2>(plain)->tiles.current_threshold;
                after = std::dynamic_pointer_cast<class DFast2>(adaptive)->tiles.current_threshold;
                total = int(std::dynamic_pointer_cast<class DFast2>(plain)->points.size());
            }
            SCOPED_TRACE(testing::Message() << "mode " << mode << " corners " << total);
            // More than twice the target of 20 raises the threshold by one. Otherwise it moves
            // towards the minimum: from 21 it goes to (7 + 21) / 2 - 1 = 13, and from 7 the
            // formula gives 6, which the max() lifts back to 7.
            if (total > 40)
                EXPECT_EQ(after, extracted + 1);
            else
                EXPECT_EQ(after, std::max(7, (7 + extracted) / 2 - 1));
        }
    }
    // A busy DFast image does have more than twice the target, a flat one none.
    ConfigDetection c = settings(DFast);
    c.target = 20;
    // Without this check the loop above could pass with the raising branch never taken, for
    // example if the noise image gave fewer corners after a change.
    EXPECT_GT(after_one_image<class DFast>(c, busy_image())->tiles.total, 40);
}

TEST(Detector, DFast2SmoothingOnlyLightens) {
    ConfigDetection c = settings(DFast2);
    c.blur = 2;
    c.target = 20;
    // One detector is kept for all rounds because kernel is carried from image to image; the lists
    // are fresh each time so that their size counts a single image.
    auto d = std::make_shared<class DFast2>(c);
    for (int i = 1; i <= 9; ++i) {
        Lists l;
        d->detecte(frame_of(busy_image()), l.output());
        EXPECT_LE(l.points.size(), 20u);
        // The noise image that makes DFast smooth more strongly still moves DFast2 one step
        // lighter per image: 1, 2, 3 and so on up to 8, where the ninth image leaves it.
        EXPECT_EQ(d->kernel, std::min(i, 8));
    }
}

TEST(Detector, Setters) {
    for (const DetectorType mode : {DFast, DFast2}) {
        const auto d = create(settings(mode));
        const auto cap = capture(fq::log::DEBUG, [&] {
            d->set_threshold(11);
            d->set_target(250);
            d->set_blur(300);
        });
        EXPECT_EQ(count_of(cap.log, " set detector threshold with 11"), 1);
        EXPECT_EQ(count_of(cap.log, " set detector target with 250"), 1);
        EXPECT_EQ(count_of(cap.log, " set detector target with 300"), 1);
        if (mode == DFast) {
            const auto x = std::dynamic_pointer_cast<class DFast>(d);
            EXPECT_EQ(x->tiles.min_threshold, 11);
            EXPECT_EQ(x->tiles.target, 300);
            EXPECT_EQ(x->blur, 0);
        } else {
            const auto x = std::dynamic_pointer_cast<class DFast2>(d);
            EXPECT_EQ(x->tiles.min_threshold, 11);
            EXPECT_EQ(x->tiles.target, 300);
        }
    }
    // UFast accepts the three calls without acting on them: the minimum stays 7, blur stays 0 and
    // the cell target stays 125, although each was asked to become 1.
    const auto u = std::dynamic_pointer_cast<class UFast>(create(settings(UFast)));
    u->set_threshold(1);
    u->set_target(1);
    u->set_blur(1);
    EXPECT_EQ(u->min_threshold, 7);
    EXPECT_EQ(u->blur, 0);
    EXPECT_EQ(u->thresholds.cells[0].target, 125);
}

TEST(Detector, UFastWarmsUpOnItsFirstImage) {
    ConfigDetection c = settings(UFast);
    c.target = 40;
    auto detector = std::make_shared<class UFast>(c);
    auto twin = std::make_shared<class UFast>(c);
    const cv::Mat image = features_test::texture_image(160, 120, 31);
    const cv::Mat second = features_test::texture_image(160, 120, 32);
    Lists l;
    detector->detecte(frame_of(image), l.output());
    // The twin repeats by hand what the first detecte() does internally: 16 passes over the same
    // image, each adjusting the thresholds. The number must match the detector's own warm-up count
    // or the thresholds below drift apart.
    for (int i = 0; i < 16; ++i) twin->detecte_and_update_threshold(to_fq(image));
    EXPECT_TRUE(detector->initialised);
    const auto thresholds = [](const class UFast& u) {
        std::vector<int> t;
        for (const auto& cell : u.thresholds.cells) t.push_back(cell.threshold);
        return t;
    };
    EXPECT_EQ(thresholds(*detector), thresholds(*twin));
    // Only the last of the 16 passes is delivered, so the output has the size of one pass. The
    // assertion also protects std::equal below, which reads as many twin points as l holds.
    ASSERT_EQ(l.points.size(), twin->points.size());
    EXPECT_TRUE(std::equal(l.points.begin(), l.points.end(), twin->points.begin()));
    ASSERT_EQ(l.descriptors.size(), l.points.size());
    // The 30 the cells start at has moved during the warm-up.
    EXPECT_NE(thresholds(*twin), std::vector<int>(4, 30));
    // Later images: one run each.
    detector->detecte(frame_of(second), l.output());
    // A detector that warmed up again on this image would have run 16 passes against the twin's
    // one, and its thresholds could differ.
    twin->detecte_and_update_threshold(to_fq(second));
    EXPECT_EQ(thresholds(*detector), thresholds(*twin));
}

TEST(Detector, EFastPassesDeviceFeatures) {
    const auto d = create(settings(EFast));
    // The flat image offers no corners of its own, so whatever comes out must have been taken from
    // the frame's points and descriptors.
    w::Frame f = frame_of(flat_image());
    for (int i = 0; i < 5; ++i) {
        f.points.emplace_back(float(i), float(2 * i));
        std::array<float, 16> v{};
        // Each descriptor has its single 1 at a different position, so a swapped, repeated or lost
        // entry shows up in the comparison.
        v[std::size_t(i)] = 1.0f;
        f.descriptors.emplace_back(v);
    }
    Lists l;
    d->detecte(f, l.output());
    EXPECT_TRUE(std::equal(l.points.begin(), l.points.end(), f.points.begin(), f.points.end()));
    EXPECT_TRUE(std::equal(l.descriptors.begin(), l.descriptors.end(), f.descriptors.begin(), f.descriptors.end()));
    // Now 5 points face 3 descriptors. EFast keeps the 3 complete pairs and warns once, so the
    // lists go from 5 to 5 + 3 = 8 and stay parallel.
    f.descriptors.pop_back();
    f.descriptors.pop_back();
    const auto cap = capture(fq::log::WARNING, [&] { d->detecte(f, l.output()); });
    EXPECT_EQ(l.points.size(), 8u);
    EXPECT_EQ(l.descriptors.size(), 8u);
    EXPECT_EQ(count_of(cap.log, "WARNING"), 1) << cap.log;
}

TEST(Detector, TagCornerAddsNothingWithoutTags) {
    const auto d = create(settings(AprilTagCorner0));
    Lists l;
    const auto cap = capture(fq::log::WARNING, [&] {
        // An image without tags is a normal result and must stay silent, on the first image as
        // well as on a later one. The setters must be silent for this detector too.
        for (int i = 0; i < 2; ++i) d->detecte(frame_of(busy_image()), l.output());
        d->set_threshold(3);
        d->set_target(3);
        d->set_blur(3);
    });
    EXPECT_TRUE(l.points.empty() && l.descriptors.empty());
    EXPECT_EQ(count_of(cap.log, "WARNING") + count_of(cap.log, "ERROR"), 0) << cap.log;
}

// Three cameras with different corner counts: DFast on two textures and EFast without device
// features in the middle.
struct Rig {
    std::vector<std::shared_ptr<Detector>> detectors;
    w::Frames frames;
    Rig() {
        ConfigDetection c = settings(DFast);
        // `fewer` is a separate copy, so its target of 100 does not reach camera 0. Together with
        // the different images this makes the corner counts of cameras 0 and 2 unequal, and a
        // mix-up of the two visible.
        ConfigDetection fewer = c.set_icam(2);
        fewer.target = 100;
        detectors = {create(c.set_icam(0)), create(settings(EFast).set_icam(1)), create(fewer)};
        // The indices 7, 8 and 9 deliberately differ from the positions 0, 1 and 2, so a range
        // that stores the position instead of the frame's index is caught.
        frames.frames = {frame_of(features_test::texture_image(160, 120, 41), 7),
                         frame_of(busy_image(), 8),
                         frame_of(busy_image(), 9)};
    }
};

TEST(Detector, DetecteAndAddRanges) {
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel);
        Rig rig;
        Lists l;
        l.points.resize(3);  // earlier entries stay
        l.descriptors.resize(3);
        const w::Frames back = detecte_and_add(rig.detectors, rig.frames, l.output(), parallel);
        EXPECT_EQ(back.frames.size(), 3u);
        // The returned frames refer to the same pixels as the input; the images are not
        // duplicated.
        EXPECT_EQ(back.frames[0].image.data, rig.frames.frames[0].image.data);
        ASSERT_EQ(l.ranges.size(), 3u);
        // Camera 0 starts behind the 3 entries already present. With 50 corners from camera 0 and
        // 20 from camera 2, the ranges are 3 to 53, 53 to 53 and 53 to 73: camera 1 finds nothing
        // but still gets an empty range.
        const std::uint64_t a = l.ranges[0].end - 3, c = l.ranges[2].end - l.ranges[2].first;
        EXPECT_GT(a, 0u);
        EXPECT_GT(c, 0u);
        EXPECT_NE(a, c);
        // pose holds the camera's position in a parallel run and 0 for each camera in a sequential
        // one, while camera holds the frame's index in both.
        const std::uint64_t p1 = parallel ? 1 : 0, p2 = parallel ? 2 : 0;
        const std::vector<std::array<std::uint64_t, 4>> expected = {
            {0, 7, 3, 3 + a}, {p1, 8, 3 + a, 3 + a}, {p2, 9, 3 + a, 3 + a + c}};
        for (std::size_t i = 0; i < 3; ++i) {
            const w::Range& r = l.ranges[i];
            EXPECT_EQ((std::array<std::uint64_t, 4>{r.pose, r.camera, r.first, r.end}), expected[i]) << i;
        }
        EXPECT_EQ(l.points.size(), 3 + a + c);
        EXPECT_EQ(l.descriptors.size(), l.points.size());
        // The parallel path gives camera 2 a worker, named after the camera number, and runs
        // camera 0 on the calling thread, which is why detectors[0] has none in either mode.
        EXPECT_EQ(rig.detectors[2]->worker != nullptr, parallel);
        if (parallel) {
            EXPECT_EQ(rig.detectors[2]->worker->thread_name(), "wq_slam_detection_2");
        }
        EXPECT_FALSE(rig.detectors[0]->worker);
    }
}

TEST(Detector, ParallelEqualsSequential) {
    // Detectors carry state from image to image, so each mode needs its own set; sharing one would
    // let the first run influence the second.
    Rig sequential_rig, parallel_rig;
    Lists s, p;
    // Later rounds append to the same lists, so the comparison at the end covers all three rounds,
    // including results that depend on the state left by earlier ones.
    for (int round = 0; round < 3; ++round) {
        detecte_and_add(sequential_rig.detectors, sequential_rig.frames, s.output(), false);
        detecte_and_add(parallel_rig.detectors, parallel_rig.frames, p.output(), true);
    }
    EXPECT_EQ(s.points, p.points);
    EXPECT_EQ(s.descriptors, p.descriptors);
    ASSERT_EQ(s.ranges.size(), p.ranges.size());
    for (std::size_t i = 0; i < s.ranges.size(); ++i) {
        // Only the bounds are compared, because pose differs between the two modes by design.
        EXPECT_EQ(s.ranges[i].first, p.ranges[i].first);
        EXPECT_EQ(s.ranges[i].end, p.ranges[i].end);
    }
}

TEST(Detector, DetecteAndAddRefusals) {
    Rig rig;
    Lists l;
    auto short_list = rig.detectors;
    short_list.pop_back();
    auto with_null = rig.detectors;
    // The null sits behind a valid camera 0. As the lists must still be empty afterwards, the
    // detectors have to be checked before the first one runs.
    with_null[1] = nullptr;
    for (const bool parallel : {false, true}) {
        EXPECT_THROW(detecte_and_add(short_list, rig.frames, l.output(), parallel), std::invalid_argument);
        EXPECT_THROW(detecte_and_add(with_null, rig.frames, l.output(), parallel), std::invalid_argument);
        EXPECT_THROW(detecte_and_add(rig.detectors, rig.frames, {&l.points, nullptr, &l.ranges}, parallel),
                     std::invalid_argument);
        EXPECT_TRUE(l.points.empty() && l.descriptors.empty() && l.ranges.empty());
        // An empty frame set adds nothing, even without detectors.
        detecte_and_add({}, w::Frames{}, l.output(), parallel);
        EXPECT_TRUE(l.ranges.empty());
    }
}

// Appends a point and a descriptor, then throws or leaves the lists uneven.
class Faulty : public Detector {
public:
    // Uneven returns with one point and no descriptor. Throw fails only after adding to both
    // lists, so the caller has leftovers to remove in either case.
    enum Fault { Throw, Uneven } fault;
    explicit Faulty(Fault f) : fault(f) {}
    void detecte(const w::Frame&, DetectOutput output) override {
        output.points->emplace_back(1.0f, 1.0f);
        if (fault == Uneven) return;
        output.descriptors->emplace_back();
        throw std::runtime_error("detector fault");
    }
};

TEST(Detector, FailuresKeepTheListsParallel) {
    {
        // Camera 1 throws on this thread: camera 0 stays, camera 1 leaves nothing behind.
        Rig rig;
        rig.detectors[1] = std::make_shared<Faulty>(Faulty::Throw);
        Lists l;
        EXPECT_THROW(detecte_and_add(rig.detectors, rig.frames, l.output(), false), std::runtime_error);
        // Ranges exist only for cameras that finished: camera 0 has one, and the exception ends
        // the call before camera 2. The point list ending at ranges[0].end shows that the entry
        // Faulty added was taken back.
        ASSERT_EQ(l.ranges.size(), 1u);
        EXPECT_EQ(l.points.size(), l.ranges[0].end);
        EXPECT_EQ(l.descriptors.size(), l.points.size());
    }
    {
        // Camera 0 throws in the parallel path: the workers finish, the output is as before.
        Rig rig;
        rig.detectors[0] = std::make_shared<Faulty>(Faulty::Throw);
        Lists l;
        EXPECT_THROW(detecte_and_add(rig.detectors, rig.frames, l.output(), true), std::runtime_error);
        // Unlike the sequential case, nothing is kept here: results the workers did produce are
        // discarded when the calling thread's camera fails.
        EXPECT_TRUE(l.points.empty() && l.descriptors.empty() && l.ranges.empty());
    }
    {
        // A worker camera that throws (logged by its worker) or leaves uneven lists is dropped.
        for (const auto fault : {Faulty::Throw, Faulty::Uneven}) {
            Rig rig;
            rig.detectors[2] = std::make_shared<Faulty>(fault);
            Lists l;
            const auto cap = capture(fq::log::ERROR, [&] {
                detecte_and_add(rig.detectors, rig.frames, l.output(), true);
            });
            // A failing worker does not throw to the caller. Its camera keeps an empty range, so
            // there is still one range per camera, and since camera 1 adds nothing the lists hold
            // just camera 0's corners.
            ASSERT_EQ(l.ranges.size(), 3u);
            EXPECT_EQ(l.ranges[2].first, l.ranges[2].end);
            EXPECT_EQ(l.points.size(), l.ranges[1].end);
            EXPECT_EQ(l.descriptors.size(), l.points.size());
            EXPECT_GE(count_of(cap.log, "ERROR"), 1) << cap.log;
        }
    }
}

TEST(Detector, OpticalFlowIsNotProvided) {
    // Mode 5 matches neither preset, so its options are expected to be all zero and false rather
    // than those of one of the two.
    const LK_Option fast(LK_Option::Fast), accurate(LK_Option::Accurate), other(LK_Option::Mode(5));
    EXPECT_EQ(std::tuple(fast.window, fast.levels, fast.max_error, fast.refine, fast.flags),
              std::tuple(3, std::int64_t(0), 3.0, false, 0));
    EXPECT_EQ(std::tuple(accurate.window, accurate.levels, accurate.max_error, accurate.refine, accurate.flags),
              std::tuple(9, std::int64_t(3), 3.0, true, 0));
    EXPECT_EQ(std::tuple(other.window, other.levels, other.max_error, other.refine, other.flags),
              std::tuple(0, std::int64_t(0), 0.0, false, 0));
    // The sizes 3, 2 and 4 disagree on purpose: a call that resized or filled its outputs before
    // failing would change the 2 or the 4, or overwrite the (5, 6).
    w::Points2f in(3, Eigen::Vector2f(1, 2)), out(2, Eigen::Vector2f(5, 6));
    std::vector<bool> status(4, true);
    try {
        optical_flow(fqMat(), fqMat(), in, out, status, fast);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "OpticalFlow not supported");
    }
    EXPECT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], Eigen::Vector2f(5, 6));
    EXPECT_EQ(status.size(), 4u);
}

}  // namespace
