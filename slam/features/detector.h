// Per-camera feature detectors (EFast, DFast, DFast2, UFast, AprilTagCorner) behind Detector,
// their factories, and detecte_and_add, which runs them over a frame set.
#pragma once

#include "slam/config/config_detection.h"
#include "slam/core/frame.h"
#include "slam/features/area_detect.h"
#include "slam/features/area_threshold.h"
#include "slam/features/detect_output.h"
#include "slam/features/detector_tiles.h"
#include "slam/features/detector_tiles2.h"
#include "slam/features/ufacd.h"
#include "slam/impl/threads/worker.h"

#include <memory>
#include <utility>
#include <vector>

struct Config;
namespace fq {
class TagDetector;
}

// The class names EFast, UFast, DFast and DFast2 are hidden by the DetectorType enumerators of
// the same names: outside their own scope, name them `class DFast` (std::make_shared<class
// DFast>(c), std::dynamic_pointer_cast<class DFast>(p)).

// One camera's detector. A detector serves one thread at a time; the setters must not overlap a
// running detection of the same detector.
class Detector {
public:
    AreaDetect area;
    bool subpixel = false;
    int icam = 0;
    int worker_hint = -1;
    int blur = 0;
    bool adaptive_threshold = false;
    float angle = 0.0f;  // image rotation of the camera, radians
    std::shared_ptr<fq::AsyncRun> worker;  // made by the first detecte_mt
    ConfigDetection config;

    Detector() = default;
    explicit Detector(const ConfigDetection& c);
    virtual ~Detector() = default;
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;

    // Appends this camera's points and their descriptors, keeping the two lists parallel.
    virtual void detecte(const w::Frame& frame, DetectOutput output) = 0;
    // Runs detecte on the detector's worker "wq_slam_detection_<icam>"; frame and the output's
    // lists must outlive the next wait_mt. Waits first for a task still running. A detecte that
    // throws there leaves the lists as they were; the worker logs the exception.
    virtual void detecte_mt(const w::Frame& frame, DetectOutput output);
    // Returns once the worker's task has finished; at once when there is no worker.
    virtual void wait_mt();
    virtual void set_threshold(int) {}
    virtual void set_target(int) {}
    virtual void set_blur(int) {}
};

// The device's own features, sent with the image.
class EFast : public Detector {
public:
    using Detector::Detector;
    // Points and descriptors of unequal count: only their common prefix, with a WARNING.
    void detecte(const w::Frame& frame, DetectOutput output) override;
};

// The common part of the two tiled FAST detectors: their selector, point buffer and smoothing
// kernel, the setters, and the adaptation after each image.
template <typename Tiles>
class TiledDetector : public Detector {
public:
    Tiles tiles;
    w::Points2f points;
    int kernel = 0;  // smoothing kernel of the next image when blur > 1; 0 smooths most

    void set_threshold(int threshold) override;
    void set_target(int target) override;
    // Sets the target: the smoothing of a detector is fixed at construction.
    void set_blur(int value) override;

protected:
    template <typename... TilesArgs>
    TiledDetector(const ConfigDetection& c, TilesArgs&&... args)
        : Detector(c), tiles(std::forward<TilesArgs>(args)...) {}
    // Smooths the frame as configured, lets detect fill points (returning the corner count the
    // adaptation reads), adapts, and appends the points with their descriptors.
    template <typename Detect>
    void detect_and_describe(const w::Frame& frame, DetectOutput output, Detect detect);
};

extern template class TiledDetector<DetectorTiles<Eigen::Vector2f>>;
extern template class TiledDetector<DetectorTiles2<Eigen::Vector2f>>;

// Tiled FAST (distributed_fast), with adaptive smoothing and threshold.
class DFast : public TiledDetector<DetectorTiles<Eigen::Vector2f>> {
public:
    explicit DFast(const ConfigDetection& c);
    void detecte(const w::Frame& frame, DetectOutput output) override;
};

// FAST dealt out round-robin over tiles (distributed_fast2), adapted like DFast; its count is
// the number of corners kept, never above the target.
class DFast2 : public TiledDetector<DetectorTiles2<Eigen::Vector2f>> {
public:
    explicit DFast2(const ConfigDetection& c);
    void detecte(const w::Frame& frame, DetectOutput output) override;
};

// FAST with one threshold per image quarter, adapted after every run; 15 warm-up runs on the
// first image.
class UFast : public Detector {
public:
    bool initialised = false;
    w::AreaThreshold thresholds;
    w::Points2f points;
    int min_threshold = 0;
    w::Base base;  // copy of the camera's descriptor base, taken at construction

    explicit UFast(const ConfigDetection& c);
    void detecte(const w::Frame& frame, DetectOutput output) override;
    // One detection into points, then the cell thresholds move towards their targets.
    virtual void detecte_and_update_threshold(const fqMat& image);
    void init(const fqMat& image);
};

// Tag-corner detector: the corners of the tags of family "36h11" (variant 0) or "41h12" (1) as
// features, in raster order (y, then x), each with its descriptor at the truncated pixel. The
// detection settings are not read: camera index 0, worker hint -1 and the unrotated descriptor
// base for every camera. Another variant has no tag detector and adds nothing.
class AprilTagCorner : public Detector {
public:
    AprilTagCorner(const ConfigDetection& c, int variant);
    void detecte(const w::Frame& frame, DetectOutput output) override;

    // Null for a variant other than 0 and 1.
    std::shared_ptr<fq::TagDetector> tag_detector;
};

// A new detector of c.mode(). Another mode writes "Invalid detection mode:<mode>" to standard
// output and throws std::runtime_error.
std::shared_ptr<Detector> create(const ConfigDetection& c);
// One detector per camera from loc_detection; cameras 1..3 take the Config's worker hints, the
// others -1.
std::vector<std::shared_ptr<Detector>> create_detectors(const Config& config);
// One detector per camera from the initialisation settings, worker hints as they hold them.
std::vector<std::shared_ptr<Detector>> create_init_detectors(const Config& config);

// Appends every camera's features and one w::Range per camera: detector i serves frame i, one
// after the other, or camera 0 here and the others on their workers (parallel), or all through
// the application's feature-points hook when one was set before the first call. Returns a copy
// of frames. Throws std::invalid_argument, appending nothing, when a detector is missing or the
// output has a null list. A detector that throws on this thread leaves the output as it was
// before its camera and the exception propagates.
w::Frames detecte_and_add(const std::vector<std::shared_ptr<Detector>>& detectors,
                          const w::Frames& frames, DetectOutput output, bool parallel);
