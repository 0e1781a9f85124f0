// Fakes of the coordinator's managers for the relocalisation, initialisation and thread tests: a
// vocabulary index that answers scripted candidates and counts its queries and resets, a
// loop-closure manager that hands over a prepared corrected map once and counts submissions, a
// loop detector that never finds anything and one that hands over a prepared detection once.
#pragma once

#include "slam/mapping/mapping_services.h"
#include "slam/frame/result.h"

#include <optional>
#include <vector>

namespace mapping_test {

struct ScriptedIndex : fq::descriptors::DescriptorsIndexManagerInterface {
    std::vector<std::uint32_t> candidates;  // best first
    int queries = 0, resets = 0;
    std::vector<std::size_t> asked;  // the candidate count of each query
    int* shared_resets = nullptr;  // also counted here when set

    void init(const std::vector<fq::descriptors::KeyframeDescriptors>&) override {}
    void destroy() override {}
    void reset(const Solution&) override {
        ++resets;
        if (shared_resets) ++*shared_resets;
    }
    void submit_keyframe_descriptors(const fq::descriptors::KeyframeDescriptors&, const ResultLoc&) override {}
    std::vector<std::pair<std::uint32_t, double>> find_nearest_keyframes(const fq::descriptors::KeyframeDescriptors&,
                                                                         std::size_t n) override {
        ++queries;
        asked.push_back(n);
        std::vector<std::pair<std::uint32_t, double>> out;
        for (std::size_t i = 0; i < std::min(n, candidates.size()); ++i)
            out.emplace_back(candidates[i], 1.0 / double(i + 1));
        return out;
    }
};

struct PreparedLoopClosure : fq::LoopClosureManagerInterface {
    std::optional<Solution> corrected;
    // The motion the hand-back gives the current pose when there are local keyframes.
    fq::Transform_<double> pose_motion;
    int submissions = 0;

    void init() override {}
    void destroy() override {}
    void submit_loop_closure(const std::vector<std::pair<std::uint32_t, ResultLoc>>&) override { ++submissions; }
    bool pop_result(Solution& map, Solution& backup, const std::vector<std::uint32_t>& keyframes,
                    w::PoseT& pose) override {
        if (!corrected) return false;
        backup = map;
        map = *corrected;
        corrected.reset();
        if (!keyframes.empty()) pose = w::PoseT(pose_motion * pose, pose.time);
        return true;
    }
};

struct NoDetector : fq::descriptors::LoopDetectorManagerInterface {
    void submit_loop_detection(fq::descriptors::DescriptorsIndexManagerInterface&,
                               const fq::descriptors::KeyframeDescriptors&, const ResultLoc&, const Solution&,
                               const Config&) override {}
    bool pop_result(Result&, bool) override { return false; }
    void reset() override {}
};

struct PreparedDetector : fq::descriptors::LoopDetectorManagerInterface {
    std::optional<Result> ready;
    int submissions = 0;

    void submit_loop_detection(fq::descriptors::DescriptorsIndexManagerInterface&,
                               const fq::descriptors::KeyframeDescriptors&, const ResultLoc&, const Solution&,
                               const Config&) override {
        ++submissions;
    }
    bool pop_result(Result& r, bool) override {
        if (!ready) return false;
        r = *ready;
        ready.reset();
        return true;
    }
    void reset() override {}
};

// Managers made of the fakes above; the coordinator builds its current index first, then the
// reference one.
struct FakeManagers {
    ScriptedIndex* current = nullptr;
    ScriptedIndex* reference = nullptr;
    PreparedLoopClosure* loop_closure = nullptr;
    int index_resets = 0;

    void install(MappingServices& s) {
        s.make_index_manager = [this](bool) {
            auto index = std::make_unique<ScriptedIndex>();
            index->shared_resets = &index_resets;
            (current ? reference : current) = index.get();
            return index;
        };
        s.make_loop_closure_manager = [this](fq::descriptors::DescriptorsIndexManagerInterface&, const Solution&,
                                             const Config&, bool, const MappingServices&) {
            auto m = std::make_unique<PreparedLoopClosure>();
            loop_closure = m.get();
            return m;
        };
        s.make_loop_detector = [] { return std::make_unique<NoDetector>(); };
    }
};

}  // namespace mapping_test
