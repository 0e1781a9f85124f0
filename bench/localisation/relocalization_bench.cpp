// The relocalisation match set's pieces against OpenCV: the window matcher on 2,000 × 2,000
// points (window 80) against cv::BFMatcher brute force on the same descriptors as floats; one fast
// relocalisation of a query against a reference keyframe (two pinhole cameras, 0.2 m and 5° apart)
// against cv::BFMatcher + cv::solvePnPRansac + cv::solvePnPRefineLM on the same data; the double
// robust refinement against cv::solvePnPRefineLM with the same iteration cap.
#include "slam/localisation/fast_relocalization.h"
#include "slam/localisation/match_2d_points.h"
#include "slam/localisation/relocalization_refinement.h"
#include "tests/localisation/relocalization_scene.h"

#include <benchmark/benchmark.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core/eigen.hpp>
#include <opencv2/features2d.hpp>

#include <cfloat>
#include <random>

namespace {

using namespace reloc_test;

// 2,000 true pairs: b holds each point of a moved by up to 30 px per axis, with noise on every
// descriptor value. The shift stays below the matcher's window of 80, so the true partner is not
// lost to displacement.
struct MatchSets {
    fq::CameraObs a{0}, b{0};
    cv::Mat da, db;

    MatchSets() {
        // The fixed seed gives the same points and descriptors on every run.
        std::mt19937 rng(3);
        std::uniform_real_distribution<double> x(0, 640), y(0, 480), shift(-30, 30);
        std::normal_distribution<float> n(0, 0.3f);
        da.create(2000, 16, CV_32F);
        db.create(2000, 16, CV_32F);
        for (std::uint32_t k = 0; k < 2000; ++k) {
            const Eigen::Vector2d p(x(rng), y(rng));
            const w::DescriptorFACD d = random_descriptor(rng);
            std::array<float, 16> v = d.values;
            // Only the copy is disturbed; a keeps the clean descriptor and b gets the noisy one.
            for (float& e : v) e += n(rng);
            a.add_p2d(k, p, d);
            b.add_p2d(k, p + Eigen::Vector2d(shift(rng), shift(rng)), w::DescriptorFACD(v));
            // Row k of da and row k of db are true partners, holding the same values as the
            // descriptors given to a and b.
            for (int i = 0; i < 16; ++i) da.at<float>(int(k), i) = d.values[std::size_t(i)], db.at<float>(int(k), i) = v[std::size_t(i)];
        }
        // Sorting follows the last insertion. The matrices keep the order of creation, so a row
        // number need not equal a position in the sorted sets.
        a.sort_by_p2d_y();
        b.sort_by_p2d_y();
    }
};

// Built once on first use and shared as const, so both matchers are timed on the same data and
// neither can alter it for the other.
const MatchSets& match_sets() {
    static const MatchSets s;
    return s;
}

void BM_Match2dPoints(benchmark::State& state) {
    const MatchSets& s = match_sets();
    w::PointsMatcherConfig setting;
    setting.min_score = 0.8f;
    setting.window_x = setting.window_y = 80;
    fq::IdPairs pairs;
    for (auto _ : state) {
        // Emptied each round so that the count reported after the loop is that of one call, not a
        // running sum.
        pairs.clear();
        fq::match_2d_points(s.a, s.b, pairs, setting);
        benchmark::DoNotOptimize(pairs.data());
    }
    state.counters["pairs"] = double(pairs.size());
}
BENCHMARK(BM_Match2dPoints)->Unit(benchmark::kMillisecond);

void BM_CvBFMatcher2000(benchmark::State& state) {
    const MatchSets& s = match_sets();
    // Mutual nearest neighbours with neither window nor minimum score, so its pair count need not
    // equal that of the window matcher.
    cv::BFMatcher matcher(cv::NORM_L2, true);
    std::vector<cv::DMatch> matches;
    for (auto _ : state) {
        matcher.match(s.da, s.db, matches);
        benchmark::DoNotOptimize(matches.data());
    }
    state.counters["pairs"] = double(matches.size());
}
BENCHMARK(BM_CvBFMatcher2000)->Unit(benchmark::kMillisecond);

// The fast relocalisation's test scene.
struct RelocScene {
    MultiCameras rig = wq::test::make_builder_rig(2, false);
    // The offset has length sqrt(0.12² + 0.1² + 0.12²) = 0.197, the 0.2 m between the two
    // keyframes.
    fq::Transform_<double> query_pose = body_pose(5, Eigen::Vector3d(0.12, 0.1, 0.12));
    World world;
    fq::Localization reference, query;
    Config config;

    RelocScene() {
        world = make_world(rig, fq::Transform_<double>(), 250, 5, 40.0);
        // The reference sits at the identity, the same pose the world was made for.
        reference = observe(world, rig, fq::Transform_<double>());
        // Observes the same world from the moved pose, but with its own noise and seed, and with
        // ids offset by 50,000 from those of the world.
        query = observe(world, rig, query_pose, {.matched = false, .noise_px = 0.3, .seed = 6, .id_offset = 50000});
        config.nb_lm_iteration_compute_pose = 10;
        config.min_inlier_to_be_localized = 20;
    }
};

// The scene is made before the timed loop, on the first call, and is never changed afterwards.
const RelocScene& reloc_scene() {
    static const RelocScene s;
    return s;
}

void BM_FastRelocalization(benchmark::State& state) {
    const RelocScene& s = reloc_scene();
    std::uint64_t n = 0;
    for (auto _ : state) {
        // The call works on the localisation it is given, so each round starts from an untouched
        // copy. The cost of that copy is part of the measured time.
        fq::Localization q = s.query;
        n = fq::fast_result_localization__(q, s.reference, s.config);
        benchmark::DoNotOptimize(n);
    }
    state.counters["matches"] = double(n);
}
BENCHMARK(BM_FastRelocalization)->Unit(benchmark::kMillisecond);

// Per camera: brute-force cross-checked matching of the query's descriptors to the reference's
// matched observations, then RANSAC P3P (100 iterations, 32 px² as 5.66 px) and LM refinement.
void BM_CvRelocalization(benchmark::State& state) {
    const RelocScene& s = reloc_scene();
    // These intrinsics are written out by hand and must agree with the pinhole cameras of the
    // builder rig, or the OpenCV poses would be solved with the wrong projection.
    const cv::Matx33d K(300, 0, 320, 0, 300, 240, 0, 0, 1);
    struct Camera {
        cv::Mat ref_desc, query_desc;
        std::vector<cv::Point3d> ref_points;
        std::vector<cv::Point2d> query_pixels;
    };
    std::vector<Camera> cams(2);
    // All conversion to OpenCV types happens here, before the loop, so only matching and pose
    // solving are timed.
    for (std::uint16_t c = 0; c < 2; ++c) {
        const auto& ms = s.reference.matched_points(c);
        cams[c].ref_desc.create(int(ms.size()), 16, CV_32F);
        for (std::size_t k = 0; k < ms.size(); ++k) {
            // The descriptor is found through the match's 2D point id. Row k of ref_desc then
            // belongs to ref_points[k], which lets a trainIdx select the 3D point.
            const auto& d = s.reference.cam_obs(c).descriptor(ms[k].p2d_id);
            for (int i = 0; i < 16; ++i) cams[c].ref_desc.at<float>(int(k), i) = d.values[std::size_t(i)];
            cams[c].ref_points.emplace_back(ms[k].p3d.x(), ms[k].p3d.y(), ms[k].p3d.z());
        }
        const auto& qs = s.query.cam_obs(c).points();
        cams[c].query_desc.create(int(qs.size()), 16, CV_32F);
        // Every query observation is taken, matched or not; row k and query_pixels[k] stay
        // together so a queryIdx selects the pixel.
        for (std::size_t k = 0; k < qs.size(); ++k) {
            for (int i = 0; i < 16; ++i) cams[c].query_desc.at<float>(int(k), i) = qs[k].descriptor.values[std::size_t(i)];
            cams[c].query_pixels.emplace_back(qs[k].p2d.x(), qs[k].p2d.y());
        }
    }
    cv::BFMatcher matcher(cv::NORM_L2, true);
    for (auto _ : state) {
        // Each camera is solved on its own, giving two separate camera poses per iteration, not
        // one pose of the rig.
        for (const Camera& c : cams) {
            std::vector<cv::DMatch> matches;
            matcher.match(c.query_desc, c.ref_desc, matches);
            std::vector<cv::Point3d> object;
            std::vector<cv::Point2d> image;
            // The query is the first argument of match, so queryIdx leads to the pixel and
            // trainIdx to the 3D point. Swapping the arguments would require swapping these
            // lookups.
            for (const auto& m : matches) object.push_back(c.ref_points[std::size_t(m.trainIdx)]), image.push_back(c.query_pixels[std::size_t(m.queryIdx)]);
            cv::Mat rvec, tvec;
            std::vector<int> inliers;
            cv::solvePnPRansac(object, image, K, cv::noArray(), rvec, tvec, false, 100, 5.66f, 0.99, inliers,
                               cv::SOLVEPNP_P3P);
            cv::solvePnPRefineLM(object, image, K, cv::noArray(), rvec, tvec);
            benchmark::DoNotOptimize(tvec.data);
        }
    }
}
BENCHMARK(BM_CvRelocalization)->Unit(benchmark::kMillisecond);

// 300 noisy matches of one pinhole camera, start 0.3° and 1 cm off; 10 iterations at most.
struct Refinement {
    MultiCameras rig = wq::test::make_builder_rig(1, false);
    fq::Transform_<double> truth = body_pose(-20, Eigen::Vector3d(0.5, 0.2, -0.1));
    fq::Transform_<double> start;
    fq::Localization set;
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    cv::Mat rvec, tvec;

    Refinement() {
        set = observe(make_world(rig, truth, 300, 21), rig, truth, {.noise_px = 0.5});
        // The start turns the true rotation by 0.3° (0.0052 rad) about the body's own x axis, as
        // the factor stands on the right, and moves the position by 1 cm along world x.
        start = fq::Transform_<double>(truth.R * Eigen::AngleAxisd(0.3 * M_PI / 180, Eigen::Vector3d::UnitX()).toRotationMatrix(),
                                       truth.t + Eigen::Vector3d(0.01, 0, 0));
        // Both lists come from the same matches the core refinement reads, so the two solvers see
        // equal residual data.
        for (const auto& m : set.matched_points(0)) {
            object.emplace_back(m.p3d.x(), m.p3d.y(), m.p3d.z());
            image.emplace_back(m.p2d.x(), m.p2d.y());
        }
        // OpenCV expects world to camera, while wc maps camera to world. Inverting x_w = R x_c + t
        // gives the rotation R^T and the translation -R^T t, so both solvers begin at the same
        // pose.
        const fq::Transform_<double> wc = camera_to_world(start, rig.camera(0).extrinsic());
        cv::Mat R0;
        // The explicit Matrix3d evaluates the transpose, since eigen2cv takes a plain matrix and
        // not an Eigen expression.
        cv::eigen2cv(Eigen::Matrix3d(wc.R.transpose()), R0);
        cv::Rodrigues(R0, rvec);
        cv::eigen2cv(Eigen::Vector3d(-(wc.R.transpose() * wc.t)), tvec);
    }
};

const Refinement& refinement() {
    static const Refinement r;
    return r;
}

void BM_RawComputePose2(benchmark::State& state) {
    const Refinement& r = refinement();
    for (auto _ : state) {
        // The pose is refined in place, so it is reset every round; otherwise all rounds after the
        // first would start from an already refined pose.
        fq::Transform_<double> pose = r.start;
        benchmark::DoNotOptimize(fq::raw_compute_pose__(r.set, pose, 10, 32.0).size());
    }
}
BENCHMARK(BM_RawComputePose2)->Unit(benchmark::kMicrosecond);

void BM_CvSolvePnPRefineLM10(benchmark::State& state) {
    const Refinement& r = refinement();
    const cv::Matx33d K(300, 0, 320, 0, 300, 240, 0, 0, 1);
    for (auto _ : state) {
        // Copying a cv::Mat shares its data, and the refinement writes into rvec and tvec. Without
        // clone the first round would overwrite the shared start and later rounds would have
        // almost nothing to do.
        cv::Mat rvec = r.rvec.clone(), tvec = r.tvec.clone();
        // Stops at whichever comes first, 10 iterations or a step below the epsilon.
        cv::solvePnPRefineLM(r.object, r.image, K, cv::noArray(), rvec, tvec,
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 10, FLT_EPSILON));
        benchmark::DoNotOptimize(tvec.data);
    }
}
BENCHMARK(BM_CvSolvePnPRefineLM10)->Unit(benchmark::kMicrosecond);

}  // namespace
