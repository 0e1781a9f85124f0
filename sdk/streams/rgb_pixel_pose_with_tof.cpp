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

namespace wq {

namespace detail {

std::vector<std::pair<std::array<double, 2>, std::array<double, 3>>> resolvePixelsFromCloud(
    const std::vector<std::array<float, 3>>& cloud, float scale, const Transform& tofToColor,
    const Transform& colorToWorld, const std::shared_ptr<CameraModel>& colorModel,
    const std::vector<std::array<double, 2>>& pixels, double radius) {
    std::vector<std::vector<std::array<double, 3>>> buckets(pixels.size());
    for (const auto& point : cloud) {
        const std::array<double, 3> p{double(point[0] * scale), double(point[1] * scale), double(point[2] * scale)};
        const std::array<double, 3> q = tofToColor * p;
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
