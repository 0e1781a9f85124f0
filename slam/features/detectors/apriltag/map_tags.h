// The map's tags: each new keyframe records the observations of posed tags and gives newly seen
// tags their world pose; the corners of one tag in a frame set and the rig poses of listed tags.
#pragma once

#include "slam/cameras/legacy_rig.h"
#include "slam/core/frame.h"
#include "slam/core/transform.h"
#include "slam/features/detectors/apriltag/tag.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

// For each tag set (family name -> tags) the tags every camera sees in frames: a tag with a world
// pose (Tag::observed) gets the observation of this keyframe (replacing one of the same index);
// a tag without one is posed in the rig frame and, when that succeeds, gets the world pose
// rig_pose · pose, this keyframe's observation and `observed`. Tags seen by some cameras only, or
// that cannot be posed, are left as they are.
void update_tags(std::map<std::string, std::vector<Tag>>& tags, const w::Frames& frames, const MultiCameras& rig,
                 int keyframe, const fq::Transform_<double>& rig_pose);

// The corners of tag id in each frame (refined); empty as soon as one frame lacks the tag.
PatternDetection detect_tag(const w::Frames& frames, std::string family, int id);

// Per posed tag seen by every camera, ascending id: its per-camera corners (refined) and its pose
// in the rig frame. The side of an id is that of its first pair; an id without a side, or with a
// side not above 0, is not posed.
std::vector<std::pair<PatternDetection, fq::Transform_<double>>> initialize_tag(const w::Frames& frames,
                                                                                const MultiCameras& rig,
                                                                                std::string family,
                                                                                std::vector<std::pair<int, double>> sizes);
