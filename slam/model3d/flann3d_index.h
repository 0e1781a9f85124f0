// The kd-tree of a 3-D model's vertices: the flat vertex buffer with its FLANN matrix view and
// w::Flann3dIndex, a FLANN L2 kd-tree index built at construction.
#pragma once

#include "slam/model3d/model3d.h"

#include <flann/flann.hpp>

#include <cstddef>
#include <vector>

namespace w {

struct VertexBuffer {
    std::vector<double> coordinates;  // x, y, z of vertex 0, then vertex 1, ...
    flann::Matrix<double> matrix;     // rows = vertices, 3 columns, row stride 24 bytes, over coordinates

    explicit VertexBuffer(const Vertices3d& vertices);
    VertexBuffer(const VertexBuffer&) = delete;
    VertexBuffer& operator=(const VertexBuffer&) = delete;
};

// Squared L2 distances, built at once. One tree is FLANN's single kd-tree (leaves of up to 15
// vertices), whose unlimited-check search is exact; FLANN's randomized kd-tree misses the nearest
// vertex of about one query in a thousand even then. More trees build the randomized forest.
template <class T>
class Flann3dIndex : public flann::Index<flann::L2<T>> {
public:
    Flann3dIndex(const flann::Matrix<T>& points, std::size_t trees)
        : flann::Index<flann::L2<T>>(points, trees <= 1 ? flann::IndexParams(flann::KDTreeSingleIndexParams(15))
                                                        : flann::IndexParams(flann::KDTreeIndexParams(int(trees)))) {
        this->buildIndex();
    }
};

// What one search fills: per query point its neighbour indices and squared distances.
template <class T>
struct FlannResult {
    std::vector<std::vector<std::size_t>> indices;
    std::vector<std::vector<T>> dists;
};

// Exact neighbours, nearest first: unlimited checks, eps 0, sorted.
inline flann::SearchParams exact_search_params() {
    flann::SearchParams params(flann::FLANN_CHECKS_UNLIMITED, 0.0f, true);
    return params;
}

extern template class Flann3dIndex<double>;

}  // namespace w
