// Local-map matching with and without pose prediction.
#include "slam/localisation/local_map_matching.h"

#include "slam/cameras/camera_model.h"
#include "slam/features/points_matcher.h"
#include "slam/localisation/temporary_base.h"

#include <stdexcept>
#include <string>

// Both matchers call this before they index the stores, the rig or the parallel vectors, which
// they then read without further tests. It throws at the first bad range and changes nothing.
void check_local_map(const LocalMap& map, const Result& result) {
    const std::size_t stores = map.ranges.size();
    for (const w::Range& r : map.ranges) {
        // Stores are sized by the number of ranges but indexed by camera number, so a camera must
        // also lie below that number. Two ranges for cameras 0 and 2 of a three-camera rig are
        // refused, because 2 >= 2.
        if (r.camera >= stores || r.camera >= result.ranges.size() || r.camera >= map.cameras.cameras.size())
            throw std::out_of_range("local map matching: camera " + std::to_string(r.camera) +
                                    " beyond the stores, the rig or the frame's ranges");
        // Ranges are half-open: an end equal to a vector's size passes, and so does an empty range
        // with first equal to end.
        if (r.first > r.end || r.end > map.p3ds.size() || r.end > map.i3ds.size() || r.end > map.descriptors.size() ||
            r.end > map.p2ds.size())
            throw std::out_of_range("local map matching: entries [" + std::to_string(r.first) + ", " +
                                    std::to_string(r.end) + ") beyond the local map");
    }
}

namespace {

void check_local_map(const LocalBase& local, const ResultLoc& result) { check_local_map(local.local_map, result); }

// Matches every store against its camera's features and fills the match set.
MiniBase match_stores(const LocalBase& local, const ResultLoc& result, std::vector<TemporaryBase>& stores,
                      w::PointsMatcherConfig settings, bool with_ids, MiniBase base) {
    for (const w::Range& r : local.local_map.ranges) {
        TemporaryBase& store = stores[r.camera];
        // The masks start full for each range, so a feature matched for one range is not withheld
        // from the next.
        std::vector<bool> mask1(store.size(), true), mask2(result.p2ds.size(), true);
        w::CM pairs;
        w::match_cross_area(store.p2ds, store.descriptors, mask1, w::Range(0, r.camera, 0, store.size()), result.p2ds,
                            result.descriptors, mask2, result.ranges[r.camera], pairs, settings, w::Ordered<1>{});
        const std::size_t before = base.p2ds.size();
        for (const auto& [a, b] : pairs) {
            // Pairs hold pointers into store.p2ds and result.p2ds, and subtracting the start gives
            // the index. k is a position in the store, not in the map, because match_loc leaves
            // points out; the map index therefore has to come from store.i3ds.
            const auto k = static_cast<std::size_t>(a - store.p2ds.data());
            base.i2ds.push_back(static_cast<std::int32_t>(b - result.p2ds.data()));
            base.p2ds.push_back(*b);
            if (with_ids) base.i3ds.push_back(static_cast<std::int32_t>(store.i3ds[k]));
            base.p3ds.push_back(store.p3ds[k]);
        }
        // A range is added even when nothing matched. With 40 pairs and then 25, the ranges are
        // [0, 40) and [40, 65).
        base.ranges.emplace_back(0, r.camera, before, base.p2ds.size());
    }
    return base;
}

}  // namespace

MiniBase match_loc(const LocalBase& local, const ResultLoc& result, Config config) {
    check_local_map(local, result);
    const LocalMap& map = local.local_map;
    MiniBase base;
    base.cameras = map.cameras;
    base.ransac_requested = false;
    std::vector<TemporaryBase> stores(map.ranges.size());
    const fq::Transform_<float> body = result.transform();
    for (const w::Range& r : map.ranges) {
        const auto& camera = map.cameras.cameras[r.camera];
        const fq::Transform_<float> W = fq::from_coordinate_system_of(body, camera);
        TemporaryBase& store = stores[r.camera];
        for (std::size_t i = r.first; i < r.end; ++i) {
            const Eigen::Vector3f& P = map.p3ds[i];
            // W takes camera coordinates to map coordinates, so its inverse is applied here:
            // subtract the translation, then multiply by the transposed rotation.
            const Eigen::Vector3f pc = W.R.transpose() * (P - W.t);
            Eigen::Vector2f pixel;
            // Depth is tested first, so points behind the camera never reach the projection. The
            // comparison is made in double, where the float nearest 0.01 is about 0.0099999998 and
            // is rejected. A camera without a model gets an empty store.
            if (static_cast<double>(pc.z()) >= 0.01 && camera.model && camera.model->project(pc.data(), pixel.data()))
                store.add(P, static_cast<std::uint32_t>(map.i3ds[i]), pixel, map.descriptors[i], true);
        }
    }
    return match_stores(local, result, stores, config.loc_matcher, true, std::move(base));
}

MiniBase match_loc_without_prediction(const LocalBase& local, const ResultLoc& result, Config config) {
    const LocalMap& map = local.local_map;
    MiniBase base;
    base.cameras = map.cameras;
    base.ransac_requested = false;
    // This test stands before check_local_map so that a differing range count ends in an empty set
    // and not in an exception. ransac_requested is still false at this point.
    if (map.ranges.empty() || map.ranges.size() != result.ranges.size()) return base;
    check_local_map(local, result);
    std::vector<TemporaryBase> stores(map.ranges.size());
    for (const w::Range& r : map.ranges)
        for (std::size_t i = r.first; i < r.end; ++i)
            stores[r.camera].add(map.p3ds[i], static_cast<std::uint32_t>(map.i3ds[i]), map.p2ds[i], map.descriptors[i],
                                 true);
    w::PointsMatcherConfig settings = config.loc_matcher;
    settings.sort_by_score = true;
    base.ransac_requested = true;
    return match_stores(local, result, stores, settings, false, std::move(base));
}
