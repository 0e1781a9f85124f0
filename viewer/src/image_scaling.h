// Nearest-neighbour scaling with mirroring of grey, RGB and RGB32 pictures into an RGB32 picture,
// the fast sampling the image painter draws with.
#pragma once

#include <QImage>
#include <QSize>

namespace viewer {

// Samples src at the centres of the size.width() x size.height() target pixels, mirrored on
// request. src must be Grayscale8, RGB888 or RGB32/ARGB32 (others are converted first).
QImage scaledNearest(const QImage& src, QSize size, bool horizontalFlip, bool verticalFlip);

}  // namespace viewer
