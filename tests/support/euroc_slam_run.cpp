/*
 * Replays a stereo recording through the SLAM loop and turns what it reports into trajectory and
 * map figures. The replay puts the recorded images into each stereo set, the loop passes the set
 * to a timing wrapper around the given front end, and callbacks append the published poses to one
 * report. The map is read only after the loop and the end hook have finished. The error functions
 * take a finished report, keep the poses inside the ground truth's span and compare them after
 * aligning the two worlds.
 */
#include "tests/support/euroc_slam_run.h"

#include "slam/frontend/front_end.h"
#include "slam/frame/result.h"
#include "slam/frame/timing_table.h"
#include "slam/filters/filter.h"
#include "slam/map/solution.h"
#include "slam/loop/slam_loop.h"
#include "tests/support/euroc_local_map.h"
#include "tests/support/euroc_mapping.h"

#include <Eigen/Geometry>
#include <Eigen/SVD>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <stdexcept>

namespace wq::test {

namespace {

// Map key for a time in seconds. Near 1.4e9 s neighbouring doubles lie about 0.24 µs apart, so
// times are matched as rounded microseconds: 12.3456789 s gives 12345679.
std::int64_t to_us(double t) { return std::llround(t * 1e6); }

// The front end as the loop drives it, with the time of each of its calls; after_frame runs after
// each call (outside the timing).
class TimedFrontEnd : public Algo {
public:
    TimedFrontEnd(Algo& inner_, std::function<void()> after_frame_)
        : inner(inner_), after_frame(std::move(after_frame_)) {}

    void reset(bool a, bool b) override {
        inner.reset(a, b);
        // Wrapper and inner front end each hold this flag: reset copies the inner's value out, and
        // slam copies the wrapper's value in before each call.
        mapping_allowed = inner.mapping_allowed;
    }
    bool slam(const w::Frames& frames, ResultLoc& result, Config& config) override {
        inner.mapping_allowed = mapping_allowed;
        const auto start = std::chrono::steady_clock::now();
        const bool keyframe = inner.slam(frames, result, config);
        // seconds and keyframes grow together, so entry k of both belongs to the same call.
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        keyframes.push_back(keyframe);
        if (after_frame) after_frame();
        return keyframe;
    }
    const LocalBase& get_local_base() const override { return inner.get_local_base(); }
    const MappingInterface* get_mapping() const override { return inner.get_mapping(); }
    MappingInterface* get_mapping() override { return inner.get_mapping(); }

    Algo& inner;
    std::function<void()> after_frame;
    std::vector<double> seconds;
    std::vector<bool> keyframes;
};

std::vector<Eigen::Vector3d> positions(const std::vector<w::PoseT>& poses) {
    std::vector<Eigen::Vector3d> out;
    for (const w::PoseT& p : poses) out.push_back(p.t);
    return out;
}

// The localised poses inside the ground truth's span, and the ground truth at their times.
std::pair<std::vector<w::PoseT>, std::vector<fq::Transform_<double>>> paired(const std::vector<w::PoseT>& poses,
                                                                              const EurocGroundTruth& truth) {
    std::pair<std::vector<w::PoseT>, std::vector<fq::Transform_<double>>> out;
    for (const w::PoseT& p : poses) {
        // Poses exactly at either end of the span stay; the others are skipped in both lists, so
        // equal indices remain a pair.
        if (p.time < truth.begin_time() || p.time > truth.end_time()) continue;
        out.first.push_back(p);
        out.second.push_back(truth.pose_at(p.time));
    }
    return out;
}

std::vector<w::PoseT> localized_poses(const SlamRunReport& report) {
    std::vector<w::PoseT> out;
    for (const SlamRunFrame& f : report.frames)
        if (f.localized) out.push_back(w::PoseT(f.pose, f.time));
    return out;
}

}  // namespace

EurocImageReplay::EurocImageReplay(const std::filesystem::path& mav0) : EurocReplay(mav0) {
    for (const auto& pair : euroc_pairs(mav0)) {
        // The file stem is the timestamp in nanoseconds: 1500000000 becomes 1.5 s and the key
        // 1500000. std::stod throws on a stem that does not start with a number.
        const double t = std::stod(pair.first.stem().string()) * 1e-9;
        files[to_us(t)] = pair;
    }
}

void EurocImageReplay::stereo_fisheye(std::shared_ptr<w::Frames>& out) {
    EurocReplay::stereo_fisheye(out);
    if (!out || out->frames.size() != 2) return;
    const double t = out->sec();
    const auto it = files.find(to_us(t));
    if (it == files.end()) throw std::runtime_error("no images at " + std::to_string(t));
    // The images go into a copy, so the set handed over by the base class keeps its own frames.
    auto with_images = std::make_shared<w::Frames>(*out);
    with_images->frames[0] = read_euroc_frame(it->second.first, 0, t);
    with_images->frames[1] = read_euroc_frame(it->second.second, 1, t);
    out = with_images;
}

Config euroc_session_config(const EurocRig& rig, bool imu_fusion) {
    // As a session starts: the device presets, its options, the image size, wide windows without
    // inertial fusion, and the host detector (tiled FAST, 500 corners, threshold 7).
    Config config;
    auto_load_config(config, "");
    const std::shared_ptr<CalibrationXModel> calibration = rig.calibration();
    config.fisheyes_calibration = calibration;
    config.num_camera = int(calibration->num_cameras());
    config.enable_imu_fusion = imu_fusion;
    config.update_resolution(int(calibration->width()), int(calibration->height()));
    if (!imu_fusion) config.set_wide_matching_window();
    config.enable_host_detection(0, 0, false, 7, 500, 6, 20, -1.0, -1.0, -1.0, -1.0, false, false,
                                 CameraSensorDefault);
    return config;
}

int SlamRunReport::first_localized() const {
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].localized) return int(i);
    return -1;
}

int SlamRunReport::first_imu_initialized() const {
    for (std::size_t i = 0; i < frames.size(); ++i)
        if (frames[i].imu_initialized) return int(i);
    return -1;
}

SlamRunReport run_default_front_end(const std::filesystem::path& mav0, const Config& config) {
    fq::Algo3 algo(config);
    // The end hook waits for the mapping, so the map is read after that and the wait counts in
    // wall_seconds.
    return run_front_end(mav0, config, algo, {}, [&algo] { algo.wait_for_mapping(); });
}

SlamRunReport run_front_end(const std::filesystem::path& mav0, const Config& start, Algo& algo,
                            const std::function<void()>& after_frame, const std::function<void()>& at_end,
                            const StereoPlanesCallback& on_stereo_planes) {
    SlamRunReport report;
    // The loop works on this copy, which leaves the caller's config alone; the inlier threshold is
    // read from it after the run.
    Config config = start;
    if (on_stereo_planes) config.enable_plan_stereo = true;
    std::shared_ptr<Loader> loader = std::make_shared<EurocImageReplay>(mav0);
    TimedFrontEnd timed(algo, after_frame);
    ResultLoc result;
    TimingTable timings;
    result.timings = &timings;
    std::mutex block;
    std::atomic<bool> stop{false};
    w::LoopRequests requests;
    w::ProxyInput input{loader, result, timed, config, block, stop, requests};
    std::unique_ptr<w::Filter> filter;
    w::SlamCallBack callbacks;
    bool imu_initialized = false;
    // Remembers the latest inertial state; on_output stamps it on each frame it records.
    callbacks.on_init_state = [&](const bool& imu, const bool&) { imu_initialized = imu; };
    callbacks.on_output = [&](w::ProxyOutput out) {
        if (!out.result || out.time < 0) return;
        SlamRunFrame f;
        f.time = out.time;
        f.localized = out.status == "Localized";
        f.inliers = out.result->nb_inliers;
        f.pose = out.result->pose;
        f.imu_initialized = imu_initialized;
        report.frames.push_back(f);
    };
    callbacks.on_map_restart = [&] { ++report.reboots; };
    callbacks.on_map_jump = [&] { ++report.jumps; };
    callbacks.on_ground_plane = [](w::HPlan*, Solution&) {};
    callbacks.on_tof_planes = [](const w::PlaneMap&, bool) {};
    if (on_stereo_planes) callbacks.on_stereo_planes = [&](const w::PlaneMap& planes, bool) { on_stereo_planes(planes); };

    const auto begin = std::chrono::steady_clock::now();
    // The callbacks capture locals by reference, so everything they touch is declared before this
    // call and outlives it.
    w::slam_loop_(input, callbacks, filter);
    if (at_end) at_end();
    report.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    report.frame_seconds = timed.seconds;
    report.keyframe_calls = timed.keyframes;

    const Solution& map = algo.get_solution();
    // The report takes its own Solution because the front end may be gone before the report is
    // used, as after run_default_front_end.
    report.map = map;
    for (const auto& p : map.poses) report.keyframe_poses.push_back(w::PoseT(p, p.time));
    report.points = map.p3ds.size();
    const std::vector<double> errors = linked_errors(map);
    double sum = 0.0, sum_inliers = 0.0;
    // The errors are squared pixels. With 0.25, 4 and 1e30 and a threshold of 1, the last is
    // unmeasurable, the sum is 4.25 over two measured values and rms_px is about 1.46, while the
    // single inlier gives rms_inliers_px 0.5.
    for (double e : errors) {
        if (e >= 1e29) {
            ++report.unmeasurable;  // linked_errors' mark of an unmeasurable residual
            continue;
        }
        sum += e;
        if (e < config.INCREMENTAL_THRESHOLD) {
            sum_inliers += e;
            ++report.inliers;
        }
    }
    report.observations = errors.size();
    const std::size_t measured = errors.size() - report.unmeasurable;
    report.rms_px = measured == 0 ? 0.0 : std::sqrt(sum / double(measured));
    report.rms_inliers_px = report.inliers == 0 ? 0.0 : std::sqrt(sum_inliers / double(report.inliers));
    return report;
}

double trajectory_error(const SlamRunReport& report, const EurocGroundTruth& truth) {
    const auto [poses, gt] = paired(localized_poses(report), truth);
    std::vector<Eigen::Vector3d> g;
    for (const auto& t : gt) g.push_back(t.t);
    return aligned_rmse(positions(poses), g);
}

double keyframe_error(const SlamRunReport& report, const EurocGroundTruth& truth) {
    // Uses the poses as they stand in the final map, whereas trajectory_error uses those published
    // during the run.
    const auto [poses, gt] = paired(report.keyframe_poses, truth);
    std::vector<Eigen::Vector3d> g;
    for (const auto& t : gt) g.push_back(t.t);
    return aligned_rmse(positions(poses), g);
}

double rotation_error_deg(const SlamRunReport& report, const EurocGroundTruth& truth) {
    const auto [poses, gt] = paired(localized_poses(report), truth);
    // The rotation between the two worlds: the chordal mean of R_gt·R_estimateᵀ over the frames.
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    // If a true rotation equals A times the estimate, this product is A itself, so each frame adds
    // its own vote for A.
    for (std::size_t i = 0; i < poses.size(); ++i) sum += gt[i].R * poses[i].R.transpose();
    // A sum of rotations is in general no rotation; U·Vᵀ is the orthogonal matrix nearest to it.
    const Eigen::JacobiSVD<Eigen::Matrix3d> svd(sum, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d A = svd.matrixU() * svd.matrixV().transpose();
    // A negative determinant means a reflection. Eigen sorts singular values in decreasing order,
    // so flipping the last axis changes the direction the sum supports least.
    if (A.determinant() < 0) {
        Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
        D(2, 2) = -1;
        A = svd.matrixU() * D * svd.matrixV().transpose();
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < poses.size(); ++i) {
        // What is left after the alignment: the identity for a perfect frame, while a leftover
        // turn of 0.01745 rad counts as about 1 degree.
        const Eigen::AngleAxisd d(Eigen::Matrix3d(gt[i].R.transpose() * A * poses[i].R));
        worst = std::max(worst, std::abs(d.angle()) * 180.0 / M_PI);
    }
    return worst;
}

}  // namespace wq::test
