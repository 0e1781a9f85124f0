// The GL renderer's name read at start-up, and the names taken for software rasterisers.
#include "viewer/src/gl_renderer.h"

#include <gtest/gtest.h>

namespace {

TEST(GlRendererTest, SoftwareRasterisersAreKnownByName) {
    const struct {
        const char* renderer;
        bool software;
    } rows[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI Intel(R) HD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"virgl", false},
        {"", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(viewer::isSoftwareRenderer(QString::fromLatin1(row.renderer)), row.software) << row.renderer;
}

// The tests draw under Xvfb, whose only GL is Mesa's software one.
TEST(GlRendererTest, TheHeadlessDisplaysRendererIsReadAndIsSoftware) {
    const QString renderer = viewer::currentGlRenderer();
    ASSERT_FALSE(renderer.isEmpty());
    EXPECT_TRUE(viewer::isSoftwareRenderer(renderer)) << renderer.toStdString();
}

}  // namespace
