// The ToF stream's frame path (packets to records, sizes checked per kind, the IR formatting against
// OpenCV), its point clouds against cv::undistortPoints and Eigen, the move into the SLAM frame
// against an Eigen isometry, and the RGB-D pairing (colour match, ToF model per resolution, the
// per-pixel colour against cv::undistortPoints + cv::projectPoints).
#include "sdk/streams/tof_camera_impl.h"

#include "sdk/core/logger.h"
#include "tests/sdk_tof/pairing_reference.h"
#include "tests/support/log_capture.h"
#include "transport/common/include/stream_records.h"

#include <wq/projection.h>

#include <Eigen/Geometry>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace wq::test {
namespace {

// Copies n bytes into a zero-initialised buffer owned by the returned pointer, so the caller's
// source may go away afterwards. The array deleter is needed because a plain
// shared_ptr<std::uint8_t> would call delete on memory from new[]. With n at 0 one byte is still
// allocated, which keeps the pointer non-null, and the memcpy is skipped because src may then be
// null.
std::shared_ptr<std::uint8_t> bytesOf(const void* src, std::size_t n) {
    std::shared_ptr<std::uint8_t> b(new std::uint8_t[n ? n : 1](), std::default_delete<std::uint8_t[]>());
    if (n) std::memcpy(b.get(), src, n);
    return b;
}

// len is independent of kind, w and h, so a test can build a packet whose payload does not fit its
// dimensions. With len 0, data and dataSize keep their defaults, which makes the empty-frame case.
FqSlam::tof packetOf(std::uint32_t kind, std::uint32_t w, std::uint32_t h, std::uint32_t len) {
    FqSlam::tof p;
    p.kind = kind;
    p.width = w;
    p.height = h;
    p.hostTimestamp = 5'000'000;
    p.deviceTimestamp = 123456;
    if (len) {
        std::vector<std::uint8_t> bytes(len);
        // The bytes vary and wrap modulo 256 (index 37 gives 260, stored as 4), so the payload of
        // an IR packet is not a flat frame.
        for (std::uint32_t i = 0; i < len; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
        p.data = bytesOf(bytes.data(), len);
        p.dataSize = len;
    }
    return p;
}

// dataSize follows the number of values and not w × h, which lets a test make an image that is too
// short: 1000 16-bit values declared as 640 × 480 give 2000 bytes. The host time 12.5 is exact in
// binary, so the tests can compare it with EXPECT_EQ.
template <typename T>
DepthImage imageOf(DepthImage::Type type, std::uint64_t w, std::uint64_t h, const std::vector<T>& values) {
    DepthImage image;
    image.type = type;
    image.width = w;
    image.height = h;
    image.data = bytesOf(values.data(), values.size() * sizeof(T));
    image.dataSize = static_cast<std::uint32_t>(values.size() * sizeof(T));
    image.hostTimestamp = 12.5;
    image.edgeTimestampUs = 777;
    return image;
}

PolynomialDistortionCameraModel vgaModel(bool distorted) {
    PolynomialDistortionCameraModel m;
    // The principal point sits exactly on pixel (320, 240), so the ray of that pixel has x and y
    // of exactly zero. The tests that expect exact values at the centre pixel depend on this.
    m.w = 640, m.h = 480, m.fx = 500, m.fy = 500, m.u0 = 320, m.v0 = 240;
    if (distorted) {
        m.fx = 520.5, m.fy = 519.25, m.u0 = 318.75, m.v0 = 241.5;
        m.distor = {-0.12, 0.03, 0.0008, -0.0006, 0.004};
    }
    return m;
}

// The level is set on the logger that log::getLogger() hands out, so it would outlast the test if
// TearDown did not set it again. Trace keeps the logger from filtering out lines below info while
// a test runs. TearDown sets info, whatever the level was before.
class LoggedTest : public ::testing::Test {
protected:
    void SetUp() override {
        log::getLogger()->set_level(spdlog::level::trace);
        logs = std::make_unique<LogCapture>(log::getLogger());
    }
    void TearDown() override {
        logs.reset();
        log::getLogger()->set_level(spdlog::level::info);
    }
    std::unique_ptr<LogCapture> logs;
};

// ---- frames ----------------------------------------------------------------------------------------

using FrameHandler = LoggedTest;

TEST_F(FrameHandler, DeliversOrDropsEachKindByItsSize) {
    // One row is a packet (kind, size, payload length), the two switches passed along with it (IR
    // enabled, width and height exchanged) and the expected outcome. outW and outH count only when
    // the frame is delivered.
    struct Case {
        std::uint32_t kind, w, h, len;
        bool ir, swap;
        bool delivered;
        std::uint64_t outW, outH;
        std::string line;  // the error line of a drop, or ""
    };
    // Kinds 0, 1 and 2 need exactly 2, 4 and 2 bytes per pixel: 224 × 172 × 2 = 77056 passes and
    // 77055 is dropped. Kind 3 needs at least 12 per pixel, so 150 bytes pass where 144 would do.
    // Kind 5 passes without a size check. The 65536 × 65536 row needs 64-bit arithmetic: in 32
    // bits the product wraps to 0 and 96 bytes would look like enough. The exchange of width and
    // height applies to kinds 1 and 2, not to 0 and 3.
    const Case cases[] = {
        {0, 224, 172, 77056, false, false, true, 224, 172, ""},
        {0, 224, 172, 77055, false, false, false, 0, 0, "Wrong ToF data size: 224x172x2 != 77055"},
        {0, 4, 3, 24, false, true, true, 4, 3, ""},  // depth in millimetres is never exchanged
        {1, 4, 3, 48, false, false, true, 4, 3, ""},
        {1, 4, 3, 48, false, true, true, 3, 4, ""},
        {1, 4, 3, 47, false, false, false, 0, 0, "Wrong ToF data size: 4x3x4 != 47"},
        {1, 4, 3, 52, false, false, false, 0, 0, "Wrong ToF data size: 4x3x4 != 52"},
        {2, 4, 3, 24, false, false, false, 0, 0, ""},  // IR while disabled
        {2, 4, 3, 24, true, true, true, 3, 4, ""},
        {2, 4, 3, 23, true, false, false, 0, 0, "Wrong ToF data size: 4x3x2 != 23"},
        {3, 4, 3, 144, false, false, true, 4, 3, ""},
        {3, 4, 3, 150, false, true, true, 4, 3, ""},
        {3, 4, 3, 143, false, false, false, 0, 0, "Wrong ToF data size: 4x3x12 != 143"},
        {3, 0x10000, 0x10000, 96, false, false, false, 0, 0, "Wrong ToF data size: 65536x65536x12 != 96"},
        {5, 4, 3, 7, false, false, true, 4, 3, ""},
        {0, 4, 3, 0, false, false, false, 0, 0, "Empty ToF frame."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " " << c.w << "x" << c.h << " len " << c.len);
        // Without the clear, an error line left by an earlier row could satisfy the check of a
        // later one.
        logs->clear();
        const FqSlam::tof packet = packetOf(c.kind, c.w, c.h, c.len);
        // The last argument is a time in microseconds and becomes the image's host time in
        // seconds, 4'250'000 giving 4.25. The packet's own hostTimestamp would give 5.0, so using
        // the wrong one fails the check below. The device timestamp passes through unchanged.
        const auto image = detail::depthImageFromPacket(packet, c.ir, c.swap, 2.8, 4'250'000);
        ASSERT_EQ(image.has_value(), c.delivered);
        if (!c.line.empty()) {
            EXPECT_TRUE(logs->contains(spdlog::level::err, c.line));
        } else {
            // A row without a line rules out size errors only; other log output is not checked.
            EXPECT_EQ(logs->countPrefix("Wrong ToF"), 0);
        }
        if (!image) continue;
        EXPECT_EQ(static_cast<int>(image->type), static_cast<int>(c.kind));
        EXPECT_EQ(image->width, c.outW);
        EXPECT_EQ(image->height, c.outH);
        EXPECT_EQ(image->confidence, 255.0);
        EXPECT_DOUBLE_EQ(image->hostTimestamp, 4.25);
        EXPECT_EQ(image->edgeTimestampUs, 123456);
        // IR is rewritten by the formatting, so it needs its own buffer of two bytes per pixel.
        // The other kinds keep the packet's buffer and its length, so the 150-byte cloud reports
        // 150 and not 144. Whoever writes into such an image also changes the packet's bytes.
        if (c.kind == 2) {
            EXPECT_NE(image->data.get(), packet.data.get());
            EXPECT_EQ(image->dataSize, c.w * c.h * 2);
        } else {
            EXPECT_EQ(image->data.get(), packet.data.get());  // shared, not copied
            EXPECT_EQ(image->dataSize, c.len);
        }
    }
}

// ---- IR formatting ----------------------------------------------------------------------------------

TEST(IrFormatting, AgreesWithOpenCvNormaliseAndPower) {
    // The seed is fixed, so the same frames come back on each run and a failure can be repeated.
    std::mt19937 rng(7);
    for (const double gamma : {2.8, 1.0, 0.5}) {
        for (int round = 0; round < 3; ++round) {
            // span starts at 1, so b is greater than a and the value range is not a single number.
            // The largest b is 20000 + 45000 = 65000, which still fits 16 bits.
            std::uniform_int_distribution<int> lo(0, 20000), span(1, 45000);
            const int a = lo(rng), b = a + span(rng);
            std::uniform_int_distribution<int> value(a, b);
            cv::Mat1w frame(480, 640);
            for (auto& v : frame) v = static_cast<std::uint16_t>(value(rng));
            const auto formatted =
                detail::formatIr(reinterpret_cast<const std::uint8_t*>(frame.data), frame.total(), gamma);

            cv::Mat normalised, powered;
            frame.convertTo(normalised, CV_64F);
            // The scaling uses the smallest and largest pixel found in the frame, not a and b. The
            // power 1/gamma and the factor 255 follow: with gamma 2.8 a pixel halfway between the
            // two becomes 0.5^(1/2.8) ≈ 0.781, then about 199.1.
            cv::normalize(normalised, normalised, 0, 1, cv::NORM_MINMAX);
            cv::pow(normalised, 1.0 / gamma, powered);
            powered *= 255.0;
            std::size_t equal = 0;
            int worst = 0;
            for (std::size_t k = 0; k < frame.total(); ++k) {
                // A single index runs through all rows because the matrix is continuous. The cast
                // truncates, so 199.1 is expected as 199; rounding to nearest in formatIr would
                // put about half the pixels off by one and miss the 0.999 share.
                const int expected = static_cast<int>(powered.at<double>(static_cast<int>(k)));
                std::uint16_t got;
                std::memcpy(&got, formatted.get() + 2 * k, 2);
                worst = std::max(worst, std::abs(int(got) - expected));
                equal += got == expected;
            }
            // A tiny floating-point difference next to a whole number can move the truncated value
            // by one, so a gap of 1 is accepted, but for no more than 307 of the 307200 pixels.
            EXPECT_LE(worst, 1) << "gamma " << gamma;
            EXPECT_GE(double(equal) / frame.total(), 0.999) << "gamma " << gamma;
        }
    }
    // In a constant frame the maximum equals the minimum and there is no range to divide by. The
    // result has to be zeros throughout: 12 pixels of two bytes, hence 24 bytes.
    const std::vector<std::uint16_t> flat(12, 4000);
    const auto zero = detail::formatIr(reinterpret_cast<const std::uint8_t*>(flat.data()), flat.size(), 2.8);
    for (std::size_t k = 0; k < 24; ++k) EXPECT_EQ(zero.get()[k], 0);
}

// ---- point clouds -----------------------------------------------------------------------------------

// Every pixel of a VGA depth image: the ray of cv::undistortPoints (100 iterations) times d.
void expectFullCloudMatchesOpenCv(const std::vector<std::uint16_t>& depth, const PolynomialDistortionCameraModel& m) {
    // The ASSERT macros need a function returning void, and a failed one leaves just this helper;
    // the calling test goes on with its next line. Depth_16 values stay in millimetres in the
    // cloud, so the expected points are rays times the raw depth.
    const DepthImage image = imageOf(DepthImage::Type::Depth_16, 640, 480, depth);
    const auto cloud = detail::backProject(image, m, 1);
    ASSERT_TRUE(cloud);
    ASSERT_EQ(cloud->points.size(), 307200u);
    EXPECT_EQ(cloud->hostTimestamp, 12.5);
    EXPECT_EQ(cloud->edgeTimestampUs, 777);
    std::vector<cv::Point2d> pixels;
    // Row by row, so that index k means the same pixel in pixels, rays, depth and the cloud.
    for (int r = 0; r < 480; ++r)
        for (int c = 0; c < 640; ++c) pixels.emplace_back(c, r);
    std::vector<cv::Point2d> rays;
    // With no rectification and no new camera matrix the output is in normalised coordinates, x/z
    // and y/z, which is why multiplying by the depth gives the point.
    cv::undistortPoints(pixels, rays, cameraMatrix(m), distortion(m), cv::noArray(), cv::noArray(),
                        cv::TermCriteria(cv::TermCriteria::COUNT, 100, 0));
    double worst = 0;
    for (std::size_t k = 0; k < rays.size(); ++k) {
        const double d = depth[k];
        const cv::Vec3d expected(rays[k].x * d, rays[k].y * d, d);
        const cv::Vec3d got(cloud->points[k][0], cloud->points[k][1], cloud->points[k][2]);
        // The error is relative to the point's distance: 1e-4 at 1000 mm is 0.1 mm. Pixels of
        // depth 0 are left out because the expected norm would be 0 and the division meaningless.
        if (d > 0) worst = std::max(worst, cv::norm(got - expected) / cv::norm(expected));
    }
    EXPECT_LT(worst, 1e-4);
    // Rays traced once and scaled per frame give the same points.
    const auto grid = detail::makeRayGrid(m);
    // The overload taking a grid no longer needs the model. Its limit is a hundred times tighter
    // than the one against OpenCV.
    const auto cached = detail::backProject(image, *grid, 1);
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->points.size(), cloud->points.size());
    double worstCached = 0;
    for (std::size_t k = 0; k < cloud->points.size(); ++k) {
        const cv::Vec3d a(cloud->points[k][0], cloud->points[k][1], cloud->points[k][2]);
        const cv::Vec3d b(cached->points[k][0], cached->points[k][1], cached->points[k][2]);
        if (depth[k] > 0) worstCached = std::max(worstCached, cv::norm(a - b) / cv::norm(a));
    }
    EXPECT_LT(worstCached, 1e-6);
    // A step of 2 halves both directions, 320 × 240 = 76800 points, and works from the same
    // full-resolution grid.
    const auto quarter = detail::backProject(image, *grid, 2);
    EXPECT_EQ(quarter->points.size(), 76800u);
}

TEST(PointClouds, FullCloudAgreesWithUndistortPoints) {
    // A constant depth isolates errors in the rays. It cannot show a ray combined with the depth
    // of another pixel, which the random depths of the second run do.
    expectFullCloudMatchesOpenCv(std::vector<std::uint16_t>(307200, 1000), vgaModel(true));
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> mm(100, 8000);
    std::vector<std::uint16_t> random(307200);
    for (auto& v : random) v = static_cast<std::uint16_t>(mm(rng));
    expectFullCloudMatchesOpenCv(random, vgaModel(true));
}

TEST(PointClouds, UndistortedModelIsTheInverseCameraMatrixAndDecimationKeepsEvenPixels) {
    const PolynomialDistortionCameraModel m = vgaModel(false);
    std::vector<float> depth(307200);
    // The ramp runs from 0.5 to about 3.57 and gives neighbouring pixels different depths, so a
    // point built from the wrong pixel cannot pass.
    for (std::size_t k = 0; k < depth.size(); ++k) depth[k] = 0.5f + 0.00001f * float(k);
    const DepthImage image = imageOf(DepthImage::Type::Depth_32, 640, 480, depth);
    const auto full = detail::backProject(image, m, 1);
    const auto quarter = detail::backProject(image, m, 2);
    ASSERT_TRUE(full && quarter);
    ASSERT_EQ(quarter->points.size(), 76800u);
    Eigen::Matrix3d K;
    K << m.fx, 0, m.u0, 0, m.fy, m.v0, 0, 0, 1;
    const Eigen::Matrix3d Kinv = K.inverse();
    // 997 shares no factor with 640, so the samples move across the columns instead of staying in
    // a few of them.
    for (std::size_t k = 0; k < 307200; k += 997) {
        const Eigen::Vector3d expected = Kinv * Eigen::Vector3d(double(k % 640), double(k / 640), 1.0) * depth[k];
        const Eigen::Vector3d got(full->points[k][0], full->points[k][1], full->points[k][2]);
        EXPECT_LT((got - expected).norm() / expected.norm(), 1e-6) << k;
    }
    for (std::size_t q = 0; q < quarter->points.size(); q += 331) {
        // Maps a point of the decimated cloud back to its pixel. For q = 331 the row is 2 · 1 = 2
        // and the column 2 · 11 = 22, so it must equal full point 2 · 640 + 22 = 1302. The
        // equality is exact: decimation skips pixels and does not average them.
        const std::size_t row = 2 * (q / 320), col = 2 * (q % 320);
        EXPECT_EQ(quarter->points[q], full->points[row * 640 + col]) << q;
    }
    // The centre pixel of an image all 1000 mm lies on the axis.
    const auto mm = detail::backProject(imageOf(DepthImage::Type::Depth_16, 640, 480,
                                                std::vector<std::uint16_t>(307200, 1000)), m, 1);
    const auto& centre = mm->points[240 * 640 + 320];
    EXPECT_EQ(centre, (std::array<float, 3>{0, 0, 1000}));
}

TEST(PointClouds, CloudImageHoldsEvenPixelsInMetresAndZerosElsewhere) {
    const PolynomialDistortionCameraModel m = vgaModel(false);
    DepthImage out;
    // Unlike backProject, which keeps millimetres for Depth_16, this conversion gives metres, 1000
    // becoming 1.0. The output also keeps the full 640 × 480 layout of three floats per pixel
    // although a quarter of the pixels are computed.
    ASSERT_TRUE(detail::depthToCloudImage(out, imageOf(DepthImage::Type::Depth_16, 640, 480,
                                                       std::vector<std::uint16_t>(307200, 1000)), m));
    EXPECT_EQ(out.type, DepthImage::Type::Cloud);
    ASSERT_EQ(out.dataSize, 640u * 480 * 12);
    const float* xyz = reinterpret_cast<const float*>(out.data.get());
    EXPECT_EQ(xyz[3 * (240 * 640 + 320) + 2], 1.0f);
    EXPECT_EQ(xyz[3 * (240 * 640 + 320)], 0.0f);
    for (std::size_t k = 0; k < 307200; ++k) {
        const bool computed = (k / 640) % 2 == 0 && (k % 640) % 2 == 0;
        // ASSERT and not EXPECT, so a wrong layout stops at the first bad pixel instead of
        // printing up to 307200 failures.
        ASSERT_EQ(xyz[3 * k + 2], computed ? 1.0f : 0.0f) << k;
    }
}

TEST(PointClouds, ShortImagesAndWrongTypesGiveNothing) {
    LogCapture logs(log::getLogger());
    const PolynomialDistortionCameraModel m = vgaModel(false);
    // 1000 values are 2000 bytes, against the 640 × 480 × 2 = 614400 the dimensions call for; both
    // numbers appear in the messages below.
    const DepthImage shortDepth = imageOf(DepthImage::Type::Depth_16, 640, 480, std::vector<std::uint16_t>(1000));
    EXPECT_FALSE(detail::backProject(shortDepth, m, 1));
    EXPECT_TRUE(logs.contains(spdlog::level::err, "Wrong ToF size 2000 <614400 480x640 the ToF image is ignored."));
    DepthImage out;
    // The message of backProject is checked before this call, so it cannot have come from here.
    // This path logs the same text with 111 in front.
    EXPECT_FALSE(detail::depthToCloudImage(out, shortDepth, m));
    EXPECT_TRUE(logs.contains(spdlog::level::err, "111Wrong ToF size 2000 <614400 480x640 the ToF image is ignored."));

    // Built from a null pointer and given no calibration: converting a Cloud image needs neither,
    // since its points are already computed.
    TofCameraImpl tof(nullptr);
    EXPECT_FALSE(tof.formatPmdCloudToPointCloudStruct(shortDepth));
    EXPECT_TRUE(logs.contains(spdlog::level::err, "Only Depth Image of Cloud type can be converted!"));
    std::vector<float> cloud(224 * 172 * 3);
    for (std::size_t k = 0; k < cloud.size(); ++k) cloud[k] = float(k) * 0.25f;
    // 224 × 172 = 38528 points of three floats, so the z of point 38527 is the last float of the
    // input. Removing that one float below must make the conversion return nothing rather than a
    // shorter cloud.
    const auto points = tof.formatPmdCloudToPointCloudStruct(imageOf(DepthImage::Type::Cloud, 224, 172, cloud));
    ASSERT_TRUE(points);
    ASSERT_EQ(points->points.size(), 38528u);
    EXPECT_EQ(points->points[38527][2], cloud.back());
    cloud.pop_back();
    EXPECT_FALSE(tof.formatPmdCloudToPointCloudStruct(imageOf(DepthImage::Type::Cloud, 224, 172, cloud)));
    // Without a calibration no conversion runs.
    EXPECT_FALSE(tof.depthImageToFullPointCloud(shortDepth));
}

// ---- the SLAM frame ---------------------------------------------------------------------------------

TEST(SlamFrame, PointsMoveThroughExtrinsicAndPoseWithYTurned) {
    // The two points differ only in z. The one at 3 has its y negated, while the one at 7 is
    // expected back exactly as it went in, so callers cannot assume that all points end up in the
    // SLAM frame. The count passed is in points, not floats.
    std::vector<float> points = {1, 2, 3, 1, 2, 7};
    detail::toLeftHandSlamFrame(points.data(), 2, Transform(), Transform());
    EXPECT_EQ(points, (std::vector<float>{1, -2, 3, 1, 2, 7}));

    const Eigen::Isometry3d E = Eigen::Translation3d(0.05, -0.02, 0.01) *
                                Eigen::AngleAxisd(0.3, Eigen::Vector3d(0.2, 1, 0.1).normalized());
    const Eigen::Isometry3d T = Eigen::Translation3d(1.5, 0.25, -2) *
                                Eigen::AngleAxisd(-1.1, Eigen::Vector3d(1, 0.3, -0.5).normalized());
    // Transform stores its rotation row by row, so element (r, c) goes to 3 · r + c. Filling it
    // the other way round would give the transpose, which is the inverse rotation.
    const auto toWq = [](const Eigen::Isometry3d& iso) {
        Transform t;
        for (int r = 0; r < 3; ++r) {
            t.translation[r] = iso.translation()[r];
            for (int c = 0; c < 3; ++c) t.rotation[3 * r + c] = iso.linear()(r, c);
        }
        return t;
    };
    for (const bool mirrored : {false, true}) {
        Eigen::Isometry3d Em = E;
        // Multiplying by diag(−1, −1, 1) from the right turns the camera half way round its z axis
        // and makes the first element negative. toLeftHandSlamFrame is expected to react to that
        // sign by negating x and y of the point first. The two cancel, Em · q = E · p, so both
        // rounds must end at the same place.
        if (mirrored) Em.linear() = Em.linear() * Eigen::Vector3d(-1, -1, 1).asDiagonal();  // first element < 0
        ASSERT_EQ(Em.linear()(0, 0) < 0, mirrored);
        const Eigen::Vector3d p(0.4, -0.3, 2.5);
        std::vector<float> one = {float(p.x()), float(p.y()), float(p.z())};
        detail::toLeftHandSlamFrame(one.data(), 1, toWq(Em), toWq(T));
        const Eigen::Vector3d q = mirrored ? Eigen::Vector3d(-p.x(), -p.y(), p.z()) : p;
        const Eigen::Vector3d w = T * (Em * q);
        EXPECT_NEAR(one[0], w.x(), 1e-5);
        // y is negated after both transforms, as the last step into the left-handed frame;
        // negating it earlier would give another point because the rotations mix the axes.
        EXPECT_NEAR(one[1], -w.y(), 1e-5);
        EXPECT_NEAR(one[2], w.z(), 1e-5);
    }
}

// ---- RGB-D pairing ----------------------------------------------------------------------------------

TEST(RgbdPairing, ColourMatchTakesTheNearestWithinOneSecond) {
    std::deque<ColorImage> ring(3);
    ring[0].hostTimestamp = 10.00;
    ring[1].hostTimestamp = 10.04;
    ring[2].hostTimestamp = 10.08;
    double distance = 0;
    // The distances are 0.05, 0.01 and 0.03, so index 1 wins. For 11.5 the nearest image is 1.42 s
    // away, beyond the limit: the index is −1, yet the distance is still filled in.
    EXPECT_EQ(detail::closestColorImage(ring, 10.05, distance), 1);
    EXPECT_EQ(detail::closestColorImage(ring, 11.5, distance), -1);
    EXPECT_NEAR(distance, 1.42, 1e-9);
    ring[1].hostTimestamp = 10.5;  // equal distances (exact in binary): the older wins
    ring[2].hostTimestamp = 11.0;
    EXPECT_EQ(detail::closestColorImage(ring, 10.75, distance), 1);
    EXPECT_EQ(detail::closestColorImage({}, 10.05, distance), -1);
}

TEST(RgbdPairing, ToFModelPerResolutionHalvesVgaOnSonyOnly) {
    Calibration c;
    c.pdcm = {vgaModel(true)};
    const auto same = detail::tofModelFor(c, 640, 480, false);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->fx, c.pdcm[0].fx);
    EXPECT_FALSE(detail::tofModelFor(c, 320, 240, false));
    // The focal lengths and the principal point scale with the resolution, fx going from 520.5 to
    // 260.25 and v0 from 241.5 to 120.75. The distortion coefficients stay, because they act on
    // normalised coordinates. A size that is neither the calibrated one nor its half gives
    // nothing, even with the flag set.
    const auto half = detail::tofModelFor(c, 320, 240, true);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->w, 320);
    EXPECT_EQ(half->h, 240);
    EXPECT_DOUBLE_EQ(half->fx, c.pdcm[0].fx / 2);
    EXPECT_DOUBLE_EQ(half->v0, c.pdcm[0].v0 / 2);
    EXPECT_EQ(half->distor, c.pdcm[0].distor);
    EXPECT_FALSE(detail::tofModelFor(c, 224, 172, true));
}

// An RGB image whose 8 × 8 blocks each have their own colour.
RgbImage blockImage(int w, int h) {
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Within a block the colour is constant, so a projection that differs by a fraction of
            // a pixel matters only at block borders. The sums wrap at 256: block (10, 3) has red
            // 370 + 33 = 403, stored as 147. Block (0, 0) is (0, 0, 17) and not black, since black
            // stands for an uncoloured pixel in the pairing.
            const int bx = x / 8, by = y / 8;
            std::uint8_t* p = rgb.data() + (std::size_t(y) * w + x) * 3;
            p[0] = static_cast<std::uint8_t>(bx * 37 + by * 11);
            p[1] = static_cast<std::uint8_t>(bx * 5 + by * 53);
            p[2] = static_cast<std::uint8_t>(bx * by + 17);
        }
    RgbImage image;
    image.width = w;
    image.height = h;
    image.data = bytesOf(rgb.data(), rgb.size());
    return image;
}

// A paired pixel takes 7 bytes, three of colour and then a float depth, so pixel 1 has its depth
// at byte 10. That offset is not aligned for a float, hence the memcpy.
float depthOfPixel(const DepthColorImage& image, std::size_t index) {
    float z;
    std::memcpy(&z, image.data.get() + 7 * index + 3, 4);
    return z;
}

TEST(RgbdPairing, DepthsOutsideTheRangeKeepBlackAndTheirValue) {
    const PolynomialDistortionCameraModel m = vgaModel(false);
    const RgbImage rgb = blockImage(640, 480);
    // Depth 0, 0.2, 4.99 and 6 m at the centre row; millimetres read as signed.
    std::vector<std::uint16_t> depth(307200, 1000);
    const std::size_t centre = 240 * 640;
    depth[centre + 320] = 0;
    depth[centre + 321] = 200;
    depth[centre + 322] = 4990;
    depth[centre + 323] = 6000;
    // Read as unsigned this would be 65.535 m; the table expects −0.001 m.
    depth[centre + 324] = 0xFFFF;  // −1 mm
    const DepthColorImage out = detail::pairDepthColor(imageOf(DepthImage::Type::Depth_16, 640, 480, depth), rgb,
                                                       m, Transform(), m, Transform(), Transform(), Transform());
    ASSERT_EQ(out.width, 640u);
    EXPECT_EQ(out.hostTimestamp, 12.5);
    // The depth is written in metres for coloured and black pixels alike, so a black pixel can
    // still carry a depth. The last row is an untouched 1000 mm neighbour, which must keep its
    // colour next to the rejected ones.
    const struct {
        std::size_t index;
        float z;
        bool coloured;
    } table[] = {{centre + 320, 0.0f, false},  {centre + 321, 0.2f, false},  {centre + 322, 4.99f, true},
                 {centre + 323, 6.0f, false}, {centre + 324, -0.001f, false}, {centre + 325, 1.0f, true}};
    for (const auto& row : table) {
        EXPECT_FLOAT_EQ(depthOfPixel(out, row.index), row.z) << row.index;
        const std::uint8_t* p = out.data.get() + 7 * row.index;
        const std::uint8_t* expected = rgb.data.get() + 3 * row.index;  // identical cameras: the same pixel
        if (row.coloured) {
            EXPECT_TRUE(std::equal(p, p + 3, expected)) << row.index;
        } else {
            EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << row.index;
        }
    }
    // Another depth type gives NaN without reading the bytes.
    const DepthColorImage ir = detail::pairDepthColor(imageOf(DepthImage::Type::IR, 640, 480, depth), rgb, m,
                                                      Transform(), m, Transform(), Transform(), Transform());
    EXPECT_TRUE(std::isnan(depthOfPixel(ir, 0)));
}

// The expected colour of each depth pixel: its ray from cv::undistortPoints scaled to z, moved by
// Tc⁻¹·Tt·Et and Ec⁻¹, projected by cv::projectPoints into the colour model, then the RGB pixel.
void expectPairingMatchesOpenCv(const Transform& tofPose, const Transform& colorPose) {
    PolynomialDistortionCameraModel tofModel = vgaModel(true);
    PolynomialDistortionCameraModel colorModel;
    colorModel.w = 640, colorModel.h = 480, colorModel.fx = 610.5, colorModel.fy = 611.0, colorModel.u0 = 322.5,
    colorModel.v0 = 238.25;
    colorModel.distor = {0.08, -0.15, -0.0004, 0.0009, 0.02};
    Transform tofExtrinsic({0.0, 0.0, 0.0}, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    const Eigen::Matrix3d Rc = Eigen::AngleAxisd(0.02, Eigen::Vector3d(0, 1, 0)).toRotationMatrix();
    Transform colorExtrinsic;
    // This offset shifts the projection by 610.5 · 0.05 / z pixels, about 51 at 0.6 m and 10 at 3
    // m. Both exceed the 8-pixel blocks, so a pairing that ignored the offset would pick the wrong
    // colours.
    colorExtrinsic.translation = {0.05, 0.0, 0.0};  // 5 cm apart
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) colorExtrinsic.rotation[3 * r + c] = Rc(r, c);

    std::mt19937 rng(11);
    // The range stays clear of the 0.2 m and 6 m that the pairing leaves black.
    std::uniform_real_distribution<float> z(0.6f, 3.0f);
    std::vector<float> depth(307200);
    for (auto& v : depth) v = z(rng);
    const DepthImage image = imageOf(DepthImage::Type::Depth_32, 640, 480, depth);
    const RgbImage rgb = blockImage(640, 480);
    const DepthColorImage traced = detail::pairDepthColor(image, rgb, tofModel, tofExtrinsic, colorModel,
                                                          colorExtrinsic, tofPose, colorPose);
    // The worker's path: the ToF rays traced once.
    const auto tofRays = detail::makeRayGrid(tofModel);
    const DepthColorImage out = detail::pairDepthColor(image, rgb, tofModel, tofExtrinsic, colorModel,
                                                       colorExtrinsic, tofPose, colorPose, tofRays.get());
    std::size_t same = 0;
    // Compares whole 7-byte pixels, colour and depth together. Rays that differ in the last bits
    // can fall on either side of a pixel border, so about one pixel in a thousand may differ.
    for (std::size_t k = 0; k < 307200; ++k) same += std::memcmp(traced.data.get() + 7 * k, out.data.get() + 7 * k, 7) == 0;
    EXPECT_GE(same, 307200u * 999 / 1000);

    // ToF camera → colour camera: (Tc·Ec)⁻¹ · Tt·Et.
    const Transform toColour = (colorPose * colorExtrinsic).inverse() * (tofPose * tofExtrinsic);
    const PairingAgreement agreement =
        agreementWithOpenCv(out, depth, tofModel, colorModel, toColour, rgb.data.get(), 640, 480);
    // Guards the share below, which could be high by chance if few pixels were counted. The floor
    // is just under half of the 307200 pixels.
    ASSERT_GT(agreement.counted, 150000u);
    EXPECT_GE(agreement.share(), 0.99);
}

TEST(RgbdPairing, ColoursAgreeWithUndistortAndProjectPoints) {
    // With both poses at identity only the extrinsics act, so a failure here points to them or to
    // the camera models and not to the poses.
    expectPairingMatchesOpenCv(Transform(), Transform());
    // Two poses of the device: it moved 3 cm and turned a little between the two captures.
    const Eigen::Matrix3d Rt = Eigen::AngleAxisd(0.4, Eigen::Vector3d(0.1, 1, 0.2).normalized()).toRotationMatrix();
    const Eigen::Matrix3d Rc = Eigen::AngleAxisd(0.41, Eigen::Vector3d(0.1, 1, 0.25).normalized()).toRotationMatrix();
    Transform tofPose, colorPose;
    // Both poses lie more than two metres from the origin, and that common part has to cancel
    // between them. Dropping a pose or leaving out its inverse therefore moves the points by
    // metres, not by the few centimetres between the captures.
    tofPose.translation = {1.0, 2.0, -0.5};
    colorPose.translation = {1.03, 2.0, -0.49};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            tofPose.rotation[3 * r + c] = Rt(r, c);
            colorPose.rotation[3 * r + c] = Rc(r, c);
        }
    expectPairingMatchesOpenCv(tofPose, colorPose);
}

}  // namespace
}  // namespace wq::test
