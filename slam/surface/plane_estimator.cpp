/*
 * Collects distinct points and fits a plane to them from the eigenvectors of their scatter matrix.
 * Points enter through add, which drops duplicates by a linear scan while the set is small and by
 * a hash table of indices later. solve then takes the mean, adds the deviations to the scatter
 * that is shared across calls and reads the normal from the eigen-solver. Call clear or
 * restartScatter between independent fits, as a repeated solve adds the same points to the scatter
 * again.
 */
#include "slam/surface/plane_estimator.h"

#include <Eigen/Eigenvalues>

#include <cmath>
#include <cstring>
#include <limits>

namespace sr {

namespace {

// Below this many points the scan is cheaper than the table.
constexpr std::size_t kEstimatorScanPoints = 16;

std::uint64_t estimatorMix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

std::uint32_t estimatorBits(float v) {
    if (v == 0.0f) v = 0.0f;  // −0 and +0 compare equal, so they must hash alike
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// x fills the high half of the first word and y the low half; mixing before z is XORed in keeps
// points with equal y ^ z from colliding systematically.
std::uint64_t estimatorHash(const Eigen::Vector3f& p) {
    const std::uint64_t xy = (std::uint64_t(estimatorBits(p.x())) << 32) | estimatorBits(p.y());
    return estimatorMix(estimatorMix(xy) ^ estimatorBits(p.z()));
}

bool hasNaN(const Eigen::Vector3f& p) { return std::isnan(p.x()) || std::isnan(p.y()) || std::isnan(p.z()); }

}  // namespace

std::int64_t PlaneEstimator::find(const Eigen::Vector3f& p) const {
    if (slots_.empty()) {
        for (std::size_t i = 0; i < points_.size(); ++i) {
            const Eigen::Vector3f& q = points_[i];
            if (q.x() == p.x() && q.y() == p.y() && q.z() == p.z()) return std::int64_t(i);
        }
        return -1;
    }
    // The capacity is a power of two, so the mask replaces a modulo. The probe ends because growth
    // keeps more than half the slots free.
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t s = estimatorHash(p) & mask;; s = (s + 1) & mask) {
        const std::uint32_t slot = slots_[s];
        if (slot == 0) return -1;
        const Eigen::Vector3f& q = points_[slot - 1];
        if (q.x() == p.x() && q.y() == p.y() && q.z() == p.z()) return std::int64_t(slot - 1);
    }
}

void PlaneEstimator::insertIndex(std::uint32_t i) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = estimatorHash(points_[i]) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = i + 1;
}

void PlaneEstimator::growIndex() {
    std::size_t capacity = 64;
    while (capacity < 2 * points_.size() + 2) capacity *= 2;
    slots_.assign(capacity, 0);
    for (std::size_t i = 0; i < points_.size(); ++i)
        if (!hasNaN(points_[i])) insertIndex(std::uint32_t(i));
}

void PlaneEstimator::add(const Eigen::Vector3f& point) {
    // A NaN coordinate equals nothing: such a point is always appended and never indexed.
    if (!hasNaN(point) && find(point) >= 0) return;
    points_.push_back(point);
    if (slots_.empty()) {
        if (points_.size() >= kEstimatorScanPoints) growIndex();
        return;
    }
    // With 64 slots the 32nd point asks for 66 and triggers growth to 128. growIndex indexes the
    // new point too, so inserting it again here would duplicate the entry.
    if (2 * points_.size() + 2 > slots_.size()) {
        growIndex();
        return;
    }
    if (!hasNaN(point)) insertIndex(std::uint32_t(points_.size() - 1));
}

void PlaneEstimator::clear() {
    points_.clear();
    slots_.clear();
    scatter_.setZero();
}

bool PlaneEstimator::solve(Eigen::Vector3f& center, Eigen::Vector3f& normal) {
    const std::size_t n = points_.size();
    if (n < 3) return false;
    Eigen::Vector3f sum = Eigen::Vector3f::Zero();
    for (const Eigen::Vector3f& p : points_) sum += p;
    center = sum / float(n);
    for (const Eigen::Vector3f& p : points_) {
        const Eigen::Vector3f d = p - center;
        scatter_ += d * d.transpose();
    }
    if (!scatter_.allFinite()) {
        // The eigen-solver has no defined answer here; the vector says so.
        normal = Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN());
        return false;
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3f> eigen(scatter_, Eigen::ComputeEigenvectors);
    // Eigen returns the eigenvalues in increasing order, so column 0 is the direction of least
    // spread.
    normal = eigen.eigenvectors().col(0);
    const float len = normal.norm();
    // Negated so that a NaN length fails too.
    if (!(double(len) >= 0.001)) return false;
    normal /= len;
    // For centre (0, 0, 2) and normal (0, 0, 1) the dot product is 2, so the normal becomes (0, 0,
    // -1).
    if (normal.dot(center) > 0.0f) normal = -normal;
    return true;
}

bool PlaneEstimator::solve(Eigen::Vector3f& center, Eigen::Vector3f& normal, float& meanSquaredDistance) {
    if (!solve(center, normal)) {
        meanSquaredDistance = std::numeric_limits<float>::infinity();
        return false;
    }
    float sum = 0.0f;
    for (const Eigen::Vector3f& p : points_) {
        const float d = (p - center).dot(normal);
        sum += d * d;
    }
    meanSquaredDistance = sum / float(points_.size());
    return true;
}

}  // namespace sr
