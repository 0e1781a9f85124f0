#include "slam/loopclosure/loop_detector_service.h"

#include "slam/impl/log/logger.h"
#include "slam/loopclosure/descriptors_index_manager.h"

namespace fq::descriptors {

LoopDetectorService::LoopDetectorService(Relocaliser relocaliser) : detector_(std::move(relocaliser)) {}

void LoopDetectorService::submit_loop_detection(DescriptorsIndexManagerInterface& index,
                                                const KeyframeDescriptors& descriptors, const ResultLoc& result,
                                                const Solution& map, const Config& config) {
    const auto* manager = dynamic_cast<const DescriptorsIndexManager*>(&index);
    if (manager == nullptr) {
        FQ_LOG(fq::log::ERROR) << "Loop detection needs the library's keyframe index manager: request dropped.";
        return;
    }
    if (detector_.submit_loop_detection(*manager, descriptor_values(descriptors), result, map, config))
        submitted_ranges_ = result.ranges;
}

bool LoopDetectorService::pop_result(Result& out, bool /*live*/) {
    if (!detector_.finished()) return false;
    LoopDetectorManager::Result r;
    const bool accepted = detector_.pop_result(r);
    out.detections = std::int32_t(detector_.candidates_examined());
    out.detected_keyframe = r.inliers > 0 ? std::int32_t(r.keyframe) : -1;
    out.matches.clear();
    for (const auto& [point, p3d] : r.matches) {
        if (point.cam_id >= submitted_ranges_.size()) continue;
        out.matches.emplace_back(std::uint32_t(submitted_ranges_[point.cam_id].first + point.p2d_id), std::uint32_t(p3d));
    }
    out.inliers = r.inliers;
    out.map = std::move(r.solution);
    out.local_base = std::move(r.local_base);
    return accepted;
}

void LoopDetectorService::reset() { detector_.reset(); }

}  // namespace fq::descriptors
