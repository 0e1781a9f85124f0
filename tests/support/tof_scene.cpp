/*
 * Casts rays through a scene of analytic solids to make synthetic depth frames, grey images and
 * the geometric truth to check them against. Boxes, ramps and rooms become six half-spaces, which
 * serve both the ray clipping and the list of true planes. For a pixel, the renderer takes the
 * camera model's ray, turns it into the world, casts it and converts the distance along the ray to
 * z-depth. Noise comes in a second pass over the finished clean depths, because a flying pixel
 * needs its neighbours. Random draws depend on seeds and indices, so a repeated call gives the
 * same data.
 */
#include "tests/support/tof_scene.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

namespace wq::test {
namespace {

// n·p ≤ d.
struct HalfSpace {
    // Points out of the solid. Kept at unit length, so that n·p − d is also a distance in metres,
    // which signedDistance relies on for ramps.
    Eigen::Vector3d n;
    double d;
};

using HalfSpaces = std::array<HalfSpace, 6>;

// Faces come in the order +x, −x, +y, −y, +z, −z, so index 4 is the top; halfSpaces depends on
// that when it swaps in a ramp's slope.
HalfSpaces boxHalfSpaces(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
    HalfSpaces out;
    for (int a = 0; a < 3; ++a) {
        const Eigen::Vector3d e = Eigen::Vector3d::Unit(a);
        out[std::size_t(2 * a)] = {e, hi[a]};
        // A lower bound p[a] ≥ lo[a] is turned into the ≤ form by negating both sides: z ≥ 0.5
        // becomes −z ≤ −0.5.
        out[std::size_t(2 * a + 1)] = {-e, -lo[a]};
    }
    return out;
}

// The ramp's slope as a half-space (the solid is under it).
HalfSpace rampTop(const TofPrimitive& p) {
    // Needs hi.x different from lo.x. A ramp 2 m long and 1 m high has slope 0.5 and the normal
    // (−0.5, 0, 1) before scaling.
    const double slope = (p.hi.z() - p.lo.z()) / (p.hi.x() - p.lo.x());
    const Eigen::Vector3d n = Eigen::Vector3d(-slope, 0.0, 1.0).normalized();
    // The plane passes through the low edge at lo.x, lo.z. Any y would do, since the normal has no
    // y part.
    return {n, n.dot(Eigen::Vector3d(p.lo.x(), 0.0, p.lo.z()))};
}

HalfSpaces halfSpaces(const TofPrimitive& p) {
    HalfSpaces out = boxHalfSpaces(p.lo, p.hi);
    if (p.kind == TofPrimitive::Kind::Ramp) out[4] = rampTop(p);  // the slope replaces the top
    return out;
}

// The stretch of a line inside a solid, first the whole line and then narrowed face by face. Both
// normals point out of the solid.
struct Clip {
    double tEnter = -std::numeric_limits<double>::infinity();
    double tExit = std::numeric_limits<double>::infinity();
    Eigen::Vector3d enterNormal = Eigen::Vector3d::Zero();
    Eigen::Vector3d exitNormal = Eigen::Vector3d::Zero();
};

// Cyrus–Beck clipping of the ray against a convex polyhedron.
std::optional<Clip> clip(const HalfSpaces& hs, const Eigen::Vector3d& o, const Eigen::Vector3d& dir) {
    Clip c;
    for (const HalfSpace& h : hs) {
        const double denom = h.n.dot(dir);
        const double num = h.d - h.n.dot(o);
        // A ray parallel to a face never crosses it: it misses if it starts outside that face,
        // otherwise the face sets no limit. Starting exactly on the face counts as inside.
        if (denom == 0.0) {
            if (num < 0.0) return std::nullopt;
            continue;
        }
        const double t = num / denom;
        // Moving against the outward normal means entering, so the latest entry and the earliest
        // exit count. For a slab from x = 2 to 3 and a ray from 0 along +x, the −x face gives −2 /
        // −1 = 2 as entry and the +x face gives 3 as exit.
        if (denom < 0.0) {
            if (t > c.tEnter) {
                c.tEnter = t;
                c.enterNormal = h.n;
            }
        } else if (t < c.tExit) {
            c.tExit = t;
            c.exitNormal = h.n;
        }
    }
    // Either end may be negative, that is, behind the origin; cast decides what that means for
    // each kind.
    if (c.tEnter > c.tExit) return std::nullopt;
    return c;
}

double boxDistance(const Eigen::Vector3d& p, const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
    const Eigen::Vector3d c = 0.5 * (lo + hi);
    // Per axis, how far the point lies beyond the half-extent, negative when within it.
    const Eigen::Vector3d q = (p - c).cwiseAbs() - 0.5 * (hi - lo);
    // Outside, the positive excesses form the distance to the nearest face, edge or corner: (3, 4,
    // −1) gives 5. Inside, the first term is 0 and the excess closest to zero is the depth below
    // the nearest face, as a negative number.
    return q.cwiseMax(0.0).norm() + std::min(q.maxCoeff(), 0.0);
}

// Least ray distance that counts as a hit, so a ray starting on a surface doesn't hit that surface
// again through rounding.
constexpr double kEps = 1e-9;

// A value in [0, 1) per lattice point and seed.
double latticeValue(std::int64_t x, std::int64_t y, std::int64_t z, std::uint64_t seed) {
    // Unsigned arithmetic wraps by definition, so negative lattice coordinates are fine. Each
    // coordinate is mixed into the running state, which makes their order matter.
    std::uint64_t h = seed * 0x9E3779B97F4A7C15ull;
    for (std::int64_t c : {x, y, z}) {
        h ^= std::uint64_t(c) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    }
    // Keeps the top 53 bits, which a double holds exactly, so the largest result is still below 1.
    return double(h >> 11) * 0x1.0p-53;
}

// Trilinear value noise of the given cell size.
double valueNoise(const Eigen::Vector3d& p, double cell, std::uint64_t seed) {
    const Eigen::Vector3d q = p / cell;
    // Floor, not truncation, keeps the weights in range for negative coordinates: −0.3 lies in
    // cell −1 with weight 0.7.
    const Eigen::Vector3d f = q.array().floor();
    const Eigen::Vector3d w = q - f;
    double out = 0.0;
    // The bits of c choose the cell corner, so 5 is dx = 1, dy = 0, dz = 1. The eight weights sum
    // to 1, which keeps the result in the range of the lattice values.
    for (int c = 0; c < 8; ++c) {
        const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
        const double weight = (dx ? w.x() : 1 - w.x()) * (dy ? w.y() : 1 - w.y()) * (dz ? w.z() : 1 - w.z());
        out += weight * latticeValue(std::int64_t(f.x()) + dx, std::int64_t(f.y()) + dy, std::int64_t(f.z()) + dz, seed);
    }
    return out;
}

}  // namespace

TofPrimitive TofPrimitive::plane(const Eigen::Vector3d& normal, double offset) {
    TofPrimitive p;
    p.kind = Kind::Plane;
    p.normal = normal.normalized();
    // Scaled along with the normal so the plane stays where it was: normal (0, 0, 2) with offset 3
    // becomes (0, 0, 1) with 1.5. The normal must not be zero.
    p.offset = offset / normal.norm();
    return p;
}
TofPrimitive TofPrimitive::box(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
    TofPrimitive p;
    p.kind = Kind::Box;
    p.lo = lo;
    p.hi = hi;
    return p;
}
TofPrimitive TofPrimitive::room(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
    TofPrimitive p = box(lo, hi);
    p.kind = Kind::Room;
    return p;
}
TofPrimitive TofPrimitive::sphere(const Eigen::Vector3d& centre, double radius) {
    TofPrimitive p;
    p.kind = Kind::Sphere;
    p.centre = centre;
    p.radius = radius;
    return p;
}
TofPrimitive TofPrimitive::ramp(const Eigen::Vector3d& lo, const Eigen::Vector3d& hi) {
    TofPrimitive p = box(lo, hi);
    p.kind = Kind::Ramp;
    return p;
}

// The order here gives the primitive index of a hit, which seeds the grey texture, so reordering
// changes the images from renderGrey.
TofScene TofScene::defaultRoom() {
    TofScene s;
    s.primitives.push_back(TofPrimitive::room(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(6, 5, 3)));
    s.primitives.push_back(TofPrimitive::box(Eigen::Vector3d(3.8, 0.9, 0.0), Eigen::Vector3d(4.6, 1.5, 0.5)));
    s.primitives.push_back(TofPrimitive::box(Eigen::Vector3d(1.3, 3.6, 0.0), Eigen::Vector3d(1.7, 4.0, 1.2)));
    // The height 0.85 is the box top at 0.5 plus the radius 0.35; a change to the box or the
    // radius has to be carried over here.
    s.primitives.push_back(TofPrimitive::sphere(Eigen::Vector3d(4.2, 1.2, 0.85), 0.35));
    return s;
}

std::optional<TofHit> TofScene::cast(const Eigen::Vector3d& o, const Eigen::Vector3d& dir) const {
    TofHit best;
    for (const TofPrimitive& p : primitives) {
        TofHit h;
        switch (p.kind) {
            case TofPrimitive::Kind::Plane: {
                const double denom = p.normal.dot(dir);
                // Inside the switch, continue moves on to the next primitive, so a miss skips the
                // comparison at the end of the loop.
                if (denom == 0.0) continue;
                h.t = (p.offset - p.normal.dot(o)) / denom;
                h.normal = p.normal;
                break;
            }
            case TofPrimitive::Kind::Sphere: {
                const Eigen::Vector3d m = o - p.centre;
                const double b = m.dot(dir);
                const double c = m.squaredNorm() - p.radius * p.radius;
                // With a unit direction the hit solves t² + 2bt + c = 0. From 3 m in front of the
                // centre of a 1 m sphere, b = −3 and c = 8, so disc = 1 and the near root is t =
                // 2.
                const double disc = b * b - c;
                // A negative c means the ray starts inside the sphere, which is then ignored, as a
                // box is below.
                if (disc < 0.0 || c < 0.0) continue;
                h.t = -b - std::sqrt(disc);
                h.normal = (o + h.t * dir - p.centre).normalized();
                break;
            }
            case TofPrimitive::Kind::Box:
            case TofPrimitive::Kind::Ramp: {
                const auto c = clip(halfSpaces(p), o, dir);
                // Refuses solids behind the origin as well as those the origin is in or on.
                if (!c || c->tEnter <= kEps) continue;
                h.t = c->tEnter;
                h.normal = c->enterNormal;
                break;
            }
            case TofPrimitive::Kind::Room: {
                const auto c = clip(halfSpaces(p), o, dir);
                // A room is seen from within, so the visible wall is where the ray leaves the box.
                // From outside it is not drawn.
                if (!c || c->tEnter > 0.0) continue;
                h.t = c->tExit;
                // Flipped to face into the room, its free side.
                h.normal = -c->exitNormal;
                break;
            }
        }
        // The index follows from the element's address, which works because p is a reference into
        // the contiguous vector; a copy would break it.
        h.primitive = std::size_t(&p - primitives.data());
        // Also drops planes and spheres behind the origin, whose t is negative. On a tie the
        // earlier primitive stays.
        if (h.t > kEps && h.t < best.t) best = h;
    }
    if (!std::isfinite(best.t)) return std::nullopt;
    return best;
}

// The solids' union has the smallest of their distances. In the default room, (3, 2.5, 1) gives 1,
// from the floor. A scene without primitives gives infinity.
double TofScene::signedDistance(const Eigen::Vector3d& p) const {
    double d = std::numeric_limits<double>::infinity();
    for (const TofPrimitive& q : primitives) {
        double di = 0.0;
        switch (q.kind) {
            case TofPrimitive::Kind::Plane: di = q.normal.dot(p) - q.offset; break;
            case TofPrimitive::Kind::Sphere: di = (p - q.centre).norm() - q.radius; break;
            case TofPrimitive::Kind::Box: di = boxDistance(p, q.lo, q.hi); break;
            // Negated because the room's inside is the free space.
            case TofPrimitive::Kind::Room: di = -boxDistance(p, q.lo, q.hi); break;
            case TofPrimitive::Kind::Ramp: {
                const HalfSpace top = rampTop(q);
                // A ramp is the overlap of its box and the half-space under the slope, hence the
                // larger of the two distances.
                di = std::max(boxDistance(p, q.lo, q.hi), top.n.dot(p) - top.d);
                break;
            }
        }
        d = std::min(d, di);
    }
    return d;
}

std::vector<TofTruePlane> TofScene::truePlanes() const {
    std::vector<TofTruePlane> out;
    for (const TofPrimitive& p : primitives) {
        switch (p.kind) {
            case TofPrimitive::Kind::Plane: out.push_back({p.normal, p.offset}); break;
            case TofPrimitive::Kind::Sphere: break;
            case TofPrimitive::Kind::Box:
            case TofPrimitive::Kind::Ramp:
                for (const HalfSpace& h : halfSpaces(p)) out.push_back({h.n, h.d});
                break;
            case TofPrimitive::Kind::Room:
                // Negating both parts keeps the plane and turns its normal inward: a ceiling at z
                // = 3 becomes (0, 0, −1) with offset −3.
                for (const HalfSpace& h : halfSpaces(p)) out.push_back({-h.n, -h.d});
                break;
        }
    }
    return out;
}

w::Frame TofFrame::asFrame() const {
    w::Frame f;
    f.image.create_by_copy(height, width, 5, depth.data());
    f.time = time;
    return f;
}

fq::ToF TofFrame::asTof() const {
    fq::ToF t;
    t.width = width;
    t.height = height;
    t.timestamp = time;
    // The floats are copied as raw bytes into a buffer of their own, so the result may outlive
    // this frame.
    auto* bytes = new std::uint8_t[depth.size() * sizeof(float)];
    std::memcpy(bytes, depth.data(), depth.size() * sizeof(float));
    // The array deleter matches new[]; the pointer's default would call plain delete.
    t.data = std::shared_ptr<const std::uint8_t>(bytes, std::default_delete<std::uint8_t[]>());
    return t;
}

fq::Transform_<double> tofPathPose(double t_s, const Eigen::Vector3d& roomCentre) {
    constexpr double kPeriod = 20.0;
    constexpr double kSpeed = 0.3;
    const double omega = 2.0 * std::numbers::pi / kPeriod;
    // Speed over angular rate, about 0.95 m, so the loop has to fit around the given centre.
    const double radius = kSpeed / omega;
    const double theta = omega * t_s;
    const Eigen::Vector3d position = roomCentre + Eigen::Vector3d(radius * std::cos(theta), radius * std::sin(theta), 1.4);
    const double yaw = theta;
    // Three whole pitch cycles per turn, so the pose repeats after 20 s. Pitch runs from −0.35 to
    // −0.15 rad, negative being down.
    const double pitch = -0.25 + 0.1 * std::sin(3.0 * theta);
    // Camera axes: x right, y down, z forward.
    const Eigen::Vector3d z(std::cos(yaw) * std::cos(pitch), std::sin(yaw) * std::cos(pitch), std::sin(pitch));
    const Eigen::Vector3d x(std::sin(yaw), -std::cos(yaw), 0.0);
    // At zero yaw and pitch, z = (1, 0, 0) and x = (0, −1, 0) give y = (0, 0, −1), which is down,
    // and a right-handed frame.
    const Eigen::Vector3d y = z.cross(x);
    Eigen::Matrix3d R;
    // The axes become columns, so R takes camera coordinates to the world.
    R << x, y, z;
    return fq::Transform_<double>(R, position);
}

std::shared_ptr<fq::CameraModel_<double>> tofVgaModel() {
    // The principal point is (640 − 1) / 2, (480 − 1) / 2: the image centre when pixel centres lie
    // at whole coordinates, as the renderer samples them.
    const double v[6] = {640, 480, 460, 460, 319.5, 239.5};
    return fq::createCameraModel(0, v);
}

std::shared_ptr<fq::CameraModel_<double>> tofDefaultModel() {
    const double v[6] = {224, 172, 210, 210, 111.5, 85.5};
    return fq::createCameraModel(0, v);
}

std::shared_ptr<CalibrationXModel> pinholeCameraCalibration(int w, int h, float fx, float fy, float u0, float v0) {
    auto c = std::make_shared<CalibrationXModel>(1);
    const float k[6] = {float(w), float(h), fx, fy, u0, v0};
    c->setK(0, int(fq::CameraModelTypeCodes::PINHOLE), k, 6);
    const float R[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float T[3] = {0, 0, 0};
    c->setR(0, R, 9);
    c->setT(0, T, 3);
    return c;
}

// Passes on just the size, focal lengths and principal point, so the model has to be a pinhole;
// the values narrow to float.
std::shared_ptr<CalibrationXModel> pinholeTofCalibration(const fq::CameraModel_<double>& model) {
    return pinholeCameraCalibration(int(model.width()), int(model.height()), float(model.fx()), float(model.fy()),
                                    float(model.u0()), float(model.v0()));
}

TofRenderer::TofRenderer(TofScene scene, std::shared_ptr<fq::CameraModel_<double>> model, TofNoise noise)
    : scene_(std::move(scene)), model_(std::move(model)), noise_(noise) {}

std::optional<double> TofRenderer::trueDepth(const fq::Transform_<double>& T, double u, double v) const {
    const double pixel[2] = {u, v};
    Eigen::Vector3d ray;
    // Written as a negated comparison so that a NaN ray is refused along with a zero one.
    if (!model_->raytrace(pixel, ray.data()) || !(ray.squaredNorm() > 0.0)) return std::nullopt;
    // cast expects a unit direction, and only then is t a length in metres.
    ray.normalize();
    const auto hit = scene_.cast(T.t, T.R * ray);
    if (!hit) return std::nullopt;
    // The camera-frame z of the unit ray is the cosine to the optical axis: 4 m along a ray at 60°
    // is a z-depth of 2 m.
    const double z = hit->t * ray.z();
    if (!(z > 0.0)) return std::nullopt;
    return z;
}

std::vector<std::uint8_t> TofRenderer::renderGrey(const fq::Transform_<double>& T, std::uint32_t textureSeed) const {
    const int width = int(model_->width());
    const int height = int(model_->height());
    std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(height), 0);
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) {
            const double pixel[2] = {double(u), double(v)};
            Eigen::Vector3d ray;
            if (!model_->raytrace(pixel, ray.data()) || !(ray.squaredNorm() > 0.0)) continue;
            const Eigen::Vector3d dir = T.R * ray.normalized();
            const auto hit = scene_.cast(T.t, dir);
            if (!hit) continue;
            // Noise is sampled at the world point, not the pixel, which fixes the texture to the
            // surface as the camera moves.
            const Eigen::Vector3d p = T.t + hit->t * dir;
            const std::uint64_t seed = std::uint64_t(textureSeed) * 1000003ull + hit->primitive;
            const double g = 0.6 * valueNoise(p, 0.04, seed) + 0.4 * valueNoise(p, 0.16, seed + 7);
            // The weights above sum to 1, so grey runs from 20 to below 235, and g = 0.5 gives
            // 127. The result can't be 0, which marks pixels without a hit.
            out[std::size_t(v) * std::size_t(width) + std::size_t(u)] = std::uint8_t(std::clamp(20.0 + 215.0 * g, 1.0, 255.0));
        }
    return out;
}

TofFrame TofRenderer::render(const fq::Transform_<double>& T, std::uint32_t frameIndex) const {
    TofFrame f;
    f.T_world_camera = T;
    f.width = int(model_->width());
    f.height = int(model_->height());
    const std::size_t W = std::size_t(f.width);
    std::vector<float> clean(W * std::size_t(f.height), 0.0f);
    for (int v = 0; v < f.height; ++v)
        for (int u = 0; u < f.width; ++u)
            if (const auto z = trueDepth(T, u, v)) clean[std::size_t(v) * W + std::size_t(u)] = float(*z);

    // A fresh generator per call makes a frame depend on its seed, index, pose and scene, not on
    // what was rendered before. The product may wrap.
    std::mt19937 rng(noise_.seed * 2654435761u + frameIndex);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    f.depth = clean;
    for (int v = 0; v < f.height; ++v)
        for (int u = 0; u < f.width; ++u) {
            const std::size_t i = std::size_t(v) * W + std::size_t(u);
            double d = clean[i];
            // Pixels without a surface stay 0 and draw no random numbers, so a change in the scene
            // shifts the noise of later pixels.
            if (d <= 0.0) continue;
            if (noise_.flyingRate > 0.0) {
                // A flying pixel blends the depths on both sides of a step.
                const int du[4] = {1, -1, 0, 0};
                const int dv[4] = {0, 0, 1, -1};
                for (int k = 0; k < 4; ++k) {
                    const int uu = u + du[k];
                    const int vv = v + dv[k];
                    if (uu < 0 || vv < 0 || uu >= f.width || vv >= f.height) continue;
                    // Read from the clean map, so noise already given to a neighbour doesn't
                    // spread and a missing neighbour is not blended in.
                    const double n = clean[std::size_t(vv) * W + std::size_t(uu)];
                    if (n > 0.0 && std::abs(n - d) > noise_.flyingStep) {
                        if (uniform(rng) < noise_.flyingRate) {
                            const double a = uniform(rng);
                            // With d = 2, n = 3 and a = 0.25 the pixel lands at 2.75, on neither
                            // surface.
                            d = a * d + (1.0 - a) * n;
                        }
                        // The first neighbour across a step settles it even if the draw failed, so
                        // the rate applies once per pixel, not once per neighbour.
                        break;
                    }
                }
            }
            // The spread grows with depth: the default noise at 2 m has a sigma of 0.002 + 0.008 =
            // 0.010 m.
            d += (noise_.sigmaConstant + noise_.sigmaRelative * d) * gauss(rng);
            float out = float(d);
            // Dropout is decided before range, so a pixel beyond maxRange can still become NaN.
            // The range test sees the noisy depth.
            if (noise_.dropoutRate > 0.0 && uniform(rng) < noise_.dropoutRate)
                out = noise_.dropoutNaN ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
            else if (d > noise_.maxRange || d <= 0.0)
                out = 0.0f;
            f.depth[i] = out;
        }
    return f;
}

std::vector<TofFrame> TofRenderer::renderPath(int count, double t0_s, double rate_hz) const {
    std::vector<TofFrame> out;
    out.reserve(std::size_t(std::max(count, 0)));
    for (int k = 0; k < count; ++k) {
        // Computed from k rather than summed, so rounding doesn't build up. rate_hz must not be 0.
        const double t = t0_s + double(k) / rate_hz;
        out.push_back(render(tofPathPose(t), std::uint32_t(k)));
        out.back().time = t;
    }
    return out;
}

std::vector<Eigen::Vector3d> TofRenderer::seenSurface(const std::vector<TofFrame>& frames, int stride) const {
    std::vector<Eigen::Vector3d> out;
    // A stride of 0 would never advance the loops below.
    stride = std::max(stride, 1);
    for (const TofFrame& f : frames)
        for (int v = 0; v < f.height; v += stride)
            for (int u = 0; u < f.width; u += stride) {
                // Cast again from the frame's true pose instead of read from its depth, so noise
                // and dropouts don't move or remove points.
                const auto z = trueDepth(f.T_world_camera, u, v);
                if (!z || *z > noise_.maxRange) continue;
                const double pixel[2] = {double(u), double(v)};
                Eigen::Vector3d ray;
                model_->raytrace(pixel, ray.data());
                // Dividing by ray.z() puts the ray at depth 1, so scaling by the z-depth gives the
                // camera-frame point; the ray needs no unit length here.
                out.push_back(f.T_world_camera * Eigen::Vector3d(ray / ray.z() * *z));
            }
    return out;
}

}  // namespace wq::test
