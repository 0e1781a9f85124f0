/*
 * Turns each result sent by a device into the next local_base, the map excerpt the device tracks
 * against. update_map refuses unusable results, works on a checked copy whose features are ordered
 * by row, fills condition, and then lets the Mapping coordinator insert a keyframe, relocalise or
 * just refresh the excerpt. The link_id of local_base tells the device which of these happened.
 * The map itself belongs to the coordinator; this module lends it map_mutex through the result's
 * lock hooks. State carries over between calls in the counters, condition and local_base, whose
 * poses drive the next keyframe decision.
 */
#include "slam/coordinator/simple_map.h"

#include "slam/calibration/calibration.h"
#include "slam/features/points_matcher.h"
#include "slam/impl/log/console_stream.h"
#include "slam/impl/log/couleur.h"
#include "slam/impl/log/logger.h"
#include "slam/mapping/keyframe_selection.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <numeric>
#include <vector>

// Atomic, so console output can be switched while other threads are printing.
std::atomic<bool> use_acout{false};

namespace {

enum class Lead { header, red };

// One console line of the module, built only while use_acout is on.
template <typename... Pieces>
void console(Lead lead, bool reset, const Pieces&... pieces) {
    // Only the formatting is saved when output is off: callers still evaluate their arguments, so
    // these should stay cheap.
    if (!use_acout) return;
    AsyncCout line(std::cout);
    if (lead == Lead::header)
        line << SimpleMap::header();
    else
        line << couleur.red();
    (line << ... << pieces);
    if (reset) line << couleur.reset();
    line.dump();
}

template <typename... Pieces>
void say(const Pieces&... pieces) {
    console(Lead::header, true, pieces...);
}

// One NaN or infinity in the rotation or translation is enough to refuse the pose.
bool finite_pose(const w::PoseT& pose) { return pose.R.allFinite() && pose.t.allFinite(); }

// A device sends its features in its own order; the window matchers of keyframe insertion and
// relocalisation need each camera's features by row. Orders every feature range by row (ties in
// the device's order) and makes the matches name the same features as before: i2ds and the extra
// points' i2d, checked against the features beforehand, and the availability flags. A range past
// its lists is left as it is.
void order_device_features_by_row(ResultLoc& r) {
    const std::size_t n = r.p2ds.size();
    std::vector<std::uint64_t> origin(n);  // origin[k]: the device's index of feature k
    std::iota(origin.begin(), origin.end(), std::uint64_t(0));
    bool moved = false;
    for (const w::Range& range : r.ranges) {
        // Such a range is passed over because sorting it would read or write beyond the features
        // or descriptors.
        if (range.first > range.end || range.end > n || range.end > r.descriptors.size()) continue;
        if (w::sorted_by_row(r.p2ds, range.first, range.end)) continue;
        // The order holds indices into the whole list, not offsets in the range. For range [4,7)
        // with rows 30, 10, 20 it is {5, 6, 4}.
        const std::vector<std::uint64_t> order = w::by_row(r.p2ds, range.first, range.end);
        w::Points2f p2ds(order.size());
        w::Descriptors descriptors(order.size());
        std::vector<std::uint64_t> from(order.size());
        for (std::size_t k = 0; k < order.size(); ++k) {
            p2ds[k] = r.p2ds[order[k]];
            descriptors[k] = r.descriptors[order[k]];
            // Read through origin rather than taken from order, so the device's index survives if
            // an earlier range already moved the feature.
            from[k] = origin[order[k]];
        }
        std::copy(p2ds.begin(), p2ds.end(), r.p2ds.begin() + std::ptrdiff_t(range.first));
        std::copy(descriptors.begin(), descriptors.end(), r.descriptors.begin() + std::ptrdiff_t(range.first));
        std::copy(from.begin(), from.end(), origin.begin() + std::ptrdiff_t(range.first));
        moved = true;
    }
    // With nothing moved, the matches and flags still name the right features.
    if (!moved) return;
    std::vector<std::uint32_t> now(n);  // now[device index]: its position in the ordered lists
    // Inverts origin. In the example origin[4..6] is 5, 6, 4, so now[4] is 6 and a match on the
    // device's feature 4 becomes a match on 6.
    for (std::size_t k = 0; k < n; ++k) now[origin[k]] = std::uint32_t(k);
    for (std::uint32_t& i2d : r.i2ds)
        if (i2d < n) i2d = now[i2d];
    // Negative and too large indices stay unchanged; the test for a negative value must precede
    // the unsigned cast.
    for (More3dPointsResult::Obs& o : r.more_result.obs)
        if (o.i2d >= 0 && std::size_t(o.i2d) < n) o.i2d = std::int32_t(now[std::size_t(o.i2d)]);
    // The device flags only the features of its first camera pair, which lead the list.
    const std::vector<bool> flags = r.feature_available;
    // Reads from the copy, since writing in place would overwrite flags still needed. Features
    // move only inside their own range, so flags covering whole ranges are exchanged among
    // themselves.
    for (std::size_t k = 0; k < n && k < flags.size(); ++k)
        if (origin[k] < flags.size()) r.feature_available[k] = flags[origin[k]];
}

}  // namespace

const char* map_exchange_state_name(std::uint32_t code) {
    // The position in this table is the numeric state, so it must follow the values of
    // MapExchangeState. Codes from 6 up, which a device could send, give UNKNOWN instead of
    // reading past the table.
    static const char* const names[] = {"NO_MAP",   "NO_MAP_TRYING_ORIENTATION", "NEW_MAP_INIT",
                                        "NEW_MAP",  "LOC_WAITING_RELOC",         "RELOC_DONE"};
    return code < 6 ? names[code] : "UNKNOWN";
}

MapModule::~MapModule() = default;

// The calibration fields are written after loading, so they replace loaded values. Without a
// calibration num_camera is 0, and usable() then refuses any result that has a feature range.
Config SimpleMap::make_config(const std::shared_ptr<CalibrationXModel>& calibration) {
    Config config;
    load_config_mcci(config, "");
    config.fisheyes_calibration = calibration;
    config.num_camera = calibration ? int(calibration->num_cameras()) : 0;
    config.set_default_vslam_config(1.0, 1.0);
    if (calibration) config.update_resolution(int(calibration->width()), int(calibration->height()));
    // Set last, so neither the loaded settings nor the defaults decide it.
    config.use_refine_p3d = true;
    return config;
}

SimpleMap::SimpleMap(std::shared_ptr<CalibrationXModel> calibration, MappingServices services)
    : SimpleMap(make_config(calibration), std::move(services)) {}

// The coordinator receives its own copy of the settings; a later change to this module's config
// does not reach it.
SimpleMap::SimpleMap(Config config_, MappingServices services) : config(std::move(config_)) {
    console(Lead::header, true, "Initialize mapping ");
    mapping = std::make_unique<Mapping>(config, std::move(services));
}

SimpleMap::~SimpleMap() = default;

std::string SimpleMap::header() { return couleur.orange() + couleur.bold() + "[MAP] "; }

// Hands out the live map by reference and takes no lock, so its content changes with the next
// insertion.
const Solution& SimpleMap::solution() const { return mapping->get_solution(); }

void SimpleMap::optimize_map() {
    if (mapping) mapping->update_map();
}

// The caller owns the returned module and must delete it.
MapModule* new_local_map(std::shared_ptr<CalibrationXModel> calibration) {
    return new SimpleMap(std::move(calibration));
}

// Checks what the rest of update_map indexes without further tests: every range must lie within
// both the features and the descriptors, and its camera within both the result's cameras and the
// rig. With 200 features a range [100, 220) is refused, while an empty range such as [50, 50)
// passes.
bool SimpleMap::usable(const ResultLoc& result) const {
    if (!finite_pose(result.pose)) {
        FQ_LOG(fq::log::ERROR) << header() << " Received a result with a non-finite pose";
        return false;
    }
    // The rig is the calibration's (num_camera of the settings).
    const std::size_t rig = std::size_t(std::max(config.num_camera, 0));
    for (const w::Range& r : result.ranges) {
        if (r.first > r.end || r.end > result.p2ds.size() || r.end > result.descriptors.size() ||
            r.camera >= result.cameras.size() || r.camera >= rig) {
            FQ_LOG(fq::log::ERROR) << header() << " Received a feature range [" << r.first << ", " << r.end
                                   << ") of camera " << r.camera << " outside " << result.p2ds.size()
                                   << " features, " << result.descriptors.size() << " descriptors and "
                                   << std::min(rig, result.cameras.size()) << " cameras";
            return false;
        }
    }
    return true;
}

// Returns a copy that can be matched against the map. One bad index discards all matches but keeps
// the pose and features, so the frame can still be used without them. Without a coordinator there
// is no map to check against, and the 3-D matches are dropped at once.
ResultLoc SimpleMap::check_input(const ResultLoc& result, bool without_coordinator) const {
    ResultLoc copy = result;
    if (without_coordinator) {
        copy.i3ds.clear();
        copy.inlier_ranges.clear();
        order_device_features_by_row(copy);
        return copy;
    }
    const Solution& map = mapping->get_solution();
    const std::size_t points = map.p3ds.size();
    const std::size_t features = copy.p2ds.size();
    bool bad = false;
    // Matches: each index is checked before anything reads through it.
    if (!copy.i2ds.empty() && copy.i2ds.size() != copy.i3ds.size()) {
        console(Lead::red, true, " receive i2ds ", copy.i2ds.size(), " / ", copy.i3ds.size());
        bad = true;
    }
    // Ranges index the match lists, not the features, so they are tested against i3ds and, if
    // present, i2ds.
    for (const w::Range& r : copy.inlier_ranges) {
        if (bad) break;
        if (r.first > r.end || r.end > copy.i3ds.size() || (!copy.i2ds.empty() && r.end > copy.i2ds.size())) {
            console(Lead::red, true, " receive inlier range ", r.first, " ", r.end, " / ", copy.i3ds.size());
            bad = true;
        }
    }
    for (std::size_t j = 0; j < copy.i2ds.size() && !bad; ++j) {
        if (copy.i2ds[j] >= features) {
            console(Lead::red, true, " receive i2d ", copy.i2ds[j], " / ", features);
            bad = true;
        }
    }
    for (const More3dPointsResult::Obs& o : copy.more_result.obs) {
        if (bad) break;
        // The index is signed here, so a negative value has to be caught before the cast to an
        // unsigned size.
        if (o.i2d < 0 || std::size_t(o.i2d) >= features) {
            console(Lead::red, true, " receive extra i2d ", o.i2d, " / ", features);
            bad = true;
        }
    }
    for (const w::Range& r : copy.more_result.ranges) {
        if (bad) break;
        if (r.first > r.end || r.end > copy.more_result.obs.size()) {
            console(Lead::red, true, " receive extra range ", r.first, " ", r.end, " / ", copy.more_result.obs.size());
            bad = true;
        }
    }
    // The device's point indices must exist in the current map. If it sent 3 matched points for 5
    // indices, steps 0 to 2 add nothing and steps 3 and 4 append the map's points, giving 5.
    for (std::size_t j = 0; j < copy.i3ds.size() && !bad; ++j) {
        const std::uint32_t i3d = copy.i3ds[j];
        if (i3d >= points) {
            console(Lead::red, true, " receive i3d ", i3d, " / ", points);
            bad = true;
            break;
        }
        // Completes the matched points the device did not send, keeping them aligned with i3ds.
        if (copy.matched_p3ds.size() == j) copy.matched_p3ds.push_back(map.p3ds[i3d].cast<float>());
    }
    if (bad) {
        // NO_MAP replaces the device's state, so update_map does not treat the frame as waiting
        // for relocalisation.
        copy.link_id = std::uint32_t(MapExchangeState::NO_MAP);
        copy.i3ds.clear();
        copy.i2ds.clear();
        copy.inlier_ranges.clear();
        copy.matched_p3ds.clear();
        copy.more_result = More3dPointsResult{};
        copy.nb_inliers = 0;
    }
    // Comes after the checks, because the reordering rewrites the feature indices of the matches.
    order_device_features_by_row(copy);
    return copy;
}

// Discards the previous excerpt with its poses, so the next keyframe decision no longer compares
// against them.
void SimpleMap::publish_empty() {
    local_base = LocalBase(std::array<std::uint64_t, 2>{0, 0});
    local_base.link_id = std::uint32_t(MapExchangeState::NO_MAP);
}

// The checks come first and leave early with an empty base; such results do not advance the image,
// result or local-base counters. Later steps run in a fixed order, since the coordinator call is
// chosen from the finished condition.
void SimpleMap::update_map(const ResultLoc& result) {
    if (result.link_id == std::uint32_t(MapExchangeState::NO_MAP_TRYING_ORIENTATION)) {
        say("Skipping data because state is NO_MAP_TRYING_ORIENTATION");
        publish_empty();
        return;
    }
    // The camera count is a divisor further down, so zero must not get past this point.
    if (result.cameras.size() == 0) {
        FQ_LOG(fq::log::ERROR) << header() << " Received empty camera calibration from device";
        publish_empty();
        return;
    }
    if (!usable(result)) {
        publish_empty();
        return;
    }
    ResultLoc copy = check_input(result, !mapping);
    // The hooks lend map_mutex to the coordinator, which takes it after its own mutex. This
    // function must not hold map_mutex when it calls the coordinator, or the lock order would be
    // reversed.
    copy.lock_map_update = [this] { map_mutex.lock(); };
    copy.unlock_map_update = [this] { map_mutex.unlock(); };
    copy.try_lock_map_update = [this] { return map_mutex.try_lock(); };
    say("Receives results with state: ", map_exchange_state_name(copy.link_id), " [#", copy.link_seq, ",",
        copy.link_handle, "]");

    const Config& cfg = config;
    const std::uint32_t state = copy.link_id;
    const bool lost = state == std::uint32_t(MapExchangeState::LOC_WAITING_RELOC);
    const std::uint64_t F = copy.p2ds.size();
    condition.clear();
    // Compared before the increment: with a minimum of 10 the eleventh counted result is the first
    // to pass.
    condition.b_enough_images = nb_images >= cfg.min_images_before_adding_keyframe;
    ++nb_images;
    // Must be read before map() runs, because a first keyframe added there would hide that the map
    // was only just started.
    const bool map_is_init = mapping && !mapping->get_solution().poses.empty();
    condition.map_is_init = map_is_init;
    condition.need_map_optimization = false;
    const std::uint64_t C = result.cameras.size();
    const std::int64_t T = cfg.loc_detection.target;
    const std::int64_t per_camera = std::int64_t(F / C);
    // Both limits are exclusive. With a target of 300, the average per camera must be 101 to 449:
    // 1000 features on 4 cameras give 250 and pass.
    condition.number_of_features_is_good = per_camera > T / 3 && per_camera < (3 * T) / 2;
    condition.has_been_completely_lost = lost;
    // Distances are measured to the keyframes of the last local_base, not to the whole map.
    condition.b_skip_keyframe = skip_keyframe(local_base.poses, copy.pose, cfg.min_distance_between_keyframe,
                                              cfg.min_angle_between_keyframe);
    condition.b_force_keyframe = force_keyframe_new(local_base.poses, copy.pose, cfg.max_distance_between_keyframe,
                                                    cfg.max_angle_between_keyframe);
    condition.b_enough_inlier = copy.enough_inliers(cfg) && !lost;
    // A device that reports itself lost never counts as localised, whatever inliers it sends.
    const bool localized = copy.localized(cfg) && !lost;
    condition.b_is_localized = localized;
    if (localized) ++condition.nb_localized_since_keyframe;
    condition.motion_too_fast = copy.imu_last.gyro.norm() > 4.4;
    // The count already includes this result, and it must exceed the setting, not just reach it.
    condition.b_count_since_last_keyframe =
        condition.nb_localized_since_keyframe > cfg.min_localization_before_adding_keyframe;
    condition.set_current_nb_features(F);

    const std::uint64_t n = nb_results++;
    // The first six counted results, numbered 0 to 5, only feed the counters; the seventh is the
    // first that can change the map or the answer.
    if (n > 5 && mapping) {
        const Solution& map = mapping->get_solution();
        if (static_cast<bool>(condition)) {
            say("Try add keyframe from ", map.poses.size(), " keyframes with ", copy.nb_inliers, " inliers and ", F,
                " features ");
            mapping->map(copy);
            // map refers to the live solution, so this sees the insertion just tried. Still empty
            // means that the first keyframe was refused and there is nothing to send.
            if (map.poses.empty()) {
                say("Add keyframe failed, return NO_MAP");
                publish_empty();
            } else {
                // Asked after the insertion so that the answer is drawn from the map as it now
                // stands. The state is set afterwards, because the assignment replaces the whole
                // base.
                local_base = mapping->update_kfs(copy);
                local_base.link_id =
                    std::uint32_t(map_is_init ? MapExchangeState::NEW_MAP : MapExchangeState::NEW_MAP_INIT);
                say(map_is_init ? "Update local map with NEW_MAP and " : "Update local map with NEW_MAP_INIT and ",
                    local_base.local_map.p3ds.size(), " 3D points and ", local_base.more_points.p3ds.size(),
                    " more 3D points");
            }
        } else if (map_is_init && lost) {
            // Reached only if no keyframe was due. Whether it worked is read from the result
            // below, which the coordinator updates in place.
            mapping->call_reloc(copy, local_base);
            say("[MAP] Relocalization tried on ", map.poses.size(), " keyframes with ", copy.nb_inliers, " inliers ");
            if (!copy.localized(cfg)) {
                console(Lead::header, false, "Relocalization with ", F, " features failed, set NO_MAP ");
                publish_empty();
            } else {
                local_base.link_id = std::uint32_t(MapExchangeState::RELOC_DONE);
                say("Update local map with RELOC_DONE and ", local_base.local_map.p3ds.size(), " 3D points and ",
                    local_base.more_points.p3ds.size(), " more 3D points");
            }
        } else if (localized) {
            // No keyframe was due, but the device is tracking, so its excerpt is renewed around
            // the current result. A frame neither lost nor localised leaves local_base as it was.
            local_base = mapping->update_kfs(copy);
            local_base.link_id = std::uint32_t(MapExchangeState::NEW_MAP);
            say("[MAP] Update local map with NEW_MAP:  ", map.poses.size(), " keyframes and ",
                local_base.local_map.p3ds.size(), " 3D points  and ", local_base.more_points.p3ds.size(),
                " more 3D points");
        }
    }
    // The handle takes the count before the increment and the sequence the count after it: 7 and 8
    // when seven bases were stamped before. An unchanged base is stamped anew too.
    local_base.local_map.link_handle = nb_local_bases;
    ++nb_local_bases;
    local_base.local_map.link_seq = nb_local_bases;
}
