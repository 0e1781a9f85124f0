/*
 * Finds 2-D to 3-D correspondences between a keyframe and a map, in two ways. One relocalises a
 * keyframe of a source map in a target map's local base and translates the inliers back to source
 * indices. The other projects local-map points into a keyframe's cameras and hands them, camera by
 * camera, to the window matcher. That matcher needs the keyframe's points sorted by row, so the
 * caller sorts copies and maps the matched positions back through the sort order. Range checks
 * come before the lists are indexed, and a broken range throws.
 */
#include "slam/loopclosure/keyframe_map_matching.h"

#include "slam/features/points_matcher.h"
#include "slam/features/row_order_check.h"
#include "slam/frame/result.h"
#include "slam/impl/log/console_stream.h"
#include "slam/impl/log/logger.h"
#include "slam/localisation/fast_result_localization.h"
#include "slam/localisation/temporary_base.h"
#include "slam/map/solution.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// With first ≤ end and end within both lists, first is within them too, so these comparisons cover
// the whole span. An empty range at the very end of the lists passes.
void check_range(const char* what, const w::Range& r, std::size_t points, std::size_t descriptors) {
    if (r.first > r.end || r.end > points || r.end > descriptors)
        throw std::out_of_range(std::string("w::cross_match: range ") + what + " past its lists");
}

// The separator is written before every value but the first: {3, 7} gives "[3 7]" and an empty
// list gives "[]".
template <class Values>
std::ostream& write_list(std::ostream& os, const Values& values) {
    ThreadStream out(os);
    out << "[";
    bool first = true;
    for (const auto v : values) {
        if (!first) out << " ";
        out << v;
        first = false;
    }
    out << "]";
    return os;
}

}  // namespace

void w::cross_match(const Points2f& points_a, const Descriptors& descriptors_a, const Range& range_a,
                    const Points2f& points_b, const Descriptors& descriptors_b, const Range& range_b,
                    std::vector<std::pair<int, int>>& matches, const PointsMatcherConfig& setting) {
    check_range("A", range_a, points_a.size(), descriptors_a.size());
    check_range("B", range_b, points_b.size(), descriptors_b.size());
    WQ_CHECK_ROW_ORDER(points_b, range_b.first, range_b.end, "w::cross_match");
    // The mask makes the half window a number from 0 to 65535 whatever the setting holds: 65546
    // becomes 10, and -1 becomes 65535.
    const float hu = static_cast<float>(setting.window_x & 0xFFFF);
    const float hv = static_cast<float>(setting.window_y & 0xFFFF);
    const auto b_begin = points_b.begin() + static_cast<std::ptrdiff_t>(range_b.first);
    const auto b_end = points_b.begin() + static_cast<std::ptrdiff_t>(range_b.end);

    struct Best {
        int a = -1;
        float score = 0.0f;
    };
    // Indexed by position inside range_b, hence the subtraction of range_b.first wherever it is
    // used. Starting at min_score with a = -1 marks a B point that nobody has claimed yet.
    std::vector<Best> best_of_b(range_b.end - range_b.first, Best{-1, setting.min_score});
    struct Candidate {
        int a, b;
    };
    std::vector<Candidate> candidates;

    auto window_start = b_begin;
    // NaN compares false with everything, so the first finite A point takes the search from
    // b_begin. With hv = 10, a row of 100 puts the window at y ≥ 90; a next row of 120 searches
    // onward from there, a row of 50 starts again at b_begin, and an equal row reuses the window.
    float previous_v = std::numeric_limits<float>::quiet_NaN();
    auto by_y = [](const Eigen::Vector2f& p, float v) { return p.y() < v; };
    for (std::uint64_t i = range_a.first; i < range_a.end; ++i) {
        const Eigen::Vector2f& pa = points_a[i];
        // Skipping here also keeps a NaN row out of previous_v and out of the binary search.
        if (!std::isfinite(pa.x()) || !std::isfinite(pa.y())) continue;
        const float u = pa.x(), v = pa.y();
        // Rows come in ascending order when the projections do: the window then only moves on.
        if (!(v == previous_v))
            window_start = std::lower_bound(v > previous_v ? window_start : b_begin, b_end, v - hv, by_y);
        previous_v = v;
        int best = -1;
        float best_score = setting.min_score;
        // The walk stops at the first B point below the window, which is right only because B
        // ascends in y; x has no order and is tested point by point.
        for (auto it = window_start; it != b_end && it->y() <= v + hv; ++it) {
            if (std::abs(it->x() - u) > hu) continue;
            const auto j = static_cast<std::size_t>(it - points_b.begin());
            const float s = descriptors_a[i].compare(descriptors_b[j]);
            if (s > best_score) {
                best = static_cast<int>(j);
                best_score = s;
            }
        }
        if (best < 0) continue;
        candidates.push_back({static_cast<int>(i), best});
        Best& of_b = best_of_b[std::size_t(best) - range_b.first];
        // The strict comparison leaves a tie with the earlier A point. If A 3 and A 5 both pick B
        // 9 with 0.8, B 9 stays with A 3.
        if (best_score > of_b.score) of_b = {static_cast<int>(i), best_score};
    }

    std::vector<std::pair<int, int>> kept;
    std::vector<float> scores;
    for (const Candidate& c : candidates) {
        const Best& of_b = best_of_b[std::size_t(c.b) - range_b.first];
        // A point that lost its B point is dropped and does not fall back to its second-best one,
        // so a B position appears at most once among the pairs kept by a call.
        if (of_b.a != c.a) continue;
        kept.emplace_back(c.a, c.b);
        scores.push_back(of_b.score);
    }
    if (setting.sort_by_score) {
        std::vector<std::size_t> order(kept.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        // Sorting indices keeps kept and scores in step, and the stable sort leaves equal scores
        // in A order. The pairs go behind whatever matches already held.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return scores[x] > scores[y]; });
        for (const std::size_t k : order) matches.push_back(kept[k]);
    } else {
        matches.insert(matches.end(), kept.begin(), kept.end());
    }
}

std::vector<std::pair<int, int>> localize_kf_and_get_2D_3D_match(const Solution& source, int keyframe,
                                                                 const Solution& target,
                                                                 std::vector<unsigned> target_keyframes,
                                                                 const Config& config) {
    const std::uint64_t n = source.ncam();
    // The ranges are laid out as n consecutive entries per keyframe. With n = 3, keyframe 4 uses
    // entries 12 to 14 and so needs at least 15. The sign is tested first, because the casts would
    // turn a negative keyframe into a huge index.
    if (keyframe < 0 || std::size_t(keyframe) >= source.poses.size() || n == 0 ||
        (std::uint64_t(keyframe) + 1) * n > source.ranges.size())
        throw std::out_of_range("localize_kf_and_get_2D_3D_match: keyframe " + std::to_string(keyframe) +
                                " not in the source map");
    if (fq::log::is_enabled(fq::log::DEBUG)) {
        fq::log::Logger line(fq::log::DEBUG, __PRETTY_FUNCTION__, -1);
        line << " Localize " << keyframe << " with " << "(";
        for (std::size_t k = 0; k < target_keyframes.size(); ++k) line << (k ? "," : "") << target_keyframes[k];
        line << ")";
    }
    const LocalBase local = target.local2(target_keyframes, config);
    ResultLoc result;
    std::vector<std::uint64_t> origins;
    // The loaded record numbers its 2-D points on its own; origins keeps the source map's index
    // for each of them, which the returned pairs need.
    result_load(result, source, std::uint64_t(keyframe) * n, (std::uint64_t(keyframe) + 1) * n, &origins);
    result.pose = source.poses[std::size_t(keyframe)];
    fast_result_localization(result, local, config, true);

    std::vector<std::pair<int, int>> pairs;
    // Reaching exactly the configured minimum is not enough; the list then stays empty, which
    // callers read as no match.
    if (result.nb_inliers > config.min_inlier_to_be_re_localized) {
        const std::size_t count = std::min(result.i2ds.size(), result.i3ds.size());
        for (std::size_t k = 0; k < count; ++k) {
            if (result.i2ds[k] >= origins.size()) continue;
            pairs.emplace_back(static_cast<int>(origins[result.i2ds[k]]), static_cast<int>(result.i3ds[k]));
        }
    }
    FQ_LOG(fq::log::DEBUG) << " found " << pairs.size() << " 3D points to merge";
    return pairs;
}

MiniBase match_with_keyframe(Solution& map, std::size_t keyframe, const LocalBase& local, w::PoseT& pose,
                             const Config& config) {
    const LocalMap& lm = local.local_map;
    MiniBase out;
    out.cameras = lm.cameras;
    std::vector<TemporaryBase> stores(lm.cameras.size());
    const fq::Transform_<float> body = pose.cast<float>();
    for (const w::Range& span : lm.ranges) {
        TemporaryBase& store = stores.at(span.camera);
        const fq::Camera_<float>& camera = lm.cameras.camera(span.camera);
        // Composes the camera's pose in the body with the body's pose, giving the camera to world
        // transform whose inverse is applied to every point below.
        const fq::Transform_<float> to_world = fq::from_coordinate_system_of(body, fq::Transform_<float>(camera));
        if (span.end > lm.p3ds.size() || span.end > lm.i3ds.size() || span.end > lm.p2ds.size() ||
            span.end > lm.descriptors.size() || span.first > span.end)
            throw std::out_of_range("match_with_keyframe: local span past its lists");
        for (std::uint64_t k = span.first; k < span.end; ++k) {
            // The transpose stands for the inverse, so this holds only while R is a pure rotation.
            const Eigen::Vector3f pc = to_world.R.transpose() * (lm.p3ds[k] - to_world.t);
            Eigen::Vector2f pixel;
            // The depth test comes first, so the model is never asked to project a point behind
            // the camera or almost on its plane. A camera without a model contributes no points.
            if (pc.z() < 0.01f || !camera.model || !camera.model->project(pc.data(), pixel.data())) continue;
            store.add(lm.p3ds[k], static_cast<std::uint32_t>(lm.i3ds[k]), pixel, lm.descriptors[k], true);
        }
        const w::Range& range = map.ranges.at(keyframe * map.ncam() + span.camera);
        if (range.first > range.end || range.end > map.p2ds.size() || range.end > map.descriptors.size())
            throw std::out_of_range("match_with_keyframe: keyframe range past the map's 2-D points");
        // The keyframe's observations by row, as the window matcher needs them.
        const std::vector<std::uint64_t> order = w::by_row(map.p2ds, range.first, range.end);
        // Position s in these sorted copies is map point order[s]; the two must stay parallel for
        // the translation after the match.
        w::Points2f rows;
        w::Descriptors row_descriptors;
        rows.reserve(order.size());
        row_descriptors.reserve(order.size());
        for (const std::uint64_t j : order) {
            rows.push_back(map.p2ds[j]);
            row_descriptors.push_back(map.descriptors[j]);
        }
        std::vector<std::pair<int, int>> matches;
        w::cross_match(store.p2ds, store.descriptors, w::Range{0, span.camera, 0, store.size()}, rows,
                       row_descriptors, w::Range{0, span.camera, 0, rows.size()}, matches, config.loc_matcher);
        const std::uint64_t before = out.p3ds.size();
        for (const auto& [a, sorted] : matches) {
            // The matcher answers with sorted positions. With order = {42, 40, 41}, a match at
            // position 0 is map point 42.
            const auto b = static_cast<int>(order[std::size_t(sorted)]);
            out.i2ds.push_back(b);
            out.p2ds.push_back(map.p2ds[std::size_t(b)]);
            out.i3ds.push_back(static_cast<std::int32_t>(store.i3ds[std::size_t(a)]));
            out.p3ds.push_back(store.p3ds[std::size_t(a)]);
        }
        // Pushed even when nothing matched, with equal ends, so the output ranges stay parallel to
        // the local map's spans.
        out.ranges.push_back(w::Range{0, span.camera, before, out.p3ds.size()});
    }
    return out;
}

std::ostream& operator<<(std::ostream& os, const std::set<int>& values) { return write_list(os, values); }
std::ostream& operator<<(std::ostream& os, const std::vector<unsigned>& values) { return write_list(os, values); }
