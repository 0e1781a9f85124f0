// Per-pixel look-up maps that warp grey and RGB images: for each output pixel the source position
// with its bilinear indices and weights; and single-pixel access to grey images.
#pragma once

#include <wq/color_image.h>
#include <wq/fisheye_cameras.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace wq {

// Output pixel (x, y) samples the source at pixel(x, y); (-1, -1) marks a pixel without source.
// The source image has the mesh's own width and height. Built in three steps by its creator (size,
// positions, interpolation tables), or all at once a row at a time (fromRows); unwarp only reads
// it, so one mesh serves several threads.
class ImageWarpMesh {
public:
    // 0 × 0, every table empty.
    ImageWarpMesh() = default;
    // width × height positions of (-1, -1), no interpolation tables.
    ImageWarpMesh(std::uint16_t width, std::uint16_t height);

    // The mesh with every table built, a row at a time: fillRow(y, positions) sets row y's width
    // positions, which it receives as (-1, -1), and the row's interpolation entries follow at once.
    // The same mesh as the size constructor, the same positions set through pixel() and then
    // initBilinearInterpolate(width, height), with each table written once. Where that call would
    // refuse the size, the tables stay empty as there.
    static ImageWarpMesh fromRows(std::uint16_t width, std::uint16_t height,
                                  const std::function<void(int y, std::array<float, 2>* positions)>& fillRow);

    ImageWarpMesh(ImageWarpMesh&&) noexcept = default;
    ImageWarpMesh& operator=(ImageWarpMesh&&) noexcept = default;
    ImageWarpMesh(const ImageWarpMesh&) = delete;
    ImageWarpMesh& operator=(const ImageWarpMesh&) = delete;

    std::uint16_t width() const { return m_width; }
    std::uint16_t height() const { return m_height; }
    // Unchecked, like operator[]: x below width(), y below height().
    std::array<float, 2>& pixel(int x, int y) { return m_pixels[std::size_t(x) + std::size_t(y) * m_width]; }
    const std::array<float, 2>& pixel(int x, int y) const {
        return m_pixels[std::size_t(x) + std::size_t(y) * m_width];
    }

    // Row by row, width() × height() entries each (the tables empty until built).
    const std::vector<std::array<float, 2>>& pixels() const { return m_pixels; }
    // Source pixel indices (y × width + x) of the top-left, top-right, bottom-left and bottom-right
    // neighbours and their weights; all -1 where the output pixel has no source, including
    // positions on the last column or row.
    const std::vector<std::array<std::int32_t, 4>>& indices() const { return m_indices; }
    const std::vector<std::array<float, 4>>& weights() const { return m_weights; }

    // Builds the interpolation tables from the positions. width and height must be the mesh's own
    // (they are the stride of every index): any other size logs an error and builds nothing. A
    // second call rebuilds the tables.
    void initBilinearInterpolate(std::uint16_t width, std::uint16_t height);

    // The warped image, width() × height(). A pixel without source is 255 (grey) or black (RGB);
    // the bilinear sum is truncated. A source of another size than the mesh, a source without
    // data or a mesh without tables gives an empty image and an error line.
    GrayScaleImage unwarp(const GrayScaleImage& source) const;
    // Three bytes per pixel, channels interleaved.
    RgbImage unwarp(const RgbImage& source) const;

private:
    bool canWarp(std::size_t width, std::size_t height, bool hasData) const;

    std::uint16_t m_width = 0;
    std::uint16_t m_height = 0;
    std::vector<std::array<float, 2>> m_pixels;
    std::vector<std::array<std::int32_t, 4>> m_indices;
    std::vector<std::array<float, 4>> m_weights;
};

// Bilinear sample of the image at (x, y) (column, row), its integer part in value. False, value
// untouched, for an empty image, a non-finite coordinate, a negative one, x > width − 1 or
// y > height − 1. On the last column or row the neighbour outside has weight 0 and is not read.
bool bilinear_interpolation(const GrayScaleImage& image, const float& x, const float& y, std::uint8_t& value);

// The pixel at column x, row y; std::out_of_range outside the image or for an image without data.
const std::uint8_t& at(const GrayScaleImage& image, std::size_t x, std::size_t y);

}  // namespace wq
