// Fakes of the legacy front end's tests: a recording coordinator that also records the calls only
// the legacy adapters make and can block or throw in a job, a scripted localisation engine, a
// scripted adapter, and the access to the legacy front end's state.
#pragma once

#include "slam/frontend/algo1.h"
#include "slam/impl/threads/thread_name.h"
#include "tests/frontend/front_end_fakes.h"

#include <atomic>
#include <deque>
#include <future>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

struct Algo1TestAccess {
    static std::int32_t& post_keyframe_step(Algo1& a) { return a.post_keyframe_step; }
    static std::int32_t& count_more(Algo1& a) { return a.count_more; }
    static std::int32_t& count_more_reloc(Algo1& a) { return a.count_more_reloc; }
    static std::int32_t& total_loc(Algo1& a) { return a.total_loc_since_start; }
    static std::int32_t& total_loc_on_map(Algo1& a) { return a.total_loc_on_map_since_start; }
    static std::int32_t& nb_frames(Algo1& a) { return a.nb_frames; }
    static bool& completely_lost(Algo1& a) { return a.has_been_completely_lost; }
    static double last_localized_time(Algo1& a) { return a.last_localized_time; }
    static MapCondition& condition(Algo1& a) { return a.condition; }
};

namespace legacy_test {

using frontend_test::CallLog;
using frontend_test::marked_base;

// A latch the jobs wait on until the test opens it.
struct Latch {
    std::promise<void> promise;
    std::shared_future<void> future = promise.get_future().share();
    void open() { promise.set_value(); }
};

// RecordingCoordinator with the legacy calls recorded ("<id>:update_objects" ...), the name of the
// thread that ran each keyframe, and hooks run at the start of update_kfs and update_map.
class LegacyCoordinator : public frontend_test::RecordingCoordinator {
public:
    using RecordingCoordinator::RecordingCoordinator;

    void map(ResultLoc& loc) override {
        {
            std::lock_guard lock(names_mutex);
            thread_names.push_back(get_current_thread_name());
        }
        RecordingCoordinator::map(loc);
    }
    LocalBase update_kfs(ResultLoc& loc) override {
        if (on_update_kfs) on_update_kfs(loc);
        return RecordingCoordinator::update_kfs(loc);
    }
    void update_map() override {
        if (on_update_map) on_update_map();
        RecordingCoordinator::update_map();
    }
    void update_objects(ResultLoc&) override { record("update_objects"); }
    LocalBase update_more(ResultLoc&) override {
        record("update_more");
        return more_base;
    }
    void reset_more() override { record("reset_more"); }
    void call_loop() override { record("call_loop"); }

    std::vector<std::string> names() {
        std::lock_guard lock(names_mutex);
        return thread_names;
    }

    std::function<void(ResultLoc&)> on_update_kfs;
    std::function<void()> on_update_map;
    LocalBase more_base;  // what update_more returns
    std::mutex names_mutex;
    std::vector<std::string> thread_names;
};

// Makes one LegacyCoordinator "c0" per call, recording into one log.
struct LegacyFarm {
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::vector<LegacyCoordinator*> made;  // owned by the adapters
    std::function<void(LegacyCoordinator&)> prepare;

    MappingFactory factory() {
        return [this](const Config&) {
            auto c = std::make_unique<LegacyCoordinator>("c" + std::to_string(made.size()), log);
            if (prepare) prepare(*c);
            made.push_back(c.get());
            return std::unique_ptr<MappingInterface>(std::move(c));
        };
    }
    LegacyCoordinator& at(std::size_t i) { return *made.at(i); }
};

// The keyframe of a LegacyCoordinator starts its map: its local maps are then marked 7.
inline void prepare_starting(LegacyCoordinator& c) {
    c.next_base = marked_base(7);
    c.on_map = [&c](ResultLoc& loc) {
        c.initialized = true;
        loc.keyframe_count = 1;
    };
}

// What the scripted engine does with one frame.
struct EngineOutcome {
    std::uint64_t inliers = 100;
    std::uint32_t more_inliers = 0;
    std::size_t features = 600;
    std::optional<Eigen::Vector3d> translation;  // the computed pose's translation; none keeps the start
    bool skipped = false;

    static EngineOutcome with_inliers(std::uint64_t n, std::uint32_t more = 0) {
        EngineOutcome o;
        o.inliers = n;
        o.more_inliers = more;
        return o;
    }
    static EngineOutcome at(const Eigen::Vector3d& t) {
        EngineOutcome o;
        o.translation = t;
        return o;
    }
};

// A localisation engine that answers the queued outcomes (then the standing one) and records what
// each frame was started with.
class ScriptedEngine : public Localization {
public:
    struct Call {
        w::PoseT start;
        int window_x = 0;
        int window2_x = 0;
        float min_score = 0;
        bool update_translation_only = false;
        bool imu_fusion = false;
    };

    explicit ScriptedEngine(const Config& config) : Localization(config) {}

    LocStatus detect_and_localize(const w::Frames& frames, ResultLoc& r, Config config) override {
        calls.push_back(Call{r.pose, config.loc_matcher.window_x, config.loc_matcher2.window_x,
                             config.loc_matcher.min_score, config.update_translation_only, config.enable_imu_fusion});
        EngineOutcome o = standing;
        if (!script.empty()) {
            o = script.front();
            script.pop_front();
        }
        r.pose.time = frames.sec();
        r.frames = frames;
        r.config = config;
        r.p2ds.assign(o.features, Eigen::Vector2f(1, 1));
        r.descriptors.resize(o.features);
        r.ranges = {w::Range(0, 0, 0, o.features / 2), w::Range(0, 1, o.features / 2, o.features)};
        r.nb_inliers = o.inliers;
        r.more_result.nb_inliers = o.more_inliers;
        if (o.translation) r.pose.t = *o.translation;
        return LocStatus{r.localized(config), o.skipped};
    }
    void reset() override {
        ++resets;
        Localization::reset();
    }
    void set_prev_result(const ResultLoc& r) override {
        ++previous_results;
        Localization::set_prev_result(r);
    }

    std::deque<EngineOutcome> script;
    EngineOutcome standing;
    std::vector<Call> calls;
    int resets = 0;
    int previous_results = 0;
};

// A synchronous adapter that records the jobs offered to it ("call_mapping" ...) and, while
// `refuse` is set, refuses them; accepted jobs run as CallMapping runs them.
class ScriptedAdapter : public CallMapping {
public:
    using CallMapping::CallMapping;

    void reset() override {
        jobs.push_back("reset");
        CallMapping::reset();
    }
    bool call_mapping(ResultLoc& r) override { return job("call_mapping") && CallMapping::call_mapping(r); }
    bool update_kfs(ResultLoc& r) override { return job("update_kfs") && CallMapping::update_kfs(r); }
    bool update_objects(ResultLoc& r) override { return job("update_objects") && CallMapping::update_objects(r); }
    bool update_more(ResultLoc& r) override { return job("update_more") && CallMapping::update_more(r); }
    bool call_reloc(ResultLoc& r) override { return job("call_reloc") && CallMapping::call_reloc(r); }
    bool update_map() override { return job("update_map") && CallMapping::update_map(); }
    void call_loop_closure() override {
        jobs.push_back("call_loop_closure");
        CallMapping::call_loop_closure();
    }

    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(jobs);
        return out;
    }

    bool refuse = false;
    std::vector<std::string> jobs;

private:
    bool job(const char* name) {
        jobs.push_back(name);
        return !refuse;
    }
};

// The numbers of the " ===RELOC=== <n>" trace points in a log text, in order (four digits: the
// relocalisation adapter's own three-digit points are left out).
inline std::vector<int> reloc_traces(const std::string& text) {
    std::vector<int> out;
    const std::regex trace(" ===RELOC===  ?([0-9]{4})");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), trace); it != std::sregex_iterator(); ++it)
        out.push_back(std::stoi((*it)[1].str()));
    return out;
}

inline int occurrences(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

}  // namespace legacy_test
