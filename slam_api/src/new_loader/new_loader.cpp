/*
 * Turns the samples a device delivers into the SLAM core's types and queues them in a scheduler,
 * from which the SLAM loop pulls them. A handler drops its input while the loader is paused; IMU,
 * fisheye, ToF and RGB samples must also carry a timestamp later than the last accepted one. The
 * loop calls get_next_datatype and then the getter for the type it returned. In replay a pending
 * counter, raised by notify and lowered by get_next_datatype, lets the loop sleep between inputs.
 * Guards and stream status are shared between threads under status_mutex, and a watchdog thread
 * reports streams that fall silent in a live session.
 */
#include "slam_api/src/new_loader/new_loader.h"

#include "slam/calibration/imu_calibration.h"
#include "slam/features/points_matcher.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/threads/thread_name.h"
#include "slam/impl/time/clock.h"
#include "slam_api/src/api_conversions.h"

#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <vector>

namespace fq {

// Shared by every loader in the process and -1.0 until a first sample. on_imu writes it before the
// timestamp check, so it can hold the time of a refused sample; on_fisheyes uses it only in a log
// text.
std::atomic<double> last_imu_ts{-1.0};

namespace {

std::string fixed3(double v) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(3) << v;
    return out.str();
}

// Holders without a function are left out, so the list can be shorter than the set of holders.
void add_status(std::vector<FqslamCallbackStatus>& list, const SensorCallBack::Callback& holder) {
    if (holder.function) list.push_back(holder.stat.status());
}

// The device's keypoints of one image by row (ties in the device's order), each with its
// descriptor: the SLAM library's window matchers need that order of the frame's features, and
// nothing the loader hands back names a keypoint by its index.
void order_keypoints_by_row(w::Frame& frame) {
    const std::size_t n = frame.points.size();
    // Frames already in order keep their lists, which saves the two copies below.
    if (w::sorted_by_row(frame.points, 0, n)) return;
    const std::vector<std::uint64_t> order = w::by_row(frame.points, 0, n);
    w::Points2f points(n);
    w::Descriptors descriptors(n);
    // One order is applied to both lists, so descriptor k still belongs to point k. With rows 30,
    // 10, 20 the order is 1, 2, 0 and the points come out as 10, 20, 30. Reordering only one list
    // would pair points with foreign descriptors.
    for (std::size_t k = 0; k < n; ++k) {
        points[k] = frame.points[order[k]];
        descriptors[k] = frame.descriptors[order[k]];
    }
    frame.points = std::move(points);
    frame.descriptors = std::move(descriptors);
}

}  // namespace

NewLoader::Prev::Prev(std::string name_, double max_gap_s) : name(name_), dt(name_), max_gap(max_gap_s) {}

bool NewLoader::Prev::check(double t, std::uint64_t id, double arrival, bool quiet) {
    // dt is fed ahead of the checks, so it also sees the timestamps that are refused below.
    dt(t);
    // This has to come first: an infinite time would pass the later tests and be stored in
    // last_ts, after which no finite time could be later and the stream would stay refused.
    // last_ts is left alone here, while the id and arrival are updated, so the watchdog still
    // counts the sample as received.
    if (!std::isfinite(t)) {
        if (!quiet)
            FQ_LOG(fq::log::ERROR) << t << " is not a valid " << name << " timestamp, check slam_loader";
        last_id_ = id;
        last_arrival_s = arrival;
        return false;
    }
    // Nothing is recorded for a negative time, so to the watchdog the stream looks as silent as if
    // the sample had not come.
    if (t < 0) {
        if (!quiet)
            FQ_LOG(fq::log::WARNING) << " fq::SlamLoader: Skip received bad " << name << " timestamp : " << fixed3(t)
                                     << " [" << id << "]";
        return false;
    }
    const double last = last_ts.load();
    // The test on last keeps the first sample, which has no predecessor, from being reported as a
    // long gap.
    if (last > 0 && t - last > max_gap) {
        if (!quiet)
            FQ_LOG(fq::log::WARNING) << " fq::SlamLoader: Long dt between " << name << " timestamp : " << fixed3(last)
                                     << " -> " << fixed3(t) << " [" << id << "]";
    } else if (!(t > last)) {
        // An equal timestamp is refused as well. last_ts keeps its value, so the next sample is
        // again compared with the newest accepted one.
        if (!quiet)
            FQ_LOG(fq::log::WARNING) << " fq::SlamLoader: Skip received " << name << " from the past : " << fixed3(t)
                                     << " [" << id << "]; previous " << name << " was : " << fixed3(last) << " ["
                                     << last_id_.load() << "]";
        return false;
    }
    last_ts = t;
    last_id_ = id;
    last_arrival_s = arrival;
    return true;
}

// An empty idle_wait_ selects Scheduler::wait_for; a caller can pass its own waiter to control how
// the loop and the scheduler sleep.
NewLoader::NewLoader(SlamDevice& device_, bool replayMode, bool /*statusWanted*/, bool accelEnabled,
                     int recorderIndex, std::string filePrefix, bool hostDetection, bool binaryDescriptors,
                     std::chrono::milliseconds watch_period_, Scheduler::Waiter idle_wait_)
    : device(device_),
      fisheyes_calibration(device_.fisheyesCalibration()),
      imu_calibration(device_.imuCalibration()),
      idle_wait(idle_wait_ ? std::move(idle_wait_) : Scheduler::Waiter(&Scheduler::wait_for)),
      recorder(filePrefix, recorderIndex, fisheyes_calibration, imu_calibration),
      use_accel(accelEnabled),
      watch_wait([this] { return loader_stop.load(); }),
      watch_period(watch_period_),
      replay(replayMode),
      binary_descriptors(binaryDescriptors) {
    // The whole image until the session assigns the area.
    detection_area = {0, std::numeric_limits<std::int32_t>::max(), 0, std::numeric_limits<std::int32_t>::max()};
    watch_thread = std::thread([this] { watchdog(); });
    // A live loader starts paused and drops its inputs until resume is called, whereas a replay
    // loader takes them from the start.
    paused = !replay;
    FQ_LOG(fq::log::DEV) << "[CREATE NewLoader]";
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        pending = 0;
    }
    // The scheduler must exist before the device inputs are assigned below, because the handlers
    // call it without a null check.
    scheduler = std::make_shared<Scheduler>(wait_for_fisheye, wait_for_tof, nullptr, stream_status, status_mutex,
                                            get_guard, imu_guard, frame_guard, landmarks_guard, tof_guard, rgb_guard,
                                            ir_guard, cloud_guard, replay, idle_wait);
    // Start of the first interval that on_fisheyes measures, so the first image set reports the
    // time since construction.
    last_fisheye_arrival = w::now();
    device.imuInput = [this](std::shared_ptr<Imu> imu) { on_imu(imu); };
    device.fisheyesInput = [this, hostDetection](std::shared_ptr<GrayscaleImages> images) {
        on_fisheyes(images, hostDetection);
    };
    device.landmarksInput = [this](const Timestamp& t, const Landmarks& landmarks) { on_landmarks(t, landmarks); };
    device.tofInput = [this](std::shared_ptr<ToF> tof) { on_tof(tof); };
    device.rgbInput = [this](std::shared_ptr<RGB> rgb) { on_rgb(rgb); };
    FQ_LOG(fq::log::DEV) << "[CREATE NewLoader Done]";
}

// The order matters. paused makes handlers return early, loader_stop is set before the notify
// because the watchdog's wait tests it, and the device inputs are cleared before the scheduler is
// released since the handlers dereference it. The watchdog does not touch the scheduler, so it can
// be joined last.
NewLoader::~NewLoader() {
    FQ_LOG(fq::log::DEV) << " [DESTROY NEWLOADER] ";
    paused = true;
    loader_stop = true;
    watch_wait.notify();
    device.imuInput.reset();
    device.fisheyesInput.reset();
    device.landmarksInput.reset();
    device.tofInput.reset();
    device.rgbInput.reset();
    scheduler.reset();
    if (watch_thread.joinable()) watch_thread.join();
    FQ_LOG(fq::log::DEV) << " [DESTROY NEWLOADER DONE] ";
}

// Takes status_mutex itself, so a caller must not hold it already: the mutex is not recursive.
void NewLoader::tick(BadTimeStampGuard& guard, double t_s) {
    std::lock_guard<std::mutex> lock(status_mutex);
    guard(t_s);
}

void NewLoader::add_lost(BadTimeStampGuard& guard, std::int32_t dropped) {
    // The sign test also protects the cast below: -1 converted to unsigned would add 4294967295 to
    // the lost count.
    if (dropped <= 0) return;
    std::lock_guard<std::mutex> lock(status_mutex);
    guard.lost += static_cast<std::uint32_t>(dropped);
}

// The handlers call this before their timestamp check, so a stream counts as enabled even if its
// samples are all refused.
void NewLoader::set_enabled(fq::StreamStatus::Entry entry) {
    std::lock_guard<std::mutex> lock(status_mutex);
    stream_status[entry].enabled = true;
}

// Passes one accepted sample first to the filter callback, then to the scheduler, then to the
// recorder, all on the calling thread. A slow filter callback therefore delays the queueing of
// that same sample.
void NewLoader::on_imu(const std::shared_ptr<Imu>& imu) {
    const double arrival = device.getTimestamp().t;
    if (!imu) {
        FQ_LOG(fq::log::ERROR) << " Received uninitialized IMU pointer ";
        return;
    }
    if (paused) {
        FQ_LOG(fq::log::DEV) << "Loader paused, skipping IMU";
        // Makes the next check quiet, so the gap left by a pause is not logged as a fault of the
        // stream. The first sample handled after the pause clears it.
        imu_pause_marker = true;
        return;
    }
    set_enabled(fq::StreamStatus::IMU);
    last_imu_ts = imu->timestamp;
    if (imu_prev.check(imu->timestamp, static_cast<std::uint64_t>(imu->id), arrival, imu_pause_marker)) {
        ImuData sample = api_to_core(*imu);
        const double gain = accel_gain.load();
        // With the accelerometer switched off the sample still goes on, with a zero acceleration.
        // Otherwise the gain scales all three axes: a gain of 2 turns (0, 0, 4.9) into (0, 0,
        // 9.8).
        sample.accel = use_accel ? Eigen::Vector3d(gain * sample.accel) : Eigen::Vector3d::Zero();
        // Flag bytes of the core sample: 2 the loader's third flag, 5..7 the device's three flags.
        sample.flags[2] = 1;
        for (int i = 0; i < 3; ++i) sample.flags[5 + i] = imu->flags[i] ? 1 : 0;
        sample.arrival_time = w::now();
        std::function<void(ImuData)> to_filter;
        {
            // The callback is copied under the lock and called outside it, so it can itself call
            // setRawNewImuCallbackForFilter without deadlocking.
            std::lock_guard<std::mutex> lock(filter_callback_mutex);
            to_filter = filter_imu_callback;
        }
        if (to_filter) {
            tick(filter_imu_guard, imu->timestamp);
            to_filter(sample);
        }
        tick(imu_guard, imu->timestamp);
        add_lost(imu_guard, scheduler->add(std::shared_ptr<fqslam::imu>(), sample));
        notify("IMU");
        // The recorder gets the device's own sample, without the gain or the zeroed acceleration
        // applied above.
        if (recorder.enabled()) recorder.rec_imu(*imu, arrival);
    }
    imu_pause_marker = false;
}

// Converts one image set, with its keypoints, into core frames and queues them. A set turned away
// for a pause, a duplicate or a bad timestamp is handed to the refused callback, so its sender can
// learn that it will not be processed; a null pointer is only logged.
void NewLoader::on_fisheyes(const std::shared_ptr<GrayscaleImages>& images, bool host_detection) {
    const double arrival = device.getTimestamp().t;
    if (!images) {
        FQ_LOG(fq::log::ERROR) << " Received uninitialized Fisheyes pointer ";
        return;
    }
    if (paused) {
        FQ_LOG(fq::log::DEV) << "Loader paused, skipping Fisheyes";
        fisheye_pause_marker = true;
        refuse(images);
        return;
    }
    // Compares content with the last set that got past this test, whatever its timestamp check
    // then said. This return leaves the pause marker as it is, so the next set is still checked
    // quietly.
    if (previous_images && check_same_images(*images, *previous_images)) {
        FQ_LOG(fq::log::ERROR) << "Duplicated images received, skip frame at time " << std::setprecision(10)
                               << images->timestamp;
        refuse(images);
        return;
    }
    // The delay sets the host clock against the image's timestamp, which only tells something for
    // live images. A set that arrives 0.08 s after its timestamp is logged but still processed.
    if (!replay) {
        const double delay = w::now() - images->timestamp;
        if (delay > 0.05)
            FQ_LOG(fq::log::WARNING) << "Receive a fisheye image with " << delay
                                     << " seconds of delay, diff with last imu " << (last_imu_ts - images->timestamp);
    }
    // Holding the pointer keeps this set alive until the next one replaces it, as the duplicate
    // test needs its contents.
    previous_images = images;
    set_enabled(fq::StreamStatus::FISHEYE);

    if (fisheye_prev.check(images->timestamp, static_cast<std::uint64_t>(images->id), arrival, fisheye_pause_marker)) {
        DetectionArea area;
        {
            // One copy serves the whole set, so all its images are filtered by the same area even
            // if setDetectionArea runs meanwhile.
            std::lock_guard<std::mutex> lock(area_mutex);
            area = detection_area;
        }
        auto frames = std::make_shared<w::Frames>();
        frames->frames.resize(images->images.size());
        for (std::size_t i = 0; i < images->images.size(); ++i) {
            const GrayscaleImage& image = images->images[i];
            w::Frame& frame = frames->frames[i];
            frame.exposure.gain = images->exposure.gain;
            frame.exposure.exposure = images->exposure.exposure;
            for (std::size_t k = 0; k < 4; ++k) frame.exposure.further[k] = images->exposure.further[k];
            frame.capture_value = images->capture_value;
            // An image without data still gets a frame, and its keypoints are still copied, so
            // frame i always belongs to camera i.
            if (image.data)
                frame.image = api_image(image.height, image.width, 0, image.data, image.size, "camera " + std::to_string(i));
            const std::size_t pairs = paired_keypoints(image, i);
            for (std::size_t k = 0; k < pairs; ++k) {
                const float x = image.points[k][0], y = image.points[k][1];
                // The lower bounds are inside the area and the upper ones outside: with min_x 0
                // and max_x 640, x = 639.5 stays and x = 640 goes. Writing it as a negated test
                // also drops NaN coordinates, since every comparison with NaN is false.
                if (!(area.min_x <= x && x < area.max_x && area.min_y <= y && y < area.max_y)) continue;
                frame.points.emplace_back(x, y);
                frame.descriptors.emplace_back(
                    static_cast<const std::array<std::int16_t, 16>&>(image.descriptors[k]), binary_descriptors);
            }
            // Sorting comes after the area filter, so only the kept keypoints are moved.
            order_keypoints_by_row(frame);
            frame.index = i;
            frame.time = images->timestamp;
        }
        frames->capture_id = images->id;
        const double interval_end = w::now();
        // The first slot holds the seconds since the previous accepted set reached this point, the
        // second the host time now. Sets converted at 100.00 and 100.05 give 0.05 for the second
        // one. Refused sets do not restart the interval.
        frames->timestamps[0] = interval_end - last_fisheye_arrival;
        last_fisheye_arrival = w::now();
        frames->timestamps[1] = last_fisheye_arrival;
        tick(frame_guard, images->timestamp);
        // The hook must be in place before the frames go to the scheduler, because another thread
        // may take them from then on. It captures this, so the loader has to outlive the call.
        if (host_detection) frames->on_release = [this](const void* features) { on_detections(features); };
        add_lost(frame_guard, scheduler->add(frames));
        notify("FSH");
        if (recorder.enabled() && !images->images.empty()) {
            // With host detection the points do not exist yet and are recorded later by
            // on_detections. Otherwise the device's lists are recorded as received, without the
            // area filter or the row sorting.
            if (!host_detection) {
                Detections received;
                received.time = images->timestamp;
                received.id = images->id;
                for (const GrayscaleImage& image : images->images)
                    received.detections.push_back(Detection{image.points, image.descriptors});
                recorder.rec_2d_points(received);
            }
            recorder.rec_images(*images, arrival);
        }
    } else {
        FQ_LOG(fq::log::INFO) << " fisheyes timestamp is wrong " << images->timestamp << " and prev is "
                              << fisheye_prev.last_timestamp();
        refuse(images);
    }
    fisheye_pause_marker = false;
}

// The callback runs outside the lock, so it may replace itself through setRefusedFisheyesCallback.
// With none set, the images are simply let go.
void NewLoader::refuse(const std::shared_ptr<GrayscaleImages>& images) {
    std::function<void(std::shared_ptr<GrayscaleImages>)> callback;
    {
        std::lock_guard<std::mutex> lock(refused_callback_mutex);
        callback = refused_fisheyes_callback;
    }
    if (callback) callback(images);
}

void NewLoader::setRefusedFisheyesCallback(std::function<void(std::shared_ptr<GrayscaleImages>)> callback) {
    std::lock_guard<std::mutex> lock(refused_callback_mutex);
    refused_fisheyes_callback = std::move(callback);
}

// Receives the host's detected features as an untyped pointer, which must point to a
// w::FrameSetFeatures. It splits the lists shared by all cameras into one Detection per camera
// range and records them.
void NewLoader::on_detections(const void* record) {
    if (!record) return;
    const auto& features = *static_cast<const w::FrameSetFeatures*>(record);
    Detections out;
    if (features.frames && !features.frames->empty()) {
        out.time = features.frames->front().time;
        out.id = static_cast<std::int64_t>(features.frames->front().index);
    }
    // A missing list counts as empty, which cuts each range to nothing and keeps the loop from
    // dereferencing a null pointer.
    const std::size_t n_points = features.points ? features.points->size() : 0;
    const std::size_t n_descriptors = features.descriptors ? features.descriptors->size() : 0;
    // Ranges are half open: {0, 3} and {3, 5} give points 0 to 2 to the first camera and 3 and 4
    // to the second. If there were only four descriptors, the second range would end at 4 and keep
    // point 3 alone. An empty range still adds a Detection, so positions match the cameras.
    for (const auto& [first, end] : features.camera_ranges) {
        Detection camera;
        // A range past the lists is cut to what they hold.
        const std::size_t last = std::min({end, n_points, n_descriptors});
        for (std::size_t k = first; k < last; ++k) {
            const Eigen::Vector2f& p = (*features.points)[k];
            camera.points.push_back(Array<float, 2>{{p.x(), p.y()}});
            const w::DescriptorFACD& d = (*features.descriptors)[k];
            Array<short, 16> values;
            for (std::size_t j = 0; j < 16; ++j) values[j] = static_cast<short>(d.values[j]);
            camera.descriptors.push_back(values);
        }
        out.detections.push_back(std::move(camera));
    }
    recorder.rec_2d_points(out);
}

// Landmarks go to the scheduler without a timestamp check, so unlike the other inputs they may
// repeat or run backwards here.
void NewLoader::on_landmarks(const Timestamp& t, const Landmarks& landmarks) {
    if (paused) {
        FQ_LOG(fq::log::DEV) << "Loader paused, skipping onLandmarks";
        return;
    }
    add_lost(landmarks_guard, scheduler->add(t.t, landmarks));
    notify("LandMarks");
}

void NewLoader::on_tof(const std::shared_ptr<ToF>& tof) {
    if (!tof) {
        FQ_LOG(fq::log::ERROR) << " Received uninitialized ToF pointer ";
        return;
    }
    if (paused) {
        FQ_LOG(fq::log::DEV) << "Loader paused, skipping ToF";
        return;
    }
    set_enabled(fq::StreamStatus::TOF);
    // quiet is false even after a pause, so the first ToF sample after a long one can log a gap
    // warning.
    if (tof_prev.check(tof->timestamp, static_cast<std::uint64_t>(tof->id), device.getTimestamp().t, false)) {
        auto frame = std::make_shared<w::Frame>();
        frame->image = api_image(tof->height, tof->width, 5, tof->data, tof->size, "ToF frame");
        // Data that could not be turned into an image drops the sample, though its timestamp
        // already counts as the last accepted one. A sample that came without data is queued with
        // an empty image.
        if (tof->data && !frame->image.data) return;
        frame->time = tof->timestamp;
        tick(tof_guard, tof->timestamp);
        add_lost(tof_guard, scheduler->add_tof(frame));
        notify("ToF");
    }
}

void NewLoader::on_rgb(const std::shared_ptr<RGB>& rgb) {
    if (!rgb) {
        FQ_LOG(fq::log::ERROR) << " Received uninitialized RGB pointer ";
        return;
    }
    if (paused) {
        FQ_LOG(fq::log::DEV) << "Loader paused, skipping RGB";
        return;
    }
    set_enabled(fq::StreamStatus::RGB);
    if (rgb_prev.check(rgb->timestamp, static_cast<std::uint64_t>(rgb->id), device.getTimestamp().t, false)) {
        auto image = std::make_shared<FqSlamRGB>();
        image->width = rgb->width;
        image->height = rgb->height;
        image->data_size = rgb->data_size;
        image->codec = rgb->codec;
        image->data = rgb->data;
        // Seconds become whole microseconds, with any fraction cut off: 12.5 s gives 12500000. The
        // same value fills the three time fields below, as the sample carries a single timestamp.
        const auto us = static_cast<std::int64_t>(rgb->timestamp * 1e6);
        image->host_time_us = image->device_time_us = image->driver_time_us = us;
        tick(rgb_guard, rgb->timestamp);
        add_lost(rgb_guard, scheduler->add_rgb(image));
        notify("RGB");
    }
}

void NewLoader::watchdog() {
    set_current_thread_name("wq_loader_watch");
    // In replay the thread ends at once; the destructor can still join it.
    if (replay || loader_stop) return;
    // An exception leaving a thread function would end the process, so a failing device clock or
    // log text stops only the watchdog.
    try {
        const double start = device.getTimestamp().t;
        for (std::uint64_t cycle = 0; !loader_stop; ++cycle) {
            // True means that stop was requested; otherwise the period has passed and a new cycle
            // begins.
            if (watch_wait.wait_for(watch_period)) break;
            // The statistics are written on cycles 0, 20, 40 and so on, while the silence checks
            // below run on each one.
            if (cycle % 20 == 0) {
                // The windows are emptied whatever the level.
                const std::string texts = tof_prev.stat_text() + rgb_prev.stat_text() + fisheye_prev.stat_text() +
                                          imu_prev.stat_text();
                FQ_LOG(fq::log::DEV) << "\n" << texts;
            }
            // The same device clock that stamps the arrivals, so the differences below are true
            // durations whatever time base the samples use.
            const double now = device.getTimestamp().t;
            const bool on_pause = paused;
            // A silent stream is expected during a pause, so it is then reported at debug level.
            // on_pause is read once, which keeps both reports of a cycle consistent.
            const auto report = [on_pause](const char* pause_text, const char* text, double seconds) {
                if (on_pause)
                    FQ_LOG(fq::log::DEBUG) << pause_text << seconds << " sec";
                else
                    FQ_LOG(fq::log::WARNING) << text << seconds << " sec";
            };
            // -1.0 means that no IMU sample has been accepted yet; the stream then gets 2 s from
            // the start before it is reported. Later a silence of more than 5 ms is enough.
            if (imu_prev.last_timestamp() == -1.0) {
                if (now - start > 2.0)
                    report(" *** SlamLoader on pause: No IMU received since the start : ",
                           " *** SlamLoader: No IMU received since the start : ", now - start);
            } else if (now - imu_prev.last_arrival() > 0.005) {
                report(" *** SlamLoader on pause: No IMU received since : ", " *** SlamLoader: No IMU received since : ",
                       now - imu_prev.last_arrival());
            }
            // The same scheme for images, with a limit of 75 ms: a last arrival at 10.000 and a
            // clock at 10.090 report 0.09 sec.
            if (fisheye_prev.last_timestamp() == -1.0) {
                if (now - start > 2.0)
                    report(" *** SlamLoader on pause: No fisheye received since the start : ",
                           " *** SlamLoader: No fisheye received since the start : ", now - start);
            } else if (now - fisheye_prev.last_arrival() > 0.075) {
                report(" *** SlamLoader on pause: No fisheye image received since : ",
                       " *** SlamLoader: No fisheye image received since : ", now - fisheye_prev.last_arrival());
            }
        }
    } catch (const std::exception& e) {
        FQ_LOG(fq::log::ERROR) << "Loader watchdog stopped: " << e.what();
    } catch (...) {
        FQ_LOG(fq::log::ERROR) << "Loader watchdog stopped by an unknown exception";
    }
}

// Counts one queued input for the replay loop and does nothing in a live session. Call it after
// the scheduler's add, so that the loop it wakes finds the item there.
void NewLoader::notify(const std::string&) {
    if (!replay) return;
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        ++pending;
    }
    pending_added.notify_one();
}

void NewLoader::setDetectionArea(const AreaDetect& area) {
    std::lock_guard<std::mutex> lock(area_mutex);
    // detection_area lists its row bounds before its column bounds; swapping the pairs would
    // filter x by rows. The new area applies from the next image set on.
    detection_area = {area.min_y, area.max_y, area.min_x, area.max_x};
}

// Refreshes five entries from their guards at the moment of the call. The result is copied while
// the lock is still held, so the caller gets a consistent snapshot.
fq::StreamStatus NewLoader::get_stream_status() {
    std::lock_guard<std::mutex> lock(status_mutex);
    update_stream_info(stream_status[fq::StreamStatus::RAW_IMU], raw_imu_guard);
    update_stream_info(stream_status[fq::StreamStatus::FILTER_IMU], filter_imu_guard);
    update_stream_info(stream_status[fq::StreamStatus::FILTER_GYRO], gyro_filter_imu_guard);
    update_stream_info(stream_status[fq::StreamStatus::EVOLUTION], evolution_guard);
    update_stream_info(stream_status[fq::StreamStatus::EDGE], edge_guard);
    return stream_status;
}

std::string NewLoader::get_rate_logger_string() { return {}; }
void NewLoader::stereo_fisheye(std::shared_ptr<w::Frames>& out) { scheduler->stereo_fisheye(out); }
void NewLoader::tof(std::shared_ptr<w::Frame>& out) { scheduler->tof(out); }
void NewLoader::rgb(std::shared_ptr<FqSlamRGB>& out) { scheduler->rgb(out); }
void NewLoader::imu(ImuData& out) { scheduler->imu(out); }

// Tells the loop which getter to call next. In replay it may sleep for up to kIdleWait and then
// return NOP, which lets the loop go round without an item. Only one thread may call it, since the
// reasoning about pending below relies on a single consumer.
DataType NewLoader::get_next_datatype() {
    if (replay) {
        {
            // Nothing pending: the feeder is between two inputs (or done). Wait for the next one
            // instead of turning the loop over at once.
            std::unique_lock<std::mutex> lock(pending_mutex);
            if (pending <= 0 &&
                !idle_wait(pending_added, lock, Scheduler::kIdleWait, [this] { return pending > 0; }))
                return DataType::NOP;
        }
        // pending_mutex is not held across the scheduler: with nothing to hand out it waits, and
        // the inputs' notify would be held up by that wait on every loop turn (the loop, the only
        // consumer, takes the lock again at once and starves the feeder). Only this thread lowers
        // pending, so it stays positive until the decrement below.
        const DataType t = scheduler->get_next_datatype(false);
        // NOP and RETURN hand out no item, so they leave the count alone. With three inputs
        // pending, an IMU result lowers it to two.
        if (t != DataType::NOP && t != DataType::RETURN) {
            std::lock_guard<std::mutex> lock(pending_mutex);
            --pending;
        }
        return t;
    }
    if (loader_stop || device.empty()) return DataType::RETURN;
    return scheduler->get_next_datatype(false);
}

double NewLoader::get_host_time_s() { return device.getTimestamp().t; }

std::vector<ImuData> NewLoader::get_recent_imus() { return scheduler ? scheduler->get_recent_imus() : std::vector<ImuData>{}; }

// Only the inputs stop: what the scheduler already holds is still handed out by get_next_datatype.
bool NewLoader::pause() {
    FQ_LOG(fq::log::DEBUG) << "Pause SLAM loader";
    paused = true;
    return true;
}

bool NewLoader::resume() {
    FQ_LOG(fq::log::DEBUG) << "Resume SLAM loader";
    paused = false;
    return true;
}

// Read anew for each IMU sample, so a change applies from the next one; it has no effect while the
// accelerometer is switched off.
void NewLoader::setAccelGain(double gain) { accel_gain = gain; }

// Replaces any earlier callback, and an empty function ends the feed, although the stream stays
// marked as enabled. status_mutex is released before filter_callback_mutex is taken, so the two
// are never held together here.
void NewLoader::setRawNewImuCallbackForFilter(std::function<void(ImuData)> callback) {
    set_enabled(fq::StreamStatus::FILTER_IMU);
    std::lock_guard<std::mutex> lock(filter_callback_mutex);
    filter_imu_callback = std::move(callback);
}

std::vector<FqslamCallbackStatus> NewLoader::get_raw_status() {
    std::vector<FqslamCallbackStatus> list;
    for (const auto& holder : raw_callbacks.callbacks) add_status(list, holder);
    return list;
}

// In replay, no pending input means empty and 30 or more means not empty. In between, the loader
// counts as empty once the last fisheye arrival is over 1 s old: with 12 pending, 1.4 s gives true
// and 0.3 s gives false. A live loader looks at the scheduler's frame queue alone.
bool NewLoader::empty() {
    if (replay) {
        std::lock_guard<std::mutex> lock(pending_mutex);
        if (pending <= 0) return true;
        if (pending >= 30) return false;
        return device.getTimestamp().t - fisheye_prev.last_arrival() > 1.0;
    }
    return scheduler->frames_queue_size() == 0;
}

// Each stream reads as in buffer/total(lost), so 2/120(3) means 2 waiting, 120 in total and 3
// lost. The status and the pending count are read one after the other and may differ by an input
// that came in between. In a live session the count stays 0.
std::string NewLoader::get_buffer_state() {
    const fq::StreamStatus s = scheduler->stream_status();
    std::int32_t count;
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        count = pending;
    }
    const auto& f = s[fq::StreamStatus::FISHEYE];
    const auto& i = s[fq::StreamStatus::IMU];
    std::ostringstream out;
    out << " Count data " << count << ", " << " FSH " << f.in_buffer << "/" << f.total << "(" << f.lost << ")" << ", "
        << " IMUS " << i.in_buffer << "/" << i.total << "(" << i.lost << ")";
    return out.str();
}

// The watchdog period and the idle waiter are left at the constructor's defaults; code that needs
// others has to build NewLoader directly.
std::shared_ptr<Loader> create_new_loader(SlamDevice& device, bool replayMode, bool statusWanted, bool accelEnabled,
                                          int recorderIndex, std::string filePrefix, bool hostDetection,
                                          bool binaryDescriptors) {
    return std::make_shared<NewLoader>(device, replayMode, statusWanted, accelEnabled, recorderIndex,
                                       std::move(filePrefix), hostDetection, binaryDescriptors);
}

}  // namespace fq
