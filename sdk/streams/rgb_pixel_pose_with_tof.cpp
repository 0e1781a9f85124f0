#include <wq/rgb_pixel_pose_with_tof.h>

#include "sdk/streams/rgb_pixel_pose_with_tof_impl.h"
#include "sdk/streams/tof_camera_impl.h"

#include "sdk/core/logger.h"
#include "sdk/core/signature.h"

#include <wq/color_camera.h>
#include <wq/color_image.h>
#include <wq/device.h>
#include <wq/projection.h>
#include <wq/slam.h>
#include <wq/tof_camera.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

namespace wq {

namespace detail {

namespace {

// A test that a cloud point cannot reach any requested pixel, before the colour model's projection
// (most of the cost). It holds for the polynomial model (Pdcm), whose distortion moves an ideal
// pixel (x/z·fx + u0, y/z·fy + v0) inside [0, w) × [0, h) by at most (reachU, reachV) minus the
// radius: such a point whose ideal pixel is farther than that from every requested pixel lands in
// no bucket. The ideal pixels are looked up in a grid of cells marked where some requested pixel
// is within reach. A point whose ideal pixel lies outside the image is left to the projection: a
// wide lens's outer band shows such points, and the bound does not hold there.
class IdealPixelFilter {
public:
    IdealPixelFilter(const CameraModel* model, const std::vector<std::array<double, 2>>& pixels, double radius) {
        // Exactly the SDK's polynomial model: another class may project otherwise.
        const Pdcm* m = model && typeid(*model) == typeid(Pdcm) ? static_cast<const Pdcm*>(model) : nullptr;
        if (!m || m->w <= 0 || m->h <= 0 || !(radius > 0) || !(m->fx != 0) || !(m->fy != 0)) return;
        // Largest normalised coordinates of an ideal pixel inside the image.
        const double a = std::max(std::abs(m->u0), std::abs(m->w - m->u0)) / std::abs(m->fx);
        const double b = std::max(std::abs(m->v0), std::abs(m->h - m->v0)) / std::abs(m->fy);
        const double s = a * a + b * b;
        const double k1 = std::abs(m->distor[0]), k2 = std::abs(m->distor[1]), p1 = std::abs(m->distor[2]),
                     p2 = std::abs(m->distor[3]), k3 = std::abs(m->distor[4]);
        const double radial = k1 * s + k2 * s * s + k3 * s * s * s;  // bounds |R − 1|
        const double da = radial * a + 2 * p1 * a * b + p2 * (s + 2 * a * a);
        const double db = radial * b + p1 * (s + 2 * b * b) + 2 * p2 * a * b;
        // A margin far above the rounding of either computation.
        m_reachU = radius + std::abs(m->fx) * da * (1 + 1e-6) + 1e-3;
        m_reachV = radius + std::abs(m->fy) * db * (1 + 1e-6) + 1e-3;
        if (!(m_reachU < m->w) || !(m_reachV < m->h)) return;  // no gain (or not finite)
        m_model = m;
        m_columns = (m->w + kCell - 1) / kCell;
        m_rows = (m->h + kCell - 1) / kCell;
        m_cells.assign(static_cast<std::size_t>(m_columns) * static_cast<std::size_t>(m_rows), false);
        for (const auto& pixel : pixels) {
            if (!std::isfinite(pixel[0]) || !std::isfinite(pixel[1])) continue;
            const int c0 = cellOf(pixel[0] - m_reachU, m_columns), c1 = cellOf(pixel[0] + m_reachU, m_columns);
            const int r0 = cellOf(pixel[1] - m_reachV, m_rows), r1 = cellOf(pixel[1] + m_reachV, m_rows);
            for (int r = r0; r <= r1; ++r) {
                for (int c = c0; c <= c1; ++c) m_cells[static_cast<std::size_t>(r * m_columns + c)] = true;
            }
        }
    }

    // False only for a point that reaches no requested pixel. The image test keeps a small margin,
    // so that a last-bit difference from the model's own arithmetic leaves such a point to it.
    bool mayReach(const std::array<double, 3>& q) const {
        if (!m_model) return true;
        const double u = (q[0] / q[2]) * m_model->fx + m_model->u0;
        const double v = (q[1] / q[2]) * m_model->fy + m_model->v0;
        if (!(u >= kMargin && u < m_model->w - kMargin && v >= kMargin && v < m_model->h - kMargin)) return true;
        const std::size_t cell = static_cast<std::size_t>(cellOf(v, m_rows) * m_columns + cellOf(u, m_columns));
        return m_cells[cell];
    }

private:
    static constexpr int kCell = 8;  // pixels
    static constexpr double kMargin = 1e-6;  // pixels

    // The cell of coordinate x, clamped to [0, count).
    static int cellOf(double x, int count) {
        if (!(x > 0)) return 0;
        const double cell = std::floor(x / kCell);
        return cell >= count - 1 ? count - 1 : static_cast<int>(cell);
    }

    const PolynomialDistortionCameraModel* m_model = nullptr;
    double m_reachU = 0;
    double m_reachV = 0;
    int m_columns = 0;
    int m_rows = 0;
    std::vector<bool> m_cells;
};

}  // namespace

std::vector<std::pair<std::array<double, 2>, std::array<double, 3>>> resolvePixelsFromCloud(
    const std::vector<std::array<float, 3>>& cloud, float scale, const Transform& tofToColor,
    const Transform& colorToWorld, const std::shared_ptr<CameraModel>& colorModel,
    const std::vector<std::array<double, 2>>& pixels, double radius) {
    std::vector<std::vector<std::array<double, 3>>> buckets(pixels.size());
    const IdealPixelFilter filter(colorModel.get(), pixels, radius);
    const auto& r = tofToColor.rotation;
    const auto& t = tofToColor.translation;
    for (const auto& point : cloud) {
        const double x = double(point[0] * scale), y = double(point[1] * scale), z = double(point[2] * scale);
        // tofToColor · p, as the transform's own product forms it.
        const std::array<double, 3> q{r[0] * x + r[1] * y + r[2] * z + t[0], r[3] * x + r[4] * y + r[5] * z + t[1],
                                      r[6] * x + r[7] * y + r[8] * z + t[2]};
        if (!filter.mayReach(q)) continue;
        std::array<double, 2> pixel{};
        if (!project(colorModel, q, pixel)) continue;
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            if (std::abs(pixel[0] - pixels[i][0]) < radius && std::abs(pixel[1] - pixels[i][1]) < radius) {
                buckets[i].push_back(q);
            }
        }
    }
    std::vector<std::pair<std::array<double, 2>, std::array<double, 3>>> results;
    for (std::size_t i = 0; i < buckets.size(); ++i) {
        auto& bucket = buckets[i];
        if (bucket.size() < 6) {
            log::getLogger()->trace(
                "No ToF points in the RGB pixels area, cannot provide 3D position of RGB pixel point.");
            continue;
        }
        const auto median = bucket.begin() + static_cast<std::ptrdiff_t>(bucket.size() / 2);
        std::nth_element(bucket.begin(), median, bucket.end(),
                         [](const auto& a, const auto& b) { return a[2] < b[2]; });
        results.emplace_back(pixels[i], colorToWorld * *median);
    }
    return results;
}

}  // namespace detail

namespace {
constexpr std::size_t kFramesKept = 10;
constexpr double kLatest = -1.0;

template <typename Image>
using FrameQueue = std::deque<std::pair<Image, Pose>>;

Pose emptyEntryPose() { return Pose(); }  // host time +∞

// The first calibration of a camera; empty when it has none (or cannot give one).
std::vector<Calibration> calibrationsOf(const Camera& camera) {
    try {
        return camera.calibration();
    } catch (const std::logic_error* error) {
        delete error;
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

class RgbPixelPoseWithTof::Impl {
public:
    std::shared_ptr<Device> m_device;
    FrameQueue<ColorImage> m_colorFrames;
    std::mutex m_colorFramesMutex;
    FrameQueue<DepthImage> m_depthFrames;
    std::mutex m_depthFramesMutex;
    Transform m_tofExtrinsic;
    Transform m_colorExtrinsicInverse;
    std::shared_ptr<CameraModel> m_colorModel;
    std::mutex m_colorModelMutex;

    // Set up once by the constructor.
    const char* m_missingCalibration = nullptr;  // "RGB" or "ToF" when a lookup cannot work
    std::shared_ptr<ColorCamera> m_colorCamera;
    std::shared_ptr<TofCamera> m_tofCamera;
    int m_colorCallbackId = -1;
    int m_tofCallbackId = -1;

    Impl() {
        for (std::size_t i = 0; i < kFramesKept; ++i) {
            m_colorFrames.emplace_back(ColorImage{}, emptyEntryPose());
            m_depthFrames.emplace_back(DepthImage{}, emptyEntryPose());
        }
    }

    Pose poseAt(double hostTimestamp) const {
        Pose pose;
        const std::shared_ptr<Slam> slam = m_device ? m_device->slam() : nullptr;
        if (slam && slam->getPoseAt(pose, hostTimestamp)) return pose;
        Pose missing;
        missing.hostTimestamp = -1;
        return missing;
    }

    template <typename Image>
    static void append(FrameQueue<Image>& queue, std::mutex& mutex, const Image& image, const Pose& pose) {
        std::lock_guard lock(mutex);
        queue.emplace_back(image, pose);
        while (queue.size() > kFramesKept) queue.pop_front();
    }

    template <typename Image>
    static std::pair<Image, Pose> choose(const FrameQueue<Image>& queue, std::mutex& mutex, double timestamp) {
        std::lock_guard lock(mutex);
        if (queue.empty()) return {};
        if (timestamp == kLatest) return queue.back();
        const std::pair<Image, Pose>* chosen = nullptr;
        double best = 1000000.0;
        for (const auto& entry : queue) {
            const double t = entry.second.hostTimestamp;
            if (t > 0 && std::abs(t - timestamp) < best) {
                best = std::abs(t - timestamp);
                chosen = &entry;
            }
        }
        return chosen ? *chosen : std::pair<Image, Pose>{};
    }

    bool lookup(std::vector<std::pair<std::array<double, 2>, std::array<double, 3>>>& results, double timestamp,
                const std::vector<std::array<double, 2>>& pixels, double radius) {
        logSignature(__PRETTY_FUNCTION__);
        const auto& logger = log::getLogger();
        if (m_missingCalibration) {
            logger->warn("{} calibration not found, cannot get the pointing position.", m_missingCalibration);
            return false;
        }
        // The frames first: the colour camera knows its model only once it has seen a frame size,
        // and a lookup before any frame is the missing frames, not a missing calibration.
        const auto color = choose(m_colorFrames, m_colorFramesMutex, timestamp);
        const auto depth = choose(m_depthFrames, m_depthFramesMutex, timestamp);
        if (!color.first.data || !depth.first.data) {
            logger->trace("Could not find RGB and ToF image corresponding to the timestamp {}", timestamp);
            return false;
        }
        std::shared_ptr<CameraModel> model;
        {
            std::lock_guard lock(m_colorModelMutex);
            if (!m_colorModel) {
                if (const auto ex = std::dynamic_pointer_cast<CameraEx>(m_colorCamera)) m_colorModel = ex->cameraModel();
            }
            model = m_colorModel;
        }
        if (!model) {
            logger->warn("RGB calibration not found, cannot get the pointing position.");
            return false;
        }
        const auto tofImpl = std::dynamic_pointer_cast<TofCameraImpl>(m_tofCamera);
        const std::shared_ptr<PointCloud> cloud = tofImpl ? tofImpl->depthImageToFullPointCloud(depth.first) : nullptr;
        if (!cloud) return false;
        const float scale = m_tofCamera->getManufacturer() == TofCamera::Sony ? 0.001f : 1.0f;
        Transform tc;
        Transform tt;
        if (m_device && m_device->slam() && color.second.hostTimestamp >= 0 && depth.second.hostTimestamp >= 0) {
            tc = color.second;
            tt = depth.second;
        }
        const Transform tofToColor = m_colorExtrinsicInverse * tc.inverse() * tt * m_tofExtrinsic;
        const Transform colorToWorld = tc * m_colorExtrinsicInverse.inverse();
        const auto resolved =
            detail::resolvePixelsFromCloud(cloud->points, scale, tofToColor, colorToWorld, model, pixels, radius);
        results.insert(results.end(), resolved.begin(), resolved.end());
        return !resolved.empty();
    }
};

RgbPixelPoseWithTof::RgbPixelPoseWithTof(std::shared_ptr<Device> device) : m_impl(std::make_shared<Impl>()) {
    Impl& impl = *m_impl;
    impl.m_device = std::move(device);
    impl.m_colorCamera = impl.m_device ? impl.m_device->colorCamera() : nullptr;
    impl.m_tofCamera = impl.m_device ? impl.m_device->tofCamera() : nullptr;
    const auto colorCalibrations = impl.m_colorCamera ? calibrationsOf(*impl.m_colorCamera) : std::vector<Calibration>{};
    const auto tofCalibrations = impl.m_tofCamera ? calibrationsOf(*impl.m_tofCamera) : std::vector<Calibration>{};
    if (colorCalibrations.empty() || !std::dynamic_pointer_cast<CameraEx>(impl.m_colorCamera)) {
        impl.m_missingCalibration = "RGB";
        return;
    }
    if (tofCalibrations.empty()) {
        impl.m_missingCalibration = "ToF";
        return;
    }
    impl.m_tofExtrinsic = tofCalibrations.front().pose;
    impl.m_colorExtrinsicInverse = colorCalibrations.front().pose.inverse();
    const std::weak_ptr<Impl> weak = m_impl;
    impl.m_colorCallbackId = impl.m_colorCamera->registerCallback([weak](const ColorImage& image) {
        const auto self = weak.lock();
        if (!self) return;
        Impl::append(self->m_colorFrames, self->m_colorFramesMutex, image, self->poseAt(image.hostTimestamp));
    });
    impl.m_tofCallbackId = impl.m_tofCamera->registerCallback([weak](const DepthImage& image) {
        if (image.type == DepthImage::Type::IR) return;
        const auto self = weak.lock();
        if (!self) return;
        Impl::append(self->m_depthFrames, self->m_depthFramesMutex, image, self->poseAt(image.hostTimestamp));
    });
}

RgbPixelPoseWithTof::~RgbPixelPoseWithTof() {
    if (m_impl->m_colorCallbackId >= 0) m_impl->m_colorCamera->unregisterCallback(m_impl->m_colorCallbackId);
    if (m_impl->m_tofCallbackId >= 0) m_impl->m_tofCamera->unregisterCallback(m_impl->m_tofCallbackId);
}

bool RgbPixelPoseWithTof::getRgbPixel3dPoseAt(std::array<double, 3>& position, double timestamp,
                                              const std::array<double, 2>& pixel, double radius) {
    logSignature(__PRETTY_FUNCTION__);
    std::vector<std::pair<std::array<double, 2>, std::array<double, 3>>> results;
    if (!m_impl->lookup(results, timestamp, {pixel}, radius)) return false;
    position = results.front().second;
    return true;
}

bool RgbPixelPoseWithTof::getRgbPixelbuff3dPoseAt(
    std::vector<std::pair<std::array<double, 2>, std::array<double, 3>>>& results, double timestamp,
    const std::vector<std::array<double, 2>>& pixels, double radius) {
    logSignature(__PRETTY_FUNCTION__);
    return m_impl->lookup(results, timestamp, pixels, radius);
}

}  // namespace wq
