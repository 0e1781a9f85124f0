// sr::PlaneEstimator: least-squares plane through a set of distinct 3-D points by principal
// component analysis (centre = mean, normal = direction of least spread), with its mean squared distance.
#pragma once

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sr {

// Single precision throughout. A small value object: one thread at a time, no logging.
class PlaneEstimator {
public:
    // Appends the point unless an equal one (== on each coordinate, so −0 equals +0 and NaN
    // equals nothing) is stored already. Points keep their insertion order.
    void add(const Eigen::Vector3f& point);
    // Forgets the points and zeroes the scatter.
    void clear();
    // Zeroes the scatter and keeps the points: the next solve equals that of a new estimator fed
    // the same points in the same order.
    void restartScatter() { scatter_.setZero(); }

    // Fewer than three points: false, outputs untouched. Otherwise center = mean of the points
    // (written whatever follows) and normal = unit eigenvector of the smallest eigenvalue of the
    // scatter, oriented so that normal·center <= 0 (the origin lies on the side the normal points
    // to). False, with normal as the eigen-solver gave it, when that vector is shorter than 0.001
    // or not finite (a NaN or infinite point). The scatter accumulates over successive solves
    // until clear or restartScatter.
    bool solve(Eigen::Vector3f& center, Eigen::Vector3f& normal);
    // As above; meanSquaredDistance = mean of the squared point-to-plane distances, +inf on failure.
    bool solve(Eigen::Vector3f& center, Eigen::Vector3f& normal, float& meanSquaredDistance);

    const std::vector<Eigen::Vector3f>& points() const { return points_; }
    std::size_t size() const { return points_.size(); }
    const Eigen::Matrix3f& scatter() const { return scatter_; }

private:
    // Index of a stored point equal to p, or -1.
    std::int64_t find(const Eigen::Vector3f& p) const;
    void insertIndex(std::uint32_t i);
    void growIndex();

    std::vector<Eigen::Vector3f> points_;
    Eigen::Matrix3f scatter_ = Eigen::Matrix3f::Zero();
    // Past a few points the duplicate search goes through an open-addressing table of point
    // indices + 1 (0: free slot), hashed on the coordinates with −0 taken as +0, instead of the
    // scan; the result is the same, in linear instead of quadratic time.
    std::vector<std::uint32_t> slots_;
};

}  // namespace sr
