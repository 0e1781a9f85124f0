/*
 * Builds a triangle mesh and a set of merged planes from the tangent planes of a single keyframe.
 * updateInstant drives it: pixels where several plane labels meet become junctions, their Delaunay
 * triangles are lifted onto the planes along camera rays, and the mesh goes to the surface
 * receiver. If a plane receiver is set, the same junctions give a neighbour graph on which regions
 * are seeded, grown and published. A label is an index into planes.planes in every stage, and also
 * into the region list. Regions are fitted in the camera frame and moved by the pose only when
 * published.
 */
#include "slam/surface/instant_meshing.h"

#include "slam/impl/log/logger.h"
#include "slam/surface/chrono.h"
#include "slam/surface/surface_reconstruction.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace sr {

namespace {

// Also the "no match" result of instantPlaneDistance, which callers test by exact equality.
constexpr float kLargest = std::numeric_limits<float>::max();
constexpr double kPi = 3.14159265358979323846;

// The least-squares plane of distinct points: their mean and the direction of least spread,
// turned so that normal·centre ≤ 0 (toward the frame's origin), with the mean squared distance.
// Points equal to an earlier one in all three coordinates count once (a point with a NaN is never
// equal); repeats are dropped when the points are counted or fitted, keeping the first of each.
class InstantPlaneFit {
public:
    // distinct: the caller knows that no two points it adds are equal.
    explicit InstantPlaneFit(bool distinct = false) : distinct_(distinct) {}

    // A new point may repeat an old one, so the repeat search is due again unless the caller
    // promised distinct points. It is put off until size or solve needs it, so a run of adds costs
    // one search.
    void add(const Eigen::Vector3f& p) {
        points_.push_back(p);
        unique_ = distinct_;
    }
    std::size_t size() {
        dropRepeats();
        return points_.size();
    }

    // false with fewer than three points or a vanishing or undefined normal; centre is written
    // whenever there are three points, as the mean. msd is +∞ on failure.
    bool solve(Eigen::Vector3f& centre, Eigen::Vector3f& normal, float& msd) {
        dropRepeats();
        msd = std::numeric_limits<float>::infinity();
        const std::size_t n = points_.size();
        if (n < 3) return false;
        Eigen::Vector3f sum = Eigen::Vector3f::Zero();
        for (const auto& p : points_) sum += p;
        centre = sum / float(n);
        Eigen::Matrix3f scatter = Eigen::Matrix3f::Zero();
        for (const auto& p : points_) {
            const Eigen::Vector3f d = p - centre;
            scatter += d * d.transpose();
        }
        // Eigenvalues come in increasing order, so column 0 is the direction of least spread. The
        // scatter is not divided by n, because scaling it leaves the eigenvectors as they are.
        const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> solver(scatter, Eigen::ComputeEigenvectors);
        normal = solver.eigenvectors().col(0);
        const float len = normal.norm();
        if (std::isnan(len) || double(len) < 0.001) return false;
        normal /= len;
        if (normal.dot(centre) > 0) normal = -normal;
        float squares = 0.0f;
        for (const auto& p : points_) {
            const float d = (p - centre).dot(normal);
            squares += d * d;
        }
        msd = squares / float(n);
        return true;
    }

private:
    static bool same(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
        return a.x() == b.x() && a.y() == b.y() && a.z() == b.z();
    }
    // −0 and +0 compare equal, so they share a key.
    static std::uint32_t bits(float v) {
        if (v == 0.0f) v = 0.0f;
        std::uint32_t b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }
    void dropRepeats() {
        if (unique_) return;
        unique_ = true;
        const std::size_t n = points_.size();
        std::vector<std::uint8_t> repeat(n, 0);
        // Up to 32 points the pairwise test makes at most 496 comparisons and needs no keys;
        // larger sets are sorted instead.
        if (n <= 32) {
            for (std::size_t i = 1; i < n; ++i)
                for (std::size_t k = 0; k < i && !repeat[i]; ++k)
                    if (!repeat[k] && same(points_[k], points_[i])) repeat[i] = 1;
        } else {
            using Key = std::array<std::uint32_t, 3>;
            std::vector<std::pair<Key, std::uint32_t>> keys;
            keys.reserve(n);
            for (std::size_t i = 0; i < n; ++i) {
                const Eigen::Vector3f& p = points_[i];
                if (std::isnan(p.x()) || std::isnan(p.y()) || std::isnan(p.z())) continue;
                keys.push_back({Key{bits(p.x()), bits(p.y()), bits(p.z())}, std::uint32_t(i)});
            }
            // Equal keys are ordered by their point index, so the entry left unmarked in each run
            // is the earliest point, as in the pairwise branch.
            std::sort(keys.begin(), keys.end());
            for (std::size_t k = 1; k < keys.size(); ++k)
                if (keys[k].first == keys[k - 1].first) repeat[keys[k].second] = 1;
        }
        // Compacts in place and keeps the order of the points, on which the rounding of the float
        // sums in solve depends.
        std::size_t keep = 0;
        for (std::size_t i = 0; i < n; ++i)
            if (!repeat[i]) points_[keep++] = points_[i];
        points_.resize(keep);
    }

    std::vector<Eigen::Vector3f> points_;
    bool distinct_ = false;
    bool unique_ = true;
};

// No two tangent planes that can enter a fit share a point (NaN points are never equal), so fits may
// skip their repeat search. A plane enters a fit through instantPlaneDistance (its normal within the
// angle of another's) or as a seed with extent: a plane with neither extent nor normal only when
// cosMax ≤ 0.
bool distinctPoints(const TangentPlanes& planes, float cosMax) {
    std::vector<std::array<std::uint32_t, 3>> keys;
    keys.reserve(planes.planes.size());
    for (const TangentPlane& p : planes.planes) {
        // A zero normal has dot product 0 with any finite normal, which a positive cosMax rejects,
        // and a plane without extent is no seed. Repeated points among such planes therefore do
        // not matter.
        if (!(p.radius > 0.0f) && p.normal.squaredNorm() == 0.0f && cosMax > 0.0f) continue;
        const Eigen::Vector3f& q = p.point;
        if (std::isnan(q.x()) || std::isnan(q.y()) || std::isnan(q.z())) continue;
        std::array<std::uint32_t, 3> k{};
        for (int a = 0; a < 3; ++a) {
            float v = q[a];
            if (v == 0.0f) v = 0.0f;
            std::memcpy(&k[std::size_t(a)], &v, sizeof v);
        }
        keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

// The position of a seed in the order of increasing mean squared distance; equal values keep the
// order they had (tie), which is the order of a stable sort repeated after every growth step.
struct SeedOrder {
    float msd;
    std::int64_t tie;
    std::uint64_t index;
    bool operator<(const SeedOrder& o) const {
        // NaN after every number, so that the order stays strict.
        const bool nan = std::isnan(msd), otherNan = std::isnan(o.msd);
        if (nan != otherNan) return otherNan;
        if (!nan && msd != o.msd) return msd < o.msd;
        if (tie != o.tie) return tie < o.tie;
        return index < o.index;
    }
};

}  // namespace

bool JunctionLabels::contains(std::uint64_t label) const {
    for (std::uint8_t i = 0; i < count; ++i)
        if (labels[i] == label) return true;
    return false;
}

// Slides a 2×2 window whose lower right pixel is (k, j) and records that pixel where three or four
// different labels meet. The lower right pixel must have a plane, but "no plane" counts as a label
// for the other three, so corners on the outline of the labelled area are found too.
InstantJunctions findInstantJunctions(const TangentPlanes& planes) {
    InstantJunctions out;
    const int w = planes.width, h = planes.height;
    if (w < 2 || h < 2 || planes.planeIndex.size() != std::size_t(w) * std::size_t(h)) return out;
    const std::uint32_t* label = planes.planeIndex.data();
    for (int j = 1; j < h; ++j) {
        const std::uint32_t* row = label + std::size_t(j) * std::size_t(w);
        const std::uint32_t* above = row - w;
        for (int k = 1; k < w; ++k) {
            const std::uint32_t o = row[k];
            if (o == TangentPlanes::kNoPlane) continue;
            const std::uint32_t b = above[k - 1], c = above[k], d = row[k - 1];
            // A quick way out for the common case, not the full test: o = 7 with b = c = d = 3
            // passes here and is dropped below, when its set holds only two labels.
            if ((o == b || o == c || o == d) && (b == c || b == d || c == d)) continue;  // two labels at most
            std::array<std::uint64_t, 4> v{o, b, c, d};
            // Sorting puts equal labels side by side for the loop below and leaves each set
            // ascending: 9, 4, 9, 6 becomes {4, 6, 9}.
            std::sort(v.begin(), v.end());
            JunctionLabels set;
            for (const std::uint64_t l : v)
                if (set.count == 0 || set.labels[set.count - 1] != l) set.labels[set.count++] = l;
            if (set.count < 3) continue;
            out.points.emplace_back(float(k), float(j));
            out.labels.push_back(set);
        }
    }
    return out;
}

// Lifts each triangle onto the plane whose label its three corners share. A triangle without such
// a plane, or with one corner that has no ray or is seen too obliquely, is dropped whole. Kept
// triangles get three vertices of their own, even where neighbours meet.
InstantMesh buildInstantMesh(const TangentPlanes& planes, const InstantJunctions& junctions,
                             const std::vector<DelaunayTriple>& faces, const InstantRay& ray,
                             const InstantMeshSettings& settings, const Eigen::Matrix3f& R, const Eigen::Vector3f& t) {
    InstantMesh mesh;
    const std::size_t n = planes.planes.size();
    const std::size_t junctionCount = std::min(junctions.points.size(), junctions.labels.size());
    for (const DelaunayTriple& face : faces) {
        bool inRange = true;
        for (const std::int32_t v : face) inRange = inRange && v >= 0 && std::size_t(v) < junctionCount;
        if (!inRange) continue;
        const JunctionLabels& la = junctions.labels[std::size_t(face[0])];
        const JunctionLabels& lb = junctions.labels[std::size_t(face[1])];
        const JunctionLabels& lc = junctions.labels[std::size_t(face[2])];
        std::uint64_t L = InstantPlaneRegion::kNone;
        // Takes the first shared label in the order of la, which is the smallest for sets from
        // findInstantJunctions: {2, 5, 9}, {2, 5, 7} and {2, 5, 8} give 2. Without a shared label
        // L stays kNone and the range test below drops the face, as it does for the no-plane
        // label.
        for (const std::uint64_t l : la)
            if (lb.contains(l) && lc.contains(l)) {
                L = l;
                break;
            }
        if (L >= n) continue;
        const TangentPlane& P = planes.planes[std::size_t(L)];
        if (!(P.radius > 0.0f)) continue;

        std::array<Eigen::Vector3f, 3> world, worldNormals;
        bool kept = true;
        for (int c = 0; c < 3 && kept; ++c) {
            const std::size_t v = std::size_t(face[std::size_t(c)]);
            Eigen::Vector3f r;
            if (!ray(junctions.points[v], r)) {
                kept = false;
                break;
            }
            if (r.squaredNorm() > 0) r.normalize();
            // For a normal facing the camera, -r·normal is the cosine of the viewing angle. With a
            // positive cosA, a finite value that passes also keeps the divisor of depth0 away from
            // zero.
            if (settings.cosA > -r.dot(P.normal)) {
                kept = false;
                break;
            }
            // Distance along the unit ray to the plane. With normal (0, 0, −1), point (0, 0, 2)
            // and r = (0.6, 0, 0.8) it is −2 / −0.8 = 2.5, which gives the point (1.5, 0, 2).
            const float depth0 = P.normal.dot(P.point) / P.normal.dot(r);
            float depthSum = depth0;
            float count = 1.0f;
            Eigen::Vector3f normalSum = P.normal;
            for (const std::uint64_t H : junctions.labels[v]) {
                if (H == L || H >= n) continue;  // also 0xFFFFFFFF, no plane
                const TangentPlane& Q = planes.planes[std::size_t(H)];
                if (!(Q.radius > 0.0f)) continue;
                const float K = Q.point.dot(Q.normal) / r.dot(Q.normal);
                // Compared with depth0 and not with the running mean, so the order of the labels
                // does not decide which planes join. Where all planes at a junction agree within
                // depthMerge, their faces get the same corner up to rounding, which closes the
                // seam. A ray parallel to Q gives an infinite or NaN K, which fails the test.
                if (std::abs(K - depth0) < settings.depthMerge) {
                    depthSum += K;
                    normalSum += Q.normal;
                    count += 1.0f;
                }
            }
            const float depth = depthSum / count;
            // Normalising replaces a division by count; the test guards against opposite normals
            // that cancel out.
            if (normalSum.squaredNorm() > 0) normalSum /= normalSum.norm();
            world[std::size_t(c)] = R * (r * depth) + t;
            worldNormals[std::size_t(c)] = R * normalSum;
        }
        if (!kept) continue;
        // Vertices are added only once all three corners have passed, so a dropped face leaves
        // none behind and face i uses vertices 3i to 3i + 2. faceLabels runs parallel to faces,
        // and publishInstantPlanes depends on that.
        const auto m = std::uint32_t(mesh.vertices.size());
        mesh.faces.push_back({m, m + 1, m + 2});
        mesh.faceLabels.push_back(std::uint32_t(L));
        for (int c = 0; c < 3; ++c) {
            mesh.vertices.push_back(world[std::size_t(c)]);
            mesh.normals.push_back(worldNormals[std::size_t(c)]);
        }
    }
    return mesh;
}

// Leaves index and plane as they are: index ties the region to its tangent plane for good.
void InstantPlaneRegion::reset() {
    region = kNone;
    members.clear();
    meanSquaredDistance = std::numeric_limits<float>::max();
    closed = false;
}

// Not symmetric: the offset is measured along b's normal, on either side of b. Callers pass the
// candidate as a and the plane it is tested against as b. With dMax 0.05, a point 0.03 off b gives
// 0.03 and one 0.06 off gives kLargest.
float instantPlaneDistance(const InstantPlaneThresholds& thresholds, const TangentPlane& a, const TangentPlane& b) {
    if (thresholds.cosMax > a.normal.dot(b.normal)) return kLargest;
    const auto d = float(std::abs(double((a.point - b.point).dot(b.normal))));
    if (d > thresholds.dMax) return kLargest;
    return d;
}

// Planes are neighbours when they appear together at a junction, so a shared border without a
// junction does not connect them. The set {2, 5, 9} links 2–5, 2–9 and 5–9; the no-plane label
// falls to the range test. Lists end up ascending and without repeats, so a neighbour seen at
// several junctions counts once.
std::vector<std::vector<std::uint32_t>> instantAdjacency(const InstantJunctions& junctions, std::size_t planeCount) {
    std::vector<std::vector<std::uint32_t>> adjacency(planeCount);
    for (const JunctionLabels& set : junctions.labels)
        for (std::uint8_t i = 0; i < set.count; ++i)
            for (std::uint8_t k = std::uint8_t(i + 1); k < set.count; ++k) {
                const std::uint64_t l1 = set.labels[i], l2 = set.labels[k];
                if (l1 >= planeCount || l2 >= planeCount) continue;
                adjacency[std::size_t(l1)].push_back(std::uint32_t(l2));
                adjacency[std::size_t(l2)].push_back(std::uint32_t(l1));
            }
    for (auto& list : adjacency) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return adjacency;
}

// Creates a region for every plane, seed or not, because growth looks up the owner of any plane by
// its index. A seed gets only a first fit over its matching neighbours here; no plane is assigned
// to a region yet.
InstantRegions seedInstantRegions(const TangentPlanes& planes, const std::vector<std::vector<std::uint32_t>>& adjacency,
                                  const InstantPlaneThresholds& thresholds) {
    InstantRegions out;
    const std::size_t n = std::min(planes.planes.size(), adjacency.size());
    out.regions.resize(n);
    const bool distinct = distinctPoints(planes, thresholds.cosMax);
    for (std::size_t j = 0; j < n; ++j) {
        InstantPlaneRegion& r = out.regions[j];
        r.index = j;
        const TangentPlane& own = planes.planes[j];
        if (!(own.radius > 0.0f)) continue;
        InstantPlaneFit fit(distinct);
        for (const std::uint32_t H : adjacency[j])
            if (H < n && instantPlaneDistance(thresholds, planes.planes[H], own) != kLargest) fit.add(planes.planes[H].point);
        // Counts different neighbour points before the seed's own is added, so a seed's first fit
        // takes in at least four matching neighbours.
        if (fit.size() < 4) continue;
        fit.add(own.point);
        if (fit.solve(r.plane.point, r.plane.normal, r.meanSquaredDistance)) out.seeds.push_back(j);
    }
    return out;
}

// Each step takes the open seed with the smallest mean squared distance, lets it absorb matching
// neighbour planes, some of them from other regions, and refits every region that changed. A seed
// closes when a step adds nothing and reopens when its region gains or loses a plane. The loop
// ends when no seed is open.
void growInstantRegions(const TangentPlanes& planes, const std::vector<std::vector<std::uint32_t>>& adjacency,
                        const InstantPlaneThresholds& thresholds, InstantRegions& state) {
    std::vector<InstantPlaneRegion>& regions = state.regions;
    const std::size_t n = std::min({planes.planes.size(), adjacency.size(), regions.size()});
    // The seed list is kept as an order (msd, tie) instead of being re-sorted after every step: a
    // seed whose value changed moves before (from a smaller value) or after (from a larger one) the
    // seeds that already hold its new value, as the stable sort of the list would place it.
    std::vector<std::int64_t> tie(n, 0);
    // The value each seed is filed under in open. A refit changes meanSquaredDistance first, so
    // the old value must be kept here to find and erase the entry.
    std::vector<float> orderedMsd(n, 0.0f);
    std::vector<std::uint8_t> isSeed(n, 0);
    std::set<SeedOrder> open;
    std::int64_t front = 0, back = 0;
    for (const std::uint64_t s : state.seeds) {
        if (s >= n) continue;
        isSeed[s] = 1;
        tie[s] = back++;
        orderedMsd[s] = regions[s].meanSquaredDistance;
        if (!regions[s].closed) open.insert({orderedMsd[s], tie[s], s});
    }
    auto orderOf = [&](std::uint64_t s) { return SeedOrder{orderedMsd[s], tie[s], s}; };
    // Keeps open equal to the seeds that are not closed. Code that sets the closed flag of a seed
    // directly would leave a stale or missing entry.
    auto setClosed = [&](std::uint64_t s, bool closed) {
        if (regions[s].closed == closed) return;
        regions[s].closed = closed;
        if (!isSeed[s]) return;
        if (closed)
            open.erase(orderOf(s));
        else
            open.insert(orderOf(s));
    };
    auto dropSeed = [&](std::uint64_t s) {
        if (!isSeed[s]) return;
        if (!regions[s].closed) open.erase(orderOf(s));
        isSeed[s] = 0;
    };
    std::set<std::uint64_t> changed;
    // Frees the members before reset clears the list that names them. The region also stops being
    // a seed for good, though its planes can be absorbed by others.
    auto dissolve = [&](std::uint64_t o) {
        changed.erase(o);
        for (const std::uint64_t m : regions[o].members)
            if (m < n) regions[m].region = InstantPlaneRegion::kNone;
        dropSeed(o);
        regions[o].reset();
    };

    const bool distinct = distinctPoints(planes, thresholds.cosMax);
    std::vector<std::uint64_t> candidates;
    // The union of the members' neighbours, marked with the step's number.
    std::vector<std::uint64_t> seen(n, 0);
    // Raised before its first use, so the initial zeros in seen match no step.
    std::uint64_t step = 0;
    while (!open.empty()) {
        ++step;
        const std::uint64_t s = open.begin()->index;
        InstantPlaneRegion& seed = regions[s];
        candidates.clear();
        // A seed that has not started may claim only free planes. If another region took its plane
        // first, it goes to the other branch with no members, finds no candidates and closes.
        if (seed.region == InstantPlaneRegion::kNone) {
            for (const std::uint32_t H : adjacency[s])
                if (H < n && regions[H].region == InstantPlaneRegion::kNone) candidates.push_back(H);
            if (candidates.size() < 4) {
                dropSeed(s);
                seed.reset();
                continue;
            }
            seed.region = seed.index;
            seed.members.insert(seed.index);
        } else {
            for (const std::uint64_t m : seed.members) {
                if (m >= n) continue;
                for (const std::uint32_t H : adjacency[m]) {
                    if (H >= n || seen[H] == step) continue;
                    seen[H] = step;
                    const std::uint64_t o = regions[H].region;
                    // A region may take planes only from regions that are no larger: with 6
                    // members it can draw on one of 6 but not on one of 7.
                    if (o == InstantPlaneRegion::kNone ||
                        (o != seed.index && o < n && regions[o].members.size() <= seed.members.size()))
                        candidates.push_back(H);
                }
            }
            // Gathered member by member, the candidates are out of order. Their order matters,
            // since each absorbed plane can shrink or dissolve the region that a later one belongs
            // to.
            std::sort(candidates.begin(), candidates.end());
        }

        // Closed in advance and reopened by the first plane absorbed, so a step without gain takes
        // the seed out of open.
        setClosed(s, true);
        changed.clear();
        for (const std::uint64_t H : candidates) {
            // The seed's plane is refitted only after this loop, so all candidates of a step are
            // measured against the same plane.
            if (instantPlaneDistance(thresholds, planes.planes[H], seed.plane) == kLargest) continue;
            // Read again rather than kept from the search above, because an earlier candidate may
            // have dissolved the owner and freed this plane.
            const std::uint64_t o = regions[H].region;
            if (o != InstantPlaneRegion::kNone && o < n) {
                InstantPlaneRegion& other = regions[o];
                // A region of five or more survives the loss of a plane other than its own seed
                // plane. One with 5 members drops to 4, and the next loss dissolves it.
                if (other.members.size() >= 5 && H != other.index) {
                    other.members.erase(H);
                    changed.insert(o);
                    setClosed(o, false);
                } else {
                    dissolve(o);
                }
            }
            seed.members.insert(H);
            regions[H].region = seed.index;
            changed.insert(s);
            setClosed(s, false);
        }

        // Refits, then the seeds whose value moved take their place in the order.
        std::vector<std::pair<SeedOrder, std::uint64_t>> moved;
        // A copy, because dissolve erases from changed while this loop runs.
        const std::set<std::uint64_t> refit = changed;
        for (const std::uint64_t r : refit) {
            if (!changed.count(r)) continue;  // dissolved by an earlier refit of this step
            InstantPlaneFit fit(distinct);
            for (const std::uint64_t m : regions[r].members)
                if (m < n) fit.add(planes.planes[m].point);
            InstantPlaneRegion& region = regions[r];
            // solve can write the centre and still fail, so it works on copies and the region
            // takes over complete results only.
            Eigen::Vector3f centre = region.plane.point, normal = region.plane.normal;
            float msd = 0.0f;
            if (!fit.solve(centre, normal, msd)) {
                dissolve(r);
                continue;
            }
            region.plane.point = centre;
            region.plane.normal = normal;
            region.meanSquaredDistance = msd;
            // Saves the old place in the order; the entries in open move only after all refits are
            // done.
            if (isSeed[r] && msd != orderedMsd[r]) moved.emplace_back(orderOf(r), r);
        }
        std::sort(moved.begin(), moved.end());
        // Backwards, because each seed goes in front of the one before. If A precedes B and both
        // fall to 0.5, B gets tie −1 and A gets −2, so A stays ahead of B and both precede seeds
        // already at 0.5.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            const std::uint64_t r = it->second;
            if (regions[r].meanSquaredDistance < orderedMsd[r]) {
                // Erase while tie and orderedMsd still hold the old key; after the update the
                // entry could no longer be found.
                if (!regions[r].closed) open.erase(orderOf(r));
                tie[r] = --front;
                orderedMsd[r] = regions[r].meanSquaredDistance;
                if (!regions[r].closed) open.insert(orderOf(r));
            }
        }
        // Seeds whose value rose are placed forwards, since each goes behind the one before and
        // the old order is kept that way.
        for (const auto& [order, r] : moved) {
            (void)order;
            if (regions[r].meanSquaredDistance > orderedMsd[r]) {
                if (!regions[r].closed) open.erase(orderOf(r));
                tie[r] = back++;
                orderedMsd[r] = regions[r].meanSquaredDistance;
                if (!regions[r].closed) open.insert(orderOf(r));
            }
        }
    }

    std::vector<std::uint64_t> seeds;
    for (const std::uint64_t s : state.seeds)
        if (s < n && isSeed[s]) seeds.push_back(s);
    state.seeds = std::move(seeds);
}

// Follows each face from its label to the tangent plane and on to the region that owns it, and
// gathers the faces by region. Regions without a face yield no plane. R and t must be the pose the
// mesh was built with, because its vertices are already in world coordinates.
std::vector<fq::Plane> publishInstantPlanes(const InstantRegions& state, const InstantMesh& mesh,
                                            const Eigen::Matrix3f& R, const Eigen::Vector3f& t) {
    struct Hull {
        Eigen::Vector3f center;
        Eigen::Vector3f normal;
        std::vector<Eigen::Vector3f> vertices;
        std::vector<std::array<std::uint32_t, 3>> faces;
    };
    std::map<std::uint64_t, Hull> hulls;
    const std::vector<InstantPlaneRegion>& regions = state.regions;
    const std::size_t faceCount = std::min(mesh.faces.size(), mesh.faceLabels.size());
    for (std::size_t l = 0; l < faceCount; ++l) {
        const std::uint32_t L = mesh.faceLabels[l];
        if (L >= regions.size()) continue;
        const std::uint64_t M = regions[L].region;
        if (M >= regions.size()) continue;
        const auto& face = mesh.faces[l];
        if (std::size_t(std::max({face[0], face[1], face[2]})) >= mesh.vertices.size()) continue;
        const InstantPlaneRegion& region = regions[M];
        const Eigen::Vector3f centre = R * region.plane.point + t;
        const Eigen::Vector3f normal = R * region.plane.normal;
        Hull& hull = hulls[M];
        const auto m = std::uint32_t(hull.vertices.size());
        hull.faces.push_back({m, m + 1, m + 2});
        for (const std::uint32_t v : face) {
            const Eigen::Vector3f& p = mesh.vertices[v];
            // Drops the vertex onto the region's plane along its normal, so every outline is flat:
            // with centre (0, 0, 2) and normal (0, 0, 1), the vertex (1, 1, 2.1) becomes (1, 1,
            // 2).
            hull.vertices.push_back(p - (p - centre).dot(normal) * normal);
        }
        hull.center = centre;
        hull.normal = normal;
    }
    std::vector<fq::Plane> out;
    out.reserve(hulls.size());
    std::size_t r = 0;
    // The map runs by ascending region index, so the ids number the planes of this call only; a
    // region may have another id in the next one.
    for (const auto& [M, hull] : hulls) {
        (void)M;
        fq::Plane p;
        p.id = "SRIP" + std::to_string(r++);
        for (int a = 0; a < 3; ++a) {
            p.normal[std::size_t(a)] = double(hull.normal[a]);
            p.origin[std::size_t(a)] = double(hull.center[a]);
        }
        // Signed: points x of the plane satisfy normal·x = distance.
        p.distance = double(hull.center.dot(hull.normal));
        p.vertices.reserve(hull.vertices.size());
        for (const auto& v : hull.vertices) p.vertices.push_back(fq::Array<double, 3>{{double(v.x()), double(v.y()), double(v.z())}});
        p.triangles.reserve(hull.faces.size());
        for (const auto& f : hull.faces) p.triangles.push_back(fq::Array<std::uint32_t, 3>{{f[0], f[1], f[2]}});
        out.push_back(std::move(p));
    }
    return out;
}

// An empty function means that no camera model is available, and the caller must test for it
// before use. The returned functions hold a shared pointer to the model and do not refer to
// config.
InstantRay instantRay(const SurfaceReconstructionConfig& config) {
    if (config.useFisheyes) {
        if (config.multiview.unwarpers.empty() || !config.multiview.unwarpers.front().model()) return {};
        const std::shared_ptr<fq::CameraModel_<float>> model = config.multiview.unwarpers.front().model();
        return [model](const Eigen::Vector2f& pixel, Eigen::Vector3f& r) { return model->raytrace(pixel.data(), r.data()); };
    }
    if (!config.depthModel) return {};
    const std::shared_ptr<fq::CameraModel_<double>> model = config.depthModel;
    return [model](const Eigen::Vector2f& pixel, Eigen::Vector3f& r) {
        const Eigen::Vector2d p = pixel.cast<double>();
        Eigen::Vector3d d;
        if (!model->raytrace(p.data(), d.data())) return false;
        r = d.cast<float>();
        return true;
    };
}

InstantStep meshInstant(const TangentPlanes& planes, const Eigen::Matrix3f& R, const Eigen::Vector3f& t,
                        const InstantRay& ray, const SurfaceReconstructionConfig& config, Chrono& chrono) {
    const std::string tag = "Surface::updateInstant: ";
    InstantStep step;
    step.junctions = findInstantJunctions(planes);
    FQ_LOG(fq::log::DEBUG) << tag << step.junctions.points.size() << " 2D points to triangulate [delta "
                           << chrono.deltaMs() << "ms]";
    const std::vector<DelaunayTriple> faces = delaunay_triangulation(step.junctions.points);
    FQ_LOG(fq::log::DEBUG) << tag << faces.size() << " faces triangulated [delta " << chrono.deltaMs() << "ms]";
    InstantMeshSettings settings;
    // One degree wider than the configured limit: 80 gives cos 81°, about 0.156.
    settings.cosA = float(std::cos((double(config.multiview.maxNormalAngleDeg) + 1.0) * kPi / 180.0));
    step.mesh = buildInstantMesh(planes, step.junctions, faces, ray, settings, R, t);
    FQ_LOG(fq::log::DEBUG) << tag << "instant 3D mesh generated [total " << chrono.totalMs() << "ms]";
    return step;
}

// Flattens the mesh into one surface under a fixed id, which is present with zero counts even for
// an empty mesh. Vertex i takes floats 3i to 3i + 2. Triangle indices are copied unchecked; they
// fit because buildInstantMesh adds one normal with each vertex.
std::shared_ptr<fq::Surfaces> instantSurfaces(const InstantMesh& mesh) {
    auto out = std::make_shared<fq::Surfaces>();
    fq::Surface& s = out->surfaces[kInstantSurfaceId];
    s.id = kInstantSurfaceId;
    const std::size_t V = std::min(mesh.vertices.size(), mesh.normals.size()), F = mesh.faces.size();
    s.vertexCount = std::uint32_t(V);
    std::shared_ptr<float[]> vertices(new float[V * 3]), normals(new float[V * 3]);
    for (std::size_t i = 0; i < V; ++i)
        for (int a = 0; a < 3; ++a) {
            vertices[3 * i + std::size_t(a)] = mesh.vertices[i][a];
            normals[3 * i + std::size_t(a)] = mesh.normals[i][a];
        }
    s.vertices = std::move(vertices);
    s.vertexNormals = std::move(normals);
    s.triangleCount = std::uint32_t(F);
    std::shared_ptr<std::uint32_t[]> triangles(new std::uint32_t[F * 3]);
    for (std::size_t f = 0; f < F; ++f)
        for (int a = 0; a < 3; ++a) triangles[3 * f + std::size_t(a)] = mesh.faces[f][std::size_t(a)];
    s.triangles = std::move(triangles);
    return out;
}

// step must come from the same planes and pose, since its labels index planes and its mesh is
// already in world coordinates. planeMaxAngle is in degrees: 10 becomes a cosMax of about 0.985.
std::vector<fq::Plane> instantPlanes(const TangentPlanes& planes, const InstantStep& step, const Eigen::Matrix3f& R,
                                     const Eigen::Vector3f& t, const SurfaceReconstructionConfig& config) {
    const std::string tag = "Surface::updateInstant: ";
    Chrono chrono;
    const auto adjacency = instantAdjacency(step.junctions, planes.planes.size());
    FQ_LOG(fq::log::DEBUG) << tag << "planes connectivity graph build [delta " << chrono.deltaMs() << "ms]";
    InstantPlaneThresholds thresholds;
    thresholds.cosMax = float(std::cos(double(config.planeMaxAngle) * kPi / 180.0));
    thresholds.dMax = config.planeMaxDistance;
    InstantRegions regions = seedInstantRegions(planes, adjacency, thresholds);
    FQ_LOG(fq::log::DEBUG) << tag << regions.seeds.size() << " seed planes [delta " << chrono.deltaMs() << "ms]";
    growInstantRegions(planes, adjacency, thresholds, regions);
    FQ_LOG(fq::log::DEBUG) << tag << regions.seeds.size() << " final planes [total " << chrono.totalMs() << "ms]";
    return publishInstantPlanes(regions, step.mesh, R, t);
}

void SurfaceReconstruction::updateInstant(InstantData& item) {
    if (!item.keyframe) return;
    Chrono chrono;
    const TangentPlanes& planes = item.keyframe->planes;
    const Eigen::Matrix3f R = item.depthPose.R.cast<float>();
    const Eigen::Vector3f t = item.depthPose.t.cast<float>();
    InstantRay ray = instantRay(config);
    if (!ray) {
        // exchange returns the previous value, so the warning is logged once and not per keyframe.
        // The substitute ray below rejects every pixel, and the receiver still gets an empty mesh.
        if (!instantMissing.exchange(true))
            FQ_LOG(fq::log::WARNING) << "Surface: instant meshing has no camera model; its meshes stay empty";
        ray = [](const Eigen::Vector2f&, Eigen::Vector3f&) { return false; };
    }
    const InstantStep step = meshInstant(planes, R, t, ray, config, chrono);

    std::function<void(std::shared_ptr<const fq::Surfaces>)> surfaceReceiver;
    // The receiver is copied under the lock and called after it is released, so a slow receiver
    // does not hold surfaceMutex and may take it itself.
    if (instantReconstructionRunning_) {
        std::lock_guard<std::mutex> lock(surfaceMutex);
        surfaceReceiver = onSurfaceCallback;
    }
    if (surfaceReceiver) surfaceReceiver(instantSurfaces(step.mesh));

    // Asked before the graph is built, so that region growing is skipped when nobody would receive
    // its planes.
    auto planeReceiverSet = [this] {
        if (!instantPlaneDetectionRunning_) return false;
        std::lock_guard<std::mutex> lock(planeMutex);
        return bool(onPlanesCallback);
    };
    if (!planeReceiverSet()) return;
    instantAdjacencyBuilds.fetch_add(1, std::memory_order_relaxed);
    auto published = std::make_shared<const std::vector<fq::Plane>>(instantPlanes(planes, step, R, t, config));
    std::function<void(std::shared_ptr<const std::vector<fq::Plane>>)> planeReceiver;
    // Checked and fetched again, because detection may have been stopped or the receiver replaced
    // while the planes were computed.
    if (instantPlaneDetectionRunning_) {
        std::lock_guard<std::mutex> lock(planeMutex);
        planeReceiver = onPlanesCallback;
    }
    if (planeReceiver) planeReceiver(std::move(published));
}

}  // namespace sr
