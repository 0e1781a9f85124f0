// The application's detection hooks: slots set and read under one mutex, and the feature-points
// hook, which detecte_and_add reads once per process. Each case runs in a forked child, so the
// process-wide slots and that first read start fresh.
#include "slam/features/detection_hooks.h"
#include "slam/features/detector.h"

#include "features_test_support.h"

#include <unistd.h>

#include <sstream>

namespace {

using features_test::capture;
using features_test::count_of;

// Runs body in a child process; its failed checks are listed on standard error. The child is
// started afresh, not forked: a fork of this process can inherit a lock held by one of its worker
// threads (the sanitizers' allocators take no care of forks) and hang.
template <typename Body>
void in_child(Body body) {
    // Runs in the child and does not return: it ends in _exit with the number of failures, and the
    // parent accepts only 0.
    const auto run = [&] {
        std::ostringstream failures;
        int failed = 0;
        // Failures are gathered by hand because a gtest check that fails inside the child is not
        // recorded in the parent's results. Going on after a failure lets one run list them all.
        const auto check = [&](bool ok, const std::string& what) {
            if (!ok) {
                failures << "failed: " << what << "\n";
                ++failed;
            }
        };
        body(check);
        // Written out and flushed before _exit, which runs no destructors or exit handlers.
        std::cerr << failures.str();
        std::cerr.flush();
        _exit(failed);
    };
    // In this style gtest starts the test program again and runs the same test up to the
    // EXPECT_EXIT, so anything placed before in_child in a test would run in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run(), testing::ExitedWithCode(0), "") << "failed checks, listed on standard error";
}

using Check = std::function<void(bool, const std::string&)>;

// Counts its runs and adds nothing.
class Spy : public Detector {
public:
    // Read together with hook_calls to tell which path a call took: the detectors or the hook.
    int runs = 0;
    explicit Spy(const ConfigDetection& c) : Detector(c) {}
    void detecte(const w::Frame&, DetectOutput) override { ++runs; }
};

// Owns the three lists that detection appends to. output() hands out their addresses, so the
// object must stay in place while the result is in use.
struct Lists {
    w::Points2f points;
    w::Descriptors descriptors;
    std::vector<w::Range> ranges;
    DetectOutput output() { return {&points, &descriptors, &ranges}; }
};

// The frames are 40 x 30 and 41 x 31, so a hook given the wrong image, or width and height
// swapped, is noticed.
w::Frames two_frames() {
    w::Frames f;
    for (int i = 0; i < 2; ++i) {
        w::Frame frame;
        frame.image = features_test::to_fq(cv::Mat(30 + i, 40 + i, CV_8U, cv::Scalar(i)));
        frame.index = std::uint64_t(i);
        f.frames.push_back(frame);
    }
    return f;
}

// The three values differ from one another, so a mix-up between fields shows when they arrive in
// the hook's config.
ConfigDetection detector0_settings() {
    ConfigDetection c;
    c.threshold = 13;
    c.target = 222;
    c.tile_capacity = 4;
    return c;
}

// What the hook hands back; the arrays live as long as the process, as the application's would.
struct Answer {
    std::vector<fq::Array<float, 2>> points;
    std::vector<fq::Array<short int, 16>> descriptors;
    std::vector<fq::fp::Range> ranges;
    // These flags make the hook return a null pointer even though the vector behind it is filled.
    bool null_points = false, null_ranges = false;
};
// The hook is a plain function without captures, so its input and what it saw are kept in globals.
// Each test body has its own process, so no test has to reset them for another.
Answer answer;
std::vector<fq::fp::Image> seen_images;
fq::fp::DetectorConfig seen_config;
int hook_calls = 0;

void feature_points_hook(const fq::fp::Image* images, unsigned count, fq::fp::DetectorConfig& config,
                         fq::Array<float, 2>*& points, fq::Array<short int, 16>*& descriptors,
                         fq::fp::Range*& ranges) {
    ++hook_calls;
    // Copies the image entries so that they can be checked after the call; the pixels themselves
    // are still the frames' own.
    seen_images.assign(images, images + count);
    seen_config = config;
    // The results are pointers into answer's vectors, so answer must not be changed until the
    // caller has read them.
    points = answer.null_points ? nullptr : answer.points.data();
    descriptors = answer.descriptors.data();
    ranges = answer.null_ranges ? nullptr : answer.ranges.data();
}

// Point k is (k, 10k), and descriptor k has the single value k + 1 at index k, so its norm is k +
// 1 as well. The ranges are half open: the first camera owns features 0 and 1, the second 2 to 4.
Answer five_features() {
    Answer a;
    for (int k = 0; k < 5; ++k) {
        a.points.push_back({{float(k), float(10 * k)}});
        fq::Array<short int, 16> d{};
        d[std::size_t(k)] = short(k + 1);
        a.descriptors.push_back(d);
    }
    a.ranges = {{0, 2}, {2, 5}};
    return a;
}

TEST(DetectionHooks, SlotsStoreReplaceAndEmpty) {
    in_child([](const Check& check) {
        check(!fq::getComputeFeaturePointsCallback() && !fq::getComputeDetectionsCallback() &&
                  !fq::getComputeComputeDescriptorsCallback() && !fq::getLookForFeaturesCallback(),
              "empty at start");
        // Each stored function writes its own number here, so a call shows which slot it came
        // from.
        int which = 0;
        fq::setComputeDetectionsCallback([&](const fq::fp::Image*, unsigned, fq::fp::DetectorConfig&,
                                             fq::Array<float, 2>*&, fq::fp::Range*&) { which = 1; });
        fq::setComputeComputeDescriptorsCallback(
            [&](const fq::fp::Image*, unsigned, const fq::Array<float, 2>*, fq::Array<short int, 16>*&,
                fq::fp::Range*&) { which = 2; });
        fq::setLookForFeaturesCallback([&](unsigned, const fq::fp::Feature*, const fq::fp::Range*,
                                           fq::fp::Feature*&, fq::fp::Range*&, const fq::fp::Image*,
                                           const void**, bool) { which = 3; });
        // The slots take these by reference, so real variables are needed even though the stored
        // functions ignore them.
        fq::fp::DetectorConfig config;
        fq::Array<float, 2>* points = nullptr;
        fq::Array<short int, 16>* descriptors = nullptr;
        fq::fp::Range* ranges = nullptr;
        fq::fp::Feature* found = nullptr;
        fq::getComputeDetectionsCallback()(nullptr, 0, config, points, ranges);
        check(which == 1, "detections slot");
        fq::getComputeComputeDescriptorsCallback()(nullptr, 0, nullptr, descriptors, ranges);
        check(which == 2, "descriptors slot");
        fq::getLookForFeaturesCallback()(0, nullptr, nullptr, found, ranges, nullptr, nullptr, false);
        check(which == 3, "feature search slot");
        fq::setLookForFeaturesCallback([&](unsigned, const fq::fp::Feature*, const fq::fp::Range*,
                                           fq::fp::Feature*&, fq::fp::Range*&, const fq::fp::Image*,
                                           const void**, bool) { which = 4; });
        fq::getLookForFeaturesCallback()(0, nullptr, nullptr, found, ranges, nullptr, nullptr, false);
        check(which == 4, "replaced");
        // An empty function clears the slot, after which the getter's result tests as false.
        fq::setLookForFeaturesCallback({});
        check(!fq::getLookForFeaturesCallback(), "emptied");
        check(!fq::getComputeFeaturePointsCallback(), "other slots untouched");
    });
}

TEST(DetectionHooks, HookSetBeforeTheFirstDetectionReplacesTheDetectors) {
    in_child([](const Check& check) {
        answer = five_features();
        // Must come before the first detecte_and_add of the process, since that call decides
        // whether the hook is used.
        fq::setComputeFeaturePointsCallback(feature_points_hook);
        auto spy = std::make_shared<Spy>(detector0_settings());
        const w::Frames frames = two_frames();
        Lists l;
        const auto cap = capture(fq::log::DEBUG, [&] {
            detecte_and_add({spy}, frames, l.output(), true);  // one detector is enough
        });
        check(hook_calls == 1 && spy->runs == 0, "hook called once, detectors not run");
        // tile_capacity 4 arrives under the name per_tile.
        check(seen_config.threshold == 13 && seen_config.target == 222 && seen_config.per_tile == 4,
              "detector 0's settings reach the hook");
        // The data pointer is the frame's own, so the hook works on the frame's pixels without a
        // copy. The stride equals the width of 41, meaning rows without padding.
        check(seen_images.size() == 2 && seen_images[1].width == 41 && seen_images[1].height == 31 &&
                  seen_images[1].stride == 41 && seen_images[1].data == frames.frames[1].image.data.get(),
              "images");
        check(l.points.size() == 5 && l.points[3] == Eigen::Vector2f(3, 30), "points");
        // The last descriptor has one nonzero value, 5 at index 4, so a norm of 5 shows that the
        // norm is computed from the converted shorts.
        check(l.descriptors.size() == 5 && l.descriptors[4].values[4] == 5.0f &&
                  !l.descriptors[4].is_binary && l.descriptors[4].norm == 5.0f,
              "descriptors from 16 shorts");
        // The camera number is the frame's place in the set, and the hook's bounds carry over
        // unchanged because the lists were empty before the call.
        check(l.ranges.size() == 2 && l.ranges[0].pose == 0 && l.ranges[0].camera == 0 &&
                  l.ranges[0].first == 0 && l.ranges[0].end == 2 && l.ranges[1].pose == 0 &&
                  l.ranges[1].camera == 1 && l.ranges[1].first == 2 && l.ranges[1].end == 5,
              "ranges");
        check(count_of(cap.log, "Features from CB [1] (2,5)") == 1, "DEBUG line: " + cap.log);
        // Later changes of the slot are not seen: the first call took its copy.
        fq::setComputeFeaturePointsCallback({});
        // The slot is empty by now, so a second hook call can only come from the copy.
        detecte_and_add({spy}, frames, l.output(), false);
        check(hook_calls == 2 && spy->runs == 0, "copy kept");
        bool refused = false;
        try {
            // An empty detector list is refused even though the hook would do the work; the
            // settings passed to the hook are those of detector 0.
            detecte_and_add({}, frames, l.output(), false);
        } catch (const std::invalid_argument&) {
            refused = true;
        }
        check(refused, "no detector at all");
    });
}

TEST(DetectionHooks, MalformedHookArraysAreRefused) {
    in_child([](const Check& check) {
        fq::setComputeFeaturePointsCallback(feature_points_hook);
        auto spy = std::make_shared<Spy>(detector0_settings());
        struct Case {
            const char* name;
            // A plain function pointer is enough, as the lambdas below capture nothing.
            void (*spoil)(Answer&);
        };
        // Each entry breaks one thing in an otherwise valid answer. clear() alone keeps the
        // vector's buffer and a non-null data(), so shrink_to_fit follows to let it go. The last
        // entry starts at 4 and ends at 3.
        const Case cases[] = {
            {"no ranges", [](Answer& a) { a.null_ranges = true; }},
            {"no points", [](Answer& a) { a.null_points = true; }},
            {"no descriptors", [](Answer& a) { a.descriptors.clear(); a.descriptors.shrink_to_fit(); }},
            {"begin after end", [](Answer& a) { a.ranges[1] = {4, 3}; }},
        };
        for (const Case& c : cases) {
            answer = five_features();
            c.spoil(answer);
            Lists l;
            // One entry is there beforehand, so the test can tell a list left alone from one that
            // was cleared.
            l.points.resize(1);
            l.descriptors.resize(1);
            const auto cap = capture(fq::log::ERROR, [&] { detecte_and_add({spy}, two_frames(), l.output(), false); });
            check(count_of(cap.log, "ERROR") == 1, std::string(c.name) + ": one ERROR line");
            check(l.points.size() == 1 && l.descriptors.size() == 1, std::string(c.name) + ": nothing appended");
            // Each camera still gets a range after a refusal. It starts and ends at 1, the current
            // length of the lists, not at 0.
            check(l.ranges.size() == 2 && l.ranges[1].camera == 1 && l.ranges[0].first == 1 &&
                      l.ranges[0].end == 1 && l.ranges[1].first == 1 && l.ranges[1].end == 1,
                  std::string(c.name) + ": empty ranges");
        }
        // Empty ranges need no arrays.
        answer = five_features();
        // Both ranges have equal bounds, so no element is ever read and the null points array is
        // accepted without an ERROR line.
        answer.ranges = {{0, 0}, {0, 0}};
        answer.null_points = true;
        Lists l;
        const auto cap = capture(fq::log::ERROR, [&] { detecte_and_add({spy}, two_frames(), l.output(), false); });
        check(cap.log.empty() && l.ranges.size() == 2, "empty ranges without arrays");
    });
}

TEST(DetectionHooks, HookSetAfterTheFirstDetectionIsNeverUsed) {
    in_child([](const Check& check) {
        auto spy0 = std::make_shared<Spy>(detector0_settings());
        auto spy1 = std::make_shared<Spy>(detector0_settings());
        Lists l;
        // This call finds the slot empty, and that outcome holds for the rest of the process.
        detecte_and_add({spy0, spy1}, two_frames(), l.output(), false);
        answer = five_features();
        fq::setComputeFeaturePointsCallback(feature_points_hook);
        detecte_and_add({spy0, spy1}, two_frames(), l.output(), false);
        detecte_and_add({spy0, spy1}, two_frames(), l.output(), true);
        check(hook_calls == 0, "hook never called");
        check(spy0->runs == 3 && spy1->runs == 3, "detectors run");
        // Three calls with two cameras give 6. The two detectors of a call share one range per
        // camera; a range per detector would give 12.
        check(l.ranges.size() == 6, "one range per camera and call");
    });
}

}  // namespace
