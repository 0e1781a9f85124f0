/*
 * Gives the optional operations defaults, so a coordinator without loop closure, surface
 * reconstruction or anchors need not override them: queries answer 0 or null, and the other calls
 * log an error, the anchor ones also returning -1 or false.
 */
#include "slam/coordinator/mapping_interface.h"

#include "slam/impl/log/logger.h"

MappingInterface::~MappingInterface() = default;

std::uint64_t MappingInterface::loop_closures_adopted() const { return 0; }

sr::SurfaceReconstructionInterface* MappingInterface::surface_reconstruction() { return nullptr; }

void MappingInterface::share_map(const std::vector<std::uint8_t>&) {
    FQ_LOG(fq::log::ERROR) << " not implemented ";
}

int MappingInterface::add_3d_anchor(const AnchorType&, Eigen::Vector3d, double, double) {
    FQ_LOG(fq::log::ERROR) << " anchors not available ";
    return -1;
}

bool MappingInterface::control_anchor(int, const ControlAnchor&) {
    FQ_LOG(fq::log::ERROR) << " anchors not available ";
    return false;
}
