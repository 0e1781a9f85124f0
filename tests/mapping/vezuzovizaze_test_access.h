// The coordinator's private state as the mapping tests read and set it.
#pragma once

#include "slam/coordinator/vezuzovizaze.h"

// Each accessor hands out a reference into the coordinator, so a test's write changes it in place
// and the reference must not outlive it. No lock is taken here, so use these only while no other
// thread works on the same coordinator.
struct VezuzovizazeTestAccess {
    static std::int32_t& jump_count(Vezuzovizaze& v) { return v.jump_count; }
    static std::vector<unsigned>& local_keyframes(Vezuzovizaze& v) { return v.local_keyframes; }
    static std::vector<unsigned>& near_keyframes(Vezuzovizaze& v) { return v.near_keyframes; }
    static LocalBase& local_base(Vezuzovizaze& v) { return v.local_base; }
    static std::set<std::int32_t>& anchor_keyframes(Vezuzovizaze& v) { return v.anchor_keyframes; }
    static bool& map_initialized(Vezuzovizaze& v) { return v.map_initialized; }
    static Config& config(Vezuzovizaze& v) { return v.config; }
    static void rebuild_indexes(Vezuzovizaze& v) { v.rebuild_indexes(); }
};
