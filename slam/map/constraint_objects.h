// ConstraintObjects: the known objects (tags, anchors, chessboards, cube, 3-D model) that the
// mapping ties the map to, carried by value in the local map and the localisation result.
#pragma once

#include "slam/features/detectors/apriltag/tag.h"
#include "slam/map/anchor3d.h"
#include "slam/map/chessboard.h"
#include "slam/map/cube.h"
#include "slam/model3d/model3d.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct Config;
class LocalBase;
class ResultLoc;
class Solution;

namespace w {
struct Model3dHisto : PointHistory {};
}  // namespace w

// Commands of control_anchor; other values do nothing.
enum ControlAnchor : std::int32_t { CONTROL_ANCHOR_FINALIZE = 0, CONTROL_ANCHOR_REMOVE = 1 };

// Copies are member-wise: anchors share their patch index with the source, tags lose their
// detections (Tag's copy). The container has no lock: the coordinator's instance changes on the
// mapping worker, other threads work on copies.
struct ConstraintObjects {
    std::pair<w::Model3D, w::Model3dHisto> model;
    bool model_flag = false;
    std::pair<w::Cube, w::CubeHistorique> cube;
    std::map<std::string, ConstraintChessboard> chessboards;
    std::pair<w::ChessBoard, w::ChessBoardHistorique> chessboard{w::ChessBoard(1, 1, 1.0, fq::Transform_<double>()),
                                                                 w::ChessBoardHistorique()};
    bool chessboard_flag = false;
    std::map<std::int32_t, Anchor3D> anchors;
    std::map<std::string, std::vector<Tag>> tags;

    // Refills tags from the configuration's tag sets: pose-less sets first, then the posed ones
    // (a name in both gets its pose-less tags first). Nothing else changes.
    void reset(const Config& config);
    // 1: removes the anchor (true when there was one). 0: finalises it and returns false (false
    // too when there is none). Other commands: nothing, true.
    bool control_anchor(const Solution& map, std::int32_t id, ControlAnchor command);
    // update of every anchor, ascending identifier.
    void update_anchors(const Solution& map, const LocalBase& local, const ResultLoc& result);
};
