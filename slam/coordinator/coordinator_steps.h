// Steps shared by the mapping coordinators (host mode and mixed mode): building the companions
// from the services, the fisheye hand-over, the extra stereo points, the nearby keyframe draw,
// the keyframe added while lost and the small map-object operations.
#pragma once

#include "slam/config/config.h"
#include "slam/frame/local_base.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/mapping/mapping_services.h"
#include "slam/stereo/overlap.h"

#include "slam/impl/profiling/stopwatch.h"

#include <memory>
#include <sstream>
#include <random>
#include <string>
#include <vector>

class ResultLoc;

// The managers a coordinator is built with. Without the three manager factories, loop closure,
// loop detection and cslam are switched off in config (one WARNING naming the coordinator).
struct CoordinatorManagers {
    std::unique_ptr<fq::descriptors::DescriptorsIndexManagerInterface> keyframe_index;
    std::unique_ptr<fq::descriptors::DescriptorsIndexManagerInterface> reference_keyframe_index;
    std::unique_ptr<fq::LoopClosureManagerInterface> loop_closure_manager;
    std::unique_ptr<fq::descriptors::LoopDetectorManagerInterface> loop_detector;
    std::unique_ptr<sr::SurfaceReconstructionInterface> surface_reconstruction;
    std::vector<w::Overlap> overlaps;
};
CoordinatorManagers make_coordinator_managers(const MappingServices& services, Config& config, Solution& solution,
                                              PoseGraph& pose_graph, const std::string& name);

// Whether the surface reconstruction takes the keyframes' fisheye images.
bool surface_wants_fisheyes(const Config& config);
// Hands the result's fisheye images to the reconstruction under the timer "PROCESS-Mesh-FSH".
void push_fisheyes(const Config& config, sr::SurfaceReconstructionInterface* surface, const Solution& solution,
                   ResultLoc& loc);

// Each overlap's tracker updated from the result and its extra points added to base, under the
// timer "More3dPoints"; the DEV line " Update more from " carries the tag (the calling step) and
// the time when a tag is given.
void update_more_points(std::vector<w::Overlap>& overlaps, const Solution& solution, const Config& config,
                        LocalBase& base, ResultLoc& loc, int tag = -1);
// Every overlap's extra-point tracker emptied.
void reset_more_points(std::vector<w::Overlap>& overlaps);

// Draws min(N, 20) keyframes; the nearest one within 1 m and 0.25 rad of the pose, when not yet
// local, is put in front of the local keyframes (entries not below N are dropped with a DEV line).
void draw_nearby_keyframe(std::mt19937& engine, const Solution& solution, const ResultLoc& loc,
                          std::vector<unsigned>& local_keyframes);

// A trial insertion from source kept only when it creates at least 30 points: the new keyframe is
// fixed and its descriptors go to the index; source gets the result. On refusal the map, the
// graph and loc are as before and the local keyframes are emptied.
bool add_keyframe_while_lost(Solution& solution, PoseGraph& pose_graph, const Config& config,
                             const std::vector<w::Overlap>& overlaps, const MappingServices& services,
                             fq::descriptors::DescriptorsIndexManagerInterface* keyframe_index,
                             std::vector<unsigned>& local_keyframes, ResultLoc& loc, ResultLoc& source);

// The local map of update_more: the local keyframes' map for a one-keyframe map, else an empty
// local map with the rig, the map counts and one empty range per camera.
LocalBase update_more_base(const Solution& solution, const std::vector<unsigned>& local_keyframes,
                           const Config& config);

// fast_result_localization without a prior; without that service the result gets no inlier.
void localize_without_prior(const MappingServices& services, const Config& config, ResultLoc& loc,
                            const LocalBase& base);

// A new anchor in objects; returns its process-wide identifier.
int add_anchor(ConstraintObjects& objects, const AnchorType& type, const Eigen::Vector3d& position, double radius,
               double param);
// Stores the named board and runs the chessboard optimisation with enable_chessboard on; without
// that optimisation only the board is stored (ERROR line) and enable_chessboard stays off.
void add_chessboard(ConstraintObjects& objects, Solution& solution, Config& config, const PoseGraph& pose_graph,
                    const MappingServices& services, const std::string& name, const fq::Transform_<double>& pose,
                    int a, int b, double size);
// The whole-map loop function on the map; without it an ERROR line.
bool run_loop(const MappingServices& services, Solution& solution, const Config& config);
// The managers back to their empty state after a map reset (each one present).
void reset_managers(fq::descriptors::DescriptorsIndexManagerInterface* keyframe_index,
                    fq::LoopClosureManagerInterface* loop_closure_manager,
                    fq::descriptors::LoopDetectorManagerInterface* loop_detector);

// The values joined by separator.
template <typename T>
std::string joined(const std::vector<T>& values, const char* separator) {
    std::ostringstream os;
    for (std::size_t i = 0; i < values.size(); ++i) os << (i ? separator : "") << values[i];
    return os.str();
}

// Calls the result's unlock hook once when the scope ends, also on an exception.
struct UnlockOnExit {
    const ResultLoc& loc;
    ~UnlockOnExit();
};

// Stops the result's "Re-Localization" timer and writes the profiling row "RL" when the scope
// ends, whatever the outcome, also on an exception.
struct RelocalizationRow {
    ResultLoc& loc;
    double start;
    ~RelocalizationRow();
};

// What a relocalisation entry opens with: its timing row (live until the caller's scope ends) and
// whether the result holds the descriptors a relocalisation needs (50).
struct RelocalizationOpening {
    RelocalizationRow row;
    bool enough_descriptors;
};

// Two coordinators relocalise on two workers at once: each thread keeps its own statistics.
TicToc& relocalization_timer();
TicToc& relocalization_without_new_kf_timer();
