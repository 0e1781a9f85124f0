// Fixtures of the SLAM loop tests: a scripted front end, a recording mapping coordinator over a
// small real map, a recording fusion filter, frame sets and IMU samples, and LoopBench, which
// holds everything one run of w::slam_loop_ needs and records every session callback.
#pragma once

#include "slam/frontend/algo.h"
#include "slam/frame/local_base.h"
#include "slam/coordinator/mapping_interface.h"
#include "slam/frame/result.h"
#include "slam/frame/timing_table.h"
#include "slam/config/config.h"
#include "slam/stereo/overlap.h"
#include "slam/filters/filter.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/planes/hplan.h"
#include "slam/planes/planar_surface.h"
#include "slam/loop/loop_run.h"
#include "slam/loop/slam_loop.h"
#include "tests/support/scripted_loader.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace loop_test {

// A front end whose slam() runs a test's step; records its calls.
class ScriptedAlgo : public Algo {
public:
    using Step = std::function<bool(const w::Frames&, ResultLoc&, Config&)>;

    // Keeps the argument pair of each reset and does nothing else, so a test learns from the
    // length of the list how often the front end was restarted.
    void reset(bool a, bool b) override { resets.emplace_back(a, b); }
    bool slam(const w::Frames& frames, ResultLoc& result, Config& config) override {
        // The time and the flag are recorded before the step runs, so both lists grow by one entry
        // per call even when no step is set or the step throws.
        frame_times.push_back(frames.sec());
        mapping_allowed_seen.push_back(mapping_allowed);
        // Without a step the result is left as it was and the answer is false.
        return step ? step(frames, result, config) : false;
    }
    const LocalBase& get_local_base() const override { return base; }
    const MappingInterface* get_mapping() const override { return mapping; }
    MappingInterface* get_mapping() override { return mapping; }

    Step step;
    LocalBase base;
    // Not owned: LoopBench points it at its own FakeMapping, and it stays null for an algo built
    // alone.
    MappingInterface* mapping = nullptr;
    std::vector<std::pair<bool, bool>> resets;
    std::vector<double> frame_times;
    std::vector<bool> mapping_allowed_seen;
};

// A coordinator over a real empty map: map jobs run at once; surface inputs are recorded.
class FakeMapping : public MappingInterface {
public:
    const Solution& get_solution() const override { return solution; }
    Solution& get_solution() override { return solution; }
    std::vector<w::Overlap>& get_overlaps() override { return overlaps; }
    PoseGraph& get_pose_graph() override { return graph; }
    // A null manager: whatever asks for one here has to cope without loop closures.
    fq::LoopClosureManagerInterface* get_loop_closure_manager() override { return nullptr; }
    void update_other_stuff(ResultLoc&, std::size_t) override {}
    void map(ResultLoc&) override {}
    void call_loop() override {}
    void reset() override {}
    bool call_reloc(ResultLoc&, LocalBase&) override { return false; }
    LocalBase update_kfs(ResultLoc&) override { return LocalBase(); }
    void update_objects(ResultLoc&) override {}
    LocalBase update_with_last_kf(ResultLoc&) override { return LocalBase(); }
    LocalBase update_more(ResultLoc&) override { return LocalBase(); }
    void reset_more() override {}
    void set_cslam_solution(const Solution&) override {}
    void update_map() override {}
    void enable_optimization(bool) override {}
    // Runs the job on the caller's thread before returning, without a lock. The count goes up
    // first, so a job that throws is still counted.
    void apply_on_solution(std::function<void(Solution&)> f) override {
        ++solution_jobs;
        f(solution);
    }
    // Hands over this object itself, at once; solution_jobs does not count these jobs.
    void apply_on_mapping(std::function<void(MappingInterface*)> f) override { f(this); }
    // The stored shared pointer keeps the image alive after the handler has returned, so a test
    // can look at it at the end of the run.
    void pushRgb(const std::shared_ptr<FqSlamRGB>& rgb, const w::PoseT& pose) override {
        rgb_pushed.emplace_back(rgb, pose);
    }
    void pushTof(const std::shared_ptr<w::Frame>& frame, const w::PoseT& pose) override {
        tof_pushed.emplace_back(frame, pose);
    }

    Solution solution;
    std::vector<w::Overlap> overlaps;
    PoseGraph graph;
    int solution_jobs = 0;
    std::vector<std::pair<std::shared_ptr<FqSlamRGB>, w::PoseT>> rgb_pushed;
    std::vector<std::pair<std::shared_ptr<w::Frame>, w::PoseT>> tof_pushed;
};

// A filter that records its visual updates and answers a configurable state.
class FakeFilter : public w::Filter {
public:
    struct Extero {
        w::PoseT pose;
        double confidence;
        bool jump;
    };

    void update_extero(const w::PoseT& pose, double confidence, bool jump) override {
        exteros.push_back({pose, confidence, jump});
    }
    void update_imu(const ImuData&) override {}
    // Notes the time asked for, then answers a zero state with the configured pose and confidence.
    // The pose's own time is overwritten: asked at 2.5, it carries 2.5 whatever the test had put
    // there.
    OutputState getStateAt(double t) override {
        asked.push_back(t);
        OutputState state = OutputState::Zero();
        state.pose = pose;
        state.pose.time = t;
        state.confidence = confidence;
        return state;
    }

    std::vector<Extero> exteros;
    std::vector<double> asked;
    w::PoseT pose;
    // Well over the mesh and texturing limit, where 30 is refused and 30.5 accepted, so a test
    // lowers it only to see a refusal.
    double confidence = 100.0;
};

// The default is a device at rest and upright in the y-down frame: no turn, and an accelerometer
// reading of length 1 along −y, which makes the unit g rather than m/s².
inline ImuData imu_at(double t, const Eigen::Vector3d& gyro = Eigen::Vector3d::Zero(),
                      const Eigen::Vector3d& accel = Eigen::Vector3d(0, -1, 0)) {
    ImuData s;
    s.time = t;
    s.gyro = gyro;
    s.accel = accel;
    return s;
}

// A frame set of n cameras at time t (no images); n = 0 gives an empty set.
inline std::shared_ptr<w::Frames> frames_at(double t, int n = 2) {
    auto frames = std::make_shared<w::Frames>();
    for (int i = 0; i < n; ++i) {
        w::Frame frame;
        // Cameras are numbered from 0 and share one time, so the set is perfectly synchronised.
        frame.index = static_cast<std::uint64_t>(i);
        frame.time = t;
        frames->frames.push_back(frame);
    }
    return frames;
}

// Carries a time and no image; enough for tests of queueing and forwarding, which do not look at
// depth.
inline std::shared_ptr<w::Frame> tof_at(double t) {
    auto frame = std::make_shared<w::Frame>();
    frame->time = t;
    return frame;
}

// Makes a result localised (inliers well above the threshold) or lost.
inline void set_localized(ResultLoc& result, bool localized) { result.nb_inliers = localized ? 200 : 0; }

// Everything one run needs, with every callback recorded. The filter starts empty.
struct LoopBench {
    LoopBench() {
        // set_localized gives 200 or 0 inliers, on either side of this threshold.
        config.min_inlier_to_be_localized = 20;
        config.num_camera = 2;
        // The result and the callbacks below hold addresses inside this object, so a bench must
        // stay where it was built: no copy and no move.
        result.timings = &timings;
        // The input names loader_ptr and not loader, so a derived bench replaces the source by
        // assigning this pointer, as ReplayBench does.
        loader_ptr = loader;
        algo.mapping = &mapping;
        // Keeps whether the pose was null instead of the pointer, so the record does not depend on
        // how long the pose lives. The three lists stay parallel, one entry per output.
        callbacks.on_output = [this](w::ProxyOutput out) {
            outputs.push_back(out.status);
            output_pose_null.push_back(out.pose == nullptr);
            output_times.push_back(out.time);
        };
        callbacks.on_pose = [this](const w::PoseT& p, w::OnPoseFrom from) { poses.emplace_back(p, from); };
        callbacks.on_map_restart = [this] { ++map_restarts; };
        callbacks.on_ground_plane = [this](w::HPlan*, Solution&) { ++ground_calls; };
        // Does nothing but must be set: with a null callback nobody listens for ToF planes, and
        // the handler queues no frame and starts no worker.
        callbacks.on_tof_planes = [](const w::PlaneMap&, bool) {};
        callbacks.on_lost = [this](double t) { lost_times.push_back(t); };
        callbacks.on_loc_info = [this](double, int count, int total, std::array<std::uint64_t, 2>) {
            loc_infos.emplace_back(count, total);
        };
    }

    // Runs on the calling thread and comes back when the loop has ended.
    void run() { w::slam_loop_(input, callbacks, filter, clock); }
    // The handlers of one run, for tests that call them one by one.
    std::unique_ptr<w::detail::LoopRun> make_run() {
        // Options read at construction must be set before this call: with enable_imu_fusion off
        // here, the inertial state starts initialised. The run uses the bench's members, so it has
        // to go before the bench does.
        return std::make_unique<w::detail::LoopRun>(input, callbacks, filter);
    }

    std::vector<w::OnPoseFrom> pose_origins() const {
        std::vector<w::OnPoseFrom> out;
        for (const auto& p : poses) out.push_back(p.second);
        return out;
    }

    std::shared_ptr<wq::test::ScriptedLoader> loader = std::make_shared<wq::test::ScriptedLoader>();
    std::shared_ptr<Loader> loader_ptr;
    ResultLoc result;
    TimingTable timings;
    ScriptedAlgo algo;
    FakeMapping mapping;
    Config config;
    std::mutex block;
    std::atomic<bool> stop{false};
    w::LoopRequests requests;
    // Members are built in order of declaration, so this must come after those it names.
    // loader_ptr is still null at this point; the constructor's body fills it.
    w::ProxyInput input{loader_ptr, result, algo, config, block, stop, requests};
    // A test moves a FakeFilter in before the run and may keep a raw pointer to it, valid as long
    // as this member owns the filter.
    std::unique_ptr<w::Filter> filter;
    w::SlamCallBack callbacks;
    w::LoopClock clock;

    std::vector<std::string> outputs;
    std::vector<bool> output_pose_null;
    std::vector<double> output_times;
    std::vector<std::pair<w::PoseT, w::OnPoseFrom>> poses;
    std::vector<double> lost_times;
    std::vector<std::pair<int, int>> loc_infos;
    int map_restarts = 0;
    int ground_calls = 0;
};

}  // namespace loop_test
