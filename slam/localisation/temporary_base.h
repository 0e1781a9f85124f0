// TemporaryBase: the new observations gathered while a frame is localised against keyframes
// (map point, index, pixel, descriptor and flag per observation), appended together.
#pragma once

#include "slam/algo/local_base.h"
#include "slam/config/frame.h"

#include <Eigen/Core>

#include <cstdint>
#include <vector>

struct TemporaryBase {
    w::Descriptors descriptors;
    w::Points3f p3ds;
    w::Points2f p2ds;
    // Map index of each observation's 2-D point, for stores filled from the map.
    std::vector<std::uint64_t> map_indexes;
    std::vector<std::uint32_t> i3ds;
    std::vector<bool> flags;

    void add(const Eigen::Vector3f& p3d, std::uint32_t i3d, const Eigen::Vector2f& p2d,
             const w::DescriptorFACD& descriptor, bool flag) {
        descriptors.push_back(descriptor);
        p3ds.push_back(p3d);
        p2ds.push_back(p2d);
        i3ds.push_back(i3d);
        flags.push_back(flag);
    }
    std::size_t size() const { return p3ds.size(); }
};
