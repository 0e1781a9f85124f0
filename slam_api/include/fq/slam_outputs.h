// Output records of a SLAM session: point matches, the map's points and keyframes, AprilTags,
// planes, and the surface reconstruction's point clouds and meshes.
#pragma once

#include "slam_types.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fq {

// The localised features of one frame set with their map points, one list per camera.
struct PointMatches {
    struct Triple {
        Array<double, 3> p3d{};  // world, metres
        Array<float, 2> p2d{};   // pixels
        std::uint32_t id = 0;    // map point identifier
    };
    std::uint64_t id = 0;
    std::vector<std::vector<Triple>> matches;
    double timestamp = -1.0;  // host seconds
};

// The map's points and keyframe poses (keyframe to world).
struct Map {
    std::vector<Array<double, 3>> points;
    std::vector<Transform> keyframes;
};

// A tag of a known tag set seen in a frame: its identifier, family and pose (tag to world).
struct AprilTag {
    std::int32_t id = 0;
    std::string text = "36h11";  // the tag family
    double value = 0.0;          // the tag's side length, metres
    Transform pose;

    // The identifier in decimal, "-", then the text: "7-36h11".
    std::string name() const { return std::to_string(id) + "-" + text; }
};

// A plane: normal · p = distance for each point p of it.
struct Plane {
    std::string id;  // decimal
    Array<double, 3> normal{};
    double distance = 0.0;  // metres
    Array<double, 3> origin{};  // a point of the plane
    std::vector<Array<double, 3>> points;  // border polygon, first corner repeated at the end
    std::vector<Array<double, 3>> vertices;
    std::vector<Array<std::uint32_t, 3>> triangles;
};

// The tangent planes of one keyframe's depth grid: count × (point x, y, z, normal x, y, z), in
// the depth camera's frame, zero for cells without a plane.
struct PointCloud {
    std::int32_t version = 1;
    std::uint64_t id = 0;
    std::uint32_t count = 0;
    std::shared_ptr<const float[]> points;
    Transform pose;  // depth camera to world
};

struct PointClouds {
    std::map<std::uint64_t, PointCloud> clouds;  // by keyframe id
};

// The mesh of one block; arrays are never written once published.
struct Surface {
    std::int32_t version = 1;
    std::uint64_t id = 0;  // block number; all bits set for the instant mesh
    std::uint32_t vertexCount = 0;
    std::shared_ptr<const float[]> vertices;       // vertexCount × 3, world
    std::shared_ptr<const float[]> vertexNormals;  // vertexCount × 3
    std::uint32_t triangleCount = 0;
    std::shared_ptr<const std::uint32_t[]> triangles;   // triangleCount × 3 vertex indices
    std::shared_ptr<const float[]> textureCoordinates;  // vertexCount × 2, or empty
    std::uint32_t textureWidth = 0;
    std::uint32_t textureHeight = 0;
    std::shared_ptr<const std::uint8_t[]> texture;  // width × height × RGBA, rows from the top
};

struct Surfaces {
    std::map<std::uint64_t, Surface> surfaces;  // by id
};

}  // namespace fq
