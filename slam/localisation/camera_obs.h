// fq::CameraObs: the 2-D observations of one camera of a relocalisation match set (id, pixel,
// descriptor), kept sorted by image row so that window searches are two binary searches.
#pragma once

#include "slam/core/descriptor_facd.h"

#include <Eigen/Core>

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace fq {

class CameraObs {
public:
    struct Point {
        std::uint32_t id = 0;
        Eigen::Vector2d p2d = Eigen::Vector2d::Zero();  // column, then row (pixels)
        w::DescriptorFACD descriptor;
    };
    using Points = std::vector<Point>;

    // Empty, with room for 400 points.
    explicit CameraObs(std::uint16_t cam_id);
    // One point per position with the id of the same rank and a default descriptor (or the
    // descriptor of the same rank), then sorted by row. ids (and descriptors) must be at least as
    // long as the positions, else std::invalid_argument and nothing is built.
    CameraObs(std::uint16_t cam_id, const std::vector<Eigen::Vector2d>& p2ds, const std::vector<std::uint32_t>& ids);
    CameraObs(std::uint16_t cam_id, const std::vector<Eigen::Vector2d>& p2ds, const std::vector<std::uint32_t>& ids,
              const std::vector<w::DescriptorFACD>& descriptors);

    // Appends a point and indexes its id (a repeated id adds a second point; the index follows the
    // later one). The list is not re-sorted.
    void add_p2d(std::uint32_t id, const Eigen::Vector2d& p2d);
    void add_p2d(std::uint32_t id, const Eigen::Vector2d& p2d, const w::DescriptorFACD& descriptor);

    // std::out_of_range "Map has no 2D point with id [id]." / "Map has no descriptor for 2D point
    // with id [id]." for an unknown id.
    const Eigen::Vector2d& p2d(std::uint32_t id) const;
    const w::DescriptorFACD& descriptor(std::uint32_t id) const;
    // The point with this id, or null.
    const Point* find(std::uint32_t id) const;

    std::size_t size() const { return points_.size(); }
    std::uint16_t cam_id() const { return cam_id_; }
    const Points& points() const { return points_; }
    // True while no point was added since the last sort (or construction from lists).
    bool sorted() const { return sorted_; }

    // Sorts by row, ties by column (not stable), when the list is out of order, and rebuilds the
    // id index when the list was unsorted or the index size differs from the point count.
    void sort_by_p2d_y();

    // Copies of the points inside the closed rectangle centre ± (half_width, half_height), in list
    // order. The list must be sorted: std::logic_error otherwise.
    Points radius_search(const Eigen::Vector2d& centre, double half_width, double half_height) const;

private:
    std::uint16_t cam_id_;
    std::unordered_map<std::uint32_t, std::size_t> index_;
    Points points_;
    bool sorted_ = true;
};

// Row order: a before b when a's row is smaller, or the rows are equal and a's column is smaller.
inline bool row_order(const CameraObs::Point& a, const CameraObs::Point& b) {
    return a.p2d.y() < b.p2d.y() || (a.p2d.y() == b.p2d.y() && a.p2d.x() < b.p2d.x());
}

// The band [first, last) of a row-sorted list whose rows lie in [row_min, row_max].
std::pair<CameraObs::Points::const_iterator, CameraObs::Points::const_iterator> row_band(
    const CameraObs::Points& points, double row_min, double row_max);

}  // namespace fq
