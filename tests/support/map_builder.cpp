/*
 * Builds synthetic maps and frames whose true geometry and links are known. A rig is made first,
 * then the 3D points, then the keyframes, because a keyframe's features come from projecting the
 * points already in the map. Features are appended camera by camera, so each keyframe-camera pair
 * owns one contiguous block of the feature arrays. Descriptors are computed from point ids or
 * drawn from a seeded generator, which makes the same options give the same map. The loop map is
 * the special case: it sees the scene from true poses but stores drifted ones.
 */
#include "tests/support/map_builder.h"

#include "slam/cameras/camera_model.h"
#include "slam/cameras/camera_system.h"
#include "slam/cameras/camera_to_world.h"
#include "slam/geometry/projection.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <random>
#include <span>
#include <vector>

namespace wq::test {

namespace {

UCM make_model(bool fisheye, bool seucm) {
    using Type = fq::CameraModel_<double>::Type;
    const std::vector<double> pinhole{kBuilderWidth, kBuilderHeight, 300, 300, 320, 240};
    const std::vector<double> kb{kBuilderWidth, kBuilderHeight, 300, 300, 320, 240, 0.02, -0.01, 0.002, -0.0005};
    const std::vector<double> se = builder_seucm_values();
    // The seucm flag wins when both flags are set. The same order of tests picks the type on the
    // next line, and the two must agree because the number of values depends on the type.
    const auto& values = seucm ? se : fisheye ? kb : pinhole;
    const Type type = seucm ? Type::SEUCM : fisheye ? Type::KBCM : Type::PINHOLE;
    auto md = fq::CameraModel_<double>::create(type, std::span<const double>(values));
    // The float model is made from the same values as the double one, so both precisions describe
    // one camera.
    std::vector<float> vf(values.begin(), values.end());
    auto mf = fq::CameraModel_<float>::create(static_cast<fq::CameraModel_<float>::Type>(type),
                                              std::span<const float>(vf));
    return UCM(md, mf, type);
}

// Camera z along body +y (left) or −y (right), image y along body −z.
Eigen::Matrix3d side_rotation(bool left) {
    // The columns are the camera axes in body coordinates. The right camera also flips x, which
    // keeps the determinant at +1; flipping z alone would give a reflection.
    Eigen::Matrix3d R;
    if (left)
        R << 1, 0, 0, 0, 0, 1, 0, -1, 0;
    else
        R << -1, 0, 0, 0, 0, -1, 0, -1, 0;
    return R;
}

w::DescriptorFACD descriptor_of(int i3d, int camera) {
    std::array<float, 16> values{};
    // Fully determined by point and camera, so a point looks the same in every keyframe. Another
    // camera shifts the sequence by one: point 3 takes the sines of 48 to 63 in camera 0 and of 49
    // to 64 in camera 1.
    for (int i = 0; i < 16; ++i) values[i] = std::sin(float(i3d * 16 + i + camera));
    return w::DescriptorFACD(values);
}

}  // namespace

w::DescriptorFACD builder_descriptor(int i3d, int camera) { return descriptor_of(i3d, camera); }

BuilderFrame builder_frame(const MultiCameras& rig, const std::vector<Eigen::Vector3d>& points,
                           const std::vector<int>& ids, const w::PoseT& pose, double max_depth) {
    BuilderFrame out;
    ResultLoc& r = out.result;
    r.pose = pose;
    r.cameras = create_camera_system<float>(rig);
    for (std::size_t c = 0; c < rig.cameras.size(); ++c) {
        const CameraPose cam = camera_to_world(pose, rig.cameras[c]);
        std::vector<std::pair<Eigen::Vector2f, int>> seen;
        for (std::size_t j = 0; j < points.size(); ++j) {
            const Eigen::Vector3d pc = cam.R.transpose() * (points[j] - cam.t);
            // Points behind the camera or closer than 0.1 along its axis are dropped before
            // projecting, while the upper limit is on the straight-line distance, not on z.
            if (pc.z() < 0.1 || pc.norm() > max_depth) continue;
            Eigen::Vector2d px;
            if (!cam.ucm->project(pc, px)) continue;
            if (px.x() < 0 || px.y() < 0 || px.x() >= kBuilderWidth || px.y() >= kBuilderHeight) continue;
            seen.emplace_back(px.cast<float>(), ids[j]);
        }
        // Features are listed by ascending image row; the stable sort keeps points of equal row in
        // input order, so the result is reproducible.
        std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.first.y() < b.first.y(); });
        auto guard = w::add_range(0, c, r.ranges, r.p2ds);
        for (const auto& [px, id] : seen) {
            r.p2ds.push_back(px);
            r.descriptors.push_back(descriptor_of(id, int(c)));
            // Pushed in step with p2ds, so feature_ids[i] names the point behind feature i across
            // all cameras.
            out.feature_ids.push_back(id);
        }
    }
    r.feature_available.assign(r.p2ds.size(), true);
    return out;
}

std::vector<double> builder_seucm_values() {
    return {kBuilderWidth, kBuilderHeight, 300, 300, 320, 240, 322, 238, 0.55, 1.1};
}

MultiCameras make_builder_rig(int cameras, bool fisheye, bool seucm) {
    MultiCameras rig;
    const UCM model = make_model(fisheye, seucm);
    for (int c = 0; c < cameras; ++c) {
        // Cameras 0 and 1 look left and 2 and 3 look right; within each pair the even one sits at
        // x = −0.05 and the odd one at +0.05.
        const bool left = c < 2;
        const double x = (c % 2 == 0) ? -0.05 : 0.05;
        rig.cameras.emplace_back(fq::Transform_<double>(side_rotation(left), Eigen::Vector3d(x, 0, 0)), model);
    }
    return rig;
}

w::PoseT builder_pose(int keyframe, double step) {
    return w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(keyframe * step, 0, 0)),
                    keyframe * 0.1);
}

int add_builder_keyframe(Solution& map, const w::PoseT& pose, int unlinked, double max_depth) {
    // Taken before the push, so it is the index of the new keyframe.
    const auto k = static_cast<std::uint64_t>(map.poses.size());
    map.poses.push_back(pose);
    int linked = 0;
    for (std::size_t c = 0; c < map.ncam(); ++c) {
        // The unlinked features come first in each camera's block, in row 10 from column 10
        // rightwards. Their ids −1, −2, … give them descriptors of their own, and they do not
        // count towards the returned number.
        auto guard = w::add_range(k, c, map.ranges, map.p2ds);
        for (int u = 0; u < unlinked; ++u)
            map.add(Eigen::Vector2f(10.0f + float(u), 10.0f), descriptor_of(-1 - u, int(c)));
        const CameraPose cam = camera_to_world(pose, map.cameras.cameras[c]);
        for (std::size_t j = 0; j < map.p3ds.size(); ++j) {
            // A cheap test along x before the transform and projection. With large_map_options()
            // this loop meets 200000 points for each of 1000 keyframes and 2 cameras, 400 million
            // pairs.
            if (std::abs(map.p3ds[j].x() - pose.t.x()) > max_depth) continue;
            const Eigen::Vector3d pc = cam.R.transpose() * (map.p3ds[j] - cam.t);
            if (pc.z() < 0.1 || pc.norm() > max_depth) continue;
            Eigen::Vector2d px;
            if (!cam.ucm->project(pc, px)) continue;
            if (px.x() < 0 || px.y() < 0 || px.x() >= kBuilderWidth || px.y() >= kBuilderHeight) continue;
            map.add(px.cast<float>(), descriptor_of(int(j), int(c)), int(j));
            ++linked;
        }
    }
    return linked;
}

Solution build_map(const MapBuilderOptions& options) {
    Solution map;
    map.cameras = make_builder_rig(options.cameras, options.fisheye, options.seucm);
    std::mt19937 rng(options.seed);
    const double x_end = (options.keyframes - 1) * options.step;
    // The points reach 3 beyond both ends of the path, so the first and last keyframes also have
    // points on either side: 5 keyframes at step 0.25 end at x = 1 and the points span −3 to 4.
    std::uniform_real_distribution<double> ux(-3.0, x_end + 3.0), uy(3.0, 6.0), uz(-1.5, 1.5);
    std::bernoulli_distribution side(0.5);
    for (int i = 0; i < options.points; ++i) {
        // With one or two cameras nothing looks towards −y, so all points stay on the +y side. The
        // short circuit then skips the draw, so one seed gives different points for 2 and for 4
        // cameras.
        const double sign = (options.cameras > 2 && side(rng)) ? -1.0 : 1.0;
        // Separate declarations fix the order of the three draws; as arguments of one call their
        // order would be unspecified and the map could differ between compilers.
        const double x = ux(rng), y = uy(rng), z = uz(rng);
        map.add(Eigen::Vector3d(x, sign * y, z));
        map.i3d_to_i2d.emplace_back();
    }
    for (int k = 0; k < options.keyframes; ++k)
        add_builder_keyframe(map, builder_pose(k, options.step), options.unlinked_per_range, options.max_depth);
    return map;
}

MapBuilderOptions large_map_options() {
    MapBuilderOptions o;
    o.cameras = 2;
    o.keyframes = 1000;
    o.points = 200000;
    o.step = 0.5;
    o.max_depth = 4.5;
    return o;
}

Solution map_from_links(int cameras, const std::vector<std::vector<std::vector<int>>>& links, int points) {
    Solution map;
    map.cameras = make_builder_rig(cameras, false);
    for (int j = 0; j < points; ++j) {
        // Only the link structure matters here: all points share one position and all features one
        // pixel, so the map is not geometrically consistent.
        map.add(Eigen::Vector3d(0, 4, 0));
        map.i3d_to_i2d.emplace_back();
    }
    for (std::size_t k = 0; k < links.size(); ++k) {
        map.poses.push_back(builder_pose(int(k), 0.25));
        for (std::size_t c = 0; c < links[k].size(); ++c) {
            auto guard = w::add_range(k, c, map.ranges, map.p2ds);
            // A negative entry makes a feature without a point, and other entries must be below
            // `points`. For example, {{{0, 1}, {1, -1}}} is one keyframe with two cameras and four
            // features: point 1 is seen by both cameras and the last feature is unlinked.
            for (const int j : links[k][c]) {
                const Eigen::Vector2f px(320.0f, 240.0f);
                if (j < 0)
                    map.add(px, descriptor_of(-1, int(c)));
                else
                    map.add(px, descriptor_of(j, int(c)), j);
            }
        }
    }
    return map;
}

LoopMap build_loop_map(const LoopMapOptions& o) {
    LoopMap out;
    Solution& map = out.map;
    map.cameras = make_builder_rig(o.cameras, false);
    std::mt19937 rng(o.seed);
    std::uniform_real_distribution<double> angle(0.0, 2.0 * M_PI), height(-1.0, 1.0);
    std::normal_distribution<float> value(0.0f, 6.0f);
    std::vector<Eigen::Vector3d> wall;
    std::vector<w::DescriptorFACD> descriptors;
    for (int j = 0; j < o.points; ++j) {
        const double a = angle(rng);
        // The wall is a cylinder of radius 5 around the keyframe circle of radius 2, so a camera
        // looking outward has it about 3 ahead.
        wall.emplace_back(5.0 * std::cos(a), 5.0 * std::sin(a), height(rng));
        std::array<float, 16> v{};
        // One random descriptor per wall point, used by all laps and cameras, so that a later lap
        // can be matched to an earlier one by appearance.
        for (float& x : v) x = value(rng);
        descriptors.emplace_back(v);
    }
    out.points_per_lap = o.points;
    const int total = o.laps * o.keyframes_per_lap;
    // Drift of keyframe k: identity for the first half, then growing per keyframe.
    auto drift = [&](int k) {
        // With 40 keyframes in total, keyframe 20 still has d = 0, and keyframe 30 has d = 10: a
        // yaw of 3° and a shift of 0.1 along x.
        const int d = o.drift ? std::max(0, k - total / 2) : 0;
        const double yaw = d * 0.3 * M_PI / 180.0;
        return fq::Transform_<double>(Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix(),
                                      Eigen::Vector3d(0.01 * d, 0, 0));
    };
    // True poses and what each keyframe-camera sees: (pixel, wall point).
    std::vector<std::vector<std::vector<std::pair<Eigen::Vector2f, int>>>> seen(static_cast<std::size_t>(total));
    // One slot per lap and wall point, at lap · points + j; −1 means not seen in that lap.
    std::vector<int> first_observer(std::size_t(o.laps) * std::size_t(o.points), -1);
    for (int k = 0; k < total; ++k) {
        // The modulo makes each lap revisit the same true poses, while the time below keeps
        // running on.
        const double theta = 2.0 * M_PI * (k % o.keyframes_per_lap) / o.keyframes_per_lap;
        const double s = std::sin(theta), c = std::cos(theta);
        Eigen::Matrix3d R;
        R << s, c, 0, -c, s, 0, 0, 0, 1;  // x backwards along the circle, y outward, z up
        out.truth.emplace_back(fq::Transform_<double>(R, Eigen::Vector3d(2.0 * c, 2.0 * s, 0.0)), 0.1 * k);
        const int lap = k / o.keyframes_per_lap;
        for (std::size_t cam = 0; cam < map.ncam(); ++cam) {
            auto& list = seen[std::size_t(k)].emplace_back();
            const CameraPose pose = camera_to_world(out.truth.back(), map.cameras.cameras[cam]);
            for (int j = 0; j < o.points; ++j) {
                Eigen::Vector2d px;
                if (!project(pose, wall[std::size_t(j)], px)) continue;
                list.emplace_back(px.cast<float>(), j);
                int& first = first_observer[std::size_t(lap * o.points + j)];
                // Keyframes are visited in ascending order, so the first write is the earliest
                // observer and later ones must not replace it.
                if (first < 0) first = k;
            }
            // Row order, as a detector lists its features (the matchers search rows by bisection).
            std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
                return a.first.y() < b.first.y() || (a.first.y() == b.first.y() && a.first.x() < b.first.x());
            });
        }
    }
    // Each lap's copies, moved by the drift of the keyframe that first observes them.
    for (int lap = 0; lap < o.laps; ++lap)
        for (int j = 0; j < o.points; ++j) {
            const int k = first_observer[std::size_t(lap * o.points + j)];
            // The map index equals the slot index: with 500 points, wall point 7 of lap 1 is map
            // point 507. A copy nobody saw keeps its true position and gets no observations.
            map.add(k < 0 ? wall[std::size_t(j)] : drift(k) * wall[std::size_t(j)]);
            map.i3d_to_i2d.emplace_back();
        }
    for (int k = 0; k < total; ++k) {
        // The drift is applied on the world side, the same way as to the points. A keyframe
        // therefore reprojects the points it saw first onto their stored pixels, while points
        // first seen by an earlier keyframe are off by the drift gained since.
        map.poses.emplace_back(drift(k) * out.truth[std::size_t(k)], out.truth[std::size_t(k)].time);
        const int lap = k / o.keyframes_per_lap;
        for (std::size_t cam = 0; cam < map.ncam(); ++cam) {
            // Pixels come from the true poses, and links go to the copies of this keyframe's own
            // lap. No map point is shared between laps, so nothing in the map ties them together
            // until a loop is closed.
            auto guard = w::add_range(std::uint64_t(k), cam, map.ranges, map.p2ds);
            for (const auto& [px, j] : seen[std::size_t(k)][cam])
                map.add(px, descriptors[std::size_t(j)], lap * o.points + j);
        }
    }
    return out;
}

void reverse_observations(Solution& map, std::size_t k, int c) {
    const w::Range r = map.keyframe_2_range(k, c);
    // Maps an index to its mirror image within the half-open range: for [10, 14), 10 and 13 swap,
    // as do 11 and 12.
    const auto mirror = [&](std::int32_t i) { return std::int32_t(r.first + r.end - 1) - i; };
    const auto begin = std::ptrdiff_t(r.first), end = std::ptrdiff_t(r.end);
    std::reverse(map.p2ds.begin() + begin, map.p2ds.begin() + end);
    std::reverse(map.descriptors.begin() + begin, map.descriptors.begin() + end);
    std::reverse(map.i2d_to_i3d.begin() + begin, map.i2d_to_i3d.begin() + end);
    // The points hold absolute feature indices, so each one inside the range must follow its
    // feature. The reversed i2d_to_i3d and these lists then still agree; the order of entries
    // within a list is left as it was.
    for (auto& observations : map.i3d_to_i2d) {
        for (std::int32_t& i2d : observations) {
            if (std::uint64_t(i2d) >= r.first && std::uint64_t(i2d) < r.end) i2d = mirror(i2d);
        }
    }
}

}  // namespace wq::test
