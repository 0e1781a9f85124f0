// fq::descriptors::LoopDetectorService: the asynchronous loop detector as the mapping coordinators
// reach it through the mapping seam (their detection record, their index interface).
#pragma once

#include "slam/mapping/mapping_services.h"
#include "slam/loopclosure/loop_detector_manager.h"

#include <vector>

namespace fq::descriptors {

class LoopDetectorService : public LoopDetectorManagerInterface {
public:
    explicit LoopDetectorService(Relocaliser relocaliser = default_relocaliser());

    // Detections run on the library's own index manager: another implementation of the index
    // interface gets an ERROR line and the request is dropped.
    void submit_loop_detection(DescriptorsIndexManagerInterface& index, const KeyframeDescriptors& descriptors,
                               const ResultLoc& result, const Solution& map, const Config& config) override;
    // A finished detection, fetched whatever its inlier count: detections = candidates examined,
    // detected_keyframe -1 when nothing was accepted, matches as (index of the frame's 2-D point
    // in the submitted result, map point id). `live` changes nothing.
    bool pop_result(Result& result, bool live) override;
    void reset() override;

    LoopDetectorManager& detector() { return detector_; }

private:
    LoopDetectorManager detector_;
    std::vector<w::Range> submitted_ranges_;  // the feature ranges of the running detection's frame
};

}  // namespace fq::descriptors
