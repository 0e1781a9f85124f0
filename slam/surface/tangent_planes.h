// sr::TangentPlane and sr::TangentPlanes: the tangent-plane image of a keyframe, one local plane
// per square image cell, the plane index of every pixel and a full-resolution 3-D point per pixel.
#pragma once

#include <Eigen/Core>

#include <cassert>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sr {

// Points and normals are in the keyframe camera's frame, metres.
struct TangentPlane {
    Eigen::Vector3f point = Eigen::Vector3f::Zero();
    // Unit normal turned toward the camera: dot(normal, point) ≤ 0.
    Eigen::Vector3f normal = Eigen::Vector3f::Zero();
    // Extent around point; 0 marks a cell without a plane.
    float radius = 0.0f;
    // Along the viewing ray, metres; the largest finite float means none.
    float depthUncertainty = std::numeric_limits<float>::max();

    bool valid() const { return radius > 0.0f; }
};

struct TangentPlanes {
    static constexpr std::uint32_t kNoPlane = 0xFFFFFFFFu;

    std::int32_t width = 0;
    std::int32_t height = 0;
    // Side of the square cells in pixels (odd in the pipeline, so a cell has a centre pixel).
    std::int32_t rectSize = 0;
    std::int32_t rectCols = 0;
    std::int32_t rectRows = 0;
    // Row-major, one per pixel; the zero vector means no point.
    std::vector<Eigen::Vector3f> points;
    std::int32_t pointCount = 0;
    // One per cell, cell index = row·rectCols + column.
    std::vector<TangentPlane> planes;
    std::int32_t planeCount = 0;
    // Row-major, one per pixel: the index into planes of the plane covering it, kNoPlane for none.
    // It need not follow the cell grid.
    std::vector<std::uint32_t> planeIndex;

    TangentPlanes() = default;
    // A fresh image: no point, every plane default, no pixel labelled. Negative sizes or a
    // rectSize below 1 throw std::invalid_argument.
    TangentPlanes(int width_, int height_, int rectSize_)
        : width(width_), height(height_), rectSize(rectSize_) {
        if (width_ < 0 || height_ < 0 || rectSize_ < 1)
            throw std::invalid_argument("sr::TangentPlanes: bad size " + std::to_string(width_) + " x " +
                                        std::to_string(height_) + ", cell " + std::to_string(rectSize_));
        rectCols = width_ / rectSize_;
        rectRows = height_ / rectSize_;
        const std::size_t n = std::size_t(width_) * std::size_t(height_);
        points.assign(n, Eigen::Vector3f::Zero());
        planes.assign(std::size_t(rectCols) * std::size_t(rectRows), TangentPlane{});
        planeIndex.assign(n, kNoPlane);
    }

    TangentPlanes(const TangentPlanes&) = default;
    TangentPlanes& operator=(const TangentPlanes&) = default;
    // The source is left empty with zero sizes, so that its accessors see no pixel.
    TangentPlanes(TangentPlanes&& other) noexcept { *this = std::move(other); }
    TangentPlanes& operator=(TangentPlanes&& other) noexcept {
        if (this == &other) return *this;
        width = std::exchange(other.width, 0);
        height = std::exchange(other.height, 0);
        rectSize = std::exchange(other.rectSize, 0);
        rectCols = std::exchange(other.rectCols, 0);
        rectRows = std::exchange(other.rectRows, 0);
        points = std::exchange(other.points, {});
        pointCount = std::exchange(other.pointCount, 0);
        planes = std::exchange(other.planes, {});
        planeCount = std::exchange(other.planeCount, 0);
        planeIndex = std::exchange(other.planeIndex, {});
        return *this;
    }

    // The pixel accessors below are unchecked in release builds (the callers test isInside
    // first) and assert in debug builds.
    std::uint32_t getTangentPlaneIdx(const Eigen::Vector2i& p) const {
        assert(p.x() >= 0 && p.y() >= 0 && p.x() < width && p.y() < height);
        return planeIndex[std::size_t(p.y()) * std::size_t(width) + std::size_t(p.x())];
    }
    // Rounded to the nearest pixel, halves away from zero.
    template <typename S>
    std::uint32_t getTangentPlaneIdx(const Eigen::Matrix<S, 2, 1>& p) const {
        return getTangentPlaneIdx(roundPixel(p));
    }

    // Inside the image (tested before rounding, so x = −0.4 is outside) and labelled.
    bool isInside(const Eigen::Vector2i& p) const {
        if (p.x() < 0 || p.y() < 0 || p.x() > width - 1 || p.y() > height - 1) return false;
        return getTangentPlaneIdx(p) != kNoPlane;
    }
    template <typename S>
    bool isInside(const Eigen::Matrix<S, 2, 1>& p) const {
        if (!(p.x() >= 0 && p.y() >= 0 && p.x() <= S(width - 1) && p.y() <= S(height - 1))) return false;
        return getTangentPlaneIdx(roundPixel(p)) != kNoPlane;
    }

    TangentPlane& getTangentPlane(std::uint32_t index) {
        assert(index < planes.size());
        return planes[index];
    }
    const TangentPlane& getTangentPlane(const Eigen::Vector2i& p) const {
        const std::uint32_t index = getTangentPlaneIdx(p);
        assert(index < planes.size());
        return planes[index];
    }
    template <typename S>
    const TangentPlane& getTangentPlane(const Eigen::Matrix<S, 2, 1>& p) const {
        return getTangentPlane(roundPixel(p));
    }

    Eigen::Vector2i getRectCenterPixel(std::uint32_t cell) const {
        assert(rectCols > 0);
        return Eigen::Vector2i(rectSize * int(cell % unsigned(rectCols)) + rectSize / 2,
                               rectSize * int(cell / unsigned(rectCols)) + rectSize / 2);
    }
    // The first and the last pixel of the cell, both inclusive.
    std::pair<Eigen::Vector2i, Eigen::Vector2i> getRectPixels(std::uint32_t cell) const {
        assert(rectCols > 0);
        const int c = int(cell % unsigned(rectCols));
        const int r = int(cell / unsigned(rectCols));
        return {Eigen::Vector2i(rectSize * c, rectSize * r),
                Eigen::Vector2i(rectSize * (c + 1) - 1, rectSize * (r + 1) - 1)};
    }

    // Above, left, right, below: those that exist.
    std::vector<std::uint32_t> neighbors4(std::uint32_t cell) const {
        assert(rectCols > 0);
        std::vector<std::uint32_t> out;
        out.reserve(4);
        const std::uint32_t cols = std::uint32_t(rectCols);
        const std::uint32_t c = cell % cols;
        const std::uint32_t r = cell / cols;
        if (r > 0) out.push_back(cell - cols);
        if (c > 0) out.push_back(cell - 1);
        if (c + 1 < cols) out.push_back(cell + 1);
        if (r + 1 < std::uint32_t(rectRows)) out.push_back(cell + cols);
        return out;
    }
    // The existing ones of the 3×3 block around the cell, row-major.
    std::vector<std::uint32_t> neighbors8(std::uint32_t cell) const {
        assert(rectCols > 0);
        std::vector<std::uint32_t> out;
        out.reserve(8);
        const int cols = rectCols;
        const int c = int(cell % std::uint32_t(cols));
        const int r = int(cell / std::uint32_t(cols));
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                if (dr == 0 && dc == 0) continue;
                const int rr = r + dr;
                const int cc = c + dc;
                if (rr < 0 || cc < 0 || rr >= rectRows || cc >= cols) continue;
                out.push_back(std::uint32_t(rr * cols + cc));
            }
        return out;
    }

private:
    template <typename S>
    static Eigen::Vector2i roundPixel(const Eigen::Matrix<S, 2, 1>& p) {
        return Eigen::Vector2i(int(std::lround(p.x())), int(std::lround(p.y())));
    }
};

}  // namespace sr
