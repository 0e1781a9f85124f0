/*
 * Answers quality questions about one frame's localisation, resets the record between frames and
 * formats its status line. The tests work on the map inliers, the extra stereo inliers and the
 * detected features, and they build on each other: localized feeds enough_inliers, and the two
 * choose the status colour. The tests against a reference map share one inlier count. Nothing is
 * cached, so the counts must be filled in before a test is called. Resets assign a fresh object
 * over this one.
 */
#include "slam/frame/result.h"

#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <ostream>
#include <sstream>
#include <stdexcept>

Result::~Result() = default;
void Result::tic(const std::string&) {}
void Result::toc(const std::string&) {}

ResultLoc::ResultLoc() = default;
ResultLoc::~ResultLoc() = default;

void ResultLoc::tic(const std::string& name) {
    if (timings) timings->tic(name);
}

void ResultLoc::tic(const std::string& name, double t) {
    if (timings) timings->tic(name, t);
}

void ResultLoc::toc(const std::string& name) {
    if (timings) timings->toc(name);
}

double ResultLoc::dt(const std::string& name) { return timings ? timings->dt(name) : -1.0; }

// Extra stereo inliers count here but not in the on-map tests. With a minimum of 30, 20 map
// inliers plus 15 extra ones make 35, which is localized yet fails is_localized_on_map.
bool ResultLoc::localized(const Config& config) const {
    return static_cast<double>(nb_inliers) + static_cast<double>(more_result.nb_inliers) >=
           static_cast<double>(config.min_inlier_to_be_localized);
}

bool ResultLoc::is_localized_on_map(const Config& config) const {
    return nb_inliers >= config.min_inlier_to_be_localized;
}

bool ResultLoc::is_well_localized_on_map(const Config& config) const {
    return nb_inliers >= 2 * config.min_inlier_to_be_localized;
}

double ResultLoc::confidence(const Config& config) const {
    // The gate is strict and looks at map inliers alone: exactly the minimum gives confidence 0
    // however many extra points matched, although localized accepts it.
    const std::uint64_t n =
        nb_inliers > config.min_inlier_to_be_localized ? nb_inliers + more_result.nb_inliers : 0;
    // The cap keeps the 64-bit sum within int32 for the cast; it cannot change the result, which
    // saturates at 100 from 120 inliers on.
    const auto c = static_cast<std::int32_t>(std::min<std::uint64_t>(n, 1u << 30));
    return std::clamp(static_cast<double>(c) - 20.0, 0.0, 100.0);
}

double inliers_to_confidence_(double n) {
    if (std::isnan(n)) return 0.0;
    return std::clamp(n - 20.0, 0.0, 100.0);
}

bool ResultLoc::is_relocalized(const Config& config) const {
    return nb_inliers >= config.min_inlier_to_be_re_localized;
}

std::uint64_t ResultLoc::total_detection() const {
    std::uint64_t n = 0;
    for (const w::Range& r : ranges) n += r.end - r.first;
    return n;
}

double ResultLoc::ratio(const Config&) const {
    return static_cast<double>(nb_inliers) / static_cast<double>(total_detection());
}

namespace {

// nb_inliers + the extra points' inliers reach the localisation minimum.
bool enough_with_extra(const ResultLoc& r, const Config& config) { return r.localized(config); }

}  // namespace

bool ResultLoc::enough_inliers(const Config& config) const {
    // With a minimum below 70, 70 map inliers plus 16 extra ones give confidence 66 and pass; with
    // 15 extra ones it is 65, which fails.
    if (config.tracking_mode) return confidence(config) > 65.0 && enough_with_extra(*this, config);
    return ratio(config) > config.ratio && enough_with_extra(*this, config);
}

bool ResultLoc::update_keyframes_is_required(const Config& config) const {
    // The negation makes a NaN ratio, from a frame with neither features nor inliers, answer true.
    // With a configured ratio of 0.4 the bar is 0.7.
    return !(ratio(config) > 1.75 * config.ratio && enough_with_extra(*this, config));
}

std::pair<std::int32_t, std::int32_t> ResultLoc::count_i3d_from_reference(std::uint64_t reference) const {
    std::int32_t below = 0;
    for (const std::uint32_t i3d : i3ds)
        if (i3d < reference) ++below;
    return {below, static_cast<std::int32_t>(i3ds.size())};
}

bool ResultLoc::update_keyframes_is_required(const Config& config, std::uint64_t reference, bool& no_reference) const {
    const auto [below, all] = count_i3d_from_reference(reference);
    const std::int32_t above = all - below;
    no_reference = false;
    if (below == 0) {
        no_reference = true;
        return false;
    }
    // A frame that is not localized answers false here, whereas the overload without a reference
    // answers true for it.
    if (!enough_with_extra(*this, config)) return false;
    const double r = static_cast<double>(nb_inliers) / static_cast<double>(total_detection());
    // With a configured ratio of 0.4 the first bar is 0.5, so 90 inliers of 200 features (0.45)
    // pass it. The second passes with 30 reference inliers against 60 others.
    return 1.25 * config.ratio > r || above >= 2 * below;
}

bool ResultLoc::is_lost_from_reference(std::uint64_t reference) const {
    const auto [n, t] = count_i3d_from_reference(reference);
    // Without inliers this is 0 / 0, a NaN, which compares false with 0.2 and so counts as not
    // lost.
    const double share = static_cast<double>(n) / static_cast<double>(t);
    const bool lost = share < 0.2;
    FQ_LOG(fq::log::DEBUG) << "Inliers from reference : " << n << " / " << t << " -> "
                           << (lost ? "Lost from reference" : "Localized on reference");
    // Both limits must be undershot: 30 of 200 is lost, while 40 of 300 (13 %) is not. The log
    // above reports the share test alone.
    return lost && n < 35;
}

w::Points2f::const_iterator ResultLoc::begin(std::size_t camera) const {
    const w::Range& r = ranges.at(camera);
    // first may equal the size: an empty range behind the last feature is valid and yields the end
    // iterator.
    if (r.first > p2ds.size()) throw std::out_of_range("ResultLoc::begin: range beyond the features");
    return p2ds.begin() + static_cast<std::ptrdiff_t>(r.first);
}

w::Points2f::const_iterator ResultLoc::end(std::size_t camera) const {
    const w::Range& r = ranges.at(camera);
    if (r.end > p2ds.size()) throw std::out_of_range("ResultLoc::end: range beyond the features");
    return p2ds.begin() + static_cast<std::ptrdiff_t>(r.end);
}

ResultLoc& ResultLoc::set_prediction(const w::PoseT& p, double time) {
    pose.R = p.R;
    pose.t = p.t;
    pose.time = time;
    pose_set = 1;
    return *this;
}

// The timing table pointer, the completion callback and the map lock hooks are cleared too, so
// they have to be set again before use.
void ResultLoc::reset() {
    *this = ResultLoc();
    pose_set = 0;
}

void ResultLoc::reset(const w::PoseT& p) { reset(p, p.time); }

// p is read after reset() has overwritten this result, so it must refer to a pose held elsewhere.
void ResultLoc::reset(const w::PoseT& p, double time) {
    reset();
    set_prediction(p, time);
}

// A member not listed here falls back to its default, so a new one that has to survive the frame
// needs its own line. The pose is kept but pose_set returns to 0, as does new_features_detected,
// which lets detect_new_features run again.
void ResultLoc::reset_all_except_pose() {
    ResultLoc fresh;
    // Moved-from members stay unspecified only until the final assignment overwrites the whole
    // object.
    fresh.lock_map_update = std::move(lock_map_update);
    fresh.unlock_map_update = std::move(unlock_map_update);
    fresh.try_lock_map_update = std::move(try_lock_map_update);
    fresh.pose = pose;
    fresh.velocity = velocity;
    fresh.timings = timings;
    fresh.pre_int = std::move(pre_int);
    fresh.pre_int_imu = std::move(pre_int_imu);
    fresh.pre_int_odo = std::move(pre_int_odo);
    fresh.opaque = opaque;
    fresh.gyro_bias = gyro_bias;
    fresh.accel_bias = accel_bias;
    fresh.pre_int_bias = std::move(pre_int_bias);
    fresh.plane_point_ids = plane_point_ids;
    fresh.planes = planes;
    fresh.planes_flag = planes_flag;
    fresh.ground_plane = ground_plane;
    fresh.map_initialized = map_initialized;
    fresh.map_flag = map_flag;
    fresh.first_keyframe_p3d_count = first_keyframe_p3d_count;
    fresh.imu_last = imu_last;
    fresh.imu_prev = imu_prev;
    fresh.gyro_norm = gyro_norm;
    fresh.jump_count = jump_count;
    fresh.aux_p3ds_a = std::move(aux_p3ds_a);
    fresh.aux_p2ds = std::move(aux_p2ds);
    fresh.aux_p3ds_b = std::move(aux_p3ds_b);
    fresh.reloc_mode = reloc_mode;
    fresh.lost_count = lost_count;
    fresh.device_static = device_static;
    fresh.last_motion_time = last_motion_time;
    fresh.device_still = device_still;
    fresh.previous_pose = previous_pose;
    fresh.last_velocity = last_velocity;
    fresh.index_sets = std::move(index_sets);
    fresh.imu_buffer = std::move(imu_buffer);
    fresh.lost_reference_pose = lost_reference_pose;
    fresh.frames_buffer = std::move(frames_buffer);
    *this = std::move(fresh);
}

std::string ResultLoc::str_state(const Config& config) const {
    const std::uint64_t min = config.min_inlier_to_be_localized;
    const std::int64_t with_extra = static_cast<std::int64_t>(nb_inliers) + more_result.nb_inliers;
    std::ostringstream os;
    os << std::fixed;
    if (!localized(config))
        os << "\033[31m";
    else if (enough_inliers(config))
        os << "\33[32m";
    else
        os << "\33[33m";
    os << "[" << pose.time << "] #Inl[" << nb_inliers << "] #Match[" << nb_matches << "] #Feat[" << total_detection()
       << "] = ";
    // Stream precision is sticky, so it is set again before each group; pose.time above prints
    // with the default six decimals.
    os << std::setprecision(3) << ratio(config) << " > " << config.ratio << " #Inl[" << with_extra << "]>" << min
       << "; Map[" << local_map_size << "]; KF[" << keyframe_count << "]; Orgn[";
    os << std::setprecision(4) << pose.t.norm() << "]; Conf[";
    os << std::setprecision(0) << confidence(config) << "]; Lost[" << lost_count << "]; Vel[";
    os << std::setprecision(4) << velocity.norm() << "]" << "\033[0m";
    return os.str();
}

std::ostream& ResultLoc::disp(const Config& config, std::ostream& os) const { return os << str_state(config); }

void ResultLoc::disp(const Config& config) const {
    if (fq::log::is_enabled(fq::log::DEV)) FQ_LOG(fq::log::DEV) << str_state(config);
}
