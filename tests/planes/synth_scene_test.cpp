// The synthetic room's truth: faces read from the sequence's file against the generator's scene
// figures, the ray hits, and refused files.
#include "tests/support/synth_scene.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

std::filesystem::path sequence_yaml() {
    return std::filesystem::path(WQ_BUILD_DIR) / "synth" / "moving-30s" / "synth-sequence.yaml";
}

TEST(SynthScene, FacesOfTheRoom) {
    std::string error;
    const auto scene = wq::test::SynthScene::read(sequence_yaml(), error);
    ASSERT_TRUE(scene) << error;
    const auto& faces = scene->faces();
    // Faces 0 to 5 are the room's own and each box adds five, so four boxes give 26. The assert
    // also protects the fixed indices and the unsigned subtraction below.
    ASSERT_GE(faces.size(), 6u + 5u * 4u);  // at least four boxes
    EXPECT_EQ((faces.size() - 6) % 5, 0u);
    const Eigen::Vector3d size = scene->room_size();
    EXPECT_GT(size.x(), 7.4);
    EXPECT_LT(size.x(), 8.6);
    // Every face's normal is orthogonal to its axes, and the walls face the room's centre.
    for (std::size_t k = 0; k < faces.size(); ++k) {
        EXPECT_NEAR(faces[k].normal.dot(faces[k].eu), 0.0, 1e-12);
        EXPECT_NEAR(faces[k].normal.dot(faces[k].ev), 0.0, 1e-12);
        if (k < 6) {
            // The plane dotted with the homogeneous point (0, 0, 1) is that point's signed
            // distance, so a positive value means the normal points into the room. The floor gives
            // 1.
            EXPECT_GT(faces[k].plane().dot(Eigen::Vector4d(0, 0, 1, 1)), 0.0) << k;
        }
    }
    EXPECT_EQ(faces[4].plane(), Eigen::Vector4d(0, 0, 1, 0));  // floor z = 0
    // A wall at x = lx/2 with normal −x satisfies −x + lx/2 = 0, so its fourth coefficient is
    // lx/2, which is 4 for a room 8 wide.
    EXPECT_NEAR(faces[1].plane()(3), size.x() / 2, 1e-12);      // wall x = +lx/2, normal −x
}

TEST(SynthScene, RayHits) {
    std::string error;
    const auto scene = wq::test::SynthScene::read(sequence_yaml(), error);
    ASSERT_TRUE(scene) << error;
    const Eigen::Vector3d size = scene->room_size();
    // From above every box, straight down: the box top at the box's height.
    for (std::size_t k = 6; k < scene->faces().size(); k += 5) {
        // k stands on the first face of a box (6, 11, ...), and its fifth face, k + 4, is the top.
        const auto& top = scene->faces()[k + 4];
        const Eigen::Vector3d centre = top.origin + 0.5 * top.width * top.eu + 0.5 * top.height * top.ev;
        // The direction has length 3 on purpose: the expected depth of 0.1 is a distance, where a
        // bare ray parameter would be 0.1 / 3.
        const auto hit = scene->ray_hit(centre + Eigen::Vector3d(0, 0, 0.1), Eigen::Vector3d(0, 0, -3));
        ASSERT_TRUE(hit);
        EXPECT_EQ(hit->face, k + 4);
        EXPECT_NEAR(hit->depth, 0.1, 1e-12);
        EXPECT_EQ(hit->normal, Eigen::Vector3d(0, 0, 1));
    }
    // Upwards from the floor's corner region: the ceiling.
    const auto up = scene->ray_hit(Eigen::Vector3d(-size.x() / 2 + 0.05, -size.y() / 2 + 0.05, 0.5), Eigen::Vector3d(0, 0, 1));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->face, 5u);
    EXPECT_NEAR(up->depth, size.z() - 0.5, 1e-12);
    // A zero direction can reach no plane and must give no hit.
    EXPECT_FALSE(scene->ray_hit(Eigen::Vector3d(0, 0, 1), Eigen::Vector3d::Zero()));
    EXPECT_FALSE(scene->ray_hit(Eigen::Vector3d(0, 0, size.z() + 1), Eigen::Vector3d(0, 0, 1)));  // outside, away
}

TEST(SynthScene, RefusedFiles) {
    const auto dir = std::filesystem::path(WQ_BUILD_DIR) / "planes_maps_scene_files";
    std::filesystem::create_directories(dir);
    struct Case {
        const char* text;
        const char* why;
    };
    // Each text breaks one rule of the format. The second string is only a part of the expected
    // message, so it is searched for and not compared whole.
    const Case cases[] = {
        {"box_list:\n  - [0, 0, 0, 1, 1, 1]\n", "no room_size_m"},
        {"room_size_m: [8, 6]\n", "room_size_m is not three positive sizes"},
        {"room_size_m: [8, -6, 3]\n", "room_size_m is not three positive sizes"},
        {"room_size_m: [8, 6, 3]\nbox_list:\n  - [0, 0, 0, 1, 1]\n", "a box row is not"},
        {"room_size_m: [8, 6, 3]\nbox_list:\n  - [0, 0, 0, 1, 1, nan]\n", "a box row is not"},
        {"room_size_m: [8, 6, 3]\nbox_list:\n  - [0, 0, 0, 1, x, 1]\n", "a box row is not"},
    };
    int k = 0;
    for (const Case& c : cases) {
        const auto file = dir / ("case" + std::to_string(k++) + ".yaml");
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // read opens the file.
        std::ofstream(file) << c.text;
        std::string error;
        EXPECT_FALSE(wq::test::SynthScene::read(file, error)) << c.text;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
    std::string error;
    EXPECT_FALSE(wq::test::SynthScene::read(dir / "missing.yaml", error));
    const auto ok = dir / "ok.yaml";
    // Unrelated keys and a trailing comment must not disturb the reader.
    std::ofstream(ok) << "room_size_m: [8, 6, 3]\nboxes: 1\nbox_list: # comment\n  - [1, 1, 0.5, 0.3, 0.2, 0.7]\nother: 1\n";
    const auto scene = wq::test::SynthScene::read(ok, error);
    ASSERT_TRUE(scene) << error;
    EXPECT_EQ(scene->faces().size(), 11u);
    // Six room faces and five of the box make 11, so index 10 is the top. Its height is the last
    // number of the row, 0.7.
    EXPECT_NEAR(scene->faces()[10].origin.z(), 0.7, 1e-12);
}

}  // namespace
