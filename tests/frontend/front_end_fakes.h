// Fakes of the front-end tests: a recording coordinator with scripted answers, a scripted frame
// localisation, and the access to the front ends' state that the tests read.
#pragma once

#include "slam/frontend/front_end.h"
#include "slam/frame/result.h"
#include "slam/stereo/overlap.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fq {

// The tests' view of a front end's state.
struct FrontEndTestAccess {
    static MapCondition& condition(FrontEndCore& f) { return f.condition; }
    static int post_keyframe_step(FrontEndCore& f) { return f.post_keyframe_step; }
    static bool completely_lost(FrontEndCore& f) { return f.completely_lost; }
    static bool pending(FrontEndCore& f) { return f.mapping.pending; }
    static bool pending2(FrontEndCore& f) { return f.pending2; }
    static bool has_map2(FrontEndCore& f) {
        std::lock_guard<std::mutex> lock(f.map2_mutex);
        return f.map2 != nullptr;
    }
    static FrontEndCoordinator* current(FrontEndCore& f) { return f.mapping.vezuzovizaze.get(); }
    static LocalBase& local_base2(FrontEndCore& f) { return f.local_base2; }
    static LocalBase& local_base(FrontEndCore& f) { return f.localizator->local_base; }
    static auto& pose_history(FrontEndCore& f) { return f.pose_history; }
    static double first_localized_time(FrontEndCore& f) { return f.first_localized_time; }
    // Waits until the mapping workers have run what they were given.
    static void settle(FrontEndCore& f) { f.wait_for_mapping(); }
};

}  // namespace fq

namespace frontend_test {

using fq::FrontEndTestAccess;

// One shared record of the calls made on every fake coordinator of a test, in call order.
struct CallLog {
    std::mutex mutex;
    std::vector<std::string> calls;

    void add(const std::string& call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(calls);
        return out;
    }
};

// A coordinator that records its calls ("<id>:<operation>") and answers as scripted.
class RecordingCoordinator : public FrontEndCoordinator {
public:
    RecordingCoordinator(std::string id_, std::shared_ptr<CallLog> log_) : id(std::move(id_)), log(std::move(log_)) {}
    ~RecordingCoordinator() override { log->add(id + ":destroyed"); }

    const Solution& get_solution() const override { return solution; }
    Solution& get_solution() override { return solution; }
    std::vector<w::Overlap>& get_overlaps() override { return overlaps; }
    PoseGraph& get_pose_graph() override { return graph; }
    fq::LoopClosureManagerInterface* get_loop_closure_manager() override { return nullptr; }
    void update_other_stuff(ResultLoc&, std::size_t) override {}
    void map(ResultLoc& loc) override {
        record("map");
        if (on_map) on_map(loc);
    }
    void call_loop() override {}
    void reset() override { record("reset"); }
    bool call_reloc(ResultLoc& loc, LocalBase& base) override {
        record("call_reloc");
        if (on_reloc) on_reloc(loc);
        if (reloc_answer) base = reloc_base;
        return reloc_answer;
    }
    LocalBase update_kfs(ResultLoc& loc) override {
        record("update_kfs");
        ++update_count;
        // An empty map gives an empty local map.
        if (!initialized) return LocalBase(std::array<std::uint64_t, 2>{0, 0});
        LocalBase base = next_base;
        base.nb_poses = std::uint32_t(update_count);
        if (base.reloc_pose.time < 0) base.reloc_pose = loc.pose;
        return base;
    }
    void update_objects(ResultLoc&) override {}
    LocalBase update_with_last_kf(ResultLoc&) override { return LocalBase(); }
    LocalBase update_more(ResultLoc&) override { return LocalBase(); }
    void reset_more() override {}
    void set_cslam_solution(const Solution& s) override {
        record("set_cslam_solution:" + std::to_string(s.poses.size()));
    }
    void update_map() override { record("update_map"); }
    void enable_optimization(bool enabled) override {
        record(enabled ? "enable_optimization:1" : "enable_optimization:0");
    }
    void apply_on_solution(std::function<void(Solution&)> f) override { f(solution); }
    void apply_on_mapping(std::function<void(MappingInterface*)> f) override { f(this); }
    void pushRgb(const std::shared_ptr<FqSlamRGB>&, const w::PoseT&) override {}
    void pushTof(const std::shared_ptr<w::Frame>&, const w::PoseT&) override {}

    bool map_is_initialized() const override { return initialized; }
    bool motion_init(ResultLoc& loc) override {
        record("motion_init");
        if (motion_init_answer) loc.pose.t = motion_init_translation;
        return motion_init_answer;
    }
    bool merge_map(const Solution&, ResultLoc& other_result, ResultLoc& result,
                   fq::Transform_<double>& transform) override {
        record("merge_map");
        merge_before = result;
        if (!merge_answer) return false;  // nothing changed
        // A merge rewrites the results it is given.
        other_result.nb_inliers = 12345;
        result.nb_inliers = 54321;
        transform = merge_transform;
        return true;
    }
    LocalBase set_new_map_from_current_pose(const ResultLoc& loc) override {
        record("set_new_map_from_current_pose");
        LocalBase base = next_base;
        base.reloc_pose = loc.pose;
        return base;
    }

    void record(const std::string& what) { log->add(id + ":" + what); }

    std::string id;
    std::shared_ptr<CallLog> log;
    Solution solution;
    std::vector<w::Overlap> overlaps;
    PoseGraph graph;

    bool initialized = false;
    bool motion_init_answer = true;
    Eigen::Vector3d motion_init_translation{0.5, 0.0, 0.0};
    bool reloc_answer = false;
    LocalBase reloc_base;
    LocalBase next_base;  // what update_kfs returns (nb_poses = call count; an undated reloc_pose becomes the pose)
    bool merge_answer = true;
    fq::Transform_<double> merge_transform;
    std::optional<ResultLoc> merge_before;  // the frame's result of before, as the last merge got it
    std::function<void(ResultLoc&)> on_map;
    std::function<void(ResultLoc&)> on_reloc;
    int update_count = 0;
};

// Makes the coordinators of one front end: "c0" first, then "c1", "c2"... (second maps); each
// can be prepared by `prepare` before it is handed out.
struct CoordinatorFarm {
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::vector<RecordingCoordinator*> made;  // not owned: the front end destroys them
    std::function<void(RecordingCoordinator&)> prepare;

    CoordinatorFactory factory() {
        return [this](const Config&) {
            auto c = std::make_unique<RecordingCoordinator>("c" + std::to_string(made.size()), log);
            if (prepare) prepare(*c);
            made.push_back(c.get());
            return std::unique_ptr<FrontEndCoordinator>(std::move(c));
        };
    }
};

// What the scripted localisation does with one frame.
struct Outcome {
    std::size_t inliers = 100;
    std::size_t features = 600;
    std::optional<Eigen::Vector3d> translation;  // the computed pose's translation; none keeps the prediction
};

// The frame localisation of the tests: answers the queued outcomes (then the standing one), and
// records the local map and the prediction it was given.
struct ScriptedLocalization {
    std::deque<Outcome> script;
    Outcome standing;
    std::deque<Eigen::Matrix3d> rotations;  // the computed poses' rotations, one per call while any are left
    std::vector<w::PoseT> predictions;
    std::vector<std::uint64_t> map_markers;  // the local map's first map_id value at each call
    std::vector<int> window_x;               // loc_matcher's window at each call
    std::vector<bool> imu_fusion;

    fq::LocalizationFunction function() {
        return [this](const std::vector<std::shared_ptr<Detector>>&, LocalMap& map, Result& result,
                      const LocalizationConfig& config) {
            predictions.push_back(result.pose);
            map_markers.push_back(map.map_id[0]);
            window_x.push_back(config.loc_matcher.window_x);
            imu_fusion.push_back(static_cast<const Config&>(config).enable_imu_fusion);
            Outcome o = standing;
            if (!script.empty()) {
                o = script.front();
                script.pop_front();
            }
            result.p2ds.assign(o.features, Eigen::Vector2f(1, 1));
            result.descriptors.resize(o.features);
            result.ranges = {w::Range(0, 0, 0, o.features / 2), w::Range(0, 1, o.features / 2, o.features)};
            result.matched_p3ds.assign(o.inliers, Eigen::Vector3f(0, 0, 1));
            if (o.translation) result.pose.t = *o.translation;
            if (!rotations.empty()) {
                result.pose.R = rotations.front();
                rotations.pop_front();
            }
            return InfoLoc{};
        };
    }
};

// A local map with one point, marked by its map identifier's first value.
inline LocalBase marked_base(std::uint64_t marker) {
    LocalBase base(std::array<std::uint64_t, 2>{marker, 0});
    base.local_map.p3ds.push_back(Eigen::Vector3f(0, 0, 2));
    return base;
}

// A coordinator whose keyframes start the map (local maps marked 7) and whose relocalisation
// succeeds with 50 inliers at (1, 2, 3) (local map marked 9); a merge reports a shift of 4 along z.
inline void prepare_relocalising(RecordingCoordinator& c) {
    c.next_base = marked_base(7);
    c.on_map = [&c](ResultLoc& loc) {
        c.initialized = true;
        loc.keyframe_count = 1;
    };
    c.reloc_answer = true;
    c.reloc_base = marked_base(9);
    c.reloc_base.reloc_mode = 1;
    c.reloc_base.reloc_inliers = 50;
    c.reloc_base.reloc_pose =
        w::PoseT(fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(1, 2, 3)), 0);
    c.merge_transform = fq::Transform_<double>(Eigen::Matrix3d::Identity(), Eigen::Vector3d(0, 0, 4));
}

// The settings of the table tests: two cameras, 20 inliers to be localised, keyframes after 4
// images and 4 localisations, inertial fusion off, mapping on the calling thread's pace.
inline Config table_config() {
    Config c;
    c.num_camera = 2;
    c.min_inlier_to_be_localized = 20;
    c.min_inlier_to_be_re_localized = 30;
    c.ratio = 0.5;  // 100 inliers of 600 features: not enough, a keyframe may be wanted
    c.enable_imu_fusion = false;
    c.parallel_mapping = false;
    c.loc_matcher.window_x = 10;
    c.loc_matcher.window_y = 10;
    c.loc_matcher2.window_x = 10;
    c.loc_matcher2.window_y = 10;
    return c;
}

// A frame set of two cameras at time t.
inline w::Frames frames_at(double t) {
    w::Frames set;
    for (std::uint64_t i = 0; i < 2; ++i) {
        w::Frame frame;
        frame.index = i;
        frame.time = t;
        set.frames.push_back(frame);
    }
    return set;
}

}  // namespace frontend_test
