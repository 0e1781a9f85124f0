// The incremental bundle adjustment with the map's chessboards: the window's poses and points and
// every board's pose and square size in one solve, tied through board factors on the map points,
// and the builder of those factors with each board's point history.
#pragma once

#include "slam/lma/solver.h"
#include "slam/map/chessboard.h"
#include "slam/optimization/chessboard_factors.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

class Solution;
class PoseGraph;
struct Config;
struct ConstraintObjects;

using ChessboardFactors =
    lma::ListToFC<w::MinimiseChessBoardP3D, w::MinimiseNoChessBoardP3D, w::MinimiseChessBoardNoP3D>;

// Largest number of point ids a board's history keeps (the largest ids win).
constexpr std::size_t kChessboardHistoryLimit = 250;

// Per board, ascending name: time stamp set to w::now(); a one-corner board then gets nothing.
// Weight 1/(board diagonal in metres × ratio_object); a board without corners, with a square size
// that is not positive and finite, or any board when ratio_object is not positive and finite gets
// no factor and one WARNING, its history unchanged. Each of `points` (ascending) within s/3 of its
// associated corner (strictly) gives a board-and-point factor on that corner; each history id not
// among those and still within s/3 gives a board factor with the point held. The matched ids join
// the history, which keeps its kChessboardHistoryLimit largest and the current positions of its
// points. History ids that are not points of the map are dropped (one WARNING per call), ids of
// `points` outside the map are skipped. The factors point into the boards and the map's points.
void update_fc_chessboard(ChessboardFactors& list, Solution& map,
                          std::map<std::string, ConstraintChessboard>& chessboards, std::set<std::int32_t> points,
                          const Config& config);

// The window of update_fc_vision (poses, points) and every board that got a factor, from lm_delta
// for at most nb_lm_iteration_incremental iterations (Schur complement on the points with the
// pose–board terms they induce, dense LDLT). Clearing `enabled` ends the solve after its current
// iteration; false on entry, one iteration runs. Holds map_mutex while the factors are added and
// solved, so callers must not hold it; the constraint objects are the caller's (coordinator
// mutex). The iteration report is logged at DEBUG. A failed solve logs one WARNING and leaves the
// last accepted values. A map without keyframe poses: nothing happens.
void optimise_incremental_chessboard(Solution& map, const Config& config, const PoseGraph& graph,
                                     ConstraintObjects& objects, std::atomic<bool>& enabled);
