// The ToF stream's host work per frame, single thread, each beside its reference: the frame handler
// on a VGA IR frame (formatting) against cv::normalize + cv::pow, and on a float depth frame (no
// copy); the full point cloud of a VGA depth image against cv::undistortPoints plus the scaling; one
// RGB-D pairing against cv::undistortPoints + cv::projectPoints + the gather. The frame period is
// 33 ms.
#include "sdk/core/logger.h"
#include "sdk/streams/tof_camera_impl.h"
#include "transport/common/include/stream_records.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

using wq::DepthImage;
using wq::PolynomialDistortionCameraModel;

// The generator is reseeded on each call, so two calls with the same size return the same bytes:
// the IR handler and its OpenCV reference both work on the same 614400 bytes. The array deleter
// matches the new[]; the default deleter of a shared_ptr<std::uint8_t> would call plain delete.
std::shared_ptr<std::uint8_t> buffer(std::size_t bytes) {
    std::shared_ptr<std::uint8_t> data(new std::uint8_t[bytes], std::default_delete<std::uint8_t[]>());
    std::mt19937 rng(5);
    for (std::size_t i = 0; i < bytes; ++i) data.get()[i] = static_cast<std::uint8_t>(rng());
    return data;
}

// The order of distor matters to the references, which hand it to OpenCV index by index. OpenCV
// reads five coefficients as k1, k2, p1, p2, k3, so 0.0008 and -0.0006 act as the tangential terms
// and 0.004 as the third radial one.
PolynomialDistortionCameraModel model() {
    PolynomialDistortionCameraModel m;
    m.w = 640, m.h = 480, m.fx = 520.5, m.fy = 519.25, m.u0 = 318.75, m.v0 = 241.5;
    m.distor = {-0.12, 0.03, 0.0008, -0.0006, 0.004};
    return m;
}

// Depths are spread evenly over z/2 to 3z/2, so metres(2.0f) gives 1 m to 3 m. No pixel is zero or
// NaN, and the point cloud cases therefore have a usable depth at each pixel.
DepthImage metres(float z) {
    DepthImage image;
    image.type = DepthImage::Type::Depth_32;
    image.width = 640, image.height = 480;
    auto bytes = buffer(640 * 480 * 4);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> depth(z * 0.5f, z * 1.5f);
    for (int k = 0; k < 640 * 480; ++k) {
        const float v = depth(rng);
        // Each float overwrites four of the random bytes, at offset 4 * k in row-major order. The
        // copy avoids writing floats through a byte pointer.
        std::memcpy(bytes.get() + 4 * k, &v, 4);
    }
    image.data = bytes;
    image.dataSize = 640 * 480 * 4;
    return image;
}

void BM_FrameHandlerIrVga(benchmark::State& state) {
    wq::log::getLogger()->set_level(spdlog::level::off);
    FqSlam::tof packet;
    packet.kind = 2;
    packet.width = 640, packet.height = 480;
    packet.dataSize = 640 * 480 * 2;
    packet.data = buffer(packet.dataSize);
    // The 2.8 must stay equal to the one in BM_ReferenceIrOpenCv, or the two cases no longer
    // format the frame alike.
    for (auto _ : state) benchmark::DoNotOptimize(wq::detail::depthImageFromPacket(packet, true, false, 2.8, 0));
}
BENCHMARK(BM_FrameHandlerIrVga)->Unit(benchmark::kMillisecond);

// The reference stretches the frame to 0..1, raises it to 1 / 2.8 and scales by 255. A pixel
// halfway between minimum and maximum becomes 0.5^(1/2.8) = 0.781, times 255 = 199.08, stored as
// 199.
void BM_ReferenceIrOpenCv(benchmark::State& state) {
    cv::setNumThreads(1);
    cv::Mat1w frame(480, 640);
    // The temporary buffer lives until the end of this statement, long enough for the copy. A
    // freshly allocated Mat has no gaps between rows, so one memcpy fills it.
    std::memcpy(frame.data, buffer(640 * 480 * 2).get(), 640 * 480 * 2);
    cv::Mat normalised, powered, out;
    for (auto _ : state) {
        // The next step normalises in place, so the raw frame has to be converted again in each
        // iteration. Doubles are needed to hold the fractions between 0 and 1.
        frame.convertTo(normalised, CV_64F);
        cv::normalize(normalised, normalised, 0, 1, cv::NORM_MINMAX);
        cv::pow(normalised, 1.0 / 2.8, powered);
        powered.convertTo(out, CV_16U, 255.0);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_ReferenceIrOpenCv)->Unit(benchmark::kMillisecond);

void BM_FrameHandlerFloatDepthVga(benchmark::State& state) {
    FqSlam::tof packet;
    packet.kind = 1;
    packet.width = 640, packet.height = 480;
    packet.dataSize = 640 * 480 * 4;
    // Random bytes read as floats are not plausible depths, which does for a path that hands the
    // buffer on without converting pixels.
    packet.data = buffer(packet.dataSize);
    for (auto _ : state) benchmark::DoNotOptimize(wq::detail::depthImageFromPacket(packet, true, false, 2.8, 0));
}
BENCHMARK(BM_FrameHandlerFloatDepthVga)->Unit(benchmark::kMicrosecond);

void BM_FullPointCloudVga(benchmark::State& state) {
    const DepthImage image = metres(2.0f);
    const PolynomialDistortionCameraModel m = model();
    // This overload gets the model, not a ray grid, so its ray work falls inside the timed loop.
    for (auto _ : state) benchmark::DoNotOptimize(wq::detail::backProject(image, m, 1));
}
BENCHMARK(BM_FullPointCloudVga)->Unit(benchmark::kMillisecond);

// The stream's path: the model's rays are traced once, each frame scales them.
void BM_FullPointCloudVgaTracedRays(benchmark::State& state) {
    const DepthImage image = metres(2.0f);
    // Built before the loop, so the cost of tracing the rays is left out of the measured time.
    const auto rays = wq::detail::makeRayGrid(model());
    for (auto _ : state) benchmark::DoNotOptimize(wq::detail::backProject(image, *rays, 1));
}
BENCHMARK(BM_FullPointCloudVgaTracedRays)->Unit(benchmark::kMillisecond);

// Row-major order puts pixel (c, r) at index r * 640 + c, for example (3, 2) at 1283. The
// references rely on this when they use one index for the ray, the depth and the output.
std::vector<cv::Point2f> pixelGrid() {
    std::vector<cv::Point2f> pixels;
    for (int r = 0; r < 480; ++r)
        for (int c = 0; c < 640; ++c) pixels.emplace_back(float(c), float(r));
    return pixels;
}

void BM_ReferenceUndistortAndScale(benchmark::State& state) {
    cv::setNumThreads(1);
    const DepthImage image = metres(2.0f);
    const PolynomialDistortionCameraModel m = model();
    const cv::Matx33d K(m.fx, 0, m.u0, 0, m.fy, m.v0, 0, 0, 1);
    const cv::Vec<double, 5> D(m.distor[0], m.distor[1], m.distor[2], m.distor[3], m.distor[4]);
    const std::vector<cv::Point2f> pixels = pixelGrid();
    std::vector<cv::Point2f> rays;
    std::vector<cv::Point3f> points(pixels.size());
    const float* depth = reinterpret_cast<const float*>(image.data.get());
    for (auto _ : state) {
        // Without a new camera matrix the results are normalised coordinates, x/z and y/z, so
        // multiplying by the depth gives the point. Leaving distortion aside, u = 579 gives (579 -
        // 318.75) / 520.5 = 0.5, and at 2 m that is x = 1 m.
        cv::undistortPoints(pixels, rays, K, D);
        for (std::size_t k = 0; k < rays.size(); ++k) points[k] = {rays[k].x * depth[k], rays[k].y * depth[k], depth[k]};
        benchmark::DoNotOptimize(points.data());
    }
}
BENCHMARK(BM_ReferenceUndistortAndScale)->Unit(benchmark::kMillisecond);

wq::RgbImage rgbFrame() {
    wq::RgbImage rgb;
    rgb.width = 640, rgb.height = 480;
    rgb.data = buffer(640 * 480 * 3);
    return rgb;
}

void BM_RgbdPairingVga(benchmark::State& state) {
    const DepthImage depth = metres(2.0f);
    const wq::RgbImage rgb = rgbFrame();
    const PolynomialDistortionCameraModel m = model();
    wq::Transform colourExtrinsic;
    // The colour camera sits 5 cm along x. BM_ReferenceRgbdOpenCv applies the inverse, -0.05, as
    // its translation, so a change here needs the opposite change there. At 2 m the offset moves a
    // point by 520.5 * 0.05 / 2, about 13 pixels.
    colourExtrinsic.translation = {0.05, 0, 0};
    // The worker traces the ToF model's rays once and keeps them.
    const auto rays = wq::detail::makeRayGrid(m);
    for (auto _ : state) {
        benchmark::DoNotOptimize(wq::detail::pairDepthColor(depth, rgb, m, wq::Transform(), m, colourExtrinsic,
                                                            wq::Transform(), wq::Transform(), rays.get()));
    }
}
BENCHMARK(BM_RgbdPairingVga)->Unit(benchmark::kMillisecond);

void BM_ReferenceRgbdOpenCv(benchmark::State& state) {
    cv::setNumThreads(1);
    const DepthImage image = metres(2.0f);
    const wq::RgbImage rgb = rgbFrame();
    const PolynomialDistortionCameraModel m = model();
    const cv::Matx33d K(m.fx, 0, m.u0, 0, m.fy, m.v0, 0, 0, 1);
    const cv::Vec<double, 5> D(m.distor[0], m.distor[1], m.distor[2], m.distor[3], m.distor[4]);
    const std::vector<cv::Point2f> pixels = pixelGrid();
    std::vector<cv::Point2f> rays, projected;
    std::vector<cv::Point3f> points(pixels.size());
    // Seven bytes per depth pixel: three of colour, then the depth as a four-byte float.
    std::vector<std::uint8_t> out(pixels.size() * 7);
    const float* depth = reinterpret_cast<const float*>(image.data.get());
    for (auto _ : state) {
        cv::undistortPoints(pixels, rays, K, D);
        for (std::size_t k = 0; k < rays.size(); ++k) points[k] = {rays[k].x * depth[k], rays[k].y * depth[k], depth[k]};
        cv::projectPoints(points, cv::Vec3d(0, 0, 0), cv::Vec3d(-0.05, 0, 0), K, D, projected);
        for (std::size_t k = 0; k < projected.size(); ++k) {
            const cv::Point2f& p = projected[k];
            // The test comes before the casts because converting a negative float to std::size_t
            // is undefined. The casts then drop the fraction, so (10.9, 4.2) reads column 10 of
            // row 4. Points outside the colour image keep the zero colour bytes from the vector's
            // construction.
            if (p.x >= 0 && p.x < 640 && p.y >= 0 && p.y < 480) {
                std::memcpy(out.data() + 7 * k, rgb.data.get() + (std::size_t(p.y) * 640 + std::size_t(p.x)) * 3, 3);
            }
            // The depth is stored even when no colour was found. Its offset, such as 10 for k = 1,
            // is not a multiple of four, hence memcpy and not a float store.
            std::memcpy(out.data() + 7 * k + 3, depth + k, 4);
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ReferenceRgbdOpenCv)->Unit(benchmark::kMillisecond);

}  // namespace
