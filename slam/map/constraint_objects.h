// ConstraintObjects: the known objects (tags, anchors, chessboards, cube, 3-D model) that the
// mapping ties the map to, carried by value in the local map and the localisation result.
#pragma once

// No object kind is held yet; copies and moves are member-wise, so a copy is independent of
// its source.
struct ConstraintObjects {};
