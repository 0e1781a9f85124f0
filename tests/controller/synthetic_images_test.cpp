/*
 * Checks the drawing of synthetic LED images at two levels. Single LEDs are drawn into a blank
 * image and compared pixel by pixel with a brute-force ray test, and degenerate LEDs must leave
 * the image untouched. Whole stereo images are then rendered by a tracker in synthetic mode and
 * fed to the blob detector, whose centres must fall on the projections of the LEDs that were
 * rendered. The random seed has to be set before the tracker is constructed, because construction
 * already draws the render model and backgrounds.
 */
#include "slam/controller/blob.h"
#include "slam/controller/controller_private.h"
#include "slam/controller/synthetic_images.h"
#include "slam/controller/thread_random.h"
#include "tests/support/led_images.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using wq::test::led_rotation;

// Pixels that a brute-force pass over the whole image finds inside the LED's disc (the ray of
// the pixel meets the LED plane within the radius), plus the rounded centre.
std::vector<int> discPixels(const UCM& model, int width, int height, const Eigen::Vector3d& p,
                            const Eigen::Vector3d& n, double radius) {
    Eigen::Vector2d uv;
    EXPECT_TRUE(model.project(p, uv));
    // Row-major index of the rounded projection. There is no bounds check here, so a centre right
    // of the last column would wrap into the next row: callers must pass a centre inside the
    // image.
    const int centre = int(std::round(uv.y())) * width + int(std::round(uv.x()));
    std::vector<int> inside;
    for (int v = 0; v < height; ++v)
        for (int u = 0; u < width; ++u) {
            const Eigen::Vector3d d = model.raytrace(Eigen::Vector2d(u, v));
            // Solves n·(s·d) = n·p for the point where the pixel's ray meets the LED plane. A
            // negative s is a hit behind the camera, and a ray parallel to the plane gives a
            // non-finite s that fails the radius comparison.
            const double s = n.dot(p) / n.dot(d);
            if (v * width + u == centre || (s > 0 && (s * d - p).norm() <= radius)) inside.push_back(v * width + u);
        }
    return inside;
}

// Both lists are built in ascending index order without duplicates, so comparing them catches
// missing pixels as well as extra ones.
TEST(DrawLed, LitPixelsAreTheDiscIncludingAtTheBorder) {
    const MultiCameras rig = convert_calibration(wq::test::pinhole_calibration());
    const UCM& model = rig.camera(0).ucm;
    const int width = 640, height = 480;
    const Eigen::Vector3d tilted = Eigen::Vector3d(0.3, -0.2, -1).normalized();
    struct Case {
        const char* name;
        Eigen::Vector3d p, n;
        double radius;
    };
    // 640 / 450 · 0.3 m: x = 0.2133 m is column 640; the border case is cut by the right edge.
    const std::vector<Case> cases = {{"centre, facing", {0.01, -0.02, 0.3}, {0, 0, -1}, 0.0025},
                                     {"tilted", {-0.05, 0.03, 0.4}, tilted, 0.003},
                                     {"cut by the border", {0.2120, 0.0, 0.3}, {0, 0, -1}, 0.004},
                                     {"smaller than a pixel", {0.0, 0.0, 0.9}, {0, 0, -1}, 0.0003}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> image(std::size_t(width) * height, 0);
        ASSERT_TRUE(ctrl::drawLed(image.data(), width, height, model, c.p, c.n, c.radius, 162));
        std::vector<int> lit;
        for (int i = 0; i < width * height; ++i) {
            // The image starts at zero and the LED is drawn with 162, so any non-zero pixel was
            // written by drawLed.
            if (!image[i]) continue;
            lit.push_back(i);
            EXPECT_EQ(image[i], 162);
        }
        EXPECT_EQ(lit, discPixels(model, width, height, c.p, c.n, c.radius));
    }
}

// All three calls share one image, so the final loop shows that none of them wrote a pixel before
// returning false.
TEST(DrawLed, NotDrawnEdgeOnFacingAwayOrOutside) {
    const MultiCameras rig = convert_calibration(wq::test::pinhole_calibration());
    const UCM& model = rig.camera(0).ucm;
    std::vector<std::uint8_t> image(640 * 480, 0);
    const Eigen::Vector3d p(0.0, 0.0, 0.5);
    EXPECT_FALSE(ctrl::drawLed(image.data(), 640, 480, model, p, {1, 0, 0}, 0.003, 162));   // p·n = 0
    // The normal is seen from the camera: n·p = 0.5 > 0 points away from it, while a visible LED
    // has n·p < 0.
    EXPECT_FALSE(ctrl::drawLed(image.data(), 640, 480, model, p, {0, 0, 1}, 0.003, 162));   // facing away
    // Here n·p = -0.5, so the LED does face the camera and only its position, 45° to the side, can
    // rule it out.
    EXPECT_FALSE(ctrl::drawLed(image.data(), 640, 480, model, {0.5, 0, 0.5}, {0, 0, -1}, 0.003, 162));  // centre off image
    for (std::uint8_t v : image) ASSERT_EQ(v, 0);
}

TEST(SimulateFisheyeImages, LevelsAndBlobCentresAgainstTheProjections) {
    const auto calibration = wq::test::pdm_stereo_calibration();
    ctrl::seedThreadRandom(1);
    const ctrl::Controller::Private tracker(0, calibration, true, 0);
    const int grey = ctrl::ledGreyLevel(tracker.blobThreshold);
    ASSERT_EQ(grey, 162);
    // Rendered levels stay below the large-blob peak (190), so the check admits every peak from 130.
    ctrl::BlobParams params = tracker.blobParams();
    params.blobMinPeakLarge = params.blobMinPeak;
    int checked = 0;
    for (double z : {0.25, 0.5, 0.9}) {
        const fq::Transform_<double> rigPose(led_rotation({0, 1, 0}, 10), Eigen::Vector3d(0.1, 0.0, -0.05));
        // The offset is given in rig coordinates and carried into the world by rigPose, so z stays
        // the depth in front of the rig although the rig is turned and shifted.
        const fq::Transform_<double> controllerPose(led_rotation({1, 0.1, 0}, 100), rigPose * Eigen::Vector3d(0.01, 0.02, z));
        const std::vector<fqMat> images = tracker.simulateFisheyeImages(controllerPose, rigPose);
        ASSERT_EQ(images.size(), 2u);
        for (std::size_t c = 0; c < 2; ++c) {
            const fqMat& image = images[c];
            ASSERT_EQ(image.cols, 640);
            ASSERT_EQ(image.rows, 400);
            for (int i = 0; i < 640 * 400; ++i) {
                const int v = image.data.get()[i];
                // Background pixels hold at most 8 and lit ones the grey level plus at most 8, 162
                // + 8 = 170; nothing may lie between the two bands.
                ASSERT_TRUE(v <= 8 || (v >= grey && v <= 170)) << v;
            }
            const Camera& camera = tracker.cameras.camera(c);
            const fq::Transform_<double> Tc = rigPose * camera.extrinsic();
            std::vector<ctrl::Blob> blobs;
            ctrl::detectBlobs(params, image, 3, blobs);
            for (const ctrl::Blob& blob : blobs) {
                double best = 1e9;
                // The projections come from the render model, not from the tracked pattern,
                // because its LEDs are the ones drawn. Each blob looks for its nearest LED; an LED
                // without a blob is no failure.
                for (const ctrl::LED& led : tracker.syntheticLedModel) {
                    Eigen::Vector2d uv;
                    const Eigen::Vector3d p = Tc.R.transpose() * (controllerPose * led.position - Tc.t);
                    if (camera.ucm.project(p, uv)) best = std::min(best, (uv - blob.center).norm());
                }
                EXPECT_LT(best, 0.3) << "z " << z << " area " << blob.area;
                ++checked;
            }
        }
    }
    // Without a minimum count the test would pass if no blob were detected at all; the 20 are
    // spread over six images, three depths by two cameras.
    EXPECT_GE(checked, 20);
}

// The second camera is 320 × 200, yet its image and its background must come out at 640 × 480 like
// those of the first.
TEST(SimulateFisheyeImages, EveryImageHasCameraZerosSize) {
    wq::test::LedRigCamera big, small;
    big.type = small.type = 0;
    big.values = {640, 480, 450, 450, 320, 240};
    small.values = {320, 200, 200, 200, 160, 100};
    ctrl::seedThreadRandom(2);
    const ctrl::Controller::Private tracker(0, wq::test::make_led_calibration({big, small}), true, 0);
    ASSERT_EQ(tracker.syntheticBackgrounds.size(), 2u);
    const auto images = tracker.simulateFisheyeImages(fq::Transform_<double>(led_rotation({1, 0, 0}, 90), {0, 0, 0.4}), {});
    ASSERT_EQ(images.size(), 2u);
    for (const auto& image : {images[0], images[1], tracker.syntheticBackgrounds[1]}) {
        EXPECT_EQ(image.cols, 640);
        EXPECT_EQ(image.rows, 480);
    }
}

// The image size is taken from camera zero, which an empty rig cannot supply.
TEST(SimulateFisheyeImages, RigWithoutCamerasIsOutOfRange) {
    EXPECT_THROW(ctrl::renderLedImages(MultiCameras{}, {}, {}, {}, 162, 5, {}, {}), std::out_of_range);
    EXPECT_THROW(ctrl::makeSyntheticBackgrounds(MultiCameras{}, 3), std::out_of_range);
}

}  // namespace
