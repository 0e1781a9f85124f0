/*
 * Describes a keyframe by the share of its descriptors that falls to each vocabulary centre and
 * ranks stored keyframes by the L1 distance between such histograms. Building and appending both
 * go through compute_keyframe_descriptor, which scales the descriptors to unit length and assigns
 * them with visit_nearest_centres. The queries compute or fetch a histogram and end in the one
 * overload that scans the rows. keyframe_descriptors can hold spare rows at its end, so
 * nb_keyframes, not the matrix's row count, says how many are valid. The two kmeans functions
 * train centres with the same assignment routine, drawing their seeds from the shared generator.
 */
#include "slam/loopclosure/descriptors_index.h"

#include "slam/impl/profiling/named_timings.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

namespace fq::descriptors {

const Centres DEFAULT_KMEANS = Eigen::Map<const Centres>(DICO_NORMAL_100k_256x16);

namespace {

constexpr const char* kFindKnnTimer = "find knn keyframes";
constexpr const char* kKmeansTimer = "nearest for kmeans";

// Descriptors as columns, the layout of the products below.
using Columns = Eigen::Matrix<float, kDescriptorSize, Eigen::Dynamic>;
// Columns per product: 256 x 128 floats stay in the cache.
constexpr Eigen::Index kBlockColumns = 128;

// For each column i of columns, in order, calls visit(i, winner, product): the centre of largest
// dot product with the column, the lowest number on ties.
template <typename Visit>
void visit_nearest_centres(const Centres& centres, const Columns& columns, Visit&& visit) {
    // Column-major, Eigen's default, so the scores of one descriptor against the centres are
    // contiguous and p can walk them with a plain index.
    Eigen::Matrix<float, kVocabularySize, Eigen::Dynamic> products;
    for (Eigen::Index start = 0; start < columns.cols(); start += kBlockColumns) {
        // The last block may be narrower: 300 columns give blocks of 128, 128 and 44.
        const Eigen::Index width = std::min(kBlockColumns, columns.cols() - start);
        products.noalias() = centres * columns.middleCols(start, width);
        for (Eigen::Index j = 0; j < width; ++j) {
            const float* p = products.col(j).data();
            int winner = 0;
            float best = p[0];
            for (int c = 1; c < kVocabularySize; ++c) {
                // The strict comparison keeps the lowest centre on ties. A NaN compares false, so
                // a column whose products are NaN goes to centre 0 instead of leaving winner
                // unset.
                if (p[c] > best) {
                    best = p[c];
                    winner = c;
                }
            }
            visit(start + j, winner, best);
        }
    }
}

}  // namespace

std::uint64_t UniformIndexDraw::operator()(std::mt19937& generator) const {
    // Two separate statements fix which draw becomes the high half. Inside one expression the
    // order of the two calls would be unspecified, and the same seed could give different indices.
    const std::uint64_t high = generator();
    const std::uint64_t low = generator();
    const std::uint64_t value = (high << 32) | low;
    const std::uint64_t width = max - min + 1;  // 0 for the whole 64-bit range
    // Both ends are included: with min 0 and max 9 the width is 10, and a value of 23 gives 3.
    return width == 0 ? value : min + value % width;
}

DescriptorsIndex::DescriptorsIndex(const DescriptorLists& lists) : DescriptorsIndex(lists, DEFAULT_KMEANS) {}

DescriptorsIndex::DescriptorsIndex(const DescriptorLists& lists, const Centres& centres_) : centres(centres_) {
    init(lists);
}

void DescriptorsIndex::init(const DescriptorLists& lists) {
    if (lists.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("Too many keyframes for a descriptors index.");
    // The old contents are discarded, which is fine here because the rows are written again from 0
    // and row r ends up holding list r.
    keyframe_descriptors.resize(Eigen::Index(lists.size()), kVocabularySize);
    nb_keyframes = 0;
    for (const DescriptorList& list : lists) keyframe_descriptors.row(nb_keyframes++) = compute_keyframe_descriptor(list);
}

void DescriptorsIndex::add_keyframe_descriptors(const DescriptorLists& lists) {
    // Computed in 64 bits and tested before anything changes, so a refused batch leaves the index
    // as it was.
    const std::size_t needed = std::size_t(nb_keyframes) + lists.size();
    if (needed > std::size_t(std::numeric_limits<std::int32_t>::max()))
        throw std::length_error("Too many keyframes for a descriptors index.");
    // Grows with 50 rows to spare, so that single additions seldom copy the matrix: 10 full rows
    // plus 1 new keyframe give 61 rows. The spare rows are uninitialised, which is why readers
    // take topRows(nb_keyframes) and never the whole matrix.
    if (Eigen::Index(needed) >= keyframe_descriptors.rows()) {
        KeyframeDescriptorRows grown(Eigen::Index(needed + 50), kVocabularySize);
        grown.topRows(nb_keyframes) = keyframe_descriptors.topRows(nb_keyframes);
        keyframe_descriptors.swap(grown);
    }
    for (const DescriptorList& list : lists) keyframe_descriptors.row(nb_keyframes++) = compute_keyframe_descriptor(list);
}

KeyframeDescriptor DescriptorsIndex::compute_keyframe_descriptor(const DescriptorList& descriptors) const {
    return compute_keyframe_descriptor(descriptors.begin(), descriptors.end());
}

// Each descriptor votes for one centre and the votes are divided by their number, so keyframes of
// different sizes compare directly. Four descriptors won by centres 7, 7, 7 and 12 give 0.75 in
// bin 7 and 0.25 in bin 12. The bins of a non-empty range sum to 1 up to rounding, so two such
// histograms are at most 2 apart.
KeyframeDescriptor DescriptorsIndex::compute_keyframe_descriptor(DescriptorList::const_iterator first,
                                                                 DescriptorList::const_iterator last) const {
    KeyframeDescriptor bins = KeyframeDescriptor::Zero();
    const auto n = std::distance(first, last);
    // Such a row lies at distance 1 from any non-empty histogram, so it still takes part in the
    // ranking.
    if (n <= 0) return bins;  // no descriptor: the empty row rather than 0 / 0
    Columns columns(kDescriptorSize, n);
    Eigen::Index i = 0;
    for (auto it = first; it != last; ++it, ++i) {
        const float squared = it->squaredNorm();
        // A zero descriptor has no direction and is kept as it is; its products tie at 0 and it
        // votes for centre 0. The explicit Descriptor gives both branches of the conditional the
        // same type.
        columns.col(i) = squared > 0.0f ? Descriptor(*it / std::sqrt(squared)) : *it;
    }
    visit_nearest_centres(centres, columns, [&](Eigen::Index, int winner, float) { bins[winner] += 1.0f; });
    bins /= float(n);
    return bins;
}

// Compares the query with every valid row, then orders the (row, distance) pairs. The row number
// is stored beside its distance before sorting, since the position in the list is lost afterwards.
// Rows at equal distance come in no particular order.
Neighbours DescriptorsIndex::find_nearest_keyframes(const KeyframeDescriptor& keyframe_descriptor,
                                                    std::uint64_t k) const {
    Neighbours neighbours(static_cast<std::size_t>(nb_keyframes));
    if (nb_keyframes == 0) return neighbours;
    const Eigen::VectorXf distances =
        (keyframe_descriptors.topRows(nb_keyframes).rowwise() - keyframe_descriptor).cwiseAbs().rowwise().sum();
    for (std::size_t r = 0; r < neighbours.size(); ++r) neighbours[r] = {r, distances[Eigen::Index(r)]};
    const auto by_distance = [](const auto& a, const auto& b) { return a.second < b.second; };
    // Only the first k places are put in order, which is cheaper than a full sort. Because k is
    // below the list size here, the cast to a signed offset cannot overflow; a larger k takes the
    // other branch and returns every row.
    if (k < neighbours.size()) {
        std::partial_sort(neighbours.begin(), neighbours.begin() + std::ptrdiff_t(k), neighbours.end(), by_distance);
        neighbours.resize(k);
    } else {
        std::sort(neighbours.begin(), neighbours.end(), by_distance);
    }
    return neighbours;
}

Neighbours DescriptorsIndex::find_nearest_keyframes(DescriptorList::const_iterator first,
                                                    DescriptorList::const_iterator last, std::uint64_t k) const {
    NamedLap lap(kFindKnnTimer);
    Neighbours neighbours = find_nearest_keyframes(compute_keyframe_descriptor(first, last), k);
    lap.toc_and_disp();
    return neighbours;
}

Neighbours DescriptorsIndex::find_nearest_keyframes(const DescriptorList& descriptors, std::uint64_t k) const {
    return find_nearest_keyframes(descriptors.begin(), descriptors.end(), k);
}

// The stored row is itself a candidate, at distance 0, and is not filtered out: a caller who wants
// k other keyframes has to ask for k + 1.
Neighbours DescriptorsIndex::find_nearest_keyframes(std::uint64_t row, std::uint64_t k) const {
    if (row >= std::uint64_t(nb_keyframes))
        throw std::out_of_range("Unknown keyframe [" + std::to_string(row) + "] in index.");
    return find_nearest_keyframes(KeyframeDescriptor(keyframe_descriptors.row(Eigen::Index(row))), k);
}

// Searches with one histogram built from a group of rows and leaves the members of the group out
// of the answer. Unknown rows are reported and skipped, and a group with no known row gives an
// empty result.
Neighbours DescriptorsIndex::find_nearest_keyframes(const std::vector<std::uint32_t>& rows, std::uint64_t k) const {
    KeyframeDescriptor sum = KeyframeDescriptor::Zero();
    std::set<std::uint64_t> group;
    for (const std::uint32_t row : rows) {
        // Both sides are widened to signed 64 bits, so a row such as 4000000000 stays a large
        // positive number and is rejected.
        if (std::int64_t(row) < std::int64_t(nb_keyframes)) {
            sum += keyframe_descriptors.row(Eigen::Index(row));
            group.insert(row);
        } else {
            std::cerr << ("Ask for descriptor " + std::to_string(row) + " in index but only " +
                          std::to_string(nb_keyframes) + " descriptors in index.\n");
        }
    }
    if (group.empty()) return {};
    // Saturated: a k near 2^64 must not wrap to a short answer.
    const std::uint64_t wanted = k > ~std::uint64_t(0) - group.size() ? ~std::uint64_t(0) : k + group.size();
    const Neighbours nearest = find_nearest_keyframes(KeyframeDescriptor(sum / float(group.size())), wanted);
    Neighbours others;
    others.reserve(nearest.size());
    for (const auto& neighbour : nearest)
        if (group.count(neighbour.first) == 0) others.push_back(neighbour);
    return others;
}

// Runs the training nb_trials times from different random seeds and keeps the centres of lowest
// distortion. The generator's state carries over, so a second call on the same data starts from
// other seeds.
Centres DescriptorsIndex::kmeans(const TrainingData& data, std::uint64_t nb_trials) {
    if (nb_trials == 0) throw std::invalid_argument("kmeans needs at least one trial.");
    // The seeds below are distinct rows; with fewer rows than centres the loop that draws them
    // would never finish.
    if (data.rows() < kVocabularySize)
        throw std::invalid_argument("kmeans needs at least " + std::to_string(kVocabularySize) + " data rows, got " +
                                    std::to_string(data.rows()) + ".");
    if (data.rows() > std::numeric_limits<std::int32_t>::max())
        throw std::invalid_argument("kmeans takes at most 2^31 - 1 data rows.");

    draw.min = 0;
    draw.max = std::uint64_t(data.rows()) - 1;
    float best = std::numeric_limits<float>::max();
    Centres kept;
    for (std::uint64_t trial = 0; trial < nb_trials; ++trial) {
        // The set rejects a row drawn twice, so no two centres start from the same row.
        std::set<std::int32_t> seeds;
        while (seeds.size() < std::size_t(kVocabularySize)) seeds.insert(std::int32_t(draw(generator)));
        const auto [run, distortion] = kmeans(std::vector<std::int32_t>(seeds.begin(), seeds.end()), data);
        // The first run is kept whatever its distortion, so a distortion that does not compare
        // (not a number) never leaves the result unset.
        if (trial == 0 || best > distortion) {
            kept = run;
            best = distortion;
        }
    }
    return kept;
}

// One run of at most 10 rounds, each assigning the rows to their nearest centre and then moving
// the centres. Rows are used as given, so 1 - product is a cosine distance only if the caller
// passes unit-length rows.
std::pair<Centres, float> DescriptorsIndex::kmeans(const std::vector<std::int32_t>& seeds, const TrainingData& data) {
    Centres centres;
    for (int i = 0; i < kVocabularySize; ++i) centres.row(i) = data.row(seeds[std::size_t(i)]);

    std::vector<bool> is_seed(std::size_t(data.rows()), false);
    for (const std::int32_t seed : seeds) is_seed[std::size_t(seed)] = true;
    // This size is exact only for distinct seeds: a repeated seed would leave a trailing column
    // unwritten.
    Columns training(kDescriptorSize, data.rows() - Eigen::Index(seeds.size()));
    Eigen::Index column = 0;
    for (Eigen::Index r = 0; r < data.rows(); ++r)
        if (!is_seed[std::size_t(r)]) training.col(column++) = data.row(r).transpose();

    Centres sums;
    std::vector<std::uint32_t> counts(kVocabularySize);
    float previous = 0.0f;
    float error = 0.0f;
    for (int iteration = 0; iteration < 10; ++iteration) {
        NamedLap lap(kKmeansTimer);
        sums.setZero();
        std::fill(counts.begin(), counts.end(), 0u);
        error = 0.0f;
        visit_nearest_centres(centres, training, [&](Eigen::Index i, int winner, float product) {
            sums.row(winner) += training.col(i).transpose();
            counts[std::size_t(winner)] += 1;
            error += 1.0f - product;
        });
        for (int c = 0; c < kVocabularySize; ++c) {
            // A centre no row chose keeps its place instead of becoming 0 / 0.
            if (counts[std::size_t(c)] == 0) continue;
            Eigen::Matrix<float, 1, kDescriptorSize> mean = sums.row(c) / float(counts[std::size_t(c)]);
            // Back to unit length, so that the next round's dot products compare directions and a
            // centre does not lose rows for being short. A mean of exactly zero has no direction
            // and is left at zero.
            const float squared = mean.squaredNorm();
            if (squared > 0.0f) mean /= std::sqrt(squared);
            centres.row(c) = mean;
        }
        // Without training rows (exactly 256 data rows) the seeds are the centres: no distortion.
        error = training.cols() == 0 ? 0.0f : error / float(training.cols());
        lap.stop();
        // error was measured with the centres as they stood before this round's update, so the
        // returned centres are one update newer than the returned error.
        if (std::abs(previous - error) <= 1e-6f) break;
        previous = error;
    }
    NamedTimings::global().get(kKmeansTimer).disp();
    return {centres, error};
}

}  // namespace fq::descriptors
