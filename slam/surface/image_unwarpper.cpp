/*
 * Turns a fisheye camera model into a pinhole one and resamples images to match. The constructor
 * does the costly part: it fixes the focal, then sends each output pixel's ray through the source
 * model and stores the source position, four neighbour offsets and four bilinear weights. unwarp
 * only combines those tables with an image and calls no camera model. The tables share one index,
 * row times width plus column, and stay unchanged after construction.
 */
#include "slam/surface/image_unwarpper.h"

#include <cassert>
#include <cmath>
#include <stdexcept>
#include <string>

namespace sr {

namespace {

constexpr int kMaxFocalSteps = 2000;

// The source pixel of the normalised ray (x, y, 1), computed in float and projected in double.
bool projectRay(const fq::CameraModel_<double>& model, float x, float y, Eigen::Vector2d& uv) {
    const double p[3] = {double(x), double(y), 1.0};
    return model.project(p, uv.data());
}

}  // namespace

ImageUnwarpper::ImageUnwarpper(const std::shared_ptr<fq::CameraModel_<double>>& source, double focal) {
    if (!source) throw std::invalid_argument("sr::ImageUnwarpper: no camera model");
    const double sw = source->width(), sh = source->height();
    // The negated form also rejects a NaN size, and the bounds keep the 16-bit casts below in
    // range.
    if (!(sw >= 1.0 && sw < 65536.0 && sh >= 1.0 && sh < 65536.0))
        throw std::invalid_argument("sr::ImageUnwarpper: camera size " + std::to_string(sw) + " x " +
                                    std::to_string(sh));
    width_ = std::uint16_t(sw);
    height_ = std::uint16_t(sh);
    cx_ = float(source->u0());
    cy_ = float(source->v0());
    const float w = float(width_), h = float(height_);

    if (focal > 0.0) {
        focal_ = float(focal);
    } else {
        float f = float(std::min(source->fx(), source->fy()));
        const float border[8][2] = {{cx_, 0},     {cx_, h - 1}, {0, cy_},     {w - 1, cy_},
                                    {0, 0},       {w - 1, 0},   {0, h - 1},   {w - 1, h - 1}};
        int step = 0;
        for (;; ++step) {
            if (step == kMaxFocalSteps || !std::isfinite(f) || !(f > 0.0f))
                throw std::runtime_error("sr::ImageUnwarpper: no pinhole focal fits the fisheye image");
            bool inside = true;
            for (const auto& b : border) {
                Eigen::Vector2d uv;
                if (!projectRay(*source, (b[0] - cx_) / f, (b[1] - cy_) / f, uv) || !(uv.x() >= 0.0) ||
                    !(uv.x() < double(width_)) || !(uv.y() >= 0.0) || !(uv.y() < double(height_))) {
                    inside = false;
                    break;
                }
            }
            if (inside) break;
            // A larger f narrows the pinhole's view and draws the border rays towards the axis:
            // from 300 the next tries are 303 and 306.03.
            f = float(double(f) * 1.01);
        }
        focal_ = f;
    }
    const float values[6] = {w, h, focal_, focal_, cx_, cy_};
    model_ = fq::createCameraModelNoCheck(fq::CameraModelTypeCodes::PINHOLE, values);

    const std::size_t n = std::size_t(width_) * std::size_t(height_);
    // Defaults for pixels without a source: offset 0 exists in every accepted image, and zero
    // weights make unwarp produce 0 without a branch.
    pixelMap_.assign(n, Eigen::Vector2f(-1.0f, -1.0f));
    indices_.assign(n, {0, 0, 0, 0});
    weights_.assign(n, {0.0f, 0.0f, 0.0f, 0.0f});
    for (int r = 0; r < height_; ++r)
        for (int c = 0; c < width_; ++c) {
            const std::size_t i = std::size_t(r) * width_ + std::size_t(c);
            Eigen::Vector2d uv;
            if (!projectRay(*source, (float(c) - cx_) / focal_, (float(r) - cy_) / focal_, uv)) continue;
            if (!(uv.x() >= 0.001 && uv.y() >= 0.001 && uv.x() <= sw - 1.001 && uv.y() <= sh - 1.001)) continue;
            const Eigen::Vector2f p = uv.cast<float>();
            pixelMap_[i] = p;
            const float fu = std::floor(p.x()), fv = std::floor(p.y());
            const int x0 = int(fu), y0 = int(fv);
            // At a whole coordinate floor and ceil agree, and both weights of that axis would be
            // 0. Taking the next pixel instead gives x = 10 the pair 10, 11 with weights 1 and 0.
            const int x1 = std::ceil(p.x()) == fu ? x0 + 1 : int(std::ceil(p.x()));
            const int y1 = std::ceil(p.y()) == fv ? y0 + 1 : int(std::ceil(p.y()));
            // Rounding to float or a fractional camera size can still push a neighbour outside.
            // Such a pixel keeps its position in pixelMap_ but has zero weights.
            if (x0 < 0 || y0 < 0 || x1 >= width_ || y1 >= height_) continue;
            const std::uint32_t W = width_;
            indices_[i] = {std::uint32_t(x0) + W * std::uint32_t(y0), std::uint32_t(x1) + W * std::uint32_t(y0),
                           std::uint32_t(x0) + W * std::uint32_t(y1), std::uint32_t(x1) + W * std::uint32_t(y1)};
            const float ax = float(x1) - p.x(), bx = p.x() - float(x0);
            const float ay = float(y1) - p.y(), by = p.y() - float(y0);
            // Same order as indices_. For p = (10.25, 20.5) the weights are 0.375, 0.125, 0.375
            // and 0.125, which sum to 1.
            weights_[i] = {ax * ay, ay * bx, ax * by, by * bx};
        }
}

const Eigen::Vector2f& ImageUnwarpper::pixel(int x, int y) const {
    assert(x >= 0 && y >= 0 && x < width_ && y < height_);
    return pixelMap_[std::size_t(y) * width_ + std::size_t(x)];
}

Image<std::uint8_t> ImageUnwarpper::unwarp(const Image<const std::uint8_t>& image) const {
    // The stored offsets assume exactly this width and height, and the loop below reads through
    // them unchecked.
    if (!image.data || image.width != width_ || image.height != height_)
        throw std::invalid_argument("sr::ImageUnwarpper: image " + std::to_string(image.width) + " x " +
                                    std::to_string(image.height) + (image.data ? "" : " without pixels") +
                                    ", camera " + std::to_string(width_) + " x " + std::to_string(height_));
    Image<std::uint8_t> out(width_, height_);
    const std::uint8_t* s = image.data.get();
    std::uint8_t* o = out.data.get();
    const std::size_t n = out.pixelCount();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& k = indices_[i];
        const auto& w = weights_[i];
        // The cast truncates, so 99.9 is stored as 99; adding the terms in another order can
        // change the last bit and with it the byte.
        o[i] = std::uint8_t(float(s[k[1]]) * w[1] + float(s[k[0]]) * w[0] + float(s[k[2]]) * w[2] +
                            float(s[k[3]]) * w[3]);
    }
    return out;
}

}  // namespace sr
