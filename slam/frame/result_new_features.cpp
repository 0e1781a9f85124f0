// ResultLoc::detect_new_features: the feature tracks of the keyframe-map localiser, made from the
// initial detection or from new corners detected away from the tracked features.
#include "slam/frame/result.h"

#include "slam/core/descriptor_facd.h"
#include "slam/features/area_detect.h"
#include "slam/features/machin2.h"
#include "slam/features/ufacd.h"

#include <iostream>

namespace {

constexpr const char* kRed = "\033[31m";
constexpr const char* kReset = "\033[0m";

// Both pixels start equal; the distance and tile tests below use last_pixel. The callers pass the
// frame's current pose, so it must be set before detect_new_features runs.
Tracks::Track make_track(const w::PoseT& pose, const Eigen::Vector2f& pixel, const w::DescriptorFACD& descriptor) {
    Tracks::Track t;
    t.pose = pose;
    t.first_pixel = pixel;
    t.last_pixel = pixel;
    t.descriptor = descriptor;
    return t;
}

// Rows decide first: (50, 3) comes before (2, 4), and columns only break ties within a row.
bool row_then_column(const Eigen::Vector2f& a, const Eigen::Vector2f& b) {
    return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x());
}

// Marks the tiles around camera c's features and under its alive tracks.
void occupy_tiles(Machin2& tiles, const ResultLoc& r, std::uint64_t c, int width, int height) {
    // Four points, 9 pixels away along each axis, stand for the feature's surroundings. A feature
    // at (5, 100) marks only (14, 91) and (14, 109), since the other two have x = -4 and fall
    // outside the image.
    static const float offsets[4][2] = {{-9, -9}, {-9, 9}, {9, -9}, {9, 9}};
    for (const w::Range& range : r.ranges) {
        if (range.camera != c) continue;
        for (std::size_t k = range.first; k < range.end && k < r.p2ds.size(); ++k)
            for (const auto& o : offsets) {
                const float x = r.p2ds[k].x() + o[0], y = r.p2ds[k].y() + o[1];
                if (x >= 0 && y >= 0 && x < float(width) && y < float(height)) tiles.occupy(x, y);
            }
    }
    for (const w::Range& range : r.tracks.ranges) {
        if (range.camera != c) continue;
        for (std::size_t k = range.first; k < range.end && k < r.tracks.track_list.size(); ++k)
            if (r.tracks.track_list[k].alive)
                tiles.occupy(r.tracks.track_list[k].last_pixel.x(), r.tracks.track_list[k].last_pixel.y());
    }
}

// Strictly below 2 pixels: (10, 10) and (11, 11) are 1.41 apart and near, while (10, 10) and (12,
// 10) are not.
bool near(const Eigen::Vector2f& a, const Eigen::Vector2f& b) { return (a - b).norm() < 2.0f; }

}  // namespace

std::int32_t ResultLoc::detect_new_features() {
    if (!config.tracking_mode || new_features_detected) return 0;
    new_features_detected = 1;
    Tracks made;
    std::int32_t answer = 0;
    if (!features_deferred) {
        std::cout << kRed << " RE-USE DETECTION from initial detector, INITIAL CASE " << kReset << std::endl;
        for (const w::Range& r : ranges) {
            const auto range = w::add_range(0, r.camera, made.ranges, made.track_list);
            // Stops at the shorter of the pixel and descriptor lists, since a track needs an entry
            // from both.
            for (std::size_t k = r.first; k < r.end && k < p2ds.size() && k < descriptors.size(); ++k)
                made.track_list.push_back(make_track(pose, p2ds[k], descriptors[k]));
        }
        answer = static_cast<std::int32_t>(made.track_list.size());
        tracks = std::move(made);
        return answer;
    }

    ResultLoc detected;
    for (std::size_t i = 0; i < frames.frames.size(); ++i) {
        const fqMat& image = frames.frames[i].image;
        // A camera without an image still has its (empty) range: its alive tracks are kept below.
        const auto range = w::add_range(0, i, detected.ranges, detected.p2ds);
        if (!image.data || image.cols <= 0 || image.rows <= 0) continue;
        const ConfigDetection d = config.loc_detection;
        const AreaDetect area =
            AreaDetect(d.min_x, d.max_x, d.min_y, d.max_y, int(d.width), int(d.height)).clipped(image.cols, image.rows);
        Machin2 tiles(d.threshold, int(d.width), int(d.height), d.target, row_then_column, d.tile_capacity);
        // Has to come before distributed_fast, which receives the tiles, for the existing features
        // and alive tracks to be taken into account.
        occupy_tiles(tiles, *this, i, image.cols, image.rows);
        w::Points2f points;
        distributed_fast(image, points, tiles, area, d.sub_pixel);
        const std::size_t first = detected.descriptors.size();
        w::DescriptorFACD::bulk_load(image, points, 0, detected.descriptors,
                                     w::UFACD::base(d.camera_rotation.angle(static_cast<int>(i))));
        // Pixels and descriptors of detected have to stay parallel: the merge below reads both
        // with the same k.
        detected.p2ds.insert(detected.p2ds.end(), points.begin(), points.end());
        // Counts detections before the 2-pixel filter below, so 50 corners of which 10 are skipped
        // still return 50.
        answer += static_cast<std::int32_t>(detected.descriptors.size() - first);
    }

    // Rebuilds the tracks camera by camera, since pixels are comparable only within one image:
    // alive tracks first, then the corners near neither a current feature nor a track. Dead tracks
    // are dropped, and so are those of a camera without an entry in frames.
    for (const w::Range& r : detected.ranges) {
        const std::uint64_t c = r.camera;
        const auto range = w::add_range(0, c, made.ranges, made.track_list);
        const std::size_t start = made.track_list.size();
        for (const w::Range& old : tracks.ranges)
            if (old.camera == c)
                for (std::size_t k = old.first; k < old.end && k < tracks.track_list.size(); ++k)
                    if (tracks.track_list[k].alive) made.track_list.push_back(tracks.track_list[k]);
        for (std::size_t k = r.first; k < r.end; ++k) {
            const Eigen::Vector2f& p = detected.p2ds[k];
            bool skip = false;
            for (const w::Range& own : ranges) {
                // The break below leaves only the current range, so skip is tested here to pass
                // over the remaining ones.
                if (own.camera != c || skip) continue;
                for (std::size_t j = own.first; j < own.end && j < p2ds.size(); ++j)
                    if (near(p, p2ds[j])) {
                        std::cout << kRed << "cam[" << c << "] SKIP P2D " << p.x() << " " << p.y() << " ~ "
                                  << p2ds[j].x() << " " << p2ds[j].y() << kReset << std::endl;
                        skip = true;
                        break;
                    }
            }
            // The list grows as corners are accepted, so each corner is also compared with those
            // just added: two new corners 1 pixel apart give one track. Beginning at start keeps
            // other cameras' tracks out.
            for (std::size_t j = start; j < made.track_list.size() && !skip; ++j)
                skip = near(p, made.track_list[j].last_pixel);
            if (!skip) made.track_list.push_back(make_track(pose, p, detected.descriptors[k]));
        }
    }
    // Assigned last because the loops above still read the old tracks.
    tracks = std::move(made);
    return answer;
}
