// Both multiview depth methods on keyframes of the synthetic 30 s sequence: fisheye (radial-
// tangential) images unwarped by sr::ImageUnwarpper, ground-truth body poses, seeds and the
// covisibility graph from the room's faces, truth depth ray-cast against those faces, and OpenCV's
// semi-global matcher on the same pair.
#include "slam/frame/result.h"
#include "slam/map/pose_graph.h"
#include "slam/surface/image_conversions.h"
#include "slam/surface/image_unwarpper.h"
#include "slam/surface/multiview.h"
#include "slam/surface/multiview2.h"
#include "tests/support/euroc_groundtruth.h"
#include "tests/support/depth_figures.h"
#include "tests/support/euroc_rig.h"
#include "tests/support/sgbm_reference.h"
#include "tests/support/synth_scene.h"
#include "tests/support/test_paths.h"
#include "tests/support/unwarped_keyframes.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>

namespace {

using namespace sr;

// Both truth arrays are row-major and indexed y · width + x. A pixel whose ray meets no face keeps
// an infinite depth and a zero normal. If the scene cannot be read, the whole set stays empty.
struct SyntheticKeyframes : wq::test::MultiviewInputs {
    std::vector<float> truthDepth;           // along the unit ray of the unwarped reference pixel
    std::vector<Eigen::Vector3f> truthNormal;  // reference camera frame
    int width = 0, height = 0;
};

// Five keyframes at least 0.15 m apart from frame 100 on; the last one is processed.
const SyntheticKeyframes& synthetic() {
    // The set is built on the first call and kept for the life of the process, so the unwarping
    // and ray casting are not repeated for the second test.
    static const SyntheticKeyframes k = [] {
        SyntheticKeyframes out;
        const auto root = std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s";
        const auto mav0 = root / "mav0";
        std::string error;
        const auto scene = wq::test::SynthScene::read(root / "synth-sequence.yaml", error);
        // An unreadable scene gives no keyframes, so both tests stop at their assertion on five
        // keyframes before they look up the processed one.
        if (!scene) return out;
        const wq::test::EurocRig rig = wq::test::read_euroc_rig(mav0);
        const auto truth = wq::test::EurocGroundTruth::read(mav0);
        const auto pairs = wq::test::euroc_pairs(mav0);
        out.cameras = wq::test::unwarped_rig(rig, out.settings);
        std::vector<fq::Transform_<double>> poses;
        for (std::size_t i = 100; i < pairs.size() && out.keyframes.size() < 5; ++i) {
            // File stems are times in nanoseconds: a stem of 2500000000 asks for the pose at 2.5
            // s.
            const double t = std::stod(pairs[i].first.stem().string()) * 1e-9;
            const fq::Transform_<double> body = truth.pose_at(t);
            const Eigen::Vector3d centre = (body * rig.cameras[0].T_BS).t;
            // The distance runs between camera 0 centres and from the last keyframe kept, not from
            // the previous frame. Steps of 0.06 m along a straight line therefore add up: two are
            // skipped and the third, at 0.18 m, is taken.
            if (!poses.empty() && (centre - (poses.back() * rig.cameras[0].T_BS).t).norm() < 0.15) continue;
            w::PoseT bodyPose;
            bodyPose.R = body.R;
            bodyPose.t = body.t;
            // The id is the number of keyframes so far, so ids start at 0 and equal the index into
            // poses. The graph loop below relies on that match, so map and vector must grow
            // together.
            auto kf = wq::test::unwarped_keyframe(pairs[i], out.settings, bodyPose, std::int32_t(out.keyframes.size()));
            out.keyframes[kf->id] = kf;
            poses.push_back(body);
        }
        out.id = std::int32_t(out.keyframes.size()) - 1;
        const fq::Transform_<double> refBody = poses.back();
        const fq::Transform_<double> refCam = refBody * rig.cameras[0].T_BS;
        out.result.pose.R = refBody.R;
        out.result.pose.t = refBody.t;
        const auto& model = *out.cameras[0].model;
        out.width = int(model.width());
        out.height = int(model.height());
        out.truthDepth.assign(std::size_t(out.width) * out.height, std::numeric_limits<float>::infinity());
        out.truthNormal.assign(out.truthDepth.size(), Eigen::Vector3f::Zero());
        std::vector<Eigen::Vector3d> visible;
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                const float px[2] = {float(x), float(y)};
                Eigen::Vector3f r;
                if (!model.raytrace(px, r.data())) continue;
                // The ray has unit length, so a hit's depth is the distance along it and not the z
                // coordinate, and refCam.t + depth · d is the hit point itself.
                const Eigen::Vector3d d = refCam.R * r.cast<double>().normalized();
                const auto hit = scene->ray_hit(refCam.t, d);
                if (!hit) continue;
                out.truthDepth[std::size_t(y) * out.width + x] = float(hit->depth);
                Eigen::Vector3d n = refCam.R.transpose() * hit->normal;
                // Whichever way the face's normal points, the one stored has no positive component
                // along the viewing ray, so it faces the camera.
                if (n.dot(r.cast<double>()) > 0) n = -n;
                out.truthNormal[std::size_t(y) * out.width + x] = n.cast<float>();
                // Candidates lie on an 8-pixel grid clear of the image border; the first column
                // used is 8, because 0 fails x > 6.
                if (x % 8 == 0 && y % 8 == 0 && x > 6 && y > 6 && x < out.width - 7 && y < out.height - 7)
                    visible.push_back(refCam.t + hit->depth * d);
            }
        // 300 visible face points with 1 cm noise as the SLAM points; the graph from the face
        // points each neighbour's camera 0 sees too.
        std::mt19937 rng(1);
        // Candidates were gathered row by row, so without the shuffle the first 300 would come
        // from the topmost rows. The constant seed repeats the same choice on every run.
        std::shuffle(visible.begin(), visible.end(), rng);
        std::normal_distribution<double> gauss(0.0, 0.01);
        for (std::size_t i = 0; i < std::min<std::size_t>(300, visible.size()); ++i)
            out.points.push_back(visible[i] + Eigen::Vector3d(gauss(rng), gauss(rng), gauss(rng)));
        // There is one row per keyframe id, but only the processed keyframe's row is filled, with
        // a set of ids for each earlier keyframe that sees something. The ids index the shuffled
        // visible list, whose first 300 entries are the noise-free originals of out.points.
        out.graph.graph.resize(out.keyframes.size());
        for (std::int32_t k = 0; k < out.id; ++k) {
            const fq::Transform_<double> cam = poses[std::size_t(k)] * rig.cameras[0].T_BS;
            for (std::size_t i = 0; i < visible.size(); ++i) {
                const Eigen::Vector3f p = (cam.inverse() * visible[i]).cast<float>();
                Eigen::Vector2f q;
                // The depth test comes first, so a point behind the camera or almost at it is not
                // projected. Being seen means landing inside the image; a face in between is not
                // looked for.
                if (p.z() > 0.05f && model.project(p.data(), q.data()) && q.x() >= 0 && q.y() >= 0 &&
                    q.x() < model.width() && q.y() < model.height())
                    out.graph.graph[std::size_t(out.id)][k].insert(std::int32_t(i));
            }
        }
        return out;
    }();
    return k;
}

// Runs the matcher on the processed keyframe's two images and scores both depth maps against the
// same truth.
wq::test::SharedErrors againstSgbm(const SyntheticKeyframes& s, const TangentPlanes& tp) {
    const std::vector<float> sgbm = wq::test::sgbmDepth(*s.keyframes.at(s.id), s.cameras[0], s.cameras[1]);
    return wq::test::shared_errors(tp, sgbm, s.truthDepth);
}

TEST(MultiviewTangentPlanes, SyntheticSequenceKeyframe) {
    const SyntheticKeyframes& s = synthetic();
    ASSERT_EQ(s.keyframes.size(), 5u) << "synthetic sequence missing under " << WQ_BUILD_DIR;
    const TangentPlanes tp =
        tangentPlanesMultiview(s.cameras, s.points, s.result, s.graph, s.keyframes, s.id, s.settings);
    const wq::test::DepthFigures f = wq::test::depth_figures(tp, s.truthDepth, s.truthNormal);
    const wq::test::SharedErrors shared = againstSgbm(s, tp);
    std::cout << "multiview: median " << f.medianError * 100 << " %, p90 " << f.p90Error * 100 << " %, coverage "
              << f.coverage * 100 << " %, normals " << f.medianNormalDeg << " deg; semi-global matcher " << shared.theirs * 100
              << " % against our " << shared.ours * 100 << " % on shared pixels" << std::endl;
    EXPECT_LE(f.medianError, 0.01);
    EXPECT_LE(f.p90Error, 0.03);
    // Measured 53 % and 8.5°: the far wall (4–5 m) keeps a depth interval wider than
    // maxDepthUncertainty and is removed by the last filter, and the cell normals come from
    // 3 × 3 neighbour fits of depths quantised to the refinement's sampling step.
    EXPECT_GE(f.coverage, 0.5);
    EXPECT_LE(f.medianNormalDeg, 10.0);
    EXPECT_LE(shared.ours, shared.theirs);
}

TEST(MultiScaleStereo, SyntheticSequenceKeyframe) {
    const SyntheticKeyframes& s = synthetic();
    ASSERT_EQ(s.keyframes.size(), 5u) << "synthetic sequence missing under " << WQ_BUILD_DIR;
    const TangentPlanes tp =
        tangentPlanesMultiview2(s.cameras, s.points, s.result, s.graph, s.keyframes, s.id, s.settings);
    const wq::test::DepthFigures f = wq::test::depth_figures(tp, s.truthDepth, s.truthNormal, 40);
    const wq::test::SharedErrors shared = againstSgbm(s, tp);
    std::cout << "multi-scale stereo: median " << f.medianError * 100 << " %, coverage outside the frame "
              << f.coverage * 100 << " %; semi-global matcher " << shared.theirs * 100 << " % against our " << shared.ours * 100
              << " % on shared pixels" << std::endl;
    // Only coverage and median error are bounded here; the matcher comparison is printed but
    // decides nothing.
    EXPECT_GE(f.coverage, 0.8);
    EXPECT_LE(f.medianError, 0.02);
}

}  // namespace
