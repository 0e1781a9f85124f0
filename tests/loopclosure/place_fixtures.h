// Descriptor fixtures of the place-recognition tests: random unit descriptors, descriptors that
// vote for a chosen centre, synthetic places revisited with fresh noise, and OpenCV matrices of them.
#pragma once

#include "slam/loopclosure/descriptors_index.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <random>
#include <vector>

namespace wq::test {

using fq::descriptors::Descriptor;
using fq::descriptors::DescriptorList;

inline Descriptor random_unit(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    Descriptor d;
    for (int i = 0; i < 16; ++i) d[i] = normal(rng);
    return d.normalized();
}

inline DescriptorList random_units(std::mt19937& rng, int n) {
    DescriptorList list;
    for (int i = 0; i < n; ++i) list.push_back(random_unit(rng));
    return list;
}

// n copies of centre c of the built-in vocabulary, scaled by 3 (the index normalises).
inline DescriptorList votes_for(int c, int n) {
    return DescriptorList(std::size_t(n), Descriptor(3.0f * fq::descriptors::DEFAULT_KMEANS.row(c).transpose()));
}

// A place: directions that its descriptors scatter around.
struct Place {
    std::vector<Descriptor, Eigen::aligned_allocator<Descriptor>> directions;
};

inline std::vector<Place> make_places(std::mt19937& rng, int places, int directions) {
    std::vector<Place> out(static_cast<std::size_t>(places));
    for (Place& p : out)
        for (int i = 0; i < directions; ++i) p.directions.push_back(random_unit(rng));
    return out;
}

// One view of a place: n descriptors, each a random direction of the place plus Gaussian noise of
// the given deviation per value, normalised.
inline DescriptorList view_of(const Place& place, std::mt19937& rng, int n, float noise) {
    std::uniform_int_distribution<std::size_t> pick(0, place.directions.size() - 1);
    std::normal_distribution<float> normal(0.0f, noise);
    DescriptorList list;
    for (int i = 0; i < n; ++i) {
        Descriptor d = place.directions[pick(rng)];
        for (int j = 0; j < 16; ++j) d[j] += normal(rng);
        list.push_back(d.normalized());
    }
    return list;
}

// One row per descriptor, CV_32F.
inline cv::Mat to_mat(const DescriptorList& list) {
    cv::Mat m(int(list.size()), 16, CV_32F);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < 16; ++c) m.at<float>(r, c) = list[std::size_t(r)][c];
    return m;
}

inline cv::Mat to_mat(const fq::descriptors::Centres& centres) {
    cv::Mat m(256, 16, CV_32F);
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 16; ++c) m.at<float>(r, c) = centres(r, c);
    return m;
}

}  // namespace wq::test
