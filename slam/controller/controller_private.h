// The shared state of the controller tracker: LED patterns, blob and tracking parameters, the
// camera rig and the synthetic-mode render data, with the blob and rendering stages that read it.
#pragma once

#include "slam/calibration/calibration.h"
#include "slam/cameras/legacy_rig.h"
#include "slam/controller/blob.h"
#include "slam/controller/controller.h"
#include "slam/controller/controller_pose_filter.h"
#include "slam/controller/imu_calibration.h"
#include "slam/controller/led.h"
#include "slam/controller/pose_solvers.h"
#include "slam/core/image.h"
#include "slam/core/seed_source.h"
#include "slam/core/transform.h"
#include "slam/impl/threads/work_queue.h"
#include "slam/impl/time/clock.h"

#include <array>
#include <functional>
#include <atomic>
#include <map>
#include <set>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace ctrl {

// min(1, (n − nMin)/(nFull − nMin)); 1 when nFull ≤ nMin, where the ramp saturates at once.
double refineRamp(std::size_t n, std::size_t nMin, std::size_t nFull);

// Admits one line per period, for errors that may repeat at the frame rate. Any thread.
class LogRateLimit {
public:
    explicit LogRateLimit(double period_s = 1.0) : period_(period_s) {}
    bool admit(double now_s);

private:
    double period_;
    std::atomic<double> last_{-1e300};
};

// The parameters and patterns are built once and then read without locks by the tracker's
// threads; the calibration records and the pose filters keep their own locks.
struct Controller::Private {
    using ImuCalibData = ctrl::ImuCalibData;

    // Arrival of one controller's IMU samples.
    struct ImuStatus {
        double arrivalTime = -1;  // host monotonic seconds of the last push; −1 before the first
        double lastImuTime = -1;  // that sample's own time; −1 before the first
        std::mutex mutex;         // guards the two times; held with no other lock
    };
    // One controller's localisation state, kept by the frame pipeline.
    struct LocStatus {
        double resetTime = -1;   // time of the localisation at which the filter was last reset
        double lastLocTime = -1;  // time of the last applied localisation
        double timeSinceLoc = 0;  // frame time − lastLocTime, at each frame
        fq::Transform_<double> lastPose;  // the last applied localised pose
        bool lost = true;
    };

    // One controller's working record for one frame set; copied into the per-frame tasks.
    struct ControllerData {
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW
        std::size_t index = 0;
        w::PoseT pose;  // predicted controller → world at the frame, with its time
        double angularTolerance = 0;  // radians
        fq::Transform_<double> syntheticPose;  // synthetic mode: the rendered controller's true pose
        ControllerPoseFilter::State state;     // the filter state at the frame time
        bool operator<(const ControllerData& other) const { return index < other.index; }
    };

    HeadsetPoseAt headsetPoseAt;
    OnControllerPose onControllerPose;

    Type type;
    std::size_t nbControllers = 1;
    std::array<Leds, 2> leds;           // controller coordinates, per controller index
    double ledVisibilityAngle = 1.3962634015954636;  // radians, between normal and line of sight
    double ledRadius = 0.0015;                        // metres
    std::array<std::vector<LedTriplet>, 2> ledTriplets;
    int blobThreshold = 70;
    int blobMinPeak = 130;
    int blobMinPeakLarge = 190;
    int blobMinArea = 3;
    int blobLargeArea = 5;
    int blobMaxArea = 1256;
    double lostTimeout = 0.1;         // seconds
    double filterResetTimeout = 0.3;  // seconds
    double blobMaxElongation = 3.0;
    double blobElongationMinArea = 3.0;
    double tripletPixelRadius = 200.0;  // pixels
    double cropMargin = 50.0;           // pixels
    double minGatePixels = 4.0;         // pixels
    double inlierPixelThreshold = 1.75;  // pixels
    double relocTimeBudget = 0.004;      // seconds
    // At most this many sweeps over the image's triplets per search, 0 for none: with a budget too
    // long to end it, the search repeats to the bit whatever the machine's speed.
    std::size_t relocSweepLimit = 0;
    std::size_t refineMinInliers = 5;
    std::size_t refineMinLeds = 5;
    std::size_t refineMinLedsTracked = 6;
    std::size_t refineMinLedsCoarse = 3;
    std::size_t refineFullLeds = 5;
    std::size_t refineFullInliers = 8;
    double useSecondCamera = 1.0;
    MultiCameras cameras;
    bool syntheticMode = false;
    Leds syntheticLedModel;
    std::vector<double> syntheticLedRadii;
    std::vector<fqMat> syntheticBackgrounds;
    int frameNoise = 5;       // grey levels
    int backgroundNoise = 3;  // grey levels
    double syntheticPositionNoise = 0.0003;  // metres
    double syntheticRadiusNoise = 0.00015;   // metres
    ImuCalibrationMode imuCalibMode = 0;
    // The tracker's seeds: each relocalisation search takes the next one of the relocalisation
    // stream, so successive relocalisations try other LED triples, and a tracker made with the
    // same seed repeats them.
    mutable w::SeedSource seeds;
    // One frame set: one image per rig camera, in rig order (pixels shared), and its host time.
    struct LedFramesData {
        std::vector<fqMat> images;
        double time = -1;  // seconds
    };
    // Frame sets waiting beyond this are dropped, oldest first.
    static constexpr std::size_t maxPendingFrameSets = 8;
    LogRateLimit frameSetRejected, frameSetDropped, frameSetFailed, taskFailed;

    // Per controller index. Destroyed in reverse order: the filters stop their workers before
    // the calibration records go.
    std::array<ImuCalibData, 2> imuCalibData;
    std::array<ControllerPoseFilter, 2> poseFilters;
    std::array<ImuStatus, 2> imuStatus;
    // Host monotonic seconds, for the IMU arrival times and their freshness; set before the first
    // push (a test slows it down so that a loaded machine cannot make a fresh stream look stopped).
    std::function<double()> hostClock = [] { return w::now(); };
    std::array<LocStatus, 2> locStatus;
    // Declared last so that it is destroyed first: the set in progress finishes, queued sets are
    // dropped, and no frame processing outlives the filters or the status records.
    fq::Worker<LedFramesData> ledFramesWorker;

    // Throws std::runtime_error for a pattern below 4 LEDs and, in synthetic mode, std::out_of_range
    // for a rig without cameras.
    Private(Type type, const std::shared_ptr<CalibrationXModel>& calibration, bool syntheticMode,
            ImuCalibrationMode imuCalibMode, std::uint64_t randomSeed = w::SeedSource::kDefaultSeed);
    Private(Type type, const std::shared_ptr<CalibrationXModel>& calibration, HeadsetPoseAt headsetPoseAt,
            OnControllerPose onControllerPose, bool syntheticMode, ImuCalibrationMode imuCalibMode,
            std::uint64_t randomSeed = w::SeedSource::kDefaultSeed);

    // Checks the set against the rig (at most one image per camera, each with pixels and of
    // camera 0's size) and queues it; a refused set is logged at ERROR, rate-limited.
    void pushLedFrames(const std::vector<fqMat>& images, double time);
    // One frame set: tracks the controllers localised within lostTimeout, relocalises the lost
    // ones, and applies every accepted localisation. Runs on the LED worker.
    void processLedFrames(const LedFramesData& frames);
    // Feeds controller `index`'s filter, status, IMU calibration and the result callback. Runs on
    // that controller's task thread.
    void applyLocalization(const fq::Transform_<double>& pose, std::size_t index, double time, double confidence);

    BlobParams blobParams() const;
    // Appends the accepted blobs of the image, in label order.
    void detectBlobs(const fqMat& image, int minArea, std::vector<Blob>& blobs) const;
    // The image must not be used by another thread.
    void enhanceBlobImage(fqMat& image) const;
    // One LED-to-IMU calibration step for a localisation of controller `index` (controller →
    // world, seconds); logs the estimate at INFO after each accepted pair. An index above 1 is
    // ignored.
    void updateImuCalibration(const fq::Transform_<double>& pose, double time, std::size_t index);
    // 0: refinement of a relocalisation (against its P3P pose); 1: of the tracking that follows a
    // relocalisation; 2: of ordinary tracking (against the predicted pose).
    using RefineType = int;
    // Refines Q0 (headset → controller coordinates) over six degrees of freedom on K, counts the
    // inliers and accepts or rejects per type; on acceptance X is the controller's world pose
    // H · Q⁻¹ and q its confidence, 0 to 100. Throws std::runtime_error below 3 constraints.
    bool refineController(const fq::Transform_<double>& H, const fq::Transform_<double>& predicted,
                          const fq::Transform_<double>& Q0, const Constraints& K, std::size_t index, RefineType type,
                          fq::Transform_<double>& X, double& q) const;
    // One image's blobs for relocalisation: the unit ray of every blob centre, and the blob
    // triplets (a < b < c, lexicographic) whose b and c lie within tripletPixelRadius of a.
    struct RelocImage {
        std::vector<Blob> blobs;
        std::vector<Eigen::Vector3d, Eigen::aligned_allocator<Eigen::Vector3d>> rays;
        std::vector<std::array<std::size_t, 3>> triplets;
    };
    // The blob stage of relocalisation for image e (camera e of the rig): its blobs and, from
    // refineMinInliers blobs on, their rays and triplets; `d` starts empty.
    void prepareRelocImage(const fqMat& image, std::size_t e, RelocImage& d) const;
    // One candidate pose of a lost controller found in one camera.
    struct RelocHypothesis {
        EIGEN_MAKE_ALIGNED_OPERATOR_NEW
        std::size_t controllerIndex = 0;
        std::size_t cameraIndex = 0;
        std::size_t matchCount = 0;
        double residualSum = 0;             // Σ squared pixel distances of the matches
        // Σ over the matches of 1 − d²/gate² (gate² the blob's squared radius, at most the
        // matching gate's): a match at its predicted pixel counts 1, one at the gate's edge 0.
        double score = 0;
        fq::Transform_<double> cameraPose;  // camera → controller coordinates
        std::vector<int> ledToBlob;         // per LED, the matched blob or −1
    };
    // Finds the lost controllers in the images by P3P over blob triplets and random LED triples,
    // each (controller, image) search within relocTimeBudget; on return `relativePoses` (holding
    // the tracked controllers' on entry) and `constraints` hold every controller found, none
    // within 0.1 m of another.
    void relocalizeControllers(const std::vector<fqMat>& images, const fq::Transform_<double>& H,
                               const std::set<ControllerData>& lost,
                               std::map<std::size_t, fq::Transform_<double>>& relativePoses,
                               std::map<std::size_t, Constraints>& constraints) const;
    // The hypotheses of controller c in image e, appended to out; the LED triples tried are drawn
    // from a generator seeded with seed.
    void searchHypotheses(const RelocImage& image, std::size_t e, const fq::Transform_<double>& H,
                          const ControllerData& c, int width, int height, std::uint32_t seed,
                          std::vector<RelocHypothesis>& out) const;
    // Finds the controller of `data` near its predicted pose in the images (one per rig camera,
    // of camera 0's size) seen from the headset pose H (body → world). True when at least 3 LEDs
    // were matched in the best camera: relativePose (headset → controller coordinates) then holds
    // the predicted rotation and the fitted translation, and `constraints` gained the best
    // camera's matches then the second best's, each in increasing LED index.
    bool trackController(const std::vector<fqMat>& images, const fq::Transform_<double>& H, const ControllerData& data,
                         fq::Transform_<double>& relativePose, Constraints& constraints) const;
    // Controller index 0's perturbed pattern for the controller pose (controller → world) seen
    // from the rig pose (body → world), one image per camera.
    std::vector<fqMat> simulateFisheyeImages(const fq::Transform_<double>& controllerPose,
                                             const fq::Transform_<double>& rigPose) const;
};

// Orders relocalisation hypotheses best first: the larger score (matches weighed by how near
// their predicted pixels they lie), then more matches, then the smaller residual sum. A
// hypothesis with one more match, each a pixel or two off, does not outrank an exact one.
void rankHypotheses(std::vector<Controller::Private::RelocHypothesis>& hypotheses);

}  // namespace ctrl
