// fq::Localizator: detection and localisation of one frame set against the front end's local map,
// with the relocalisation back-off while lost; fq::Localizator2, the alternative front end's form
// that prints a reprojection diagnostic of each localisation to standard output.
#pragma once

#include "slam/frame/local_base.h"
#include "slam/frontend/reloc_sub_sample.h"
#include "slam/localisation/info_loc.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Detector;
class Result;
class ResultLoc;
struct Config;
struct LocalizationConfig;

namespace w {
struct Frames;
}

namespace fq {

struct LocStatus {
    bool localized = false;  // localised after detection and localisation
    bool skipped = false;    // the back-off skipped the frame: nothing was detected or localised
};

// The status as ResultLoc::loc_status holds it: byte 0 localized, byte 1 skipped.
std::uint16_t loc_status_word(LocStatus status);
LocStatus loc_status_of(std::uint16_t word);

// The frame localisation the localiser runs (default: ::localization).
using LocalizationFunction = std::function<InfoLoc(const std::vector<std::shared_ptr<Detector>>&, LocalMap&,
                                                   Result&, const LocalizationConfig&)>;

// The back-off of the Config's try_reloc_every_x_frame, _max and try_reloc_increase_every_x.
RelocSubSample make_reloc_sub_sample(const Config& config);

class Localizator {
public:
    explicit Localizator(const Config& config, LocalizationFunction localization = {});
    virtual ~Localizator();
    Localizator(const Localizator&) = delete;
    Localizator& operator=(const Localizator&) = delete;

    // Sets the pose time to the first frame's time and stores the set, then detects and localises
    // (unless the back-off skips the frame). A lost frame gets its pose back. std::out_of_range
    // for an empty set.
    LocStatus detect_and_localize(const w::Frames& frames, ResultLoc& loc, const Config& config);
    void reset();

    bool was_lost = false;
    std::uint64_t nb_localized = 0;
    RelocSubSample reloc_sub_sample;
    std::vector<std::shared_ptr<Detector>> init_detectors;
    std::vector<std::shared_ptr<Detector>> detectors;
    LocalBase local_base;

protected:
    // Work right after the localisation itself (the frame set's records and history here).
    virtual void after_localization(ResultLoc& loc, const InfoLoc& info, const Config& config);
    // The localised frame becomes the reference of lost_since.
    virtual bool keeps_lost_reference() const { return true; }

private:
    LocalizationFunction localization;
};

// The alternative front end's localiser: no frame-record completion or frame history, no lost
// reference update, and on standard output the largest and median pixel displacement of the
// matched points between the starting and the computed pose (and their maxima over the process).
class Localizator2 : public Localizator {
public:
    using Localizator::Localizator;

protected:
    void after_localization(ResultLoc& loc, const InfoLoc& info, const Config& config) override;
    bool keeps_lost_reference() const override { return false; }
};

// (largest, median) pixel displacement of the matched points of `loc` projected from the two
// poses of the report through the local map's rig; (0, 0) with none.
std::pair<float, float> reprojection_correction(const LocalBase& base, const ResultLoc& loc, const InfoLoc& info);

}  // namespace fq
