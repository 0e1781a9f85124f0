// TemporaryBase: the new observations gathered while a frame is localised against keyframes
// (map point, index, pixel, descriptor and flag per observation), appended together.
#pragma once

#include "slam/core/frame.h"
#include "slam/frame/local_base.h"

#include <Eigen/Core>

#include <cstdint>
#include <stdexcept>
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

    // The index and the 3-D point of the entry whose pixel is *pixel (an element of p2ds);
    // std::out_of_range for a pointer outside p2ds.
    std::uint32_t i3d_from_match(const Eigen::Vector2f* pixel) const { return i3ds.at(position(pixel)); }
    const Eigen::Vector3f& p3d_from_match(const Eigen::Vector2f* pixel) const { return p3ds.at(position(pixel)); }

private:
    std::size_t position(const Eigen::Vector2f* pixel) const {
        if (p2ds.empty() || pixel < p2ds.data() || pixel >= p2ds.data() + p2ds.size())
            throw std::out_of_range("TemporaryBase: pixel outside the store");
        return static_cast<std::size_t>(pixel - p2ds.data());
    }
};
