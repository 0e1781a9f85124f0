/*
 * Turns a frame set into one list of points, a parallel list of descriptors and a range per
 * camera. The factories pick a detector by mode for each camera; detecte_and_add then runs the
 * detectors in turn, on their workers, or replaces them with the application's hook. In each case
 * the list length is read before a camera's points are appended and its range is recorded
 * afterwards. The tiled detectors and UFast adapt their settings after an image, so their results
 * depend on the images seen before. When a detector throws, its partial output is cut off so that
 * points and descriptors stay parallel.
 */
#include "slam/features/detector.h"

#include "slam/config/config.h"
#include "slam/features/detection_hooks.h"
#include "slam/features/detector_blur.h"
#include "slam/features/detectors/apriltag/tag_detector.h"
#include "slam/impl/log/logger.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

// Compares y first, then x: (9, 2) comes before (1, 3), which comes before (4, 3).
bool row_major(const Eigen::Vector2f& a, const Eigen::Vector2f& b) {
    return a.y() < b.y() || (a.y() == b.y() && a.x() < b.x());
}

void append_with_descriptors(const w::Points2f& points, const fqMat& image, DetectOutput output,
                             const Eigen::MatrixXf& base) {
    // The descriptor count serves as index of the first new point, which is right only if both
    // lists have equal length on entry.
    const std::size_t first = output.descriptors->size();
    output.points->insert(output.points->end(), points.begin(), points.end());
    w::DescriptorFACD::bulk_load(image, *output.points, first, *output.descriptors, base);
}

// The adaptation after one image, shared by both tiled detectors (their selectors name the
// fields alike).
template <typename Tiles>
void adapt(Tiles& tiles, int& kernel, int blur, bool adaptive_threshold, int n) {
    // Runs after detection, so what changes here applies to the next image.
    const int t = tiles.target;
    if (blur > 1) {
        // Below 0 the block threshold would find nothing at all.
        if (n < t / 2 && kernel == 8) tiles.current_threshold = std::max(tiles.min_threshold - 2, 0);
        // A lower kernel smooths more and so yields fewer corners. With a target of 100, 201
        // corners lower it by one, 124 raise it by one, and 125 to 200 leave it alone, a dead band
        // that keeps it from flipping on each image. It stays within 0 to 8.
        if (n > 2 * t)
            kernel = std::max(kernel - 1, 0);
        else if (double(n) < 1.25 * t)
            kernel = std::min(kernel + 1, 8);
    }
    // The threshold climbs by one per crowded image but falls about halfway to its floor
    // otherwise: with a floor of 10 it goes 30, 19, 13, 10 and stays there.
    if (adaptive_threshold) {
        if (n > 2 * t)
            tiles.current_threshold += 1;
        else
            tiles.current_threshold = std::max(
                tiles.min_threshold, (tiles.min_threshold + tiles.current_threshold) / 2 - 1);
    }
}

}  // namespace

Detector::Detector(const ConfigDetection& c)
    : area(c.min_x, c.max_x, c.min_y, c.max_y, int(c.width), int(c.height)),
      subpixel(c.sub_pixel),
      icam(c.icam),
      worker_hint(c.thread_hint),
      blur(c.blur),
      adaptive_threshold(c.detector_flag),
      angle(c.camera_rotation.angle(c.icam)),
      config(c) {}

void Detector::detecte_mt(const w::Frame& frame, DetectOutput output) {
    // The thread is made on first use, so a detector that is run only through detecte starts none.
    if (!worker)
        worker = std::make_shared<fq::AsyncRun>("wq_slam_detection_" + std::to_string(icam),
                                                worker_hint);
    // The frame is captured by reference and output as a copy of its three pointers, so nothing
    // the task works on is owned by it.
    worker->assign_work([this, &frame, output] {
        // The caller never sees this exception: leave its lists as they were, so they stay
        // parallel, and let the worker log it.
        const std::size_t points = output.points->size();
        const std::size_t descriptors = output.descriptors->size();
        try {
            detecte(frame, output);
        } catch (...) {
            // The min makes resize only cut: a list that came out shorter than before is not
            // padded with new entries. The range list needs no restoring, because the detecte
            // implementations do not write to it.
            output.points->resize(std::min(points, output.points->size()));
            output.descriptors->resize(std::min(descriptors, output.descriptors->size()));
            throw;
        }
    });
}

void Detector::wait_mt() {
    if (worker) worker->wait();
}

void EFast::detecte(const w::Frame& frame, DetectOutput output) {
    // Entry i of both device lists describes the same feature, so cutting both to the shorter
    // length keeps the pairs: 120 points with 118 descriptors give 118 of each.
    std::size_t n = frame.points.size();
    if (frame.descriptors.size() != n) {
        n = std::min(n, frame.descriptors.size());
        FQ_LOG(fq::log::WARNING) << "camera " << icam << ": " << frame.points.size()
                                 << " device points but " << frame.descriptors.size()
                                 << " descriptors, keeping " << n;
    }
    output.points->insert(output.points->end(), frame.points.begin(),
                          frame.points.begin() + std::ptrdiff_t(n));
    output.descriptors->insert(output.descriptors->end(), frame.descriptors.begin(),
                               frame.descriptors.begin() + std::ptrdiff_t(n));
}

// Moves the floor that adapt works from; current_threshold itself is not written here.
template <typename Tiles>
void TiledDetector<Tiles>::set_threshold(int threshold) {
    FQ_LOG(fq::log::DEBUG) << " set detector threshold with " << threshold;
    tiles.min_threshold = threshold;
}

// The new target also shifts the bands in adapt, which are multiples of it.
template <typename Tiles>
void TiledDetector<Tiles>::set_target(int target) {
    FQ_LOG(fq::log::DEBUG) << " set detector target with " << target;
    tiles.target = target;
}

template <typename Tiles>
void TiledDetector<Tiles>::set_blur(int value) {
    FQ_LOG(fq::log::DEBUG) << " set detector target with " << value;
    tiles.target = value;
}

template <typename Tiles>
template <typename Detect>
void TiledDetector<Tiles>::detect_and_describe(const w::Frame& frame, DetectOutput output,
                                               Detect detect) {
    points.clear();
    // Setting 0 uses the frame as it is, 1 smooths with the fixed kernel 0, and 2 or more uses the
    // adaptive kernel. Corners and descriptors both come from this image, so the descriptors see
    // the same smoothing as the detection.
    const w::Frame image = blur != 0 ? ::blur(frame, blur < 2 ? 0 : kernel) : frame;
    const int n = detect(image.image);
    adapt(tiles, kernel, blur, adaptive_threshold, n);
    append_with_descriptors(points, image.image, output, w::UFACD::base(angle));
}

// The member definitions live in this file, so these lines supply the code that the header's
// extern templates refer to. Another Tiles type needs its own line here and in the header.
template class TiledDetector<DetectorTiles<Eigen::Vector2f>>;
template class TiledDetector<DetectorTiles2<Eigen::Vector2f>>;

DFast::DFast(const ConfigDetection& c)
    : TiledDetector(c, c.threshold, int(c.width), int(c.height), c.target, row_major,
                    c.tile_capacity) {}

void DFast::detecte(const w::Frame& frame, DetectOutput output) {
    // Done before each image; kernel lies outside the selector and carries over from one image to
    // the next.
    tiles.reset();
    detect_and_describe(frame, output, [&](const fqMat& image) {
        // Fills the member buffer, not the output list; the returned count is what adapt compares
        // with the target.
        return distributed_fast(image, points, tiles, area, subpixel);
    });
}

DFast2::DFast2(const ConfigDetection& c)
    : TiledDetector(c, c.threshold, int(c.width), int(c.height), c.target, row_major,
                    c.tile_capacity, c.horizontal_tiles) {}

void DFast2::detecte(const w::Frame& frame, DetectOutput output) {
    detect_and_describe(frame, output, [&](const fqMat& image) {
        return distributed_fast2(image, points, tiles, area, subpixel);
    });
}

UFast::UFast(const ConfigDetection& c)
    : Detector(c),
      thresholds(30, int(c.width), int(c.height), 2, 2, c.target),
      min_threshold(c.threshold),
      base(w::UFACD::base(angle)) {}

void UFast::detecte(const w::Frame& frame, DetectOutput output) {
    // Any non-zero setting smooths with kernel 0; unlike in the tiled detectors, no kernel is
    // adapted.
    const w::Frame image = blur != 0 ? ::blur(frame, 0) : frame;
    // Warm-up takes the smoothed image, so the thresholds settle on the kind of image they will be
    // used on. The first frame is thus detected 16 times, and only the last run's points are
    // appended.
    if (!initialised) init(image.image);
    detecte_and_update_threshold(image.image);
    append_with_descriptors(points, image.image, output, base);
}

// The points come from the thresholds the previous run left; the update at the end acts on the
// next run.
void UFast::detecte_and_update_threshold(const fqMat& image) {
    points.clear();
    UFAST(image, points, thresholds, area);
    // Zeroed first so that the counts cover this run alone. The lookup below takes the row before
    // the column.
    for (auto& cell : thresholds.cells) cell.count = 0;
    for (const auto& p : points) thresholds.cpt(int(p.y()), int(p.x())) += 1;
    thresholds.update_thresholds(min_threshold);
    thresholds.update_tabs();
}

void UFast::init(const fqMat& image) {
    for (int i = 0; i < 15; ++i) detecte_and_update_threshold(image);
    // Set after the last run, so if a run throws, the next frame repeats the whole warm-up.
    initialised = true;
}

AprilTagCorner::AprilTagCorner(const ConfigDetection&, int variant) {
    if (variant == 0 || variant == 1)
        tag_detector = std::make_shared<fq::TagDetector>(fq::MultiCameras_<double>(), variant == 0 ? "36h11" : "41h12",
                                                         false);
}

void AprilTagCorner::detecte(const w::Frame& frame, DetectOutput output) {
    if (!tag_detector) return;
    struct TagCornerPoint {
        float x, y;
        int id, corner;
    };
    // Coordinates are narrowed to float before the sort, so the order is that of the values
    // actually appended.
    std::vector<TagCornerPoint> points;
    for (const fq::TagDetector::TagDetection& d : tag_detector->detect(frame.image))
        for (int k = 0; k < 4; ++k) points.push_back({float(d.corners[k].x()), float(d.corners[k].y()), d.id, k});
    // Sorts across all tags, so the corners of one tag need not stay next to each other.
    std::sort(points.begin(), points.end(), [](const TagCornerPoint& a, const TagCornerPoint& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    });
    const w::Base& base = w::UFACD::base(0.0f);
    for (const TagCornerPoint& p : points) {
        output.points->emplace_back(p.x, p.y);
        // A corner at (12.7, 40.2) keeps its fraction as a point but takes its descriptor at pixel
        // (12, 40).
        output.descriptors->emplace_back(frame.image, int(p.x), int(p.y), base);
    }
}

std::shared_ptr<Detector> create(const ConfigDetection& c) {
    // The case labels are enumerators, while the class keyword in make_shared reaches the types
    // they hide. AprilTagCorner needs none, as its enumerators end in 0 and 1. An unmatched mode
    // falls out of the switch to the throw.
    switch (c.mode()) {
        case EFast: return std::make_shared<class EFast>(c);
        case UFast: return std::make_shared<class UFast>(c);
        case DFast: return std::make_shared<class DFast>(c);
        case AprilTagCorner0: return std::make_shared<AprilTagCorner>(c, 0);
        case AprilTagCorner1: return std::make_shared<AprilTagCorner>(c, 1);
        case DFast2: return std::make_shared<class DFast2>(c);
    }
    std::cout << "Invalid detection mode:" << int(c.mode()) << std::endl;
    throw std::runtime_error("std::shared_ptr<Detector<SlamTypes>> create(ConfigDetection config)");
}

std::vector<std::shared_ptr<Detector>> create_detectors(const Config& config) {
    std::vector<std::shared_ptr<Detector>> detectors;
    for (int i = 0; i < config.num_camera; ++i) {
        ConfigDetection c = config.loc_detection.set_icam(i);
        // Camera 1 takes hint 0 and camera 3 takes hint 2. Camera 0 has no entry: in a parallel
        // run it is detected on the calling thread.
        c.thread_hint = i >= 1 && i <= 3 ? config.detector_thread_hints[std::size_t(i - 1)] : -1;
        detectors.push_back(create(c));
    }
    return detectors;
}

std::vector<std::shared_ptr<Detector>> create_init_detectors(const Config& config) {
    std::vector<std::shared_ptr<Detector>> detectors;
    for (int i = 0; i < config.num_camera; ++i)
        detectors.push_back(create(config.init_detection.set_icam(i)));
    return detectors;
}

namespace {

// List lengths taken before a detection, the state cut_back returns to.
struct Sizes {
    std::size_t points, descriptors, ranges;
};

Sizes sizes_of(const DetectOutput& o) {
    return {o.points->size(), o.descriptors->size(), o.ranges->size()};
}

// Only shrinks. As detectors append at the end, cutting to the old lengths removes just the new
// entries.
void cut_back(const DetectOutput& o, const Sizes& s) {
    if (o.points->size() > s.points) o.points->resize(s.points);
    if (o.descriptors->size() > s.descriptors) o.descriptors->resize(s.descriptors);
    if (o.ranges->size() > s.ranges) o.ranges->resize(s.ranges);
}

// Call it after the camera's points are appended, with first read before: 100 points before and
// 140 after give the range 100 to 140, end excluded. A camera without points gets an empty range.
void record(const DetectOutput& o, std::uint64_t pose, std::uint64_t camera, std::size_t first) {
    o.ranges->emplace_back(pose, camera, first, o.points->size());
}

// Runs detector i on this thread; on an exception the output goes back to what it was.
void detect_here(Detector& detector, const w::Frame& frame, const DetectOutput& output) {
    const Sizes before = sizes_of(output);
    try {
        detector.detecte(frame, output);
    } catch (...) {
        cut_back(output, before);
        throw;
    }
}

void features_from_hook(const fq::ComputeFeaturePointsCallback& hook, const Detector& detector0,
                        const w::Frames& frames, const DetectOutput& output) {
    const std::size_t n = frames.size();
    std::vector<fq::fp::Image> images(n);
    for (std::size_t i = 0; i < n; ++i) {
        const fqMat& m = frames.frames[i].image;
        // Borrows the frame's pixels without a copy. The column count is also passed as the
        // stride, so rows must be stored without padding.
        images[i] = {m.data.get(), m.cols, m.rows, m.cols};
    }
    // Detector 0's construction settings stand for all cameras; later setter calls do not show
    // here. The hook may write to this local record, but the changes are dropped.
    fq::fp::DetectorConfig config{detector0.config.threshold, detector0.config.target,
                                  detector0.config.tile_capacity};
    // Null at the start, so an array the hook did not hand back can be recognised below.
    fq::Array<float, 2>* points = nullptr;
    fq::Array<short int, 16>* descriptors = nullptr;
    fq::fp::Range* ranges = nullptr;
    hook(images.data(), unsigned(n), config, points, descriptors, ranges);

    // The arrays are the application's: refuse them whole rather than read a pointer that
    // cannot be right.
    const char* fault = nullptr;
    if (!ranges && n > 0) fault = "no range array";
    // All ranges are checked before anything is appended, so a bad third range does not leave the
    // first two cameras' features behind. Null points or descriptors are accepted when the ranges
    // are all empty.
    for (std::size_t j = 0; !fault && j < n; ++j) {
        if (ranges[j].begin > ranges[j].end)
            fault = "a range ends before it begins";
        else if (ranges[j].begin < ranges[j].end && (!points || !descriptors))
            fault = "a non-empty range without points or descriptors";
    }
    if (fault) {
        FQ_LOG(fq::log::ERROR) << "feature-points hook refused: " << fault;
        // A refusal still records one empty range per frame, so callers find as many ranges as
        // after a success.
        for (std::size_t j = 0; j < n; ++j)
            record(output, 0, j, output.points->size());
        return;
    }
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t first = output.points->size();
        // k indexes arrays shared by all cameras, and the entries are renumbered on output: hook
        // range 50 to 80, appended when the output holds 10 points, is recorded as 10 to 40.
        for (std::uint32_t k = ranges[j].begin; k < ranges[j].end; ++k) {
            output.points->emplace_back(points[k][0], points[k][1]);
            std::array<std::int16_t, 16> d;
            std::copy(descriptors[k].begin(), descriptors[k].end(), d.begin());
            output.descriptors->emplace_back(d, false);
        }
        FQ_LOG(fq::log::DEBUG) << "Features from CB [" << j << "] (" << ranges[j].begin << ","
                               << ranges[j].end << ")";
        record(output, 0, j, first);
    }
}

// One camera's private lists during a parallel run. output() points into this object, so it must
// neither move nor die while a worker uses it.
struct Lists {
    w::Points2f points;
    w::Descriptors descriptors;
    std::vector<w::Range> ranges;
    DetectOutput output() { return {&points, &descriptors, &ranges}; }
};

// Vectors cannot be appended to from several threads, so each worker fills its own lists. They are
// merged in camera order after the wait, which keeps the result independent of which worker
// finishes first.
void detect_parallel(const std::vector<std::shared_ptr<Detector>>& detectors,
                     const w::Frames& frames, const DetectOutput& output) {
    const std::size_t n = frames.size();
    std::vector<Lists> own(n);  // sized once: the workers hold pointers into it
    std::size_t started = 0;
    const auto wait_all = [&] {
        for (std::size_t i = 1; i <= started; ++i) detectors[i]->wait_mt();
    };
    try {
        for (std::size_t i = 1; i < n; ++i) {
            detectors[i]->detecte_mt(frames.frames[i], own[i].output());
            // Set after the launch succeeds, so if launching camera 3 throws, wait_all waits for
            // cameras 1 and 2.
            started = i;
        }
        const std::size_t first = output.points->size();
        // Camera 0 can write straight to the output, because no worker touches it.
        detect_here(*detectors[0], frames.frames[0], output);
        record(output, 0, frames.frames[0].index, first);
    } catch (...) {
        // The wait must come before the rethrow: unwinding destroys own, which the workers may
        // still be writing to. Nothing has been merged yet, so the output is as it was on entry.
        wait_all();
        throw;
    }
    wait_all();
    for (std::size_t i = 1; i < n; ++i) {
        const std::size_t first = output.points->size();
        const Lists& l = own[i];
        // A detection that threw on its worker was cut back to empty lists, so it passes this test
        // and adds nothing. Lists of unequal length are left out whole, since appending them would
        // shift the pairing for the cameras that follow.
        if (l.points.size() != l.descriptors.size()) {
            FQ_LOG(fq::log::ERROR) << "camera " << i << ": detection left " << l.points.size()
                                   << " points and " << l.descriptors.size()
                                   << " descriptors, dropped";
        } else {
            output.points->insert(output.points->end(), l.points.begin(), l.points.end());
            output.descriptors->insert(output.descriptors->end(), l.descriptors.begin(),
                                       l.descriptors.end());
        }
        // Also reached for a dropped camera, whose range is then empty.
        record(output, i, frames.frames[i].index, first);
    }
}

}  // namespace

w::Frames detecte_and_add(const std::vector<std::shared_ptr<Detector>>& detectors,
                          const w::Frames& frames, DetectOutput output, bool parallel) {
    // Read once: a hook set after the first detection is never used.
    static const fq::ComputeFeaturePointsCallback hook = fq::getComputeFeaturePointsCallback();
    if (!output.points || !output.descriptors || !output.ranges)
        throw std::invalid_argument("detecte_and_add: output without its lists");
    const std::size_t n = frames.size();
    // Returns before the detector checks, so an empty frame set needs no detectors.
    if (n == 0) return frames;
    // The hook path reads nothing but detector 0's settings, so one detector is enough for any
    // number of frames.
    const std::size_t needed = hook ? 1 : n;
    if (detectors.size() < needed)
        throw std::invalid_argument("detecte_and_add: " + std::to_string(detectors.size()) +
                                    " detectors for " + std::to_string(n) + " frames");
    for (std::size_t i = 0; i < needed; ++i)
        if (!detectors[i])
            throw std::invalid_argument("detecte_and_add: no detector for camera " +
                                        std::to_string(i));
    if (hook)
        features_from_hook(hook, *detectors[0], frames, output);
    else if (parallel)
        detect_parallel(detectors, frames, output);
    else
        for (std::size_t i = 0; i < n; ++i) {
            // If camera 2 throws, the features and ranges of cameras 0 and 1 stay in the output.
            const std::size_t first = output.points->size();
            detect_here(*detectors[i], frames.frames[i], output);
            record(output, 0, frames.frames[i].index, first);
        }
    return frames;
}
