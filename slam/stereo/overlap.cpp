// Overlapping camera pairs, the overlap cache and cross-checked pair matching.
#include "slam/stereo/overlap.h"

#include "slam/calibration/calibration.h"
#include "slam/cameras/camera_to_world.h"
#include "slam/config/config.h"
#include "slam/features/cross_check.h"
#include "slam/geometry/projection.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace w {

// Finds which cameras of a rig see common scene, keeps one list of such pairs per calibration, and
// matches features between the two images of a pair. create_overlaps takes its lock and calls
// ServerOverlaps::get, which looks the calibration up by its text key. On a miss the calibration
// becomes a rig, get_list_of_overlaps ranks the pairs, and each Overlap builds its pre-matcher.
// The constructor leaves more_points null, so both paths through get attach fresh pools before
// returning. stereo_cross_match_epipolar uses none of the cache: its caller passes the pre-matcher
// in.
Overlap::Overlap(std::uint64_t a, std::uint64_t b, const Camera& camera_a, const Camera& camera_b)
    : first_camera(a), second_camera(b), pre_matcher(std::make_shared<EpipolarPreMatcher>(camera_a, camera_b, 4)) {}

std::pair<Range, Range> Overlap::get_last_stereo_range(const std::vector<Range>& ranges) const {
    std::pair<Range, Range> result;
    auto last_of = [&](std::uint64_t camera, Range& out) {
        // The return below leaves only the lambda, so a missing first camera logs its line and the
        // second is still looked up.
        for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) {
            if (it->camera == camera) {
                out = *it;
                return;
            }
        }
        FQ_LOG(fq::log::ERROR) << "range " << camera << " not found";
    };
    last_of(first_camera, result.first);
    last_of(second_camera, result.second);
    return result;
}

std::vector<std::pair<int, int>> get_list_of_overlaps(const MultiCameras& rig) {
    struct Kept {
        int i, j;
        double ratio;
    };
    std::vector<Kept> kept;
    // With an identity pose the rig frame doubles as the world: ci.R * d + ci.t brings a ray's end
    // from camera i into the frame that pose_j projects from.
    const fq::Transform_<double> identity;
    const int n = static_cast<int>(rig.size());
    for (int i = 0; i < n; ++i) {
        // Each pair is tested in one direction only: the ratio is the share of camera i's image
        // that j sees, which can differ from the share of j's image that i sees.
        for (int j = i + 1; j < n; ++j) {
            const Camera& ci = rig.cameras[std::size_t(i)];
            const Camera& cj = rig.cameras[std::size_t(j)];
            if (!ci.ucm.model_d() || !cj.ucm.model_d()) continue;
            const CameraPose pose_j = camera_to_world(identity, cj);
            const double width = ci.ucm.model_d()->width(), height = ci.ucm.model_d()->height();
            const double width_j = cj.ucm.model_d()->width(), height_j = cj.ucm.model_d()->height();
            std::int64_t samples = 0, hits = 0;
            for (int x = 0; x <= width; x += 10) {
                for (int y = 0; y <= height; y += 10) {
                    ++samples;
                    const Eigen::Vector3d d = ci.ucm.raytrace(Eigen::Vector2d(x, y));
                    Eigen::Vector2d pixel;
                    // project comes first because pixel is uninitialised and is read only after it
                    // succeeds.
                    if (project(pose_j, ci.R * d + ci.t, pixel) && pixel.x() >= 0 && pixel.y() >= 0 &&
                        pixel.x() < width_j && pixel.y() < height_j)
                        ++hits;
                }
            }
            const double ratio = samples > 0 ? double(hits) / double(samples) : 0.0;
            // The bound is strict. A 640 x 480 camera i gives 65 x 49 = 3185 samples, so 637 hits
            // (exactly 0.2) drop the pair and 638 keep it.
            if (ratio > 0.2) kept.push_back({i, j, ratio});
        }
    }
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.ratio > b.ratio; });
    std::vector<std::pair<int, int>> pairs;
    for (const Kept& k : kept) {
        pairs.emplace_back(k.i, k.j);
        FQ_LOG(fq::log::INFO) << "Overlap " << k.ratio << " %, pair " << k.i << " " << k.j;
    }
    // Cut after the loop, so with six kept pairs six lines are logged and the best four returned.
    if (pairs.size() > 4) pairs.resize(4);
    return pairs;
}

void stereo_cross_match_epipolar(const Points2f& points1, const Descriptors& descriptors1, const Points2f& points2,
                                 const Descriptors& descriptors2, CM& out, float min_score,
                                 const EpipolarPreMatcher& pre_matcher, EpipolarConstraint constraint) {
    // Checked before out is touched. Surplus descriptors are accepted and never read, since
    // indices come from the point lists.
    if (descriptors1.size() < points1.size() || descriptors2.size() < points2.size())
        throw std::out_of_range("stereo_cross_match_epipolar: fewer descriptors than points");
    // Rays of the second image are computed once here because one point can be a candidate for
    // many points of the first. A ray (0.2, 0.1, 0.5) becomes (0.4, 0.2, 1). Without a second
    // camera or its model, all entries stay zero.
    std::vector<Eigen::Vector3d> directions(points2.size(), Eigen::Vector3d::Zero());
    if (constraint.second && constraint.second->ucm) {
        for (std::size_t j = 0; j < points2.size(); ++j) {
            const Eigen::Vector3d d = constraint.second->ucm->raytrace(points2[j]);
            if (d.z() > 0.01) directions[j] = Eigen::Vector3d(d.x() / d.z(), d.y() / d.z(), 1.0);
        }
    }
    const auto candidates = pre_matcher.preMatchRect(points1, points2);
    auto pick = [&](std::size_t i) {
        if (candidates[i].empty()) return detail::Pick{};
        // precompute sets up the constraint for point i and must precede the compute calls below.
        // It works on this function's by-value copy, which all pick calls share, so they must not
        // overlap.
        constraint.precompute(points1[i]);
        detail::BestScore choice(min_score);
        for (const std::int16_t c : candidates[i]) {
            const auto j = static_cast<std::size_t>(c);
            if (constraint.compute(directions[j])) choice.offer(j, descriptors1[i].compare(descriptors2[j]));
        }
        return choice.pick();
    };
    // The callback passes addresses of elements in the caller's own vectors, not of local copies.
    detail::cross_check(0, points1.size(), points2.size(), min_score, pick,
                        [&](std::size_t i, std::size_t j, float) { out.emplace_back(&points1[i], &points2[j]); });
}

}  // namespace w

namespace {

struct Fnv1a64 {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // The state carries over between calls, so adding data in pieces gives the same hash as adding
    // it joined together. The product wraps modulo 2^64.
    void add(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (std::size_t k = 0; k < size; ++k) {
            hash ^= bytes[k];
            hash *= 0x100000001b3ull;
        }
    }
};

std::string printf_float(float value) {
    // The longest finite float needs 47 characters in this format (sign, 39 digits, point, 6
    // decimals), so 64 bytes hold it with the terminator.
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

}  // namespace

std::string ServerOverlaps::key(const Config& config) {
    std::string key = config.device_uuid + "_";
    const CalibrationXModel* calibration = config.fisheyes_calibration.get();
    const bool has_camera = calibration && calibration->num_cameras() > 0;
    const auto k = has_camera ? calibration->K(0) : CalibrationXModel::cRef();
    key += (k.empty() ? printf_float(0.0f) : printf_float(k[0])) + "_";
    key += (has_camera ? printf_float(calibration->R(0)[0]) : printf_float(0.0f));
    // The first K value is the image width: two calibrations of one device would otherwise
    // share a key and its pre-matchers.
    Fnv1a64 fnv;
    // A null calibration counts as zero cameras, so it gets the same key as an empty one for the
    // same device.
    const std::uint64_t count = calibration ? calibration->num_cameras() : 0;
    fnv.add(&count, sizeof count);
    if (calibration) {
        for (const auto& cam : calibration->cameras()) {
            // Raw bytes are hashed, so values that "%f" prints alike still separate: 0.1234561 and
            // 0.1234564 both print as 0.123456.
            fnv.add(&cam.type, sizeof cam.type);
            fnv.add(cam.k.data(), cam.k.size() * sizeof(float));
            fnv.add(cam.R.data(), cam.R.size() * sizeof(float));
            fnv.add(cam.T.data(), cam.T.size() * sizeof(float));
        }
    }
    char hex[24];
    std::snprintf(hex, sizeof hex, "_%016" PRIx64, fnv.hash);
    return key + hex;
}

std::vector<w::Overlap> ServerOverlaps::get(const Config& config) {
    const int size = config.more_3d_points_size;
    // Replaces only the list's pool pointers; pre-matchers stay, and pools held by earlier callers
    // live on. The size check precedes the first assignment, so a throw leaves the list as it was.
    auto give_pools = [size](std::vector<w::Overlap>& overlaps) {
        // Pool g gives identifiers up to 10000000 + (2g + 1)·size: they must stay in 32 bits.
        const std::int64_t top = 10000000 + (2 * std::int64_t(overlaps.size()) - 1) * std::int64_t(size);
        if (size < 0 || top > std::numeric_limits<std::int32_t>::max())
            throw std::runtime_error("more_3d_points_size " + std::to_string(size) +
                                     " gives extra-point identifiers outside the 32-bit range");
        // With size 1000 the bases are 10000000, 10002000, 10004000. The product is formed in 64
        // bits before the cast.
        for (std::size_t g = 0; g < overlaps.size(); ++g)
            overlaps[g].more_points =
                std::make_shared<w::More3dPoints>(size, static_cast<int>(10000000 + 2 * std::int64_t(g) * size));
    };
    const std::string k = key(config);
    if (const auto it = cache.find(k); it != cache.end()) {
        std::vector<w::Overlap> copy = it->second;
        give_pools(copy);
        return copy;
    }
    const CalibrationXModel* calibration = config.fisheyes_calibration.get();
    if (config.num_camera < 2 || !config.enable_stereo_pre_matcher || !calibration ||
        calibration->num_cameras() < 2)
        throw std::runtime_error("Cannot create overlap with less than 2 cameras");
    MultiCameras rig;
    device_calibration_to_multi_camera(*calibration, rig);
    std::vector<w::Overlap> overlaps;
    // The positions in the rig become the pair's camera identifiers.
    for (const auto& [a, b] : w::get_list_of_overlaps(rig))
        overlaps.emplace_back(std::uint64_t(a), std::uint64_t(b), rig.camera(std::size_t(a)),
                              rig.camera(std::size_t(b)));
    if (overlaps.empty()) throw std::runtime_error("No overlaps found");
    // Runs before the emplace so that a rejected size caches nothing. The cached entry shares
    // these pools with the first caller, but later hits replace them in their copy.
    give_pools(overlaps);
    cache.emplace(k, overlaps);
    return overlaps;
}

std::vector<w::Overlap> create_overlaps(const Config& config) {
    static std::mutex lock;
    static ServerOverlaps server;
    // Held through a whole build, so other callers wait for it. It covers the cache only, not
    // later use of the pre-matchers that the returned lists share.
    std::lock_guard<std::mutex> guard(lock);
    return server.get(config);
}
