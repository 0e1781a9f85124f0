/*
 * Reduces a frame's descriptors to their bare values, copied so that the list can outlive the
 * frame.
 */
#include "slam/mapping/mapping_services.h"

#include "slam/frame/result.h"

fq::descriptors::KeyframeDescriptors fq::descriptors::frame_descriptors(const ResultLoc& result) {
    KeyframeDescriptors out;
    out.reserve(result.descriptors.size());
    for (const w::DescriptorFACD& d : result.descriptors) out.push_back(d.values);
    return out;
}
