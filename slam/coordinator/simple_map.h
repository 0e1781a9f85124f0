// The mixed-mode map module: MapModule, the interface through which the mixed-mode session hands
// each device localisation result to the host's map, and SimpleMap, its state machine around a
// keyframe condition and the mixed-mode coordinator Mapping.
#pragma once

#include "slam/frame/local_base.h"
#include "slam/mapping/map_condition.h"
#include "slam/coordinator/mixed_mapping.h"
#include "slam/coordinator/default_services.h"
#include "slam/mapping/mapping_services.h"
#include "slam/frame/result.h"
#include "slam/config/config.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CalibrationXModel;

// Process-wide console switch of the map module, off at start: its console lines are printed only
// while it is on.
extern std::atomic<bool> use_acout;

// Map-exchange codes, carried by the device's result (ResultLoc::link_id) and by the published
// local map (LocalBase::link_id).
enum class MapExchangeState : std::uint32_t {
    NO_MAP = 0,                     // host: the published local map is empty
    NO_MAP_TRYING_ORIENTATION = 1,  // device: still finding its orientation; skipped
    NEW_MAP_INIT = 2,               // host: the map was started from this result
    NEW_MAP = 3,                    // host: the local map was taken from the existing map
    LOC_WAITING_RELOC = 4,          // device: lost, waits for the host to relocalise it
    RELOC_DONE = 5,                 // host: relocalised; the local map goes with the new pose
};
// The code's name; "UNKNOWN" outside 0-5.
const char* map_exchange_state_name(std::uint32_t code);

class MapModule {
public:
    virtual void update_map(const ResultLoc& result) = 0;
    virtual void optimize_map() = 0;
    virtual const Solution& solution() const = 0;
    virtual ~MapModule();

    // The local map last published (its link_id is the host's answer).
    LocalBase local_base{std::array<std::uint64_t, 2>{0, 0}};
};

// Threads: update_map and optimize_map are called one at a time (the session serialises them).
// map_mutex is taken only by the coordinator through the hooks put into each result copy.
class SimpleMap : public MapModule {
public:
    explicit SimpleMap(std::shared_ptr<CalibrationXModel> calibration,
                       MappingServices services = default_mapping_services());
    // A module on settings already made (make_config's or a test rig's).
    explicit SimpleMap(Config config, MappingServices services = default_mapping_services());
    ~SimpleMap() override;
    SimpleMap(const SimpleMap&) = delete;
    SimpleMap& operator=(const SimpleMap&) = delete;

    // One device result: skip, start the map, add a keyframe, relocalise the lost device or
    // nothing; local_base is then the published local map. What the coordinator throws passes.
    void update_map(const ResultLoc& result) override;
    // One incremental optimisation pass over the map.
    void optimize_map() override;
    const Solution& solution() const override;

    // Default record, live presets, the calibration with its camera count, the vslam presets at
    // scale 1, its resolution, point refinement on.
    static Config make_config(const std::shared_ptr<CalibrationXModel>& calibration);
    // A copy of the result whose matches were checked against the map and the features (the
    // matched 3-D points completed from the map). A bad index clears the copy's matches and sets
    // its state to NO_MAP. Without the coordinator the matches are simply dropped. The copy's
    // features are ordered by row within each feature range (ties in the device's order), the
    // matches and flags following them: the window matchers need that order. The result itself,
    // with the device's indices, is left as it was.
    ResultLoc check_input(const ResultLoc& result, bool without_coordinator) const;
    // Prefix of every console line.
    static std::string header();

    const Config& get_config() const { return config; }
    Mapping* get_mapping() { return mapping.get(); }
    std::uint64_t get_nb_results() const { return nb_results; }
    std::uint64_t get_nb_local_bases() const { return nb_local_bases; }
    std::int32_t get_nb_images() const { return nb_images; }

private:
    // The feature ranges (lists, cameras) and the pose can be used; logs at ERROR otherwise.
    bool usable(const ResultLoc& result) const;
    void publish_empty();

    std::unique_ptr<Mapping> mapping;
    std::mutex map_mutex;
    std::uint64_t nb_results = 0;
    Config config;
    MapCondition condition;
    std::uint64_t nb_local_bases = 0;
    std::int32_t nb_images = 0;
};

// A SimpleMap on the calibration; the caller owns it.
MapModule* new_local_map(std::shared_ptr<CalibrationXModel> calibration);
