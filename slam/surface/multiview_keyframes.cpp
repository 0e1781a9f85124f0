/*
 * Compares a frame's pose with the existing depth keyframes, validates the frame's images and
 * point range, and links keyframes through the point ids they share. The functions keep no state
 * of their own: the decision comes back as a value for the caller to carry out, and only
 * addMultiviewCovisibility writes, to the graph and the keyframe it is given. The ids it takes
 * have the form that multiviewPointIds returns.
 */
#include "slam/surface/multiview_keyframes.h"

#include "slam/surface/registration_residuals.h"

#include <algorithm>
#include <sstream>

namespace sr {

MultiviewDecision decideMultiviewKeyframe(const std::map<std::int32_t, std::shared_ptr<Keyframe>>& keyframes,
                                          const Eigen::Matrix3d& R, const Eigen::Vector3d& p, double keyframeDistance,
                                          double keyframeAngleDeg, const std::function<bool()>& queueIdle) {
    constexpr double pi = 3.14159265358979323846;
    const double angleLimit = keyframeAngleDeg * pi / 180.0;
    const double closeAngle = keyframeAngleDeg * 0.3 * pi / 180.0;
    const double closeDistance = keyframeDistance * 0.3;
    MultiviewDecision d;
    double bestScore = 0.0;
    std::int32_t best = -1;
    int close = 0;
    for (const auto& [id, keyframe] : keyframes) {
        if (!keyframe) continue;
        const double t = (p - keyframe->bodyPose.t).norm();
        const double u = pitch_yaw_diff(R, keyframe->bodyPose.R);
        // The two minima are crossed: distance counts only among keyframes with a similar view,
        // angle only among those nearby. With no keyframes both keep their defaults, and the
        // untouched distance leads to Add.
        if (u < angleLimit && t < d.nearestDistance) d.nearestDistance = t;
        if (t < keyframeDistance) d.smallestAngle = std::min(d.smallestAngle, u);
        // Close means within 0.3 of both limits: for 0.5 m and 20 degrees, 0.15 m and 6 degrees. A
        // keyframe at 3 degrees and 4 cm scores 1/7 and beats one at 2 degrees and 10 cm with
        // 1/12.
        if (u < closeAngle && t < closeDistance) {
            ++close;
            // Degrees plus centimetres; on equal scores the lower id stays.
            const double score = 1.0 / (u * 180.0 / pi + t * 100.0);
            if (score > bestScore) {
                bestScore = score;
                best = id;
            }
        }
    }
    using Kind = MultiviewDecision::Kind;
    if (d.nearestDistance >= keyframeDistance || d.smallestAngle >= angleLimit) {
        d.kind = Kind::Add;
    } else if (!queueIdle()) {
        d.kind = Kind::Drop;
    } else if (best >= 0 && close >= 2) {
        // Needs two close keyframes, so another one still covers the place after the swap.
        d.kind = Kind::Replace;
        d.replaced = best;
    } else if (d.nearestDistance >= keyframeDistance * 0.1 || d.smallestAngle >= angleLimit * 0.1) {
        // A tenth of either limit is enough here, 0.05 m or 2 degrees in the example above.
        d.kind = Kind::Add;
    } else {
        d.kind = Kind::Drop;
    }
    return d;
}

std::string multiviewInputProblem(const ResultLoc& result, const std::vector<ImageUnwarpper>& unwarpers) {
    std::ostringstream os;
    const auto& frames = result.frames.frames;
    if (unwarpers.empty()) return "no fisheye unwarper";
    // The counts must match before the loop, which indexes both lists with j.
    if (frames.size() != unwarpers.size()) {
        os << frames.size() << " frames for " << unwarpers.size() << " unwarpers";
        return os.str();
    }
    for (std::size_t j = 0; j < frames.size(); ++j) {
        const fqMat& image = frames[j].image;
        if (image.cols != int(unwarpers[j].width()) || image.rows != int(unwarpers[j].height())) {
            os << "frame " << j << " is " << image.cols << " x " << image.rows << ", its unwarper "
               << unwarpers[j].width() << " x " << unwarpers[j].height();
            return os.str();
        }
        if (!image.data || image.element_size() != 1) {
            os << "frame " << j << " has no one-byte pixels";
            return os.str();
        }
    }
    if (!result.inlier_ranges.empty()) {
        const w::Range& r = result.inlier_ranges.front();
        // An empty range with first equal to end passes, as does a result without ranges.
        if (r.first > r.end || r.end > result.i3ds.size()) {
            os << "range [" << r.first << ", " << r.end << ") outside " << result.i3ds.size() << " point ids";
            return os.str();
        }
    }
    return {};
}

std::vector<std::uint32_t> multiviewPointIds(const ResultLoc& result) {
    if (result.inlier_ranges.empty()) return {};
    const w::Range& r = result.inlier_ranges.front();
    // The end is clamped, so a range [5, 12) over 10 ids yields entries 5 to 9.
    const std::size_t end = std::min<std::size_t>(r.end, result.i3ds.size());
    if (r.first >= end) return {};
    return {result.i3ds.begin() + std::ptrdiff_t(r.first), result.i3ds.begin() + std::ptrdiff_t(end)};
}

void addMultiviewCovisibility(PoseGraph& graph, std::size_t size,
                              const std::map<std::int32_t, std::shared_ptr<Keyframe>>& keyframes, std::int32_t id,
                              Keyframe& keyframe, const std::vector<std::uint32_t>& ids) {
    if (id < 0) return;
    // The graph must cover each non-negative id before the loop below, which indexes it without
    // checks and holds references into it.
    for (const auto& [k, record] : keyframes)
        if (k >= 0) size = std::max(size, std::size_t(k) + 1);
    size = std::max(size, std::size_t(id) + 1);
    if (graph.graph.size() < size) graph.graph.resize(size);
    // Appending comes first: if the keyframe is already in the map under id, its own record then
    // holds all the new ids and they all reach graph[id][id].
    keyframe.pointIds.insert(keyframe.pointIds.end(), ids.begin(), ids.end());
    // Point ids are unsigned 32-bit, the graph's sets signed: the cast keeps the bits, as the
    // map's own graph does.
    for (const auto& [k, record] : keyframes) {
        if (!record || k < 0) continue;
        // binary_search needs sorted input; sorting a copy leaves the record's own order alone.
        std::vector<std::uint32_t> sorted = record->pointIds;
        std::sort(sorted.begin(), sorted.end());
        auto& own = graph.graph[std::size_t(k)];
        auto& mine = graph.graph[std::size_t(id)];
        for (const std::uint32_t q : ids) {
            if (!std::binary_search(sorted.begin(), sorted.end(), q)) continue;
            const std::int32_t v = std::int32_t(q);
            // If id is 5 and keyframe 2 also holds point 9, then 9 enters [2][2], [2][5], [5][2]
            // and [5][5]. For k equal to id, all four are the same set.
            own[k].insert(v);
            own[id].insert(v);
            mine[k].insert(v);
            mine[id].insert(v);
        }
    }
}

}  // namespace sr
