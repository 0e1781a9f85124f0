/*
 * Reads the renderer's name through a temporary context and surface, and matches such names
 * against known software rasterisers.
 */
#include "viewer/src/gl_renderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

namespace viewer {

QString currentGlRenderer() {
    QOpenGLContext context;
    if (!context.create()) return {};
    QOffscreenSurface surface;
    // The surface takes the format the context really got, since makeCurrent() needs the two to be
    // compatible.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
    const auto* name = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    // Copied while the context is current, because GL owns the string.
    const QString renderer = name ? QString::fromLatin1(name) : QString();
    context.doneCurrent();
    return renderer;
}

bool isSoftwareRenderer(const QString& renderer) {
    for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer"})
        if (renderer.contains(QLatin1String(software))) return true;
    return false;
}

}  // namespace viewer
