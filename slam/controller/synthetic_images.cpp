/*
 * Renders synthetic camera images of an LED pattern, one byte per pixel. renderLedImages takes the
 * size from renderSize, draws the LEDs into zeroed buffers with drawLed, then adds frame noise and
 * a background per pixel; makeSyntheticBackgrounds supplies backgrounds of the matching size. The
 * noise comes from the calling thread's generator, camera by camera and pixel by pixel, so the
 * images depend on what that thread drew before.
 */
#include "slam/controller/synthetic_images.h"

#include "slam/cameras/camera_to_world.h"
#include "slam/controller/thread_random.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>

namespace ctrl {

namespace {

std::shared_ptr<std::uint8_t[]> zeroBuffer(int width, int height) {
    return std::shared_ptr<std::uint8_t[]>(new std::uint8_t[std::size_t(width) * std::size_t(height)]());
}

// The aliasing shared_ptr points at the bytes as const but shares ownership with the array, so the
// image keeps the buffer alive and it is freed as an array. fqMat takes height before width.
fqMat wrap(const std::shared_ptr<std::uint8_t[]>& buffer, int width, int height) {
    return fqMat(height, width, 0, std::shared_ptr<const std::uint8_t>(buffer, buffer.get()));
}

}  // namespace

void renderSize(const MultiCameras& cameras, int& width, int& height) {
    const Camera& first = cameras.camera(0);
    // Zeroed before the early returns, so a rig without a usable model gives 0 × 0 rather than
    // stale values.
    width = height = 0;
    if (!first.ucm.model_d()) return;
    const double w = first.ucm.model_d()->width(), h = first.ucm.model_d()->height();
    // Sizes beyond what an image index can hold are refused as no image at all.
    if (!(w >= 1 && h >= 1 && w < 65536 && h < 65536)) return;
    width = int(w);
    height = int(h);
}

bool drawLed(std::uint8_t* image, int width, int height, const UCM& model, const Eigen::Vector3d& p,
             const Eigen::Vector3d& n, double radius, std::uint8_t grey, Eigen::Vector2d* projection) {
    if (!(p.dot(n) < 0)) return false;
    Eigen::Vector2d uv;
    if (!model.project(p, uv)) return false;
    // Written before the bounds test: a centre outside the image still reports its projection,
    // though the result is false.
    if (projection) *projection = uv;
    const double ur = std::round(uv.x()), vr = std::round(uv.y());
    // Tested as doubles, since converting an out-of-range value to int is undefined; NaN fails
    // too.
    if (!(ur >= 0 && ur < width && vr >= 0 && vr < height)) return false;
    const int uc = int(ur), vc = int(vr);
    image[std::size_t(vc) * std::size_t(width) + std::size_t(uc)] = grey;
    const double np = n.dot(p);
    auto lightIfInside = [&](int u, int v) {
        if (u < 0 || v < 0 || u >= width || v >= height) return false;
        const Eigen::Vector3d d = model.raytrace(Eigen::Vector2d(u, v));
        // Stretches the pixel ray d to the LED's plane n·x = n·p. For p = (0, 0, 2), n = (0, 0,
        // −1) and d = (0.01, 0, 1), s is 2 and the hit lies 0.02 from p. A ray parallel to the
        // plane gives no finite distance and fails the test below.
        const double s = np / n.dot(d);
        if (!((s * d - p).norm() <= radius)) return false;
        image[std::size_t(v) * std::size_t(width) + std::size_t(u)] = grey;
        return true;
    };
    // A ring past the whole image lights nothing, so growth always ends.
    for (int M = 1;; ++M) {
        bool lit = false;
        // The |= evaluates its right side every time, so the whole ring is tested even after its
        // first lit pixel; for M = 1 that is 8 pixels.
        for (int u = uc - M; u <= uc + M; ++u) lit |= lightIfInside(u, vc - M);
        for (int v = vc - M + 1; v <= vc + M - 1; ++v) {
            lit |= lightIfInside(uc - M, v);
            lit |= lightIfInside(uc + M, v);
        }
        for (int u = uc - M; u <= uc + M; ++u) lit |= lightIfInside(u, vc + M);
        if (!lit) break;
    }
    return true;
}

std::vector<fqMat> makeSyntheticBackgrounds(const MultiCameras& cameras, int noise) {
    int width = 0, height = 0;
    renderSize(cameras, width, height);
    std::vector<fqMat> backgrounds;
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        auto buffer = zeroBuffer(width, height);
        const std::size_t n = std::size_t(width) * std::size_t(height);
        // The draw lies in (0, noise] and is truncated, so noise 5 gives 0 to 4, and 5 only for
        // the top draw. noise must stay within 0 to 255 to fit a byte.
        for (std::size_t i = 0; i < n; ++i) buffer[i] = std::uint8_t(double(buffer[i]) + positiveDraw(noise));
        backgrounds.push_back(wrap(buffer, width, height));
    }
    return backgrounds;
}

std::vector<fqMat> renderLedImages(const MultiCameras& cameras, const Leds& model, const std::vector<double>& radii,
                                   const std::vector<fqMat>& backgrounds, int grey, int frameNoise,
                                   const fq::Transform_<double>& controllerPose, const fq::Transform_<double>& rigPose) {
    int width = 0, height = 0;
    renderSize(cameras, width, height);
    if (radii.size() != model.size()) throw std::invalid_argument("renderLedImages: one radius per LED needed");
    if (backgrounds.size() != cameras.size()) throw std::invalid_argument("renderLedImages: one background per camera needed");
    const std::size_t n = std::size_t(width) * std::size_t(height);
    for (const fqMat& b : backgrounds)
        if (std::size_t(b.cols) * std::size_t(b.rows) != n || (n && !b.data))
            throw std::invalid_argument("renderLedImages: background of another size");
    std::vector<std::shared_ptr<std::uint8_t[]>> buffers;
    for (std::size_t c = 0; c < cameras.size(); ++c) buffers.push_back(zeroBuffer(width, height));
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        const Camera& camera = cameras.camera(c);
        const fq::Transform_<double> Tc = camera_to_world(rigPose, camera.extrinsic());
        for (std::size_t j = 0; j < model.size(); ++j) {
            const Eigen::Vector3d P = controllerPose * model[j].position;
            const Eigen::Vector3d N = controllerPose.R * model[j].normal;
            const Eigen::Vector3d p = Tc.R.transpose() * (P - Tc.t);
            const Eigen::Vector3d nc = Tc.R.transpose() * N;
            drawLed(buffers[c].get(), width, height, camera.ucm, p, nc, radii[j], std::uint8_t(grey));
        }
    }
    std::vector<fqMat> images;
    for (std::size_t c = 0; c < cameras.size(); ++c) {
        std::uint8_t* out = buffers[c].get();
        const std::uint8_t* background = backgrounds[c].data.get();
        // The sum is truncated once: a lit 162 with draw 2.7 and background 3 gives 167. It has to
        // stay below 256, as a larger double has no defined conversion to a byte.
        for (std::size_t i = 0; i < n; ++i)
            out[i] = std::uint8_t(double(out[i]) + (positiveDraw(frameNoise) + double(background[i])));
        images.push_back(wrap(buffers[c], width, height));
    }
    return images;
}

}  // namespace ctrl
