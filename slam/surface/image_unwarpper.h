// sr::ImageUnwarpper: a fisheye camera turned into a virtual pinhole camera of the same pixel
// size, with the per-pixel source positions and bilinear tables computed once at construction.
#pragma once

#include "slam/cameras/camera_model.h"
#include "slam/surface/image.h"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace sr {

class ImageUnwarpper {
public:
    // focal > 0 is used as it is; any other value asks for the smallest focal, in 1 % steps from
    // min(fx, fy), whose eight border pixels (corners and edge middles) the fisheye model sees.
    // A model size outside 1..65535 throws std::invalid_argument; no fitting focal within 2000
    // steps (a model whose border rays never project) throws std::runtime_error
    // "sr::ImageUnwarpper: no pinhole focal fits the fisheye image". No reference to the source
    // model is kept.
    ImageUnwarpper(const std::shared_ptr<fq::CameraModel_<double>>& model, double focal);

    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    float focal() const { return focal_; }
    // The pinhole model (width, height, focal, focal, cx, cy) of every unwarped image.
    std::shared_ptr<fq::CameraModel_<float>> model() const { return model_; }
    // The source position of output pixel (x, y), (−1, −1) for none; unchecked in release builds.
    const Eigen::Vector2f& pixel(int x, int y) const;

    // The image seen by the pinhole camera; pixels without a source are 0. An image of another
    // size or without pixels throws std::invalid_argument.
    Image<std::uint8_t> unwarp(const Image<const std::uint8_t>& image) const;

private:
    std::uint16_t width_;
    std::uint16_t height_;
    float cx_;
    float cy_;
    float focal_;
    std::shared_ptr<fq::CameraModel_<float>> model_;
    std::vector<Eigen::Vector2f> pixelMap_;
    std::vector<std::array<std::uint32_t, 4>> indices_;
    std::vector<std::array<float, 4>> weights_;
};

}  // namespace sr
