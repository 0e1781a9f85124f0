/*
 * Updates a persistent list of planes from rebuilt meshes and grows new planes from triangles that
 * no plane accepts. segment first withdraws the old triangles of each given mesh, offers the new
 * ones to the planes, then refits and merges. What is left in unmatched goes through seedPairs,
 * whose cost-ordered pairs start or extend candidates; these merge in the same way and become
 * planes with fresh ids. A NaN from triangleToPlaneCost means no fit at every stage. The order of
 * the stages matters: hulls are built only after merging has settled which triangles an existing
 * plane holds.
 */
#include "slam/surface/plane_segmentation.h"

#include "slam/impl/log/logger.h"
#include "slam/surface/grid_cell.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

// As FQ_LOG, with the tag of the caller's step in place of this function's signature.
#define SR_SEGMENTATION_LOG(L, TAG) \
    !::fq::log::is_enabled(L) ? (void)0 : ::fq::log::priv::LogVoidify() & ::fq::log::Logger((L), (TAG), -1)

namespace sr {

namespace {

constexpr const char* kSegmentationPrefix = "Surface::updatePlaneSegmentation: ";
// Smallest face area kept (m², compared in double).
constexpr double kSegmentationMinFaceArea = 1e-6;
// Planes merge when their normals are within 10 degrees and the centre of one lies within 0.1 m
// of the other's plane.
const float kSegmentationMergeCos = float(std::cos(0.17453292519943295));
constexpr float kSegmentationMergeOffset = 0.1f;

std::string segmentationDelta(Chrono& chrono) { return " [delta " + chrono.deltaMs() + "ms]"; }

bool costFits(float cost) { return !std::isnan(cost); }

// Stable sort by cost (a multimap's order), two passes of a 16-bit radix sort on the costs' bits,
// which order as the costs do: they are finite and not negative (+0 taken for −0).
void sortSeedPairs(std::vector<SeedPair>& pairs) {
    // The bits of −0 have the top bit set and would sort after every positive cost, so both zeros
    // get key 0.
    auto keyOf = [](const SeedPair& p) {
        std::uint32_t b = 0;
        if (p.cost != 0.0f) std::memcpy(&b, &p.cost, sizeof b);
        return b;
    };
    std::vector<SeedPair> buffer(pairs.size());
    // One entry more than there are digits: the count of digit d is kept at d + 1, so the running
    // sum leaves in counts[d] the first output position for d. Digits 5, 2, 5 give position 0 to
    // the 2 and positions 1 and 2 to the two 5s, in input order.
    std::vector<std::size_t> counts(65537);
    // The low half must go first: the second pass keeps the order of equal high halves, which the
    // low halves have already settled.
    for (int shift = 0; shift < 32; shift += 16) {
        std::fill(counts.begin(), counts.end(), 0);
        for (const SeedPair& p : pairs) ++counts[((keyOf(p) >> shift) & 0xFFFFu) + 1];
        for (std::size_t d = 1; d < counts.size(); ++d) counts[d] += counts[d - 1];
        for (const SeedPair& p : pairs) buffer[counts[(keyOf(p) >> shift) & 0xFFFFu]++] = p;
        pairs.swap(buffer);
    }
}

}  // namespace

// Both searches hand their accepted pairs in (i, j) order to the stable sort, so equal costs come
// out alike. Grid mode returns no pairs when the radius is zero, negative or not finite.
std::vector<SeedPair> seedPairs(const std::vector<TriangleExt>& triangles, const PlaneThresholds& thresholds,
                                float seedRadius, SeedSearch search) {
    const float rho = 0.5f * seedRadius;
    std::vector<SeedPair> pairs;
    auto consider = [&](std::uint32_t i, std::uint32_t j) {
        const TriangleExt& a = triangles[i];
        const TriangleExt& b = triangles[j];
        const Eigen::Vector3f mid = 0.5f * (a.centroid + b.centroid);
        // Exactly opposite normals sum to zero; m then stays the zero vector instead of being
        // divided by zero.
        Eigen::Vector3f m = a.normal + b.normal;
        const float s = m.squaredNorm();
        if (s > 0.0f) m /= std::sqrt(s);
        const float ca = triangleToPlaneCost(thresholds, a, mid, m, rho);
        if (!costFits(ca)) return;
        const float cb = triangleToPlaneCost(thresholds, b, mid, m, rho);
        if (!costFits(cb)) return;
        pairs.push_back(SeedPair{ca + cb, i, j});
    };
    const std::uint32_t n = std::uint32_t(triangles.size());
    if (search == SeedSearch::AllPairs) {
        for (std::uint32_t i = 0; i < n; ++i)
            for (std::uint32_t j = i + 1; j < n; ++j) consider(i, j);
    } else if (rho > 0.0f && std::isfinite(rho)) {
        // Both centroids within rho of their midpoint: a pair farther apart than 2·rho never fits.
        // Pairs up to 1 % farther are still tried and the cells are 2 % wider, margins far above
        // the rounding of the float midpoint for centroids within kilometres of the origin. A
        // triangle with a non-finite centroid has a NaN cost with any partner and gets no cell.
        const double cell = 2.0 * double(rho) * 1.02;
        // For a seed radius of 0.3, rho is 0.15, cells are 0.306 wide and reach is 0.303² =
        // 0.091809. A pair within 0.303 is closer than one cell width, so it differs by at most
        // one cell along each axis and the 27-cell neighbourhood finds it.
        const double reach = 4.0 * double(rho) * double(rho) * 1.0201;
        // Each cell lists its triangles in index order with their centroids, for a compact scan.
        struct Member {
            Eigen::Vector3f g;
            std::uint32_t i;
        };
        std::unordered_map<GridCell, std::uint32_t, GridCellHash> cellOf;
        std::vector<std::vector<Member>> cells;
        std::vector<std::int64_t> cellIndex(n, -1);
        std::vector<GridCell> keys(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const Eigen::Vector3f& g = triangles[i].centroid;
            if (!g.allFinite()) continue;
            keys[i] = gridCellOf(g, cell);
            // The number offered is the index the next list will have; appending a list only for a
            // fresh key keeps cellOf and cells in step.
            const auto [it, fresh] = cellOf.try_emplace(keys[i], std::uint32_t(cells.size()));
            if (fresh) cells.emplace_back();
            // Indices arrive in increasing order, which the binary search below relies on.
            cells[it->second].push_back(Member{g, i});
            cellIndex[i] = it->second;
        }
        // The 27 cells around each cell, found once per cell.
        std::vector<std::vector<std::uint32_t>> around(cells.size());
        for (const auto& [key, c] : cellOf)
            for (std::int64_t dx = -1; dx <= 1; ++dx)
                for (std::int64_t dy = -1; dy <= 1; ++dy)
                    for (std::int64_t dz = -1; dz <= 1; ++dz) {
                        const auto it = cellOf.find(key.offset(dx, dy, dz));
                        if (it != cellOf.end()) around[c].push_back(it->second);
                    }
        const float reachF = float(reach);
        for (std::uint32_t i = 0; i < n; ++i) {
            if (cellIndex[i] < 0) continue;
            // The pairs of i are made in any order, then put in the all-pairs order (j increasing).
            const std::size_t first = pairs.size();
            const Eigen::Vector3f gi = triangles[i].centroid;
            for (std::uint32_t c : around[std::size_t(cellIndex[i])]) {
                const std::vector<Member>& members = cells[c];
                // Starting past i yields each pair once, with i < j, and never pairs a triangle
                // with itself.
                auto j = std::upper_bound(members.begin(), members.end(), i,
                                          [](std::uint32_t v, const Member& m) { return v < m.i; });
                for (; j != members.end(); ++j)
                    if ((j->g - gi).squaredNorm() <= reachF) consider(i, j->i);
            }
            std::sort(pairs.begin() + std::ptrdiff_t(first), pairs.end(),
                      [](const SeedPair& a, const SeedPair& b) { return a.j < b.j; });
        }
    }
    sortSeedPairs(pairs);
    return pairs;
}

void PlaneSegmentation::segment(const std::map<std::uint64_t, std::shared_ptr<Surface>>& meshes, Chrono& chrono,
                                const std::string& tag) {
    const PlaneThresholds& th = settings_.thresholds;
    const float r = settings_.associationRadius;
    SR_SEGMENTATION_LOG(fq::log::DEBUG, tag) << kSegmentationPrefix << "updating " << planes_.size()
                                             << " existing planes with " << meshes.size() << " new meshes..."
                                             << segmentationDelta(chrono);

    // Withdrawal and association, mesh by mesh: the triangles of a rebuilt mesh leave their planes,
    // then each new one joins the plane that fits it at the lowest cost (the first among equals).
    std::set<std::int32_t> touched;
    std::vector<TriangleExt> unmatched;
    std::size_t associations = 0;
    for (const auto& [k, mesh] : meshes) {
        for (Plane& plane : planes_) {
            const auto group = plane.trianglesByMesh.find(k);
            if (group == plane.trianglesByMesh.end()) continue;
            // The count mirrors the sizes of the groups, so it has to drop before the group is
            // erased. Centre and normal are not recomputed here; that waits for the refit after
            // association.
            plane.triangleCount -= group->second.size();
            plane.normalDirty = true;
            plane.hullDirty = true;
            plane.trianglesByMesh.erase(group);
            touched.insert(plane.id);
        }
        // A null mesh has already lost its old triangles above; it just brings no new ones.
        if (!mesh) continue;
        const std::size_t vertexCount = mesh->vertices.size();
        // A face index reads both lists, so the shorter one sets the limit.
        const std::size_t indexLimit = std::min(vertexCount, mesh->normals.size());
        bool badFaces = false;
        for (std::size_t j = 0; j < mesh->triangles.size(); ++j) {
            const auto& face = mesh->triangles[j];
            if (face[0] >= indexLimit || face[1] >= indexLimit || face[2] >= indexLimit) {
                badFaces = true;
                continue;
            }
            const Eigen::Vector3f& A = mesh->vertices[face[0]];
            const Eigen::Vector3f& B = mesh->vertices[face[1]];
            const Eigen::Vector3f& C = mesh->vertices[face[2]];
            const Eigen::Vector3f c = (B - A).cross(C - A);
            const float length = c.norm();
            const float area = 0.5f * length;
            // The cross product is twice the area long: legs of 0.1 m at a right angle give 0.01
            // and an area of 0.005 m². Dropping slivers here also keeps a zero length out of the
            // division below.
            if (double(area) < kSegmentationMinFaceArea) continue;
            Eigen::Vector3f n = c / length;
            // The vertex normal, not the winding of the face, decides which side the triangle
            // faces.
            if (n.dot(mesh->normals[face[0]]) < 0.0f) n = -n;
            TriangleExt t;
            t.meshId = k;
            t.faceIndex = j;
            t.vertices = {A, B, C};
            t.centroid = (A + B + C) * 0.33333334f;
            t.normal = n;
            t.area = area;

            float best = std::numeric_limits<float>::max();
            Plane* target = nullptr;
            for (Plane& plane : planes_) {
                const float cost = triangleToPlaneCost(th, t, plane.center, plane.normal, r);
                if (costFits(cost) && cost < best) {
                    best = cost;
                    target = &plane;
                }
            }
            // target points into planes_, which keeps its size throughout this loop, so the
            // pointer stays valid.
            if (target) {
                target->add(t);
                touched.insert(target->id);
                ++associations;
            } else {
                unmatched.push_back(std::move(t));
            }
        }
        if (badFaces)
            SR_SEGMENTATION_LOG(fq::log::WARNING, tag)
                << "Surface: mesh " << k << " has faces indexing outside its " << vertexCount << " vertices or "
                << mesh->normals.size() << " normals; those faces are skipped";
    }
    SR_SEGMENTATION_LOG(fq::log::DEBUG, tag) << kSegmentationPrefix << associations << " new triangles associated to "
                                             << touched.size() << " existing planes and " << unmatched.size()
                                             << " unmatched triangles" << segmentationDelta(chrono);

    // Refit, last to first; a plane of fewer than two triangles goes (its last triangle with it).
    std::size_t removed = 0;
    // Going backwards lets the last plane fill a gap without being missed: with planes 0 to 3 and
    // plane 1 removed, plane 3 moves to slot 1 and has already been handled. The list order is not
    // kept.
    for (std::size_t i = planes_.size(); i-- > 0;) {
        if (planes_[i].triangleCount > 1) {
            if (!refitPlane(planes_[i]))
                SR_SEGMENTATION_LOG(fq::log::WARNING, tag)
                    << kSegmentationPrefix << "failed to estimate updated plane normal";
            continue;
        }
        if (i + 1 != planes_.size()) planes_[i] = std::move(planes_.back());
        planes_.pop_back();
        ++removed;
    }
    SR_SEGMENTATION_LOG(fq::log::DEBUG, tag) << kSegmentationPrefix << touched.size() << " existing planes updated"
                                             << " (" << removed << " removed)" << segmentationDelta(chrono);

    // Merging, largest plane first: passes until none moves a triangle. A move always goes to a
    // plane at least as large as the one it leaves, so the passes end.
    std::size_t dissolved = 0;
    for (;;) {
        bool moved = false;
        bringLargestForward(planes_, 0);
        if (planes_.empty()) break;
        for (std::size_t j = 0; j < planes_.size(); ++j) {
            Plane& P = planes_[j];
            // Unlike the refit stage, which drops a lone triangle, this stage hands it to
            // unmatched, where it can still seed a new plane.
            if (P.triangleCount < 2) {
                // Every plane from here on has at most one triangle: all are dissolved.
                for (std::size_t q = j; q < planes_.size(); ++q)
                    for (const auto& [mesh, group] : planes_[q].trianglesByMesh)
                        unmatched.insert(unmatched.end(), group.begin(), group.end());
                dissolved = planes_.size() - j;
                planes_.erase(planes_.begin() + std::ptrdiff_t(j), planes_.end());
                break;
            }
            // P may have lost triangles to another plane earlier in the merging, so its fit is
            // renewed before others are tested against it.
            if (!refitPlane(P))
                SR_SEGMENTATION_LOG(fq::log::WARNING, tag) << kSegmentationPrefix << "failed to estimate merged new plane normal";
            const float reach = float(2.0 * double(r));
            for (std::size_t q = j + 1; q < planes_.size(); ++q) {
                Plane& Q = planes_[q];
                const Eigen::Vector3f offset = Q.center - P.center;
                // The negated comparisons also skip a plane with NaN in its centre or normal. With
                // the default radius of 5 m, centres up to 10 m apart qualify. Passing only makes
                // Q a donor: its triangles are still tested singly, and those that do not fit stay
                // with Q.
                if (!(offset.squaredNorm() <= reach * reach) || !(Q.normal.dot(P.normal) >= kSegmentationMergeCos) ||
                    !(std::fabs(offset.dot(P.normal)) <= kSegmentationMergeOffset))
                    continue;
                for (auto& [mesh, group] : Q.trianglesByMesh) {
                    const std::size_t taken = Q.removeIf(
                        group, [&](const TriangleExt& t) { return costFits(triangleToPlaneCost(th, t, P.center, P.normal, r)); },
                        [&](const TriangleExt& t) { P.add(t); });
                    moved = moved || taken > 0;
                }
            }
            if (!refitPlane(P))
                SR_SEGMENTATION_LOG(fq::log::WARNING, tag) << kSegmentationPrefix << "failed to estimate merged new plane normal";
            // Taking triangles changes the sizes of the remaining planes, so the next largest is
            // chosen again.
            bringLargestForward(planes_, j + 1);
        }
        if (!moved) break;
    }
    SR_SEGMENTATION_LOG(fq::log::DEBUG, tag) << kSegmentationPrefix << "existing planes expended, " << dissolved
                                             << " removed" << segmentationDelta(chrono);

    // Runs after merging so that a plane changed in several passes gets its hulls once.
    std::size_t hulls = 0;
    for (Plane& plane : planes_)
        if (plane.hullDirty) {
            updateHulls(plane);
            ++hulls;
        }
    SR_SEGMENTATION_LOG(fq::log::DEBUG, tag) << kSegmentationPrefix << hulls << " hulls updated" << segmentationDelta(chrono);

    // New planes: seed pairs in increasing cost start or extend candidates.
    std::vector<std::int32_t> labels(unmatched.size(), -1);
    // A triangle's label is its candidate's index in this list, or -1 while it is free.
    std::vector<PlaneCandidate> candidates;
    for (const SeedPair& pair : seedPairs(unmatched, th, settings_.seedRadius, search_)) {
        const std::int32_t li = labels[pair.i], lj = labels[pair.j];
        std::int32_t target;
        // Take pairs (0,1), (2,3), (1,2) in that order: the first two open candidates 0 and 1, the
        // third finds both ends labelled and is skipped. Joining candidates is left to the merging
        // below.
        if (li < 0 && lj < 0) {
            target = std::int32_t(candidates.size());
            candidates.emplace_back();
        } else if (li >= 0 && lj >= 0) {
            continue;
        } else {
            target = li >= 0 ? li : lj;
            const PlaneCandidate& c = candidates[std::size_t(target)];
            const TriangleExt& loose = unmatched[li >= 0 ? pair.j : pair.i];
            // The seed test used a plane local to the pair; the loose triangle must also fit the
            // candidate as a whole.
            if (!costFits(triangleToPlaneCost(th, loose, c.center, c.normal, r))) continue;
        }
        PlaneCandidate& c = candidates[std::size_t(target)];
        // Only free triangles are added, so none lands in two candidates or twice in one.
        for (std::uint32_t index : {pair.i, pair.j})
            if (labels[index] < 0) {
                labels[index] = target;
                c.triangles.push_back(unmatched[index]);
            }
        c.dirty = true;
        // Refitted at once, since the next pair may be tested against this centre and normal.
        if (!refitCandidate(c))
            SR_SEGMENTATION_LOG(fq::log::WARNING, tag) << kSegmentationPrefix << "failed to estimate new plane normal";
    }
    // Leftover triangles are counted for the log and then discarded; they return only when their
    // mesh is passed in again.
    std::vector<TriangleExt> leftover;
    for (std::size_t i = 0; i < unmatched.size(); ++i)
        if (labels[i] < 0) leftover.push_back(std::move(unmatched[i]));

    // Candidates merge as planes do, without the pre-tests.
    for (;;) {
        bool moved = false;
        bringLargestForward(candidates, 0);
        if (candidates.empty()) break;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            PlaneCandidate& H = candidates[i];
            if (H.triangles.size() < 2) {
                for (std::size_t k = i; k < candidates.size(); ++k)
                    leftover.insert(leftover.end(), candidates[k].triangles.begin(), candidates[k].triangles.end());
                candidates.erase(candidates.begin() + std::ptrdiff_t(i), candidates.end());
                break;
            }
            if (!refitCandidate(H))
                SR_SEGMENTATION_LOG(fq::log::WARNING, tag) << kSegmentationPrefix << "failed to estimate merged new plane normal";
            for (std::size_t k = i + 1; k < candidates.size(); ++k) {
                PlaneCandidate& K = candidates[k];
                std::size_t kept = 0;
                // Compacts K in place: with triangles a, b, c where only b fits H, a stays, c
                // moves to slot 1 and kept ends at 2. H keeps the same centre and normal for all
                // of K.
                for (std::size_t m = 0; m < K.triangles.size(); ++m) {
                    if (costFits(triangleToPlaneCost(th, K.triangles[m], H.center, H.normal, r))) {
                        H.triangles.push_back(std::move(K.triangles[m]));
                        continue;
                    }
                    if (kept != m) K.triangles[kept] = std::move(K.triangles[m]);
                    ++kept;
                }
                if (kept == K.triangles.size()) continue;
                K.triangles.resize(kept);
                // K lost triangles and has its fit forgotten; H only gains here and is just marked
                // for refitting.
                K.forgetFit();
                K.dirty = true;
                H.dirty = true;
                moved = true;
            }
            if (!refitCandidate(H))
                SR_SEGMENTATION_LOG(fq::log::WARNING, tag) << kSegmentationPrefix << "failed to estimate merged new plane normal";
            bringLargestForward(candidates, i + 1);
        }
        if (!moved) break;
    }
    SR_SEGMENTATION_LOG(fq::log::DEBUG, tag) << kSegmentationPrefix << candidates.size() << " new planes detected and "
                                             << leftover.size() << " triangles not part of a plane"
                                             << segmentationDelta(chrono);

    for (PlaneCandidate& c : candidates) {
        Plane plane;
        plane.id = nextPlaneId_++;
        plane.triangleCount = c.triangles.size();
        plane.center = c.center;
        plane.normal = c.normal;
        plane.area = c.area;
        // Grouping by mesh is what lets a later step withdraw a rebuilt mesh with one lookup per
        // plane.
        for (TriangleExt& t : c.triangles) plane.trianglesByMesh[t.meshId].push_back(std::move(t));
        updateHulls(plane);
        planes_.push_back(std::move(plane));
    }
    SR_SEGMENTATION_LOG(fq::log::DEBUG, tag) << kSegmentationPrefix << candidates.size() << " new plane IDs attributed"
                                             << segmentationDelta(chrono);
}

std::vector<fq::Plane> PlaneSegmentation::published(float minArea) const {
    std::vector<fq::Plane> out;
    // The test is negated, so a plane of exactly minArea is kept, as is one with a NaN area.
    for (const Plane& plane : planes_)
        if (!(plane.area < minArea)) out.push_back(publishPlane(plane, "SRP" + std::to_string(plane.id)));
    return out;
}

}  // namespace sr

#undef SR_SEGMENTATION_LOG
