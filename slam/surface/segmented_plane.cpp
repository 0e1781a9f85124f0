/*
 * Keeps a plane's triangles grouped by mesh and derives its fitted centre, normal, area and welded
 * hull from them on demand. Adding or removing a triangle only sets two dirty flags; refitPlane
 * clears one and updateHulls the other, so several edits cost one recomputation. The refit has to
 * come before the hull update, which projects vertices onto the fitted centre and normal, and
 * publishPlane then copies the stored results. Candidates are fitted separately, feeding the
 * estimator only the triangles it has not yet seen.
 */
#include "slam/surface/segmented_plane.h"

#include "slam/surface/grid_cell.h"

#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace sr {

void Plane::add(const TriangleExt& t) {
    ++triangleCount;
    trianglesByMesh[t.meshId].push_back(t);
    normalDirty = true;
    hullDirty = true;
}

// Later triangles of the group move down one place, so the returned index names the one that
// followed and a removing loop continues there without incrementing. An emptied group stays in the
// map. The lookup comes first, so an unknown mesh throws before the count changes.
std::size_t Plane::remove(std::uint64_t meshId, std::size_t at) {
    TriangleSet& group = trianglesByMesh.at(meshId);
    --triangleCount;
    normalDirty = true;
    hullDirty = true;
    group.erase(group.begin() + std::ptrdiff_t(at));
    return at;
}

PlaneThresholds planeThresholds(float maxAngleDeg, float maxDistance) {
    PlaneThresholds th;
    // A wider angle gives a smaller cosine: 60 degrees gives 0.5.
    th.cosMax = float(std::cos(double(maxAngleDeg) * 3.14159265358979323846 / 180.0));
    th.dMax = maxDistance;
    return th;
}

bool refitPlane(Plane& plane) {
    if (!plane.normalDirty) return true;
    // Cleared before the solve, so a failed fit returns false once and later calls return true
    // until a triangle is added or removed.
    plane.normalDirty = false;
    if (plane.triangleCount == 0) {
        plane.center.setZero();
        plane.normal.setZero();
        plane.area = 0.0f;
        return true;
    }
    plane.area = 0.0f;
    PlaneEstimator estimator;
    for (const auto& [mesh, group] : plane.trianglesByMesh)
        for (const TriangleExt& t : group) {
            plane.area += t.area;
            for (const Eigen::Vector3f& v : t.vertices) estimator.add(v);
        }
    Eigen::Vector3f n;
    if (!estimator.solve(plane.center, n)) return false;
    // Keeps the normal on the side it had before the refit. After an empty plane the old normal is
    // zero, the dot product is 0 and the solver's sign stands.
    if (n.dot(plane.normal) < 0.0f) n = -n;
    plane.normal = n;
    return true;
}

bool refitCandidate(PlaneCandidate& candidate) {
    if (!candidate.dirty) return true;
    candidate.dirty = false;
    if (candidate.triangles.empty()) return true;
    candidate.area = 0.0f;
    for (const TriangleExt& t : candidate.triangles) candidate.area += t.area;
    // Triangles are only appended between removals, so the stored distinct corners are those a
    // new estimator would hold after the earlier triangles.
    if (candidate.fitted > candidate.triangles.size()) candidate.forgetFit();
    // With 5 triangles fitted and 7 stored, only those at indices 5 and 6 are added.
    for (std::size_t i = candidate.fitted; i < candidate.triangles.size(); ++i)
        for (const Eigen::Vector3f& v : candidate.triangles[i].vertices) candidate.fit.add(v);
    candidate.fitted = candidate.triangles.size();
    candidate.fit.restartScatter();
    const Eigen::Vector3f& first = candidate.triangles.front().normal;
    Eigen::Vector3f n;
    if (!candidate.fit.solve(candidate.center, n)) {
        candidate.normal = first;
        return false;
    }
    // The first triangle sets the side, not the previous normal as in refitPlane.
    if (n.dot(first) < 0.0f) n = -n;
    candidate.normal = n;
    return true;
}

namespace {

// A vertex within the weld distance of a corner lies in one of the 27 cells around the corner's.
// A little over the weld distance, so that rounding of the division cannot part two neighbours.
constexpr double kHullWeldCell = 1.001e-4;
constexpr double kHullWeldSquared = 1e-8;

}  // namespace

// Corners are welded at their original positions and flattened only afterwards, so distinct hull
// vertices may end up coinciding.
void updateHulls(Plane& plane) {
    if (plane.trianglesByMesh.empty()) return;
    std::vector<Eigen::Vector3f> vertices;
    std::vector<Eigen::Matrix<std::uint32_t, 3, 1>> faces;
    faces.reserve(std::size_t(plane.triangleCount));
    // Each cell's vertices as a list in index order: cell → (first, last), then next per vertex.
    constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    std::unordered_map<GridCell, std::pair<std::uint32_t, std::uint32_t>, GridCellHash> cells;
    std::vector<std::uint32_t> next;
    cells.reserve(std::size_t(plane.triangleCount));
    next.reserve(std::size_t(plane.triangleCount));
    // Distances are taken to the stored vertex, which never moves while welding: with corners at
    // 0, 0.00008 and 0.00016 on a line, the second joins the first, but the third becomes a new
    // vertex.
    auto weld = [&](const Eigen::Vector3f& v) -> std::uint32_t {
        const bool finite = v.allFinite();
        GridCell key;
        if (finite) {
            key = gridCellOf(v, kHullWeldCell);
            // The first vertex of the list within the weld distance, as a scan from the start finds it.
            std::uint32_t best = kNone;
            for (std::int64_t dx = -1; dx <= 1; ++dx)
                for (std::int64_t dy = -1; dy <= 1; ++dy)
                    for (std::int64_t dz = -1; dz <= 1; ++dz) {
                        const auto it = cells.find(key.offset(dx, dy, dz));
                        if (it == cells.end()) continue;
                        // Lists ascend in index, so the walk can stop at the best found: with best
                        // 4, a list 2, 7 has only 2 tested.
                        for (std::uint32_t i = it->second.first; i != kNone && i < best; i = next[i]) {
                            const Eigen::Vector3d d = vertices[i].cast<double>() - v.cast<double>();
                            if (d.squaredNorm() < kHullWeldSquared) {
                                best = i;
                                break;
                            }
                        }
                    }
            if (best != kNone) return best;
        }
        // A non-finite corner is never within a distance of anything: always a vertex of its own.
        const std::uint32_t index = std::uint32_t(vertices.size());
        vertices.push_back(v);
        next.push_back(kNone);
        if (finite) {
            const auto [it, fresh] = cells.try_emplace(key, index, index);
            if (!fresh) {
                // Appending at the tail keeps the list ascending, which the early stop above
                // relies on.
                next[it->second.second] = index;
                it->second.second = index;
            }
        }
        return index;
    };
    for (const auto& [mesh, group] : plane.trianglesByMesh)
        for (const TriangleExt& t : group) {
            Eigen::Matrix<std::uint32_t, 3, 1> face;
            for (int k = 0; k < 3; ++k) face[k] = weld(t.vertices[std::size_t(k)]);
            faces.push_back(face);
        }
    // Removes the offset along the normal, which must have unit length: with normal (0, 0, 1) and
    // centre z 2, a vertex at z 2.5 moves to 2.
    for (Eigen::Vector3f& v : vertices) v -= (v - plane.center).dot(plane.normal) * plane.normal;
    plane.hullVertices = std::move(vertices);
    plane.hullFaces = std::move(faces);
    plane.hullDirty = false;
}

// Neither dirty flag is checked, so the result is as current as the last refit and hull update.
fq::Plane publishPlane(const Plane& plane, std::string idText) {
    fq::Plane out;
    out.id = std::move(idText);
    for (int a = 0; a < 3; ++a) {
        out.normal[std::size_t(a)] = double(plane.normal[a]);
        out.origin[std::size_t(a)] = double(plane.center[a]);
    }
    // Points p of the plane satisfy p · normal = distance.
    out.distance = double(plane.center.dot(plane.normal));
    out.vertices.reserve(plane.hullVertices.size());
    for (const Eigen::Vector3f& v : plane.hullVertices)
        out.vertices.push_back(fq::Array<double, 3>{{double(v.x()), double(v.y()), double(v.z())}});
    out.triangles.reserve(plane.hullFaces.size());
    for (const auto& f : plane.hullFaces) out.triangles.push_back(fq::Array<std::uint32_t, 3>{{f[0], f[1], f[2]}});
    return out;
}

}  // namespace sr
