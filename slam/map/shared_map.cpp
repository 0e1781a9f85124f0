#include "slam/map/shared_map.h"

#include "slam/config/config.h"
#include "slam/geometry/projection.h"

#include <cstdint>
#include <set>
#include <vector>

Solution make_shared_map(const Solution& received, const Config& config) {
    Solution shared;
    shared.assign_calibration(config);
    shared.map_version = received.map_version;
    shared.poses = received.poses;

    std::vector<bool> good(received.p3ds.size(), false);
    for (std::size_t j = 0; j < received.p3ds.size(); ++j)
        good[j] = received.accurate_count_p3d_inliers(j, config.COMPUTE_POSE_THRESHOLD) >= 2;

    std::vector<std::int32_t> new_index(received.p3ds.size(), -1);
    const bool same_rig = received.ncam() == shared.ncam();
    for (std::size_t a = 0; a < received.poses.size(); ++a) {
        const std::vector<unsigned> range_ids = received.keyframes_to_ranges(std::vector<unsigned>{unsigned(a)});
        for (std::size_t k = 0; k < shared.ncam(); ++k) {
            std::set<std::int32_t> taken;
            const std::uint64_t first = shared.p2ds.size();
            const CameraPose pose = shared.camera_pose(shared.poses[a], k);
            for (const unsigned id : range_ids) {
                const w::Range& range = received.ranges.at(id);
                if (same_rig && range.camera != k) continue;
                for (std::uint64_t j = range.first; j < range.end; ++j) {
                    const std::int32_t i = received.i2d_to_i3d[j];
                    if (i < 0 || !good[i] || taken.count(i)) continue;
                    Eigen::Vector2d pixel;
                    if (!project(pose, received.p3ds[i], pixel)) continue;
                    taken.insert(i);
                    if (new_index[i] < 0) {
                        new_index[i] = shared.add(received.p3ds[i]);
                        shared.i3d_to_i2d.resize(shared.p3ds.size());
                    }
                    shared.add(pixel.cast<float>(), received.descriptors[j], new_index[i]);
                }
            }
            shared.ranges.emplace_back(a, k, first, shared.p2ds.size());
        }
    }
    return shared;
}
