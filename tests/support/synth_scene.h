// The room of a synthetic sequence rebuilt from its synth-sequence.yaml: every face (walls, floor,
// ceiling, box sides and tops) as a bounded plane in the sequence's world (z up), and ray hits.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace wq::test {

// A rectangle of the scene: points origin + u·eu + v·ev with u in [0, width], v in [0, height].
struct SynthFace {
    enum class Kind { Wall, Floor, Ceiling, BoxSide, BoxTop };
    Kind kind = Kind::Wall;
    Eigen::Vector3d origin = Eigen::Vector3d::Zero();
    Eigen::Vector3d eu = Eigen::Vector3d::UnitX(), ev = Eigen::Vector3d::UnitY();
    Eigen::Vector3d normal = Eigen::Vector3d::UnitZ();  // unit; into the room for the room's faces, out of a box
    double width = 0.0, height = 0.0;                    // metres along eu and ev

    // (n, −n·origin): n·p + d = 0 on the face's plane.
    Eigen::Vector4d plane() const;
    bool horizontal() const { return kind == Kind::Floor || kind == Kind::Ceiling || kind == Kind::BoxTop; }
    // Distance from p's projection on the plane to the rectangle (0 inside it).
    double distance_outside(const Eigen::Vector3d& p) const;
};

struct SynthRayHit {
    double depth = 0.0;  // along the unit ray direction, metres
    std::size_t face = 0;
    Eigen::Vector3d normal = Eigen::Vector3d::Zero();  // the face's normal
};

class SynthScene {
public:
    // Reads room_size_m and box_list from the file; empty with `error` naming the file and the
    // line for a missing key, a row that does not parse or a size that is not positive.
    static std::optional<SynthScene> read(const std::filesystem::path& yaml, std::string& error);

    // The faces in the generator's order: walls x = −lx/2, x = +lx/2, y = −ly/2, y = +ly/2,
    // floor z = 0, ceiling z = lz, then per box its sides +x, −x, +y, −y (box frame) and its top.
    const std::vector<SynthFace>& faces() const { return faces_; }
    Eigen::Vector3d room_size() const { return room_; }

    // The nearest face the ray from origin along direction (any length) meets in front of it.
    std::optional<SynthRayHit> ray_hit(const Eigen::Vector3d& origin, const Eigen::Vector3d& direction) const;

private:
    Eigen::Vector3d room_ = Eigen::Vector3d::Zero();
    std::vector<SynthFace> faces_;
};

}  // namespace wq::test
