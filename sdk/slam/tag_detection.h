// Tag detection threads: the thread object's base with its identifier, results and stop, the
// process-wide registry behind the static operations of wq::TagDetector, the frame converters,
// and the helpers of one-shot detection on the fisheye cameras.
#pragma once

#include <wq/color_image.h>
#include <wq/fisheye_cameras.h>
#include <wq/pose.h>
#include <wq/slam.h>
#include <wq/tag_detector.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace spdlog {
class logger;
}

namespace wq {

// One detection run. Lock order: the registry lock, then m_resultMutex; the detection thread never
// takes the registry lock. The frame callback of a run holds the run weakly.
class TagDetectorThreadBase {
public:
    // Draws the identifier from the operating system's random source; the generator's exception
    // when that fails.
    TagDetectorThreadBase();
    virtual ~TagDetectorThreadBase();
    TagDetectorThreadBase(const TagDetectorThreadBase&) = delete;
    TagDetectorThreadBase& operator=(const TagDetectorThreadBase&) = delete;

    // The detector the thread built (empty before); guarded by the result lock.
    virtual std::shared_ptr<TagDetector> getDetector() const = 0;

    // Version-4 UUID text: 36 characters, lowercase hexadecimal.
    const std::string& id() const { return m_id; }
    std::map<int, Pose> detections() const;
    // Sets the stop flag, wakes a pending pause and joins the thread; later calls do nothing.
    void stop();

protected:
    // Waits `duration` on the process clock or until stop; false once stopping.
    bool pause(std::chrono::microseconds duration);
    bool stopping() const { return m_stop.load(); }

    std::thread m_thread;
    mutable std::mutex m_resultMutex;
    std::map<int, Pose> m_results;  // tag id -> pose in the SLAM world
    std::string m_id;
    std::atomic<bool> m_stop{false};
    std::shared_ptr<spdlog::logger> m_logger;

private:
    std::mutex m_waitMutex;
    std::condition_variable m_wake;
    std::once_flag m_joined;
};

namespace detail {

// Registry of the running threads by identifier; one per process. Its destructor stops and joins
// every thread still registered.
class TagDetectorRegistry {
public:
    static TagDetectorRegistry& instance();
    ~TagDetectorRegistry();

    void insert(std::shared_ptr<TagDetectorThreadBase> thread);
    // Removes, stops and joins under the registry lock; false for an identifier not registered.
    bool remove(const std::string& id);
    std::map<int, Pose> detections(const std::string& id);
    std::string code(const std::string& id, int index);
    std::size_t size();
    std::vector<std::string> ids();

private:
    TagDetectorRegistry();

    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<TagDetectorThreadBase>> m_threads;
    std::shared_ptr<spdlog::logger> m_logger;
};

// The colour frame as an 8-bit grey image of the same size with pixels of its own, grey =
// trunc((0.587·G + 0.299·R) + 0.114·B); false, without a message, for a frame without pixels, of
// zero size, in another codec than YUV420p or shorter than that codec needs. `time` is the
// frame's host time.
bool colorToGray(const ColorImage& frame, GrayScaleImage& grey, double& time);
// A copy of a frame set that holds at least one image.
bool fisheyeToGray(const FisheyeImages& frame, FisheyeImages& copy, double& time);

}  // namespace detail

// Tag poses of one frame set relative to the device, stamped with the frame set's times; empty
// without a detector or without pixels in the first image.
std::vector<std::pair<int, Pose>> detectTags_(const std::shared_ptr<TagDetector>& detector, const FisheyeImages& images,
                                              double tagSize);
// Device-relative tag poses placed in the SLAM world through the SLAM pose at `time`, stamped with
// that pose's times; empty (and a trace line) when the SLAM has no pose then.
std::vector<std::pair<int, Pose>> convert_(const std::shared_ptr<Slam>& slam,
                                           const std::vector<std::pair<int, Pose>>& poses, double time);

}  // namespace wq
