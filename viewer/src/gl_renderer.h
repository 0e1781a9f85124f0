// The OpenGL renderer the viewer draws with: its GL_RENDERER name, read once from a context of
// its own, and whether that name is one of Mesa's software rasterisers.
#pragma once

#include <QString>

namespace viewer {

// GL_RENDERER of a context made on an offscreen surface with the default format; empty when no
// context can be made current (no display, no GL). Needs the GUI application.
QString currentGlRenderer();

// Whether `renderer` names a software rasteriser ("llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe",
// "Software Rasterizer"); case matters as Mesa reports the names.
bool isSoftwareRenderer(const QString& renderer);

}  // namespace viewer
