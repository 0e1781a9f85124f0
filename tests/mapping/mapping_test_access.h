// The mixed-mode coordinator's private state as the mapping tests read and set it.
#pragma once

#include "slam/coordinator/mixed_mapping.h"

struct MappingTestAccess {
    static std::int32_t& jump_count(Mapping& m) { return m.jump_count; }
    static std::vector<unsigned>& local_keyframes(Mapping& m) { return m.local_keyframes; }
    static std::vector<unsigned>& near_keyframes(Mapping& m) { return m.near_keyframes; }
    static LocalBase& local_base(Mapping& m) { return m.local_base; }
    static std::int32_t& reloc_attempts(Mapping& m) { return m.reloc_attempts; }
};
