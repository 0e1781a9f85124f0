/*
 * Filters the track list by creation time and flags tracks by pixel displacement, keeping each
 * camera's range in step with the shared list.
 */
#include "slam/frame/tracks.h"

#include "slam/impl/log/logger.h"

#include <stdexcept>
#include <utility>

void Tracks::keep_last_tracks(double time) {
    // Built aside because the old ranges index the old list until the last camera has been copied.
    Tracks kept;
    for (const w::Range& r : ranges) {
        const auto range = w::add_range(r.pose, r.camera, kept.ranges, kept.track_list);
        for (std::size_t i = r.first; i < r.end && i < track_list.size(); ++i)
            if (track_list[i].pose.time == time) kept.track_list.push_back(track_list[i]);
    }
    *this = std::move(kept);
}

void Tracks::update(const w::PoseT&, const fq::MultiCameras_<float>&) {
    bool alive = false;
    for (Track& track : track_list) {
        if (!track.alive) continue;
        alive = true;
        // The flags are written before the throw below, so a caller that catches it still sees
        // them. A shift of (6, 8) has length 10 and does not count.
        track.moved = (track.last_pixel - track.first_pixel).norm() > 10.0f;
    }
    if (!alive) return;
    const char* text = " REFAIRE TRIANGULE AND OPTIMISE AVEC fq::MultiCameras_<>";
    FQ_LOG(fq::log::ERROR) << text;
    throw std::runtime_error(text);
}
