// fq::PlaneManager: horizontal and vertical planes from stereo map points and from ToF depth
// frames, each kept under stable identifiers; safe to share between a stereo and a ToF thread.
#pragma once

#include "slam_outputs.h"
#include "slam_types.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fq {

// World frame with y up, metres. Copies share one detector state. The stereo operations
// serialise on one lock and the ToF operations on another, so one thread may update stereo
// planes while another updates ToF planes. Stereo and ToF identifiers are separate sequences
// ("0", "1", ...): a stereo plane and a ToF plane may carry the same id.
class PlaneManager {
public:
    class PlaneManagerImpl;

    // The ToF camera defaults to a distortion-free 224 × 172 model (f 190, centre (112, 86))
    // mounted at the body origin.
    PlaneManager();

    // Camera 0 of the calibration becomes the ToF camera; an empty set selects the default.
    // A model with fewer values than its type needs throws std::runtime_error, nothing changed.
    // Takes no lock: give it before the first ToF update.
    void setTofCalibration(const CalibrationModels& calibration);

    // points[i] is the world point of identifier ids[i]; only identifiers absent from the last
    // accepted call are used. True when points were processed; false (nothing changed) for no
    // identifier, no new one, or fewer points than identifiers.
    bool updateStereoPlanes(const std::vector<Array<double, 3>>& points, const std::vector<std::uint64_t>& ids);
    // One ToF frame with the body pose at its time. The record carries no byte count: its data
    // must hold width × height 32-bit floats (metres along the optical axis, row by row). A frame
    // that is empty, without data or outside 1 to 1000 pixels either way is refused with one
    // ERROR line. True when the ToF side holds at least one plane afterwards, refused frames
    // included.
    bool updateTofPlanes(const std::shared_ptr<ToF>& tof, const Pose& pose);

    // Never empty pointers; the lists are ordered by identifier.
    std::shared_ptr<std::vector<Plane>> stereoPlanes() const;
    std::shared_ptr<std::vector<Plane>> tofPlanes() const;

    // Forgets the stereo planes (the identifiers of the last call stay seen).
    void resetStereoPlanes();
    // Forgets the ToF planes; the next ones are numbered from "0" again.
    void resetTofPlanes();

private:
    std::shared_ptr<PlaneManagerImpl> impl;
};

}  // namespace fq
