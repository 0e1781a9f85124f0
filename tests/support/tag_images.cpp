/*
 * Renders a fiducial tag of known geometry into a grey image and runs libapriltag's detector over
 * such images. Rendering works backwards from the image: subsamples of a pixel become rays in the
 * tag frame, are cut with the plane z = 0 and look up a cell of the library's own bitmap. Blur,
 * noise, rounding and JPEG follow in that order, while the corner positions come from the geometry
 * alone and so stay exact. Both directions get their family from one factory, whose owning pointer
 * frees it with the matching library call.
 */
#include "tests/support/tag_images.h"

#include <apriltag/apriltag.h>
#include <apriltag/tag16h5.h>
#include <apriltag/tag25h9.h>
#include <apriltag/tag36h11.h>
#include <apriltag/tagCircle21h7.h>
#include <apriltag/tagStandard41h12.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <vector>

namespace wq::test {

namespace {

// Each family has its own destroy function in libapriltag, so the deleter carries the one that
// belongs to the create call used.
struct FamilyDeleter {
    void (*destroy)(apriltag_family_t*);
    void operator()(apriltag_family_t* f) const { destroy(f); }
};
using FamilyPtr = std::unique_ptr<apriltag_family_t, FamilyDeleter>;

FamilyPtr make_family(TagFamily family) {
    switch (family) {
        case TagFamily::Tag36h11: return FamilyPtr(tag36h11_create(), {tag36h11_destroy});
        case TagFamily::Tag25h9: return FamilyPtr(tag25h9_create(), {tag25h9_destroy});
        case TagFamily::Tag16h5: return FamilyPtr(tag16h5_create(), {tag16h5_destroy});
        case TagFamily::TagCircle21h7: return FamilyPtr(tagCircle21h7_create(), {tagCircle21h7_destroy});
        case TagFamily::TagStandard41h12:
            return FamilyPtr(tagStandard41h12_create(), {tagStandard41h12_destroy});
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    throw std::invalid_argument("unknown tag family");
}

}  // namespace

// The name is copied into the string before the temporary family is destroyed at the end of the
// full expression.
std::string tag_family_name(TagFamily family) { return make_family(family)->name; }

// The side divides the cell count, so it must be positive.
TagImage render_tag(TagFamily family, int id, double side, const fq::Transform_<double>& tag_to_world,
                    const fq::CameraModel_<double>& model, const fq::Transform_<double>& camera_to_world,
                    const TagImageOptions& options) {
    const FamilyPtr fam = make_family(family);
    if (id < 0 || std::uint32_t(id) >= fam->ncodes) throw std::invalid_argument("tag id not in the family");
    std::unique_ptr<image_u8_t, void (*)(image_u8_t*)> pattern(apriltag_to_image(fam.get(), id), image_u8_destroy);
    const int total = pattern->width;
    // Cells of the pattern per metre; the black square is width_at_border cells wide.
    const double cells = double(fam->width_at_border) / side;
    // Width of the border outside the black square, in cells: it shifts tag coordinates to bitmap
    // coordinates. For tag36h11 the bitmap is 10 cells wide and the square 8, so the offset is 1;
    // with side 0.16 m there are 50 cells per metre, and x = 0 falls on cell 1, x = 0.16 on cell
    // 9.
    const double offset = 0.5 * double(total - int(fam->width_at_border));

    const int width = int(model.width());
    const int height = int(model.height());
    // Camera to tag frame.
    const Eigen::Matrix3d R = tag_to_world.R.transpose() * camera_to_world.R;
    // The camera centre in the tag frame, the common start of the rays below.
    const Eigen::Vector3d o = tag_to_world.R.transpose() * (camera_to_world.t - tag_to_world.t);
    // Zero or a negative setting falls back to one sample at the pixel's centre, which also keeps
    // the divisions by n valid.
    const int n = std::max(1, options.supersampling);

    // Only the pixels around the pattern's projection are cast; the others see the background.
    const fq::Transform_<double> world_to_camera = camera_to_world.inverse();
    // The box starts as the whole image and stays so when a corner of the pattern lies behind the
    // camera or does not project, since the corners then give no bound for the visible part.
    int u0 = 0, v0 = 0, u1 = width, v1 = height;
    {
        double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
        bool all = true;
        for (int k = 0; k < 4 && all; ++k) {
            // The two low bits of k pick the corner, in cells from the tag's origin: with offset 1
            // and total 10, k = 0 gives (−1, −1) and k = 3 gives (9, 9). Dividing by cells turns
            // this into metres.
            const Eigen::Vector3d q((k & 1 ? total : 0) - offset, (k & 2 ? total : 0) - offset, 0.0);
            const Eigen::Vector3d pc = world_to_camera.R * (tag_to_world.R * (q / cells) + tag_to_world.t) + world_to_camera.t;
            double px[2];
            all = pc.z() > 0 && model.project(pc.data(), px);
            for (int i = 0; i < 2 && all; ++i) {
                lo[i] = std::min(lo[i], px[i]);
                hi[i] = std::max(hi[i], px[i]);
            }
        }
        if (all) {
            // Lens curvature bends the edges between the corners: a margin of a fifth of the box.
            const double mu = 0.2 * (hi[0] - lo[0]) + 2, mv = 0.2 * (hi[1] - lo[1]) + 2;
            // The upper bounds are exclusive. A pattern wholly beside the image clamps both ends
            // to the same value, for example 640 and 640, and the loops cast nothing.
            u0 = std::clamp(int(std::floor(lo[0] - mu)), 0, width);
            u1 = std::clamp(int(std::ceil(hi[0] + mu)), 0, width);
            v0 = std::clamp(int(std::floor(lo[1] - mv)), 0, height);
            v1 = std::clamp(int(std::ceil(hi[1] + mv)), 0, height);
        }
    }
    // Kept in double so that blur and noise act on unrounded grey levels; pixels outside the box
    // already hold the background.
    cv::Mat accumulated(height, width, CV_64F, cv::Scalar(options.background));
    for (int v = v0; v < v1; ++v) {
        for (int u = u0; u < u1; ++u) {
            double sum = 0;
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    // Pixel u covers [u − 0.5, u + 0.5], as centres lie at integers. With n = 4
                    // the samples sit at −0.375, −0.125, 0.125 and 0.375 from the centre.
                    const double p[2] = {u - 0.5 + (b + 0.5) / n, v - 0.5 + (a + 0.5) / n};
                    double ray[3];
                    double value = options.background;
                    if (model.raytrace(p, ray)) {
                        const Eigen::Vector3d d = R * Eigen::Vector3d(ray[0], ray[1], ray[2]);
                        // Solves o.z + λ·d.z = 0: a camera at z = −2 with d.z = 1 gives λ = 2. A
                        // ray parallel to the plane gets −1 and so counts as a miss, like a plane
                        // behind the camera.
                        const double lambda = d.z() != 0.0 ? -o.z() / d.z() : -1.0;
                        if (lambda > 0) {
                            const Eigen::Vector3d x = o + lambda * d;
                            const double cx = x.x() * cells + offset;
                            const double cy = x.y() * cells + offset;
                            if (cx >= 0 && cy >= 0 && cx < total && cy < total)
                                value = pattern->buf[int(cy) * pattern->stride + int(cx)];
                        }
                    }
                    sum += value;
                }
            accumulated.at<double>(v, u) = sum / (n * n);
        }
    }
    // The blur runs before the noise, otherwise it would smooth the noise and lower its sigma. The
    // empty size lets OpenCV derive the kernel from the sigma.
    if (options.blur_sigma > 0) cv::GaussianBlur(accumulated, accumulated, cv::Size(0, 0), options.blur_sigma);
    if (options.noise_sigma > 0) {
        cv::Mat noise(height, width, CV_64F);
        // A generator local to the call makes the noise depend on the seed and image size only, so
        // equal options repeat the same image.
        cv::RNG rng(options.seed);
        rng.fill(noise, cv::RNG::NORMAL, 0.0, options.noise_sigma);
        accumulated += noise;
    }
    TagImage out;
    accumulated.convertTo(out.image, CV_8U);  // rounds and saturates
    // Compression works on the rounded image, and decoding as greyscale keeps the result
    // single-channel.
    if (options.jpeg_quality > 0) {
        std::vector<std::uint8_t> bytes;
        cv::imencode(".jpg", out.image, bytes, {cv::IMWRITE_JPEG_QUALITY, options.jpeg_quality});
        out.image = cv::imdecode(bytes, cv::IMREAD_GRAYSCALE);
    }

    // Corners of the black square, not of the white border that the box above includes.
    const std::array<Eigen::Vector3d, 4> corners = {Eigen::Vector3d(side, side, 0), Eigen::Vector3d(side, 0, 0),
                                                    Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(0, side, 0)};
    for (std::size_t j = 0; j < 4; ++j) {
        const Eigen::Vector3d pc = world_to_camera.R * (tag_to_world.R * corners[j] + tag_to_world.t) + world_to_camera.t;
        double px[2];
        out.visible[j] = pc.z() > 0 && model.projectInImage(pc.data(), px);
        out.corners[j] = Eigen::Vector2d(px[0], px[1]);
    }
    return out;
}

std::vector<DetectedTag> detect_tags(const cv::Mat& image, TagFamily family) {
    if (image.type() != CV_8UC1 || !image.isContinuous()) throw std::invalid_argument("grey continuous image expected");
    // Declared before the detector, so the family also outlives it when an exception unwinds the
    // function.
    const FamilyPtr fam = make_family(family);
    std::unique_ptr<apriltag_detector_t, void (*)(apriltag_detector_t*)> detector(apriltag_detector_create(),
                                                                                 apriltag_detector_destroy);
    apriltag_detector_add_family(detector.get(), fam.get());
    detector->quad_decimate = 1.0;
    detector->nthreads = 1;
    detector->refine_edges = 1;
    // This header borrows the matrix's pixels without a copy; the row step serves as the stride.
    image_u8_t im{image.cols, image.rows, int(image.step), const_cast<std::uint8_t*>(image.ptr<std::uint8_t>())};
    zarray_t* found = apriltag_detector_detect(detector.get(), &im);
    std::vector<DetectedTag> out;
    for (int i = 0; i < zarray_size(found); ++i) {
        apriltag_detection_t* d = nullptr;
        zarray_get(found, i, &d);
        // The values are copied out because the detections are freed below.
        DetectedTag t;
        t.id = d->id;
        for (int j = 0; j < 4; ++j) t.corners[std::size_t(j)] = Eigen::Vector2d(d->p[j][0], d->p[j][1]);
        out.push_back(t);
    }
    apriltag_detections_destroy(found);
    // The detector keeps a pointer to the family: it goes first.
    detector.reset();
    return out;
}

}  // namespace wq::test
