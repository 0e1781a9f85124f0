// Stereo rectification meshes: the virtual pinhole pair of a calibrated stereo pair through its
// unified, polynomial or generic camera models, onto given virtual cameras, and the inverse maps.
#include <wq/stereo_rectification_mesh.h>

#include <wq/projection.h>

#include "sdk/core/projection_rows.h"

#include "sdk/core/logger.h"

#include <cmath>
#include <limits>
#include <optional>

namespace wq {
namespace {

using Transform_ = details::Transform_<double>;
using Point = std::array<double, 3>;
using Pixel = std::array<double, 2>;

constexpr double kPi = 3.14159265358979323846;

double length(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Mesh sizes come from calibrations (device flash, files, the application): anything that does
// not fit the mesh's 16-bit size is refused before a mesh is allocated.
bool meshSizeFits(long long width, long long height) {
    // The arguments are long long, so an int size arrives unchanged. The upper bound is the
    // largest value a std::uint16_t holds: the casts that create the meshes would turn 65536 into
    // 0.
    if (width >= 1 && width <= 65535 && height >= 1 && height <= 65535) return true;
    log::getLogger()->error("Stereo rectification: mesh size {}x{} is out of range 1..65535.", width, height);
    return false;
}

// T maps the first camera's coordinates into the second's; F turns the virtual pair by 180° about
// the optical axis when the first camera lies on the +x side of the second; B is the baseline
// along the left virtual camera's x axis.
struct PairGeometry {
    Transform_ T;
    Transform_ F;
    // Composed as T·F·B: a step of one baseline along x from the right virtual camera to the left
    // one, the optional half turn into the first camera, then the calibrated transform into the
    // second camera.
    Transform_ TFB;  // right virtual camera to second camera
    double baseline;
};

// P0 and P1 map camera coordinates into one common frame, which is why P1⁻¹·P0 leads from the
// first camera to the second. A negative baseline asks for the distance between the two camera
// centres; zero or more is used as given.
PairGeometry pairGeometry(const Transform& P0, const Transform& P1, double baseline) {
    PairGeometry g;
    g.T = Transform_(P1.inverse()) * P0;
    g.F = Transform_::Identity();
    // T's translation is the first camera's centre seen from the second. With P0 at the origin and
    // P1 at x = 0.1 it is -0.1, and F stays the identity. With P1 at x = -0.1 it is +0.1, and the
    // half turn makes the virtual x axis point from the first camera towards the second, as B
    // needs.
    if (g.T.translation[0] > 0.0) g.F.rotation = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    g.baseline = baseline < 0.0 ? length(g.T.translation) : baseline;
    Transform_ B = Transform_::Identity();
    B.translation = {g.baseline, 0.0, 0.0};
    // For parallel cameras 0.1 apart along x, T moves by -0.1 and B by +0.1, so TFB has no
    // translation and the right virtual camera sits on the second camera. A baseline given by the
    // caller that differs from the calibrated one leaves the difference here.
    g.TFB = g.T * g.F * B;
    return g;
}

// The width × height mesh, tables built, of the pixels whose virtual ray ((j − cx)/fx, (i − cy)/fy, 1),
// moved by `toCamera` as a point, projects; the others keep (-1, -1). projectRow(x, count, c, o,
// pixels) projects the points c·x[k] + o of one row into pixels[k] where they project.
template <typename ProjectRow>
ImageWarpMesh meshFromRows(int width, int height, double cx, double cy, double fx, double fy,
                           const Transform_& toCamera, const ProjectRow& projectRow) {
    const auto& R = toCamera.rotation;
    const auto& t = toCamera.translation;
    std::vector<double> xs(static_cast<std::size_t>(width));
    // The x part of the virtual ray is the same in every row, so it is computed once. With cx =
    // 320 and fx = 400, column 0 gives -0.8 and column 320 gives 0.
    for (int j = 0; j < width; ++j) xs[std::size_t(j)] = (double(j) - cx) / fx;
    // The rotation is stored row by row, so elements 0, 3 and 6 are its first column: the
    // direction, in camera coordinates, in which the point moves as x grows.
    const std::array<double, 3> column{R[0], R[3], R[6]};
    return ImageWarpMesh::fromRows(std::uint16_t(width), std::uint16_t(height),
                                   [&](int i, std::array<float, 2>* pixels) {
                                       // The ray is treated as a point at depth 1, so the
                                       // translation is added unscaled. With the identity
                                       // transform, the row part is (0, y, 1) and adding column·x
                                       // gives back (x, y, 1).
                                       const double y = (i - cy) / fy;
                                       // R·(x, y, 1) + t with the part that does not change along
                                       // the row taken out.
                                       const std::array<double, 3> rowPart{R[1] * y + R[2] + t[0],
                                                                           R[4] * y + R[5] + t[1],
                                                                           R[7] * y + R[8] + t[2]};
                                       projectRow(xs.data(), xs.size(), column, rowPart, pixels);
                                   });
}

// A row projection from a projection of one point, project(q, pixel).
template <typename Project>
auto pointByPoint(const Project& project) {
    // The returned lambda refers to the projection instead of copying it. Callers here pass a
    // temporary, which lives until the end of the full expression, so the row projection must be
    // used within that same expression and not stored.
    return [&project](const double* x, std::size_t count, const std::array<double, 3>& c,
                      const std::array<double, 3>& o, std::array<float, 2>* pixels) {
        for (std::size_t k = 0; k < count; ++k) {
            const Point q{c[0] * x[k] + o[0], c[1] * x[k] + o[1], c[2] * x[k] + o[2]};
            Pixel px{};
            // A pixel is written only on success; a failed projection must leave the entry alone,
            // because its previous value is what marks it as having no source.
            if (project(q, px)) pixels[k] = {float(px[0]), float(px[1])};
        }
    };
}

// The polynomial model's rows, several pixels per instruction.
auto polynomialRows(const PolynomialDistortionCameraModel& m) {
    // The model is captured by reference, so the calibration that owns it must outlive the
    // returned lambda.
    return [&m](const double* x, std::size_t count, const std::array<double, 3>& c, const std::array<double, 3>& o,
                std::array<float, 2>* pixels) { details::projectPolynomialRow(m, x, count, c, o, pixels); };
}

struct RectifiedPair {
    ImageWarpMesh left;
    ImageWarpMesh right;
    Transform leftPose;
    Transform rightPose;
};

// The common geometry: both meshes over their own size, with the first camera's image centre
// (cx, cy) and one focal length.
// projectLeft and projectRight project rows (see meshFromRows).
template <typename ProjectLeft, typename ProjectRight>
RectifiedPair rectifiedPair(const Transform& P0, const Transform& P1, const PairGeometry& g, double focal,
                            int leftWidth, int leftHeight, int rightWidth, int rightHeight,
                            const ProjectLeft& projectLeft, const ProjectRight& projectRight) {
    RectifiedPair pair;
    // Poses map virtual camera coordinates into the calibrations' common frame. Since TFB starts
    // with P1⁻¹·P0, the right pose equals P0·F·B: the same orientation as the left one, moved by
    // the baseline along its x axis.
    pair.leftPose = Transform_(P0) * g.F;
    pair.rightPose = Transform_(P1) * g.TFB;
    // Both meshes must use this centre and focal length, even when the images differ in size. A
    // point at virtual depth Z then falls on the same row in both, and its column differs by focal
    // · baseline / Z: 400 · 0.1 / 2 = 20 pixels. A separate centre for the right mesh would shift
    // its rows and columns.
    const double cx = leftWidth / 2.0, cy = leftHeight / 2.0;
    // The left virtual camera shares the first camera's centre, so its transform is F alone,
    // without translation. The right one needs the whole chain into the second camera.
    pair.left = meshFromRows(leftWidth, leftHeight, cx, cy, focal, focal, g.F, projectLeft);
    pair.right = meshFromRows(rightWidth, rightHeight, cx, cy, focal, focal, g.TFB, projectRight);
    return pair;
}

void take(RectifiedPair&& pair, ImageWarpMesh& left, ImageWarpMesh& right, Transform& leftPose,
          Transform& rightPose) {
    left = std::move(pair.left);
    right = std::move(pair.right);
    leftPose = pair.leftPose;
    rightPose = pair.rightPose;
}

// Angle-based focal estimate from two pixels `span` apart, symmetric about the image centre:
// span / 2 / tan(α / 2), α the angle between their rays. None when a ray cannot be traced or the
// estimate is not a positive finite number.
std::optional<double> estimateFocal(const CameraModel& model, const Pixel& a, const Pixel& b, double span) {
    Point ra{}, rb{};
    // Two rays are needed for an angle, so one failed trace discards the estimate. For an ideal
    // pinhole with focal 400 and width 640, pixels 160 and 480 give the rays (-0.4, 0, 1) and
    // (0.4, 0, 1). Half the angle between them has tangent 0.4, and 160 / 0.4 returns 400.
    if (!model.raytrace(a.data(), ra.data()) || !model.raytrace(b.data(), rb.data())) return std::nullopt;
    const double la = length(ra), lb = length(rb);
    // Normalising makes the dot product the cosine of the angle; a zero-length ray is left as it
    // is to avoid dividing by zero.
    if (la > 0.0)
        for (auto& v : ra) v /= la;
    if (lb > 0.0)
        for (auto& v : rb) v /= lb;
    const double dot = ra[0] * rb[0] + ra[1] * rb[1] + ra[2] * rb[2];
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos returns
    // NaN, hence the clamp.
    const double alpha = std::acos(std::max(-1.0, std::min(1.0, dot)));
    const double estimate = (span / 2.0) / std::tan(alpha / 2.0);
    // Identical rays give an angle of 0 and a division by zero; the resulting infinity is refused
    // here, so it cannot spoil the mean taken by the caller.
    if (!std::isfinite(estimate) || estimate <= 0.0) return std::nullopt;
    return estimate;
}

// Mean of the horizontal and vertical estimates of every model; none when no model gave one.
std::optional<double> estimateFocal(const std::vector<const CameraModel*>& models) {
    const auto& logger = log::getLogger();
    double sum = 0.0;
    int count = 0;
    for (const CameraModel* model : models) {
        // Held as double so that the quarter points keep their fraction: a width of 642 gives
        // 160.5.
        const double w = model->width(), h = model->height();
        struct Axis {
            Pixel a, b;
            double span;
            const char* failure;
            const char* found;
        };
        // Each axis is sampled at one and three quarters of the image, through the middle of the
        // other axis. For 640 columns that is 160 and 480, a span of 320. Staying off the borders
        // avoids the image corners.
        const Axis axes[2] = {
            {{w / 4, h / 2},
             {3 * w / 4, h / 2},
             w / 2,
             "Cannot estimate fx focal for initialization of stereo rectification ({}x{}).",
             "Estimate fx from camera model: {} (alpha={})"},
            {{w / 2, h / 4},
             {w / 2, 3 * h / 4},
             h / 2,
             "Cannot estimate fy focal for initialization of stereo rectification ({}x{}).",
             "Estimate fy from camera model: {} (alpha={})"},
        };
        for (const Axis& axis : axes) {
            const auto estimate = estimateFocal(*model, axis.a, axis.b, axis.span);
            if (!estimate) {
                // The format text is picked at run time from the axis table, so it needs
                // fmt::runtime; both failure texts take width and height, and both success texts
                // take two numbers.
                logger->error(fmt::runtime(axis.failure), model->width(), model->height());
                continue;
            }
            // Turns the focal length back into the angle between the two rays, for the log only:
            // span 320 and focal 400 give about 43.6 degrees.
            const double alphaDeg = 2.0 * std::atan((axis.span / 2.0) / *estimate) * 180.0 / kPi;
            logger->trace(fmt::runtime(axis.found), *estimate, alphaDeg);
            sum += *estimate;
            ++count;
        }
    }
    if (count == 0) return std::nullopt;
    // The mean covers the successful estimates only, so a model that failed on one axis weighs
    // half as much as one that succeeded on both.
    return sum / count;
}

// The calibrations that have at least one model of the kind, in order.
template <typename Has>
std::vector<const Calibration*> withModel(const std::vector<Calibration>& calibrations, const Has& has) {
    // The pointers refer into the caller's vector and hold only while it is alive and unchanged.
    // The constructors use them before they return and keep none.
    std::vector<const Calibration*> found;
    for (const Calibration& c : calibrations)
        if (has(c)) found.push_back(&c);
    return found;
}

bool hasUcm(const Calibration& c) { return !c.ucm.empty(); }
bool hasPdcm(const Calibration& c) { return !c.pdcm.empty(); }

}  // namespace

StereoRectificationMesh::StereoRectificationMesh(const std::vector<Calibration>& calibrations, bool useUcm) {
    // Failure is not thrown: an early return leaves the object constructed without computed
    // meshes, and here without a log message either.
    if (calibrations.size() < 2) return;
    // Calibrations lacking the requested kind are skipped, and the first two that have it become
    // left and right. If only entries 1 and 2 of three have a unified model, they form the pair.
    // The filter also makes the later front() calls valid.
    const auto found = withModel(calibrations, useUcm ? hasUcm : hasPdcm);
    if (found.size() < 2) {
        log::getLogger()->error(useUcm ? "Cannot find UCM calibration to initialize mesh."
                                       : "Cannot find PDCM calibration to initialize mesh.");
        return;
    }
    if (useUcm)
        init(*found[0], *found[1]);
    else
        initPdcm(*found[0], *found[1]);
}

// Negative arguments mean "derive it": init replaces a negative focal length using the left model,
// and a negative baseline by the distance between the cameras. Both members then hold the values
// really used.
StereoRectificationMesh::StereoRectificationMesh(const std::vector<Calibration>& calibrations, double focal,
                                                 double baseline)
    : m_baseline(baseline), m_focal(focal) {
    if (calibrations.size() < 2) return;
    const auto found = withModel(calibrations, hasUcm);
    if (found.size() < 2) {
        log::getLogger()->error("Cannot find UCM calibration to initialize mesh.");
        return;
    }
    init(*found[0], *found[1]);
}

StereoRectificationMesh::StereoRectificationMesh(const std::vector<Calibration>& calibrations, std::size_t width,
                                                 std::size_t height) {
    if (calibrations.size() < 2) return;
    std::vector<PosedModel> found;
    for (const Calibration& c : calibrations)
        for (const auto& model : c.camerasModel)
            if (model && model->width() >= 0 && model->height() >= 0 && std::size_t(model->width()) == width &&
                std::size_t(model->height()) == height)
                found.emplace_back(c.pose, model);
    if (found.size() < 2) {
        log::getLogger()->error("Stereo rectification: cannot found at least 2 camera calibration for {}x{} resolution.",
                                width, height);
        return;
    }
    init(found[0], found[1]);
}

StereoRectificationMesh::StereoRectificationMesh(const std::vector<Calibration>& calibrations,
                                                 const std::vector<Calibration>& virtualCalibrations) {
    if (calibrations.size() < 2 || virtualCalibrations.size() < 2) return;
    const auto found = withModel(calibrations, hasUcm);
    if (found.size() < 2) {
        log::getLogger()->error("Cannot find UCM calibration to initialize mesh.");
        return;
    }
    // The real cameras are searched for, but the virtual ones are taken strictly from positions 0
    // and 1, so both of those entries need a polynomial model.
    if (!hasPdcm(virtualCalibrations[0]) || !hasPdcm(virtualCalibrations[1])) {
        log::getLogger()->error("Cannot find PDCM calibration to initialize mesh.");
        return;
    }
    init(*found[0], *found[1], virtualCalibrations[0], virtualCalibrations[1]);
}

void StereoRectificationMesh::init(const Calibration& left, const Calibration& right) {
    const UnifiedCameraModel& m0 = left.ucm.front();
    const UnifiedCameraModel& m1 = right.ucm.front();
    if (!meshSizeFits(m0.w, m0.h) || !meshSizeFits(m1.w, m1.h)) return;
    // Close to the optical axis the unified model enlarges by fx / (1 + xi), so this focal length
    // keeps the image centre at its original scale: fx = 600 and xi = 0.5 give 400.
    if (m_focal < 0.0) m_focal = m0.fx / (1.0 + m0.xi);
    const PairGeometry g = pairGeometry(left.pose, right.pose, m_baseline);
    // Stored back because the value passed in may have been the negative request for a derived
    // baseline.
    m_baseline = g.baseline;
    RectifiedPair pair = rectifiedPair(
        left.pose, right.pose, g, m_focal, m0.w, m0.h, m1.w, m1.h,
        pointByPoint([&](const Point& p, Pixel& px) { return project(m0, p, px); }),
        pointByPoint([&](const Point& p, Pixel& px) { return project(m1, p, px); }));
    take(std::move(pair), m_left, m_right, m_leftVirtualPose, m_rightVirtualPose);
}

void StereoRectificationMesh::initPdcm(const Calibration& left, const Calibration& right) {
    const PolynomialDistortionCameraModel& m0 = left.pdcm.front();
    const PolynomialDistortionCameraModel& m1 = right.pdcm.front();
    if (!meshSizeFits(m0.w, m0.h) || !meshSizeFits(m1.w, m1.h)) return;
    // Unlike the unified path, this always replaces the focal length, by the mean of all four
    // calibrated ones, and the -1 below always takes the baseline from the poses.
    m_focal = (m0.fx + m0.fy + m1.fx + m1.fy) / 4.0;
    const PairGeometry g = pairGeometry(left.pose, right.pose, -1.0);
    m_baseline = g.baseline;
    RectifiedPair pair = rectifiedPair(
        left.pose, right.pose, g, m_focal, m0.w, m0.h, m1.w, m1.h,
        polynomialRows(m0), polynomialRows(m1));
    take(std::move(pair), m_left, m_right, m_leftVirtualPose, m_rightVirtualPose);
}

void StereoRectificationMesh::init(const PosedModel& left, const PosedModel& right) {
    const CameraModel& m0 = *left.second;
    const CameraModel& m1 = *right.second;
    if (!meshSizeFits(m0.width(), m0.height())) return;
    // The generic interface is used here only for size, tracing and projection, so the focal
    // length has to come from ray angles. If no estimate succeeds, the method returns before
    // touching the meshes or poses.
    if (m_focal < 0.0) {
        const auto focal = estimateFocal({&m0, &m1});
        if (!focal) {
            log::getLogger()->error("Cannot estimate focal for stereo rectification ({}x{}).", m0.width(),
                                    m0.height());
            return;
        }
        m_focal = *focal;
        log::getLogger()->debug("Found global focal {} for stereo rectification.", m_focal);
    }
    const PairGeometry g = pairGeometry(left.first, right.first, m_baseline);
    m_baseline = g.baseline;
    RectifiedPair pair = rectifiedPair(
        left.first, right.first, g, m_focal, m0.width(), m0.height(), m1.width(), m1.height(),
        pointByPoint([&](const Point& p, Pixel& px) { return m0.project(p.data(), px.data()); }),
        pointByPoint([&](const Point& p, Pixel& px) { return m1.project(p.data(), px.data()); }));
    take(std::move(pair), m_left, m_right, m_leftVirtualPose, m_rightVirtualPose);
}

void StereoRectificationMesh::init(const Calibration& left, const Calibration& right,
                                   const Calibration& virtualLeft, const Calibration& virtualRight) {
    const UnifiedCameraModel& m0 = left.ucm.front();
    const UnifiedCameraModel& m1 = right.ucm.front();
    const PolynomialDistortionCameraModel& v0 = virtualLeft.pdcm.front();
    const PolynomialDistortionCameraModel& v1 = virtualRight.pdcm.front();
    // The meshes cover the virtual images, so the virtual sizes are the ones to check; the real
    // cameras may have a different resolution.
    if (!meshSizeFits(v0.w, v0.h) || !meshSizeFits(v1.w, v1.h)) return;
    m_focal = (v0.fx + v1.fy) / 2.0;
    m_baseline = length((Transform_(right.pose.inverse()) * left.pose).translation);
    m_leftVirtualPose = virtualLeft.pose;
    m_rightVirtualPose = virtualRight.pose;
    // The virtual pose leads into the common frame and the inverse real pose from there into the
    // camera. The pixel grid uses the virtual model's centre and focal lengths, while the
    // projection uses the real camera's model; the virtual model's distortion plays no part.
    m_left = meshFromRows(v0.w, v0.h, v0.u0, v0.v0, v0.fx, v0.fy, Transform_(left.pose.inverse()) * virtualLeft.pose,
                          pointByPoint([&](const Point& p, Pixel& px) { return project(m0, p, px); }));
    m_right = meshFromRows(v1.w, v1.h, v1.u0, v1.v0, v1.fx, v1.fy,
                           Transform_(right.pose.inverse()) * virtualRight.pose,
                           pointByPoint([&](const Point& p, Pixel& px) { return project(m1, p, px); }));
}

std::pair<GrayScaleImage, GrayScaleImage> StereoRectificationMesh::rectify(const GrayScaleImage& left,
                                                                           const GrayScaleImage& right) const {
    return applyMesh(left, right, m_left, m_right);
}

std::pair<GrayScaleImage, GrayScaleImage> StereoRectificationMesh::applyMesh(const GrayScaleImage& left,
                                                                             const GrayScaleImage& right,
                                                                             const ImageWarpMesh& leftMesh,
                                                                             const ImageWarpMesh& rightMesh) {
    return {leftMesh.unwarp(left), rightMesh.unwarp(right)};
}

std::pair<ImageWarpMesh, ImageWarpMesh> StereoRectificationMesh::initInverse(
    const std::vector<Calibration>& calibrations) {
    // Positions 0 and 1 are used directly, without the constructors' search for suitable entries.
    // Failure returns a pair of default meshes.
    if (calibrations.size() < 2 || !hasUcm(calibrations[0]) || !hasUcm(calibrations[1])) {
        log::getLogger()->error("Cannot find UCM calibration to initialize mesh.");
        return {};
    }
    const UnifiedCameraModel& m0 = calibrations[0].ucm.front();
    const UnifiedCameraModel& m1 = calibrations[1].ucm.front();
    if (!meshSizeFits(m0.w, m0.h) || !meshSizeFits(m1.w, m1.h)) return {};
    // The focal length, centre and baseline follow the same rules as the unified init with
    // negative focal and baseline. The maps therefore belong to that geometry, not to one built
    // with values chosen by the caller.
    const double f = m0.fx / (1.0 + m0.xi);
    const double cx = m0.w / 2.0, cy = m0.h / 2.0;
    const PairGeometry g = pairGeometry(calibrations[0].pose, calibrations[1].pose, -1.0);

    // Camera pixel → ray at z = 1 → virtual camera → virtual pixel.
    const auto fill = [&](const UnifiedCameraModel& model, const Transform_& cameraToVirtual) {
        ImageWarpMesh mesh(std::uint16_t(model.w), std::uint16_t(model.h));
        for (int i = 0; i < model.h; ++i) {
            for (int j = 0; j < model.w; ++j) {
                const Pixel px{double(j), double(i)};
                Point ray{};
                // Rays at 90° or more from the axis have no point at z = 1. Written as a negated
                // comparison, the test also rejects NaN.
                if (!raytrace(model, px, ray) || !(ray[2] > 0.0)) continue;
                const Point p = cameraToVirtual * Point{ray[0] / ray[2], ray[1] / ray[2], 1.0};
                // Behind the virtual camera the division below would give a mirrored position, and
                // at zero depth none at all, so the entry keeps its initial value.
                if (!(p[2] > 0.0)) continue;
                // The result is not limited to the virtual image, so positions may be negative or
                // beyond its size. With f = 400 and cx = 320, the point (0.4, 0, 1) lands in
                // column 480.
                mesh.pixel(j, i) = {float(p[0] * f / p[2] + cx), float(p[1] * f / p[2] + cy)};
            }
        }
        return mesh;
    };
    // F and TFB lead from the virtual cameras to the real ones; this direction needs their
    // inverses.
    return {fill(m0, g.F.inverse()), fill(m1, g.TFB.inverse())};
}

}  // namespace wq
