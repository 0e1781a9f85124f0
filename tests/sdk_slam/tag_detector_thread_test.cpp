// Tag detection threads on the fisheye cameras of the virtual device: identifiers, start refusals,
// tags placed in the SLAM world, the confidence rule, pacing on the fake clock, the timing line,
// the QR family, stopping; the one-shot fisheye detection on the latest frame set.
#include "tests/sdk_slam/tag_thread_fixture.h"
#include "tests/support/thread_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <regex>
#include <stdexcept>

namespace wq::test {
namespace {

using namespace std::chrono_literals;

class TagThreads : public TagThreadFixture {};

// Each pass the threads make ends in a 100 ms wait: the retry without frame, or the pace of a
// refresh rate of 10 when a pass takes no time on the fake clock.
constexpr auto kPass = 100ms;

TEST_F(TagThreads, IdentifiersAreVersion4UuidsAndRunsAreIndependent) {
    startSlam();
    clock.hold(kPass);
    const std::string a = start("36h11");
    const std::string b = start("36h11");
    const std::regex v4("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(a, v4)) << a;
    EXPECT_TRUE(std::regex_match(b, v4)) << b;
    EXPECT_NE(a, b);
    EXPECT_EQ(detail::TagDetectorRegistry::instance().size(), 2u);
    EXPECT_TRUE(eventually([] {
        const auto names = threadNames();
        return std::count(names.begin(), names.end(), "wq_tag_detect") == 2;
    }));

    clock.unholdAll();
    EXPECT_TRUE(TagDetector::stopTagDetector(a));
    EXPECT_FALSE(TagDetector::stopTagDetector(a));
    EXPECT_TRUE(TagDetector::getTagDetections(a).empty());
    // b still runs, with its own frame callback.
    const TagScene scene = TagScene::twoTags();
    ASSERT_TRUE(eventually([&] {
        push(scene, 2.0);
        return TagDetector::getTagDetections(b).size() == 2;
    }));
    EXPECT_TRUE(TagDetector::stopTagDetector(b));
    EXPECT_EQ(detail::TagDetectorRegistry::instance().size(), 0u);
    EXPECT_TRUE(threadEnded("wq_tag_detect"));
}

TEST_F(TagThreads, RefusedStartsGiveNoIdentifier) {
    startSlam();
    const auto camera = std::static_pointer_cast<FisheyeCameras>(fisheyes);
    const struct {
        const char* what;
        std::shared_ptr<FisheyeCameras> camera;
        std::shared_ptr<Slam> slam;
        double rate;
        bool warns;
    } cases[] = {
        {"no camera", nullptr, slam, 10.0, false},
        {"no SLAM", camera, nullptr, 10.0, false},
        {"rate 0", camera, slam, 0.0, true},
        {"negative rate", camera, slam, -2.0, true},
        {"NaN rate", camera, slam, std::numeric_limits<double>::quiet_NaN(), true},
        {"infinite rate", camera, slam, std::numeric_limits<double>::infinity(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logs->clear();
        EXPECT_EQ(TagDetector::startTagDetector(c.camera, c.slam, "36h11", 0.1, c.rate), "");
        EXPECT_EQ(logs->lines().size(), c.warns ? 2u : 1u) << "the signature line, and the warning";
        if (c.warns) {
            EXPECT_EQ(logs->lines().back().level, spdlog::level::warn);
        }
    }
    EXPECT_EQ(detail::TagDetectorRegistry::instance().size(), 0u);

    logs->clear();
    EXPECT_EQ(fisheyes->startTagDetector(nullptr, "36h11", 0.1, 10.0), "");
    EXPECT_TRUE(logs->contains(spdlog::level::warn, "Tag detector not started because slam pointer is NULL"));
    // Cameras that no shared_ptr owns cannot hand themselves to a thread.
    FisheyeCamerasImpl unowned(driver);
    EXPECT_THROW(unowned.startTagDetector(slam, "36h11", 0.1, 10.0), std::bad_weak_ptr);
}

// The tags' world poses are the SLAM pose at the frame time composed with the poses in the device
// frame, stamped with the SLAM pose's times. A tag keeps its pose until an observation of strictly
// greater confidence: equal (the same frame again) and lower (tags farther away) keep it.
TEST_F(TagThreads, TagsArePlacedInTheWorldAndKeptUntilMoreConfident) {
    startSlam();
    const TagScene near = TagScene::twoTags();
    const TagScene nearer = TagScene::render({TagScene::facing(5, {-0.1, 0.02, 0.8}, 0.3, -0.2),
                                              TagScene::facing(17, {0.12, -0.04, 0.85}, -0.25, 0.15)});
    const TagScene farther = TagScene::render({TagScene::facing(5, {-0.14, 0.02, 1.3}, 0.3, -0.2),
                                               TagScene::facing(17, {0.18, -0.05, 1.35}, -0.25, 0.15)});
    // The confidences the library gives the three scenes, in the order the rule needs.
    AprilTagDetector reference(near.calibrations(), "36h11", false);
    const auto confidences = [&](const TagScene& s) {
        std::map<int, double> c;
        for (const TagPose& p : reference.detect(s.frameSet(), TagScene::kSide)) c[p.tagId] = p.confidence;
        return c;
    };
    for (int id : {5, 17}) {
        ASSERT_GT(confidences(nearer)[id], confidences(near)[id]);
        ASSERT_LT(confidences(farther)[id], confidences(nearer)[id]);
    }

    clock.hold(kPass);
    const std::string id = start("36h11");
    ASSERT_TRUE(clock.waitParked(kPass));  // subscribed, no frame yet
    const struct {
        const TagScene* scene;
        double time;
        double kept;  // the time stamped on the poses held after the pass
    } passes[] = {{&near, 1.0, 1.0}, {&near, 2.0, 1.0}, {&nearer, 3.0, 3.0}, {&farther, 4.0, 3.0}};
    for (const auto& pass : passes) {
        SCOPED_TRACE(pass.time);
        push(*pass.scene, pass.time);
        ASSERT_TRUE(clock.step(kPass));
        const std::map<int, Pose> found = TagDetector::getTagDetections(id);
        ASSERT_EQ(found.size(), 2u);
        const TagScene& source = pass.kept == 1.0 ? near : nearer;
        for (const auto& [tag, pose] : found) {
            EXPECT_EQ(pose.hostTimestamp, pass.kept);
            EXPECT_EQ(pose.edgeTimestampUs, static_cast<std::int64_t>(pass.kept * 1e6));
            EXPECT_DOUBLE_EQ(pose.confidence, confidences(source)[tag]);
            const Transform truth = slamTransform() * *source.truth(tag);
            EXPECT_LT(TagScene::distance(pose, truth), 0.005) << tag;
            EXPECT_LT(TagScene::angle(pose, truth), M_PI / 180.0) << tag;
        }
    }
}

// Without a SLAM pose at the frame time the pass's poses are dropped, silently.
TEST_F(TagThreads, NoSlamPoseDropsThePass) {
    clock.hold(kPass);
    const std::string id = start("36h11");  // the SLAM object never started: no pose
    ASSERT_TRUE(clock.waitParked(kPass));
    push(TagScene::twoTags(), 1.0);
    ASSERT_TRUE(clock.step(kPass));
    ASSERT_TRUE(clock.step(kPass));
    EXPECT_TRUE(TagDetector::getTagDetections(id).empty());
}

// The pace: each pass starts a period after the previous one, the detection time included. A
// pass here takes 30 ms on the fake clock (the SLAM query moves it on), so the wait is the rest.
TEST_F(TagThreads, PassesStartAPeriodApart) {
    startSlam();
    std::vector<std::int64_t> passStarts;
    std::mutex startsMutex;
    {
        std::lock_guard lock(scripted.script().mutex);
        scripted.script().poseAt = [&](double t) -> std::optional<Pose> {
            {
                std::lock_guard l(startsMutex);
                passStarts.push_back(clock.now_us());
            }
            clock.advance(30000);
            return Pose({0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, t, 0, 1.0);
        };
    }
    const struct {
        double rate;
        std::int64_t periodUs;
    } cases[] = {{10.0, 100000}, {3.0, 333000}};
    const TagScene scene = TagScene::twoTags();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        {
            std::lock_guard l(startsMutex);
            passStarts.clear();
        }
        const auto rest = std::chrono::microseconds(c.periodUs - 30000);
        clock.hold(rest);
        clock.hold(kPass);
        const std::string id = start("36h11", c.rate);
        ASSERT_TRUE(clock.waitParked(kPass));
        push(scene, 1.0);
        clock.unhold(kPass);
        ASSERT_TRUE(clock.waitParked(rest));
        ASSERT_TRUE(clock.step(rest));
        ASSERT_TRUE(clock.step(rest));
        std::vector<std::int64_t> starts;
        {
            std::lock_guard l(startsMutex);
            starts = passStarts;
        }
        ASSERT_EQ(starts.size(), 3u);
        EXPECT_EQ(starts[1] - starts[0], c.periodUs);
        EXPECT_EQ(starts[2] - starts[1], c.periodUs);
        clock.unholdAll();
        EXPECT_TRUE(TagDetector::stopTagDetector(id));
    }
}

// One timing line per 50 passes, with the mean over them (each pass takes 30 ms here) and the
// tags of the last pass.
TEST_F(TagThreads, OneTimingLineEveryFiftyPasses) {
    startSlam();
    {
        std::lock_guard lock(scripted.script().mutex);
        scripted.script().poseAt = [&](double t) -> std::optional<Pose> {
            clock.advance(30000);
            return Pose({0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, t, 0, 1.0);
        };
    }
    clock.hold(kPass);
    clock.hold(70ms);
    const std::string id = start("36h11");
    ASSERT_TRUE(clock.waitParked(kPass));
    push(TagScene::twoTags(), 1.0);
    clock.unhold(kPass);
    ASSERT_TRUE(clock.waitParked(70ms));  // pass 1 done
    const std::string line = "Tag detection " + id + " takes: 30  ms (2 tags of size 0.16 m)";
    for (int pass = 2; pass <= 50; ++pass) {
        EXPECT_EQ(logs->countPrefix("Tag detection " + id + " takes"), 0) << pass;
        ASSERT_TRUE(clock.step(70ms));
    }
    EXPECT_EQ(logs->count(spdlog::level::trace, line), 1);
    EXPECT_EQ(logs->countPrefix("Tag detection " + id + " takes"), 1);
}

// "qr-code" runs the placeholder: its line once when the detector is built, no results, and
// getCode answers from it without the debug line. Any other spelling is an AprilTag family.
TEST_F(TagThreads, QrFamilyIsExactAndCaseSensitive) {
    startSlam();
    const TagScene scene = TagScene::twoTags();
    const auto debugLine = [](const std::string& id, const char* why) {
        return "Call getCode, but detector [" + id + "] not found in running threads. " + why;
    };
    clock.hold(kPass);
    const std::string qr = start("qr-code");
    ASSERT_TRUE(clock.waitParked(kPass));
    EXPECT_EQ(TagDetector::getCode(qr, 0), "");
    EXPECT_TRUE(logs->contains(spdlog::level::debug, debugLine(qr, "cast nok"))) << "no detector yet";
    logs->clear();
    push(scene, 1.0);
    ASSERT_TRUE(clock.step(kPass));
    push(scene, 2.0);
    ASSERT_TRUE(clock.step(kPass));
    EXPECT_EQ(logs->count(spdlog::level::err, "QrCodeDetector not implemented"), 1);
    EXPECT_TRUE(TagDetector::getTagDetections(qr).empty());
    logs->clear();
    EXPECT_EQ(TagDetector::getCode(qr, 3), "");
    EXPECT_EQ(logs->countPrefix("Call getCode"), 0);
    clock.unholdAll();
    EXPECT_TRUE(TagDetector::stopTagDetector(qr));

    clock.hold(kPass);
    const std::string upper = start("QR-CODE");
    ASSERT_TRUE(clock.waitParked(kPass));
    push(scene, 3.0);
    ASSERT_TRUE(clock.step(kPass));
    EXPECT_EQ(logs->count(spdlog::level::err, "QrCodeDetector not implemented"), 0);
    EXPECT_EQ(TagDetector::getCode(upper, 3), "");
    EXPECT_TRUE(logs->contains(spdlog::level::debug, debugLine(upper, "cast nok")));
    EXPECT_EQ(TagDetector::getCode("not-an-id", 0), "");
    EXPECT_TRUE(logs->contains(spdlog::level::debug, debugLine("not-an-id", "end")));
}

// An empty frame set is no frame: the thread keeps waiting in 100 ms steps, without a message.
TEST_F(TagThreads, EmptyFrameSetsKeepTheThreadWaiting) {
    startSlam();
    clock.hold(kPass);
    const std::string id = start("36h11");
    ASSERT_TRUE(clock.waitParked(kPass));
    logs->clear();
    fisheyes->pushStereo(FisheyeImages{});
    ASSERT_TRUE(clock.step(kPass));
    ASSERT_TRUE(clock.step(kPass));
    EXPECT_TRUE(TagDetector::getTagDetections(id).empty());
    for (const auto& line : logs->lines()) EXPECT_EQ(line.text.find("Tag detection"), std::string::npos) << line.text;
}

// One-shot detection on the latest frame set: the first call subscribes and finds none; later
// calls see the frames pushed since, relative to the device or in the SLAM world.
TEST_F(TagThreads, OneShotOnTheLatestFrameSet) {
    startSlam();
    EXPECT_TRUE(fisheyes->detectTags("36h11", TagScene::kSide).empty());
    EXPECT_TRUE(logs->contains(spdlog::level::trace, "Cannot detect tag because no fisheyes avaiable."));
    const TagScene scene = TagScene::twoTags();
    push(scene, 6.5);
    const auto relative = fisheyes->detectTags("36h11", TagScene::kSide);
    ASSERT_EQ(relative.size(), 2u);
    for (const auto& [tag, pose] : relative) {
        EXPECT_LT(TagScene::distance(pose, *scene.truth(tag)), 0.005);
        EXPECT_EQ(pose.hostTimestamp, 6.5);
        EXPECT_EQ(pose.edgeTimestampUs, 6500000);
    }
    const auto world = fisheyes->detectTags(slam, "36h11", TagScene::kSide);
    ASSERT_EQ(world.size(), 2u);
    for (const auto& [tag, pose] : world) {
        EXPECT_LT(TagScene::distance(pose, slamTransform() * *scene.truth(tag)), 0.005);
        EXPECT_EQ(pose.hostTimestamp, 6.5);
    }
    logs->clear();
    EXPECT_TRUE(fisheyes->detectTags(nullptr, "36h11", TagScene::kSide).empty());
    EXPECT_TRUE(logs->contains(spdlog::level::trace, "Cannot detect tag because no SLAM input."));
    {
        std::lock_guard lock(scripted.script().mutex);
        scripted.script().poseAt = nullptr;
    }
    EXPECT_TRUE(fisheyes->detectTags(slam, "36h11", TagScene::kSide).empty());
    EXPECT_TRUE(logs->contains(spdlog::level::trace, "Cannot detect tag because no SLAM pose at camera timestamps."));

    const auto corners = fisheyes->detectTags(scene.frameSet().images[0], "36h11");
    ASSERT_EQ(corners.size(), 2u);
    const auto reference = tags_test::library_detect(scene.images[0], TagFamily::Tag36h11);
    for (const auto& [tag, points] : corners) {
        for (const auto& r : reference) {
            if (r.id != tag) continue;
            for (int k = 0; k < 4; ++k) EXPECT_NEAR(points[k][0], r.p[k][0] - 0.5, 0.5);
        }
    }
}

}  // namespace
}  // namespace wq::test
