/*
 * Keeps one camera's observations in a list with an id-to-position map beside it. The list
 * constructors and add_p2d fill the list; sort_by_p2d_y puts it in row order and brings the map
 * back in line, since sorting moves positions. Lookups by id work before or after a sort, but
 * radius_search needs the list sorted, because row_band finds its rows by binary search.
 */
#include "slam/localisation/camera_obs.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace fq {

namespace {

std::string bracketed(const char* text, std::uint64_t id) { return text + std::to_string(id) + "]."; }

template <typename List>
void require_length(const List& list, std::size_t n, const char* what) {
    // Longer lists pass, and their extra entries are not read: for 3 positions, 2 ids throw and 4
    // ids leave the last one unused.
    if (list.size() < n)
        throw std::invalid_argument(std::string("CameraObs: ") + what + " hold " + std::to_string(list.size()) +
                                    " entries for " + std::to_string(n) + " positions");
}

}  // namespace

CameraObs::CameraObs(std::uint16_t cam_id) : cam_id_(cam_id) { points_.reserve(400); }

CameraObs::CameraObs(std::uint16_t cam_id, const std::vector<Eigen::Vector2d>& p2ds,
                     const std::vector<std::uint32_t>& ids)
    : cam_id_(cam_id) {
    require_length(ids, p2ds.size(), "ids");
    points_.reserve(p2ds.size());
    for (std::size_t k = 0; k < p2ds.size(); ++k) points_.push_back(Point{ids[k], p2ds[k], {}});
    sorted_ = false;
    // index_ is still empty here. The sort fills it even when the points came in row order,
    // because its size, 0, differs from the point count.
    sort_by_p2d_y();
}

CameraObs::CameraObs(std::uint16_t cam_id, const std::vector<Eigen::Vector2d>& p2ds,
                     const std::vector<std::uint32_t>& ids, const std::vector<w::DescriptorFACD>& descriptors)
    : cam_id_(cam_id) {
    require_length(ids, p2ds.size(), "ids");
    require_length(descriptors, p2ds.size(), "descriptors");
    points_.reserve(p2ds.size());
    for (std::size_t k = 0; k < p2ds.size(); ++k) points_.push_back(Point{ids[k], p2ds[k], descriptors[k]});
    sorted_ = false;
    sort_by_p2d_y();
}

void CameraObs::add_p2d(std::uint32_t id, const Eigen::Vector2d& p2d) {
    add_p2d(id, p2d, w::DescriptorFACD{});
}

void CameraObs::add_p2d(std::uint32_t id, const Eigen::Vector2d& p2d, const w::DescriptorFACD& descriptor) {
    points_.push_back(Point{id, p2d, descriptor});
    // This position holds until a sort moves the points, and that sort rebuilds the index.
    index_[id] = points_.size() - 1;
    sorted_ = false;
}

const CameraObs::Point* CameraObs::find(std::uint32_t id) const {
    const auto it = index_.find(id);
    return it == index_.end() ? nullptr : &points_[it->second];
}

const Eigen::Vector2d& CameraObs::p2d(std::uint32_t id) const {
    const Point* p = find(id);
    if (!p) throw std::out_of_range(bracketed("Map has no 2D point with id [", id));
    return p->p2d;
}

const w::DescriptorFACD& CameraObs::descriptor(std::uint32_t id) const {
    const Point* p = find(id);
    if (!p) throw std::out_of_range(bracketed("Map has no descriptor for 2D point with id [", id));
    return p->descriptor;
}

void CameraObs::sort_by_p2d_y() {
    const bool unsorted = std::is_sorted_until(points_.begin(), points_.end(), row_order) != points_.end();
    // Equal sizes mean that no id repeats, so a list already in order can keep the index add_p2d
    // built. A repeated id keeps the sizes apart: the index is then rebuilt on each call and names
    // the point that comes last in row order.
    if (unsorted || index_.size() != points_.size()) {
        if (unsorted) std::sort(points_.begin(), points_.end(), row_order);
        index_.clear();
        for (std::size_t k = 0; k < points_.size(); ++k) index_[points_[k].id] = k;
    }
    sorted_ = true;
}

std::pair<CameraObs::Points::const_iterator, CameraObs::Points::const_iterator> row_band(
    const CameraObs::Points& points, double row_min, double row_max) {
    const auto first = std::lower_bound(points.begin(), points.end(), row_min,
                                        [](const CameraObs::Point& p, double row) { return p.p2d.y() < row; });
    // Searching from first makes limits in reverse order give an empty band. With rows 1, 3, 3, 7
    // and limits 3 and 5, the band is the two rows at 3.
    const auto last = std::upper_bound(first, points.end(), row_max,
                                       [](double row, const CameraObs::Point& p) { return row < p.p2d.y(); });
    return {first, last};
}

CameraObs::Points CameraObs::radius_search(const Eigen::Vector2d& centre, double half_width,
                                           double half_height) const {
    if (!sorted_)
        throw std::logic_error("CameraObs::radius_search of camera " + std::to_string(cam_id_) +
                               " on an unsorted list (sort_by_p2d_y first)");
    Points out;
    const auto [first, last] = row_band(points_, centre.y() - half_height, centre.y() + half_height);
    for (auto it = first; it != last; ++it)
        if (it->p2d.x() >= centre.x() - half_width && it->p2d.x() <= centre.x() + half_width) out.push_back(*it);
    return out;
}

}  // namespace fq
