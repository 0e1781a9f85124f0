// LoopClosureDriver: plays the mapping coordinator around fq::LoopClosureManager on a map-builder
// map. The live map is a prefix of a complete map (keyframes 0 … n − 1, grown before any
// hand-back), the vocabulary index follows it when asked, and a hand-back adopts the corrected map
// as the coordinator would.
#pragma once

#include "slam/config/config.h"
#include "slam/coordinator/default_services.h"
#include "slam/loopclosure/descriptors_index_manager.h"
#include "slam/loopclosure/loop_closure_manager.h"
#include "slam/map/solution.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace wq::test {

class LoopClosureDriver {
public:
    // The live map starts as the first `keyframes` keyframes of full; the index holds them. The
    // manager gets services as a coordinator hands it its own.
    LoopClosureDriver(const Solution& full, std::size_t keyframes, const Config& config, bool asynchronous,
                      fq::LoopClosureManager::Seams seams = fq::LoopClosureManager::default_seams(),
                      MappingServices services = default_mapping_services());

    // The live map becomes the first n keyframes of the complete map; with index, the vocabulary
    // index is rebuilt on it.
    void grow_to(std::size_t n, bool index = true);
    // Rebuilds the vocabulary index on the live map.
    void index_live();
    // Submits keyframes with a record of each keyframe's points (an empty record for a keyframe
    // the live map does not hold).
    void submit(const std::vector<std::uint32_t>& keyframes);
    // pop_result with the local keyframes and the current pose; true when the corrected map was
    // adopted (the live map then continues from it).
    bool pop(const std::vector<std::uint32_t>& local_keyframes = {});

    Solution live;
    Solution backup;
    w::PoseT current;
    fq::descriptors::DescriptorsIndexManager index{false};
    std::unique_ptr<fq::LoopClosureManager> manager;

private:
    Solution full_;
};

// A frame record of keyframe k of the map: its points, descriptors, ranges (camera order) and pose.
ResultLoc keyframe_record(const Solution& map, std::uint32_t k);

}  // namespace wq::test
