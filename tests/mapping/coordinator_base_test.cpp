// The update road both coordinators share (update_kfs, update_other_stuff, update_more), run with
// each one's policy: one table of what the policies set apart, the values and the log lines each
// coordinator prints on the road.
#include "tests/mapping/coordinator_policy_rig.h"

#include "slam/cameras/camera_system.h"
#include "tests/support/tag_images.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace mapping_test;

void with_online_loop_closure(Config& c) { c.enable_online_loop_closure = true; }
void with_tags(Config& c) {
    c.enable_tags = true;
    // Family, id and size have to match what show_tag renders, otherwise the tag is not found or
    // gets a wrong pose.
    c.tags["36h11"] = {{1, 0.12}};
}

// The images of the map's rig at keyframe k's pose showing tag 1 of 36h11 (0.12 m) 0.9 m ahead of
// camera 0.
void show_tag(ResultLoc& r, const Solution& map, std::size_t k) {
    const fq::MultiCameras_<double> rig = create_camera_system<double>(map.cameras);
    const fq::Transform_<double> body = map.poses[k];
    const Eigen::Matrix3d R = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitY()).toRotationMatrix();
    // The pose marks a corner of the tag, so moving it by half the side, 0.06, in x and y brings
    // the tag close to the optical axis. The product is read from the right: tag to camera 0,
    // camera to body, body to world.
    const fq::Transform_<double> tag = body * rig.cameras[0] * fq::Transform_<double>(R, Eigen::Vector3d(-0.06, -0.06, 0.9));
    r.frames.frames.clear();
    for (const auto& camera : rig.cameras) {
        const cv::Mat image = wq::test::render_tag(wq::test::TagFamily::Tag36h11, 1, 0.12, tag, *camera.model, body * camera).image;
        w::Frame f;
        // The pixels are copied because the rendered image ends with this turn of the loop, while
        // the frame lives on in the result.
        f.image.create_by_copy(image.rows, image.cols, 0, image.ptr());
        r.frames.frames.push_back(f);
    }
    // The result has to carry the pose used for rendering, or the tag's place in the world would
    // disagree with the images.
    r.pose = map.poses[k];
}
void with_stereo_points(Config& c) { c.more_3d_points_size = 10; }

// Keyframes 1 m apart, each sharing most of its points with its direct neighbours only.
wq::test::MapBuilderOptions spread_map() {
    wq::test::MapBuilderOptions o;
    o.keyframes = 12;
    o.points = 1500;
    o.step = 1.0;
    // The depth limit is what ends the sharing: with 1 m between keyframes, points at most 4 m
    // away drop out of view after a few steps.
    o.max_depth = 4.0;
    return o;
}

// The longest per-camera slice of a local map.
std::int64_t widest_camera(const LocalBase& base) {
    // Ranges are half-open, so the length is end − first. A local map without ranges gives 0.
    std::uint64_t widest = 0;
    for (const w::Range& r : base.local_map.ranges) widest = std::max(widest, r.end - r.first);
    return std::int64_t(widest);
}

// What update_kfs logs for a frame at keyframe position 2 of a 6-keyframe map, changed by edit.
template <class C, class Edit>
std::string update_log(PolicyRig<C>& rig, Edit edit) {
    rig.adopt(6);
    ResultLoc r = rig.frame(2.0);
    edit(r);
    // The map, the frame and the edit are prepared outside the capture, so the text holds only
    // what update_kfs logs.
    return logged([&] { rig->update_kfs(r); });
}

// Each row gives a name, a change to the configuration, a measurement and two expected values, one
// for each coordinator. Equal values pin behaviour that both share. The measurements return an
// integer so that counts, widths and yes-or-no answers fit one table.
template <class C>
std::vector<PolicyCase<C>> update_policy_cases() {
    using Rig = PolicyRig<C>;
    return {
        {"near keyframes of a frame seen from every keyframe", [](Config& c) { c.nb_opt_key_frames = 3; },
         [](Rig& rig) {
             rig.adopt(12);
             ResultLoc r = rig.frame(6.0);
             rig->update_kfs(r);
             // Twelve is the whole map, so the limit of 3 has no effect on the near set under that
             // policy. Under the other the set stops at 4, one more than the limit.
             return std::int64_t(rig.near_keyframes().size());
         },
         12, 4},
        {"local keyframes taken from the near keyframes", [](Config& c) { c.nb_opt_key_frames = 3; },
         [](Rig& rig) {
             // Needs the spread map: in a compact one every keyframe sees the frame's points, and
             // neighbours could not be told from distant keyframes.
             rig.adopt(spread_map());
             ResultLoc r = rig.frame(6.0);
             rig->update_kfs(r);
             return std::int64_t(rig->get_local_keyframes().size());
         },
         3, 4},
        {"a localised result's local map: widest camera", {},
         [](Rig& rig) {
             // 3000 points are meant to fill the slice, so that the policy's cap decides the width
             // and not the size of the map.
             rig.adopt(6, 3000);
             ResultLoc r = rig.frame(2.0);
             return widest_camera(rig->update_kfs(r));
         },
         1024, 512},
        {"cslam loop detections submitted in 11 updates lost from the reference map", [](Config& c) { c.cslam = true; },
         [](Rig& rig) {
             rig.adopt(6);
             ResultLoc r = rig.frame(2.0);
             // Eleven updates are enough for a second submission under one policy, while the other
             // stays at one.
             for (int i = 0; i < 11; ++i) rig->update_kfs(r);
             return std::int64_t(rig.detector->submissions);
         },
         2, 1},
        {"with online loop closure on, the local keyframes are those with it off", with_online_loop_closure,
         [](Rig& rig) {
             PolicyRig<C> off;
             for (Rig* each : {&rig, &off}) {
                 each->adopt(spread_map());
                 ResultLoc r = each->frame(1.0);
                 // The matches belong to position 1 but the pose to keyframe 8, so choosing by
                 // matches and choosing by pose lead to different keyframes. A 1 means the option
                 // leaves the choice alone, a 0 that it changes it.
                 r.pose = (*each)->get_solution().poses[8];
                 (*each)->update_kfs(r);
             }
             return std::int64_t(rig->get_local_keyframes() == off->get_local_keyframes());
         },
         1, 0},
        {"a corrected map taken while the device turns at 2.5 rad/s", with_online_loop_closure,
         [](Rig& rig) {
             rig.adopt(6);
             // The corrected map is put in place as if loop closure had just finished. It counts
             // as taken once the slot is empty after the update.
             rig.managers.loop_closure->corrected = rig->get_solution();
             ResultLoc r = rig.frame(2.0);
             r.imu_last.gyro = Eigen::Vector3d(2.5, 0, 0);
             rig->update_kfs(r);
             return std::int64_t(!rig.managers.loop_closure->corrected);
         },
         1, 0},
        {"a keyframe of an unlocalised result submitted to loop closure", with_online_loop_closure,
         [](Rig& rig) {
             rig.adopt(6);
             ResultLoc r = rig.frame(5.0);
             // Zero inliers is what makes a result unlocalised here; its pose and matches stay as
             // the rig made them.
             r.nb_inliers = 0;
             rig->update_other_stuff(r, 5);
             return std::int64_t(rig.managers.loop_closure->submissions);
         },
         1, 0},
        {"a keyframe submitted to loop closure while the device turns at 2.5 rad/s", with_online_loop_closure,
         [](Rig& rig) {
             rig.adopt(6);
             ResultLoc r = rig.frame(5.0);
             r.imu_last.gyro = Eigen::Vector3d(0, 2.5, 0);
             rig->update_other_stuff(r, 5);
             return std::int64_t(rig.managers.loop_closure->submissions);
         },
         1, 0},

        {"a new keyframe's tags posed and observed with tags enabled", with_tags,
         [](Rig& rig) {
             rig.adopt(6);
             ResultLoc r = rig.frame(5.0);
             // The index must be the one passed to update_other_stuff, since the detections are
             // stored under the keyframe's number and looked up as 5 below.
             show_tag(r, rig->get_solution(), 5);
             rig->update_other_stuff(r, 5);
             const Tag& tag = rig->get_objects().tags.at("36h11").at(0);
             return std::int64_t(tag.observed && tag.detections.count(5) == 1 && tag.detections.at(5).corners.size() == 2);
         },
         1, 1},

        // The log lines: 1 the mixed mode's line printed, 2 the host mode's.
        {"extra stereo points of a result without matches", with_stereo_points,
         [](Rig& rig) {
             // The first text goes on with a number after "from", the second ends the line there,
             // so neither can match the other's line.
             return printed(update_log(rig, [](ResultLoc& r) { r.i3ds.clear(); }), "DEV:  Update more from 608 ",
                            "DEV:  Update more from \n");
         },
         1, 2},
        {"extra stereo points of a localised result", with_stereo_points,
         [](Rig& rig) {
             // Only the number tells this branch from the one without matches. The second text is
             // the same in both rows, so there the rows show that a line was printed but not which
             // branch printed it.
             return printed(update_log(rig, [](ResultLoc&) {}), "DEV:  Update more from 562 ",
                            "DEV:  Update more from \n");
         },
         1, 2},
        {"extra stereo points reset for an unlocalised result", with_stereo_points,
         [](Rig& rig) {
             // An unlocalised result takes the reset branch, with a line of its own, and does not
             // add points.
             return printed(update_log(rig, [](ResultLoc& r) { r.nb_inliers = 0; }), "DEV:  reset more_3d_points 581 ",
                            "DEV:  reset more_3d_points \n");
         },
         1, 2},
        {"extra stereo points of update_more", with_stereo_points,
         [](Rig& rig) {
             rig.adopt(6);
             ResultLoc r = rig.frame(2.0);
             // Called directly, without update_kfs before it, so the line can come only from
             // update_more.
             return printed(logged([&] { rig->update_more(r); }), "DEV:  Update more from 678 ",
                            "DEV:  Update more from \n");
         },
         1, 2},
        {"a keyframe submitted to loop closure", with_online_loop_closure,
         [](Rig& rig) {
             rig.adopt(6);
             ResultLoc r = rig.frame(5.0);
             // The expected 0 means that neither text was logged: under that policy the submission
             // is silent.
             return printed(logged([&] { rig->update_other_stuff(r, 5); }), "", "INFO:  Submit loop closure ");
         },
         0, 2},
    };
}

// Both tests run the same table, so a new row is checked against both coordinators and needs a
// value for each.
TEST(CoordinatorUpdatePolicy, Mapping) { expect_policy_cases(update_policy_cases<Mapping>()); }

TEST(CoordinatorUpdatePolicy, Vezuzovizaze) { expect_policy_cases(update_policy_cases<Vezuzovizaze>()); }

}  // namespace
