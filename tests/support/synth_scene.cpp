/*
 * Turns a room description into flat rectangular faces and casts rays against them. Reading scans
 * the text line by line, keeps the room size and the box rows, and builds the faces only once the
 * whole text is accepted. A face is a corner, two in-plane unit axes with their extents, and a
 * normal; the plane, distance and ray computations all rest on that form.
 */
#include "tests/support/synth_scene.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

namespace wq::test {

// A point p is on the plane when normal·p plus the last entry is 0. A ceiling at height 3 with
// normal -Z gives (0, 0, -1, 3), and a point at height 1 then yields 2.
Eigen::Vector4d SynthFace::plane() const {
    Eigen::Vector4d e;
    e << normal, -normal.dot(origin);
    return e;
}

// Measures within the face's plane only: an offset along the normal is ignored. On a 4 by 3 face,
// u = 7 and v = -4 give du = 3, dv = 4 and the result 5.
double SynthFace::distance_outside(const Eigen::Vector3d& p) const {
    const double u = eu.dot(p - origin), v = ev.dot(p - origin);
    const double du = std::max({0.0, -u, u - width}), dv = std::max({0.0, -v, v - height});
    return std::hypot(du, dv);
}

namespace {

// The numbers of "[a, b, ...]" after the first '[' of the text; false unless exactly `count`
// finite numbers are there, closed by ']'.
bool bracketed_numbers(const std::string& text, std::size_t count, std::vector<double>& out) {
    const auto open = text.find('['), close = text.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    std::string inner = text.substr(open + 1, close - open - 1);
    std::replace(inner.begin(), inner.end(), ',', ' ');
    std::istringstream in(inner);
    out.clear();
    double v = 0;
    while (in >> v) out.push_back(v);
    // Extraction stops at the end or at the first token that is no number; only the end sets eof,
    // so "1, x" is refused.
    if (!in.eof()) return false;
    return out.size() == count && std::all_of(out.begin(), out.end(), [](double x) { return std::isfinite(x); });
}

SynthFace face(SynthFace::Kind kind, const Eigen::Vector3d& o, const Eigen::Vector3d& eu, const Eigen::Vector3d& ev,
               const Eigen::Vector3d& n, double w, double h) {
    SynthFace f;
    f.kind = kind;
    f.origin = o;
    f.eu = eu;
    f.ev = ev;
    f.normal = n;
    f.width = w;
    f.height = h;
    return f;
}

}  // namespace

std::optional<SynthScene> SynthScene::read(const std::filesystem::path& yaml, std::string& error) {
    std::ifstream in(yaml);
    if (!in) {
        error = yaml.string() + ": cannot open";
        return std::nullopt;
    }
    SynthScene scene;
    bool have_room = false, in_boxes = false;
    struct Box {
        double cx, cy, yaw, hx, hy, h;
    };
    std::vector<Box> boxes;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string where = yaml.string() + ":" + std::to_string(number) + ": ";
        std::vector<double> v;
        if (line.rfind("room_size_m:", 0) == 0) {
            if (!bracketed_numbers(line, 3, v) || v[0] <= 0 || v[1] <= 0 || v[2] <= 0) {
                error = where + "room_size_m is not three positive sizes";
                return std::nullopt;
            }
            scene.room_ = Eigen::Vector3d(v[0], v[1], v[2]);
            have_room = true;
            in_boxes = false;
        } else if (line.rfind("box_list:", 0) == 0) {
            in_boxes = true;
        } else if (in_boxes && line.rfind("  - ", 0) == 0) {
            if (!bracketed_numbers(line, 6, v) || v[3] <= 0 || v[4] <= 0 || v[5] <= 0) {
                error = where + "a box row is not centre x, y, yaw and three positive sizes";
                return std::nullopt;
            }
            boxes.push_back({v[0], v[1], v[2], v[3], v[4], v[5]});
        } else {
            // Any other line, even a blank one, ends the box list; rows after it are skipped
            // without an error.
            in_boxes = false;
        }
    }
    if (!have_room) {
        error = yaml.string() + ": no room_size_m";
        return std::nullopt;
    }
    using K = SynthFace::Kind;
    const Eigen::Vector3d X = Eigen::Vector3d::UnitX(), Y = Eigen::Vector3d::UnitY(), Z = Eigen::Vector3d::UnitZ();
    const double lx = scene.room_.x(), ly = scene.room_.y(), lz = scene.room_.z();
    // The room is centred in x and y with its floor at z = 0: 6 by 4 by 3 runs from (-3, -2, 0) to
    // (3, 2, 3).
    const Eigen::Vector3d lo(-lx / 2, -ly / 2, 0);
    auto& f = scene.faces_;
    // Room normals point inwards. The order fixes the index a hit reports: walls 0 to 3, floor 4,
    // ceiling 5, then five faces per box from 6.
    f.push_back(face(K::Wall, lo, Y, Z, X, ly, lz));
    f.push_back(face(K::Wall, Eigen::Vector3d(lx / 2, -ly / 2, 0), Y, Z, -X, ly, lz));
    f.push_back(face(K::Wall, lo, X, Z, Y, lx, lz));
    f.push_back(face(K::Wall, Eigen::Vector3d(-lx / 2, ly / 2, 0), X, Z, -Y, lx, lz));
    f.push_back(face(K::Floor, lo, X, Y, Z, lx, ly));
    f.push_back(face(K::Ceiling, Eigen::Vector3d(-lx / 2, -ly / 2, lz), X, Y, -Z, lx, ly));
    for (const Box& b : boxes) {
        const Eigen::Vector3d ax(std::cos(b.yaw), std::sin(b.yaw), 0), ay(-std::sin(b.yaw), std::cos(b.yaw), 0);
        const Eigen::Vector3d c(b.cx, b.cy, 0);
        // hx and hy are half sizes, h is the full height. Centre (1, 0), yaw 0, hx 0.5 and hy 0.25
        // start this side at (1.5, -0.25, 0), 0.5 wide.
        f.push_back(face(K::BoxSide, c + b.hx * ax - b.hy * ay, ay, Z, ax, 2 * b.hy, b.h));
        f.push_back(face(K::BoxSide, c - b.hx * ax - b.hy * ay, ay, Z, -ax, 2 * b.hy, b.h));
        f.push_back(face(K::BoxSide, c - b.hx * ax + b.hy * ay, ax, Z, ay, 2 * b.hx, b.h));
        f.push_back(face(K::BoxSide, c - b.hx * ax - b.hy * ay, ax, Z, -ay, 2 * b.hx, b.h));
        f.push_back(face(K::BoxTop, c - b.hx * ax - b.hy * ay + b.h * Z, ax, ay, Z, 2 * b.hx, 2 * b.hy));
    }
    return scene;
}

// Depth is a distance in scene units whatever the length of direction. Faces are hit from either
// side, and the normal is returned as stored, not turned towards the ray.
std::optional<SynthRayHit> SynthScene::ray_hit(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction) const {
    const double length = direction.norm();
    // The negated test refuses a NaN length as well as zero.
    if (!(length > 0) || !origin.allFinite()) return std::nullopt;
    const Eigen::Vector3d d = direction / length;
    std::optional<SynthRayHit> best;
    for (std::size_t k = 0; k < faces_.size(); ++k) {
        const SynthFace& f = faces_[k];
        const double along = f.normal.dot(d);
        if (along == 0) continue;
        const double t = f.normal.dot(f.origin - origin) / along;
        // Drops planes at or behind the origin; at equal depth the earlier face stays.
        if (!(t > 0) || (best && t >= best->depth)) continue;
        const Eigen::Vector3d q = origin + t * d;
        const double u = f.eu.dot(q - f.origin), v = f.ev.dot(q - f.origin);
        constexpr double kEdge = 1e-9;  // rounding on a face's edge
        // Without the tolerance, a ray aimed at a shared edge could slip between two faces.
        if (u < -kEdge || u > f.width + kEdge || v < -kEdge || v > f.height + kEdge) continue;
        best = SynthRayHit{t, k, f.normal};
    }
    return best;
}

}  // namespace wq::test
