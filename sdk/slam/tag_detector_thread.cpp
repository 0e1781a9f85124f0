/*
 * Runs tag detection in background threads and places the tags found in the SLAM world. A start
 * call checks its arguments, builds a run for the tag family and camera kind, and files it in the
 * process-wide registry under a random identifier, through which later calls reach it. Within a
 * run the camera's callback stores the newest frame, while the detection thread converts it,
 * detects, looks up the SLAM pose at the frame's time and merges the results. Frames are guarded
 * by m_frameMutex, the detector and results by m_resultMutex, and the registry has a lock of its
 * own.
 */
#include "sdk/slam/tag_detection.h"

#include "sdk/core/logger.h"
#include "sdk/core/signature.h"
#include "sdk/core/worker_thread.h"
#include "sdk/slam/conversions.h"
#include "sdk/streams/color_camera_impl.h"
#include "transport/platform/clock.h"

#include <wq/color_camera.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>

namespace wq {

namespace {

using namespace std::chrono_literals;

constexpr auto kRetryPause = 100ms;
constexpr const char* kQrFamily = "qr-code";
constexpr int kPassesPerTimingLine = 50;
// Bounds the pace of a tiny refresh rate so that clock arithmetic cannot overflow (about 31 years).
constexpr double kLongestPeriodMs = 1e12;

// Draws one version-4 identifier; the generator reads the operating system's random source.
std::string drawIdentifier() {
    boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

}  // namespace

TagDetectorThreadBase::TagDetectorThreadBase() : m_id(drawIdentifier()), m_logger(log::getLogger()) {}

TagDetectorThreadBase::~TagDetectorThreadBase() { stop(); }

std::map<int, Pose> TagDetectorThreadBase::detections() const {
    std::lock_guard lock(m_resultMutex);
    return m_results;
}

void TagDetectorThreadBase::stop() {
    {
        // Setting the flag under the wait mutex keeps it from changing between a pause's check of
        // the predicate and its going to sleep; otherwise the notification could be lost and the
        // join would last until the pause ran out.
        std::lock_guard lock(m_waitMutex);
        m_stop = true;
    }
    m_wake.notify_all();
    // Concurrent callers wait here until the one join is done. The detection thread must not call
    // this, since it would join itself.
    std::call_once(m_joined, [this] {
        if (m_thread.joinable()) m_thread.join();
    });
}

// The wait gives the predicate's value, so true here means that the whole time passed without a
// stop. The detection loop ignores the result because it tests stopping() before the next pass.
bool TagDetectorThreadBase::pause(std::chrono::microseconds duration) {
    std::unique_lock lock(m_waitMutex);
    return !FqSlam::platform::clock().wait_for(m_wake, lock, duration, [this] { return m_stop.load(); });
}

namespace {

// A run on one camera. Camera is the stream the frames come from, Image its frame record,
// GrayImage what the detector takes.
template <typename Camera, typename Image, typename Detector, typename GrayImage>
class TagDetectorThread final : public TagDetectorThreadBase,
                                public std::enable_shared_from_this<TagDetectorThread<Camera, Image, Detector, GrayImage>> {
public:
    using Converter = std::function<bool(const Image&, GrayImage&, double&)>;
    using Factory = std::function<std::shared_ptr<Detector>(const GrayImage&)>;

    // The thread runs once the object is shared, so that the frame callback can hold it weakly.
    static std::shared_ptr<TagDetectorThread> create(std::shared_ptr<Camera> camera, std::shared_ptr<Slam> slam,
                                                     double tagSize, double refreshRate, Factory factory,
                                                     Converter converter) {
        // weak_from_this() needs an owning shared_ptr, which does not exist yet inside the
        // constructor, so the thread is started here. The thread gets a raw pointer: a shared_ptr
        // held by it would keep the object alive for as long as it runs, and the destructor that
        // stops it would not be reached.
        auto thread = std::shared_ptr<TagDetectorThread>(new TagDetectorThread(
            std::move(camera), std::move(slam), tagSize, refreshRate, std::move(factory), std::move(converter)));
        if (thread->m_camera) {
            thread->m_thread = std::thread([raw = thread.get(), weak = thread->weak_from_this()] { raw->run(weak); });
        } else {
            thread->m_logger->error("No camera provided, cannot run tag detection.");
        }
        return thread;
    }

    // The join must happen here and not be left to the base destructor: by then the camera, frame
    // mutex, converter and factory of this class would be destroyed while loop() could still be
    // using them.
    ~TagDetectorThread() override { stop(); }

    std::shared_ptr<TagDetector> getDetector() const override {
        std::lock_guard lock(m_resultMutex);
        return m_detector;
    }

private:
    TagDetectorThread(std::shared_ptr<Camera> camera, std::shared_ptr<Slam> slam, double tagSize, double refreshRate,
                      Factory factory, Converter converter)
        : m_camera(std::move(camera)),
          m_slam(std::move(slam)),
          m_tagSize(tagSize),
          m_period(1.0 / refreshRate),
          m_converter(std::move(converter)),
          m_factory(std::move(factory)) {}

    void run(const std::weak_ptr<TagDetectorThread>& self) {
        setCurrentThreadName("wq_tag_detect");
        // An exception leaving the thread function would end the process. One caught here ends
        // just this run: its identifier stays registered and its last results stay readable until
        // it is stopped.
        try {
            loop(self);
        } catch (const std::exception& e) {
            m_logger->error("Tag detection thread {} ended: {}", m_id, e.what());
        }
        // Reached after a normal stop and after a caught exception alike, so the camera does not
        // keep calling for a finished run; -1 means that registration gave no identifier.
        if (m_callbackId >= 0) m_camera->unregisterCallback(m_callbackId);
    }

    void loop(const std::weak_ptr<TagDetectorThread>& self) {
        m_logger->trace("Start tag detection thread {} (tags of size {} m) read calib ...", m_id, m_tagSize);
        // Each delivery overwrites the stored frame, so frames that arrive during a detection are
        // skipped rather than queued. Once the run is gone the weak pointer no longer locks and
        // the frame is dropped.
        m_callbackId = m_camera->registerCallback([self](const Image& frame) {
            if (const auto thread = self.lock()) {
                std::lock_guard lock(thread->m_frameMutex);
                thread->m_latest = frame;
            }
        });
        GrayImage grey;
        double frameTime = 0.0;
        if (convertLatest(grey, frameTime)) setDetector(m_factory(grey));
        m_logger->trace("Start tag detection thread {} (tags of size {} m)", m_id, m_tagSize);

        // The period is rounded to whole milliseconds: 30 per second gives 33.33 ms, then 33 ms,
        // then 33000 µs. Above 2000 per second it rounds to 0 and the passes follow each other
        // without a pause.
        const auto periodUs = std::chrono::microseconds(
            1000 * std::llround(std::min(m_period * 1000.0, kLongestPeriodMs)));
        auto& clock = FqSlam::platform::clock();
        while (!stopping()) {
            const bool converted = convertLatest(grey, frameTime);
            std::shared_ptr<Detector> detector = currentDetector();
            // The factory may answer null, for instance while no calibration is available, so it
            // is asked again on each pass that has a frame until it succeeds.
            if (!detector && converted) {
                detector = m_factory(grey);
                setDetector(detector);
            }
            if (!converted || !detector) {
                pause(kRetryPause);
                continue;
            }
            const std::int64_t t0 = clock.now_us();
            const std::vector<TagPose> poses = detector->detect(grey, m_tagSize);
            Pose slamPose;
            // The pose is asked for the frame's own time, since the device may have moved while
            // the tags were being detected. With no pose for that time the detections of this pass
            // are dropped.
            if (m_slam && m_slam->getPoseAt(slamPose, frameTime)) store(poses, slamPose);
            count(poses.size(), clock.now_us() - t0);
            // The time already spent counts toward the period: with 33000 µs and a pass of 20000
            // µs the pause is 13000 µs, while a pass of 40000 µs is followed at once by the next.
            const std::int64_t remaining = t0 + periodUs.count() - clock.now_us();
            if (remaining > 0) pause(std::chrono::microseconds(remaining));
        }
    }

    // The frame lock is held through the conversion, so a delivery that arrives meanwhile waits
    // for it. The frame is not consumed: without a new delivery the next pass converts the same
    // one again.
    bool convertLatest(GrayImage& grey, double& time) {
        std::lock_guard lock(m_frameMutex);
        return m_converter(m_latest, grey, time);
    }

    std::shared_ptr<Detector> currentDetector() const {
        std::lock_guard lock(m_resultMutex);
        return m_detector;
    }

    void setDetector(std::shared_ptr<Detector> detector) {
        std::lock_guard lock(m_resultMutex);
        m_detector = std::move(detector);
    }

    // A tag keeps its pose until an observation of strictly greater confidence.
    void store(const std::vector<TagPose>& poses, const Pose& slamPose) {
        std::lock_guard lock(m_resultMutex);
        for (const TagPose& tag : poses) {
            const auto it = m_results.find(tag.tagId);
            if (it != m_results.end() && !(tag.confidence > it->second.confidence)) continue;
            // tag.transform is relative to the device, so the device's pose stands on the left of
            // the product; the order matters as soon as the device is rotated.
            const Transform world = static_cast<const Transform&>(slamPose) * tag.transform;
            m_results.insert_or_assign(tag.tagId, Pose(world.translation, world.rotation, slamPose.hostTimestamp,
                                                       slamPose.edgeTimestampUs, tag.confidence));
        }
    }

    void count(std::size_t tags, std::int64_t elapsedUs) {
        // Integer division drops the fraction of a millisecond before the sum, so 12900 µs counts
        // as 12 ms. The tag number in the line is that of the last pass, while the time is the
        // mean over 50 passes.
        m_sumMs += static_cast<double>(elapsedUs / 1000);
        if (++m_passes < kPassesPerTimingLine) return;
        m_logger->trace("Tag detection {} takes: {}  ms ({} tags of size {} m)", m_id, m_sumMs / m_passes, tags,
                        m_tagSize);
        m_passes = 0;
        m_sumMs = 0.0;
    }

    std::shared_ptr<Camera> m_camera;
    std::shared_ptr<Slam> m_slam;
    int m_callbackId = -1;  // detection thread only
    double m_tagSize;
    double m_period;  // s
    Converter m_converter;
    Factory m_factory;
    std::shared_ptr<Detector> m_detector;  // guarded by m_resultMutex

    // The latest frame, written by the camera's delivery thread.
    std::mutex m_frameMutex;
    Image m_latest;

    int m_passes = 0;
    double m_sumMs = 0.0;
};

template <typename Detector>
using ColorThread = TagDetectorThread<ColorCamera, ColorImage, Detector, GrayScaleImage>;
template <typename Detector>
using FisheyeThread = TagDetectorThread<FisheyeCameras, FisheyeImages, Detector, FisheyeImages>;

// Colour: the first calibration's polynomial-distortion model of the frame's size with its
// extrinsic. Without one no detector is built (a zero model would give poses of inf/NaN with
// real confidences); the thread keeps waiting, with one warning.
template <typename Detector>
typename ColorThread<Detector>::Factory colorFactory(std::shared_ptr<ColorCamera> camera, std::string family) {
    // The lambda is mutable because warned lives inside it; each run has a factory of its own and
    // so gives its own single warning. The model is chosen by the size of the frame, which is why
    // no detector can be built before a frame has arrived.
    return [camera = std::move(camera), family = std::move(family),
            warned = false](const GrayScaleImage& grey) mutable -> std::shared_ptr<Detector> {
        const std::vector<Calibration> calibrations = camera->calibration();
        if (calibrations.empty()) return nullptr;
        const Calibration& first = calibrations.front();
        const auto sized = std::find_if(first.pdcm.begin(), first.pdcm.end(), [&](const auto& model) {
            return static_cast<std::size_t>(model.w) == grey.width && static_cast<std::size_t>(model.h) == grey.height;
        });
        if (sized == first.pdcm.end()) {
            if (!warned) {
                log::getLogger()->warn("No colour camera calibration of {}x{}: no tag detector is built.", grey.width,
                                       grey.height);
                warned = true;
            }
            return nullptr;
        }
        return std::make_shared<Detector>(*sized, first.pose, family, false);
    };
}

// Fisheye: every camera's calibration; the whole frame set goes to each detection.
template <typename Detector>
typename FisheyeThread<Detector>::Factory fisheyeFactory(std::shared_ptr<FisheyeCameras> camera, std::string family) {
    // Only the calibrations are needed to build this detector, not the frame set. They come from
    // the extended camera interface; a camera object without it leaves the run waiting without a
    // detector.
    return [camera = std::move(camera), family = std::move(family)](const FisheyeImages&) -> std::shared_ptr<Detector> {
        if (camera->calibration().empty()) return nullptr;
        const auto ex = std::dynamic_pointer_cast<FisheyeCamerasEx>(camera);
        if (!ex) return nullptr;
        const std::vector<CalibrationEx> calibrations = ex->calibrationEx();
        return std::make_shared<Detector>(calibrations, family, false);
    };
}

bool usableRefreshRate(double refreshRate) {
    if (std::isfinite(refreshRate) && refreshRate > 0.0) return true;
    log::getLogger()->warn("Tag detector not started: refresh rate {} is not a positive number.", refreshRate);
    return false;
}

// The detector type cannot be deduced from the factory maker's arguments, hence the explicit
// template operator() calls. The camera is copied for both create and the factory maker, because
// the order in which arguments are evaluated is unspecified and a move in one could leave the
// other with null. An empty string tells the caller that nothing was started.
template <template <typename> class Thread, typename Camera, typename MakeFactory, typename Converter>
std::string start(std::shared_ptr<Camera> camera, std::shared_ptr<Slam> slam, const std::string& family,
                  double tagSize, double refreshRate, MakeFactory makeFactory, Converter converter) {
    if (!camera || !slam || !usableRefreshRate(refreshRate)) return {};
    std::shared_ptr<TagDetectorThreadBase> thread;
    if (family == kQrFamily) {
        thread = Thread<QrCodeDetector>::create(camera, std::move(slam), tagSize, refreshRate,
                                                makeFactory.template operator()<QrCodeDetector>(camera, family),
                                                converter);
    } else {
        thread = Thread<AprilTagDetector>::create(camera, std::move(slam), tagSize, refreshRate,
                                                  makeFactory.template operator()<AprilTagDetector>(camera, family),
                                                  converter);
    }
    std::string id = thread->id();
    detail::TagDetectorRegistry::instance().insert(std::move(thread));
    return id;
}

}  // namespace

namespace detail {

bool colorToGray(const ColorImage& frame, GrayScaleImage& grey, double& time) {
    if (!frame.data || frame.width == 0 || frame.height == 0 || frame.codec != ColorImage::YUV420p) return false;
    const std::uint64_t needed = colorFrameBytesNeeded(frame.codec, frame.width, frame.height);
    // dataSize is signed: a negative value must be refused before the cast, which would turn it
    // into a huge number that passes the comparison.
    if (frame.dataSize < 0 || static_cast<std::uint64_t>(frame.dataSize) < needed) return false;
    const RgbImage rgb = frame.toRgb();
    if (!rgb.data) return false;
    const std::size_t pixels = frame.width * frame.height;
    std::shared_ptr<std::uint8_t[]> out(new std::uint8_t[pixels]);
    const std::uint8_t* p = rgb.data.get();
    // RGB pixels take three bytes each. For r=100, g=150, b=200 the sum is 88.05 + 29.9 + 22.8 =
    // 140.75, stored as 140 because the cast truncates.
    for (std::size_t i = 0; i < pixels; ++i, p += 3) {
        const double r = p[0];
        const double g = p[1];
        const double b = p[2];
        out[i] = static_cast<std::uint8_t>((0.587 * g + 0.299 * r) + 0.114 * b);
    }
    grey.width = frame.width;
    grey.height = frame.height;
    // The aliasing constructor gives a pointer to single bytes that shares ownership with the
    // array, so the pixels are released with delete[] when the last user lets go.
    grey.data = std::shared_ptr<const std::uint8_t>(out, out.get());
    time = frame.hostTimestamp;
    return true;
}

bool fisheyeToGray(const FisheyeImages& frame, FisheyeImages& copy, double& time) {
    if (frame.images.empty()) return false;
    copy = frame;
    time = frame.hostTimestamp;
    return true;
}

TagDetectorRegistry& TagDetectorRegistry::instance() {
    static TagDetectorRegistry registry;
    return registry;
}

TagDetectorRegistry::TagDetectorRegistry() : m_logger(log::getLogger()) {}

TagDetectorRegistry::~TagDetectorRegistry() {
    std::lock_guard lock(m_mutex);
    for (auto& [id, thread] : m_threads) {
        if (thread) thread->stop();
    }
    m_threads.clear();
}

void TagDetectorRegistry::insert(std::shared_ptr<TagDetectorThreadBase> thread) {
    std::lock_guard lock(m_mutex);
    const std::string id = thread->id();
    m_threads.emplace(id, std::move(thread));
}

// The join happens with the lock held, so other registry calls wait until the run has finished its
// current pass. When stop returns, the run has also unregistered its frame callback, before the
// reference held here goes away.
bool TagDetectorRegistry::remove(const std::string& id) {
    std::lock_guard lock(m_mutex);
    const auto it = m_threads.find(id);
    if (it == m_threads.end()) return false;
    std::shared_ptr<TagDetectorThreadBase> thread = std::move(it->second);
    m_threads.erase(it);
    if (thread) thread->stop();
    return true;
}

std::map<int, Pose> TagDetectorRegistry::detections(const std::string& id) {
    std::lock_guard lock(m_mutex);
    const auto it = m_threads.find(id);
    if (it == m_threads.end() || !it->second) return {};
    return it->second->detections();
}

std::string TagDetectorRegistry::code(const std::string& id, int index) {
    std::lock_guard lock(m_mutex);
    const auto it = m_threads.find(id);
    if (it != m_threads.end() && it->second) {
        if (const auto qr = std::dynamic_pointer_cast<QrCodeDetector>(it->second->getDetector())) return qr->getCode(index);
    }
    // Serves the log line alone: "cast nok" covers an AprilTag run as well as a QR run whose
    // detector is not built yet. The detector is read afresh, so one set since the first look
    // shows as "cast ok".
    const char* why = it == m_threads.end()                                                       ? "end"
                      : !it->second                                                               ? "null"
                      : std::dynamic_pointer_cast<QrCodeDetector>(it->second->getDetector()) ? "cast ok"
                                                                                                  : "cast nok";
    m_logger->debug("Call getCode, but detector [{}] not found in running threads. {}", id, why);
    return {};
}

std::size_t TagDetectorRegistry::size() {
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

std::vector<std::string> TagDetectorRegistry::ids() {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    out.reserve(m_threads.size());
    for (const auto& entry : m_threads) out.push_back(entry.first);
    return out;
}

}  // namespace detail

std::string TagDetector::startTagDetector(std::shared_ptr<ColorCamera> camera, std::shared_ptr<Slam> slam,
                                          const std::string& tagFamily, double tagSize, double refreshRate) {
    logSignature(__PRETTY_FUNCTION__);
    const auto factory = []<typename Detector>(std::shared_ptr<ColorCamera> c, std::string family) {
        return colorFactory<Detector>(std::move(c), std::move(family));
    };
    return start<ColorThread>(std::move(camera), std::move(slam), tagFamily, tagSize, refreshRate, factory,
                              &detail::colorToGray);
}

std::string TagDetector::startTagDetector(std::shared_ptr<FisheyeCameras> cameras, std::shared_ptr<Slam> slam,
                                          const std::string& tagFamily, double tagSize, double refreshRate) {
    logSignature(__PRETTY_FUNCTION__);
    const auto factory = []<typename Detector>(std::shared_ptr<FisheyeCameras> c, std::string family) {
        return fisheyeFactory<Detector>(std::move(c), std::move(family));
    };
    return start<FisheyeThread>(std::move(cameras), std::move(slam), tagFamily, tagSize, refreshRate, factory,
                                &detail::fisheyeToGray);
}

bool TagDetector::stopTagDetector(const std::string& id) {
    logSignature(__PRETTY_FUNCTION__);
    return detail::TagDetectorRegistry::instance().remove(id);
}

std::map<int, Pose> TagDetector::getTagDetections(const std::string& id) {
    return detail::TagDetectorRegistry::instance().detections(id);
}

std::string TagDetector::getCode(const std::string& id, int index) {
    logSignature(__PRETTY_FUNCTION__);
    return detail::TagDetectorRegistry::instance().code(id, index);
}

std::vector<std::pair<int, Pose>> detectTags_(const std::shared_ptr<TagDetector>& detector, const FisheyeImages& images,
                                              double tagSize) {
    if (!detector || images.images.empty() || !images.images.front().data) return {};
    return convert_(detector->detect(images, tagSize), images.edgeTimestampUs, images.hostTimestamp);
}

std::vector<std::pair<int, Pose>> convert_(const std::shared_ptr<Slam>& slam,
                                           const std::vector<std::pair<int, Pose>>& poses, double time) {
    Pose slamPose;
    if (!slam || !slam->getPoseAt(slamPose, time)) {
        log::getLogger()->trace("Cannot detect tag because no SLAM pose at camera timestamps.");
        return {};
    }
    std::vector<std::pair<int, Pose>> out;
    out.reserve(poses.size());
    for (const auto& [id, tag] : poses) {
        const Transform world = static_cast<const Transform&>(slamPose) * static_cast<const Transform&>(tag);
        out.emplace_back(id, Pose(world.translation, world.rotation, slamPose.hostTimestamp, slamPose.edgeTimestampUs,
                                  tag.confidence));
    }
    return out;
}

}  // namespace wq
