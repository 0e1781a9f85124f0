// Bottom-up human pose decoding: enlarge the maps, find keypoint peaks, link the peaks of each
// limb's two keypoints by sampling its part-affinity field, group the links into persons.
#include "transport/vsc/src/human_openpose.h"
#include "transport/vsc/src/cnn_results.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

namespace human_openpose_z {

namespace {

// Keypoint numbers and part-affinity map numbers as the network counts them (from 1; affinity
// map m is the map at index m - 19).
constexpr Limb limb(int a, int b, int mapX, int mapY) { return {a - 1, b - 1, mapX - 19, mapY - 19}; }

// Nearest integer, ties to even (the default rounding mode), inline where std::nearbyint is a call.
int roundToInt(float v) { return cvRound(v); }

// A float map read with its border repeated; the limb scoring reads it millions of times per
// crowded payload, so the lookup stays inline.
struct ClampedMap {
    explicit ClampedMap(const cv::Mat& map)
        : data(map.data), step(map.step[0]), lastRow(map.rows - 1), lastCol(map.cols - 1) {}
    float operator()(int row, int col) const {
        row = std::clamp(row, 0, lastRow);
        col = std::clamp(col, 0, lastCol);
        return reinterpret_cast<const float*>(data + static_cast<std::size_t>(row) * step)[col];
    }
    const uchar* data;
    std::size_t step;
    int lastRow;
    int lastCol;
};

}  // namespace

const std::array<Limb, 19> kLimbs = {
    limb(2, 3, 31, 32),   limb(2, 6, 39, 40),   limb(3, 4, 33, 34),   limb(4, 5, 35, 36),  limb(6, 7, 41, 42),
    limb(7, 8, 43, 44),   limb(2, 9, 19, 20),   limb(9, 10, 21, 22),  limb(10, 11, 23, 24), limb(2, 12, 25, 26),
    limb(12, 13, 27, 28), limb(13, 14, 29, 30), limb(2, 1, 47, 48),   limb(1, 15, 49, 50),  limb(15, 17, 53, 54),
    limb(1, 16, 51, 52),  limb(16, 18, 55, 56), limb(3, 17, 37, 38),  limb(6, 18, 45, 46),
};

void findPeaks(const std::vector<cv::Mat>& heatMaps, float minPeaksDistance, std::vector<std::vector<Peak>>& allPeaks,
               int heatMapId) {
    constexpr float kThreshold = 0.1f;
    const cv::Mat& map = heatMaps[static_cast<std::size_t>(heatMapId)];
    // A candidate is above the threshold and above its four neighbours. A neighbour outside the map
    // or below the threshold never stops one (the candidate is at least the threshold); one that is
    // not a number always does.
    constexpr float kOutside = -std::numeric_limits<float>::infinity();
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    // Scanned row by row (the map's memory order); past the threshold the test is branch-free: on
    // device noise most values pass it, and a branch per neighbour would be mispredicted half of the
    // time.
    const int rows = map.rows;
    const int cols = map.cols;
    const std::size_t step = map.step[0] / sizeof(float);
    // Written unconditionally, kept by moving the end on: no branch on the outcome either. The
    // scratch room (one slot per pixel) is kept per thread, so a sparse map costs no clearing.
    thread_local std::vector<cv::Point> scratch;
    scratch.resize(std::max(scratch.size(), static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) + 1));
    std::size_t found = 0;
    for (int row = 0; row < rows; ++row) {
        const float* line = map.ptr<float>(row);
        for (int col = 0; col < cols; ++col) {
            const float* p = line + col;
            const float v = *p;
            // Most pixels of a real map lie below the threshold: that branch is well predicted.
            if (!(v >= kThreshold)) {
                continue;
            }
            const float left = col > 0 ? p[-1] : kOutside;
            const float right = col + 1 < cols ? p[1] : kOutside;
            const float above = row > 0 ? *(p - step) : kOutside;
            const float below = row + 1 < rows ? *(p + step) : kOutside;
            // Non-finite values are device noise, never a keypoint (NaN fails every comparison).
            const bool candidate = (v < kInfinity) & (v > left) & (v > right) & (v > above) &
                                   (v > below);
            scratch[found] = cv::Point(col, row);
            found += candidate ? 1 : 0;
        }
    }
    // Column order, rows in order within a column (a counting sort, stable): columnStart[x] is the
    // first candidate of column x, columnStart[cols] their count.
    std::vector<std::size_t> columnStart(static_cast<std::size_t>(cols) + 1, 0);
    for (std::size_t k = 0; k < found; ++k) {
        ++columnStart[static_cast<std::size_t>(scratch[k].x) + 1];
    }
    for (std::size_t x = 0; x < static_cast<std::size_t>(cols); ++x) {
        columnStart[x + 1] += columnStart[x];
    }
    std::vector<cv::Point> candidates(found);
    {
        std::vector<std::size_t> next(columnStart.begin(), columnStart.end() - 1);
        for (std::size_t k = 0; k < found; ++k) {
            candidates[next[static_cast<std::size_t>(scratch[k].x)]++] = scratch[k];
        }
    }
    // Every later candidate nearer than the distance lies in a column less than the distance to the
    // right and, within it, less than the distance above or below: only those rows are visited.
    const int reach = minPeaksDistance < static_cast<float>(map.rows)
                          ? static_cast<int>(std::ceil(std::max(minPeaksDistance, 0.0f)))
                          : map.rows;
    std::vector<bool> removed(candidates.size(), false);
    std::vector<Peak> kept;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (removed[i]) {
            continue;
        }
        const cv::Point& c = candidates[i];
        kept.push_back({0, cv::Point2f(static_cast<float>(c.x), static_cast<float>(c.y)), map.at<float>(c.y, c.x)});
        for (int x = c.x; x < map.cols && x - c.x < minPeaksDistance; ++x) {
            const auto begin = candidates.begin() + static_cast<std::ptrdiff_t>(columnStart[static_cast<std::size_t>(x)]);
            const auto end = candidates.begin() + static_cast<std::ptrdiff_t>(columnStart[static_cast<std::size_t>(x) + 1]);
            auto first = std::lower_bound(begin, end, c.y - reach, [](const cv::Point& p, int y) { return p.y < y; });
            for (auto it = first; it != end && it->y <= c.y + reach; ++it) {
                const auto j = static_cast<std::size_t>(it - candidates.begin());
                if (j <= i) {
                    continue;
                }
                const double dx = it->x - c.x;
                const double dy = it->y - c.y;
                if (std::sqrt(dx * dx + dy * dy) < minPeaksDistance) {
                    removed[j] = true;
                }
            }
        }
    }
    // At most kMaxPeaksPerMap: the highest scores, ties to the earlier position (column, then row).
    if (kept.size() > kMaxPeaksPerMap) {
        std::vector<std::size_t> order(kept.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::nth_element(order.begin(), order.begin() + kMaxPeaksPerMap, order.end(), [&](std::size_t a, std::size_t b) {
            return kept[a].score != kept[b].score ? kept[a].score > kept[b].score : a < b;
        });
        order.resize(kMaxPeaksPerMap);
        std::sort(order.begin(), order.end());
        std::vector<Peak> best;
        best.reserve(kMaxPeaksPerMap);
        for (std::size_t i : order) {
            best.push_back(kept[i]);
        }
        kept = std::move(best);
    }
    std::vector<Peak>& peaks = allPeaks[static_cast<std::size_t>(heatMapId)];
    for (Peak& peak : kept) {
        peak.id = static_cast<int>(peaks.size());
        peaks.push_back(peak);
    }
}

void FindPeaksBody::operator()(const cv::Range& range) const {
    for (int i = range.start; i < range.end; ++i) {
        findPeaks(m_heatMaps, m_minPeaksDistance, m_peaks, i);
    }
}

std::vector<HumanPose> groupPeaksToPoses(const std::vector<std::vector<Peak>>& allPeaks,
                                         const std::vector<cv::Mat>& pafs, std::size_t keypointsNumber,
                                         float midPointsScoreThreshold, float foundMidPointsRatioThreshold,
                                         int minJointsNumber, float minSubsetScore) {
    std::vector<Peak> candidates;
    for (const auto& peaks : allPeaks) {
        candidates.insert(candidates.end(), peaks.begin(), peaks.end());
    }
    const int keypoints = static_cast<int>(keypointsNumber);
    const float halfHeight = pafs.empty() ? 0.0f : static_cast<float>(pafs[0].rows) / 2.0f;
    std::vector<HumanPoseByPeaksIndices> subsets;

    auto holdsAt = [&](int peakId, int keypoint) {
        return std::any_of(subsets.begin(), subsets.end(),
                           [&](const HumanPoseByPeaksIndices& s) { return s.peakIndices[keypoint] == peakId; });
    };
    auto addSingles = [&](const std::vector<Peak>& peaks, int keypoint) {
        for (const Peak& peak : peaks) {
            if (!holdsAt(peak.id, keypoint)) {
                HumanPoseByPeaksIndices subset(keypoints);
                subset.peakIndices[keypoint] = peak.id;
                subset.jointCount = 1;
                subset.score = peak.score;
                subsets.push_back(std::move(subset));
            }
        }
    };

    for (std::size_t k = 0; k < kLimbs.size(); ++k) {
        const Limb& limb = kLimbs[k];
        const std::vector<Peak>& candA = allPeaks[static_cast<std::size_t>(limb.a)];
        const std::vector<Peak>& candB = allPeaks[static_cast<std::size_t>(limb.b)];
        if (candA.empty() && candB.empty()) {
            continue;
        }
        if (candA.empty()) {
            addSingles(candB, limb.b);
            continue;
        }
        if (candB.empty()) {
            addSingles(candA, limb.a);
            continue;
        }
        const ClampedMap mapX(pafs[static_cast<std::size_t>(limb.pafX)]);
        const ClampedMap mapY(pafs[static_cast<std::size_t>(limb.pafY)]);
        struct Pair {
            std::size_t i;
            std::size_t j;
            float score;
        };
        std::vector<Pair> kept;
        const bool anyRatioPasses = foundMidPointsRatioThreshold < 0.0f;
        for (std::size_t i = 0; i < candA.size(); ++i) {
            for (std::size_t j = 0; j < candB.size(); ++j) {
                const cv::Point2f a = candA[i].position;
                const cv::Point2f d = candB[j].position - a;
                const float norm = std::sqrt(d.x * d.x + d.y * d.y);
                if (norm == 0) {
                    continue;
                }
                const cv::Point2f u = d / norm;
                auto projection = [&](cv::Point2f p) {
                    const int col = roundToInt(p.x);
                    const int row = roundToInt(p.y);
                    return u.x * mapX(row, col) + u.y * mapY(row, col);
                };
                const float midScore = projection((a + candB[j].position) * 0.5f);
                float score = 0;
                int ratio = 0;
                if (midScore > -100.0f) {
                    constexpr int kSamples = 10;
                    int counted = 0;
                    float sum = 0;
                    for (int n = 0; n < kSamples; ++n) {
                        const float s = projection(a + d * (static_cast<float>(n) / (kSamples - 1)));
                        if (s > midPointsScoreThreshold) {
                            ++counted;
                            sum += s;
                        } else if (!anyRatioPasses) {
                            // The ratio below is whole samples only: one miss makes it 0, which fails.
                            break;
                        }
                    }
                    score = (counted > 0 ? sum / static_cast<float>(counted) : 0.0f) +
                            std::min(0.0f, halfHeight / norm - 1.0f);
                    ratio = counted / kSamples;
                }
                if (score > 0 && static_cast<float>(ratio) > foundMidPointsRatioThreshold) {
                    kept.push_back({i, j, score});
                }
            }
        }
        // Best score first, equal scores in the order found (i, then j): the order of a stable sort.
        // Scores are positive floats, whose bit patterns order as the values do, so one integer key
        // per pair carries the whole order.
        std::vector<std::uint64_t> order(kept.size());
        for (std::size_t n = 0; n < kept.size(); ++n) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &kept[n].score, sizeof bits);
            order[n] = static_cast<std::uint64_t>(~bits) << 32 | static_cast<std::uint64_t>(n);
        }
        std::sort(order.begin(), order.end());
        std::vector<Pair> sorted;
        sorted.reserve(kept.size());
        for (const std::uint64_t key : order) {
            sorted.push_back(kept[static_cast<std::size_t>(key & 0xFFFFFFFFu)]);
        }
        kept.swap(sorted);
        std::vector<TwoJointsConnection> connections;
        std::vector<bool> usedA(candA.size(), false);
        std::vector<bool> usedB(candB.size(), false);
        const std::size_t most = std::min(candA.size(), candB.size());
        for (const Pair& pair : kept) {
            if (connections.size() >= most) {
                break;
            }
            if (usedA[pair.i] || usedB[pair.j]) {
                continue;
            }
            usedA[pair.i] = true;
            usedB[pair.j] = true;
            connections.push_back({candA[pair.i].id, candB[pair.j].id, pair.score});
        }
        if (connections.empty()) {
            continue;
        }
        auto peakScore = [&](int id) { return candidates[static_cast<std::size_t>(id)].score; };
        auto addPair = [&](const TwoJointsConnection& c) {
            HumanPoseByPeaksIndices subset(keypoints);
            subset.peakIndices[limb.a] = c.first;
            subset.peakIndices[limb.b] = c.second;
            subset.jointCount = 2;
            subset.score = peakScore(c.first) + peakScore(c.second) + c.score;
            subsets.push_back(std::move(subset));
        };
        if (k == 0) {
            subsets.clear();
            for (const auto& c : connections) {
                addPair(c);
            }
        } else if (k == 17 || k == 18) {
            for (const auto& c : connections) {
                for (auto& subset : subsets) {
                    if (subset.peakIndices[limb.a] == c.first && subset.peakIndices[limb.b] == -1) {
                        subset.peakIndices[limb.b] = c.second;
                    } else if (subset.peakIndices[limb.b] == c.second && subset.peakIndices[limb.a] == -1) {
                        subset.peakIndices[limb.a] = c.first;
                    }
                }
            }
        } else {
            for (const auto& c : connections) {
                bool found = false;
                for (auto& subset : subsets) {
                    if (subset.peakIndices[limb.a] == c.first) {
                        subset.peakIndices[limb.b] = c.second;
                        ++subset.jointCount;
                        subset.score += peakScore(c.second) + c.score;
                        found = true;
                    }
                }
                if (!found) {
                    addPair(c);
                }
            }
        }
    }

    std::vector<HumanPose> poses;
    for (const auto& subset : subsets) {
        if (subset.jointCount < minJointsNumber ||
            subset.score / static_cast<float>(subset.jointCount) < minSubsetScore) {
            continue;
        }
        HumanPose pose;
        pose.keypoints.assign(keypointsNumber, cv::Point2f(-1.0f, -1.0f));
        for (int k = 0; k < keypoints; ++k) {
            const int id = subset.peakIndices[static_cast<std::size_t>(k)];
            if (id >= 0) {
                pose.keypoints[static_cast<std::size_t>(k)] =
                    candidates[static_cast<std::size_t>(id)].position + cv::Point2f(0.5f, 0.5f);
            }
        }
        pose.score = subset.score * static_cast<float>(std::max(0, subset.jointCount - 1));
        poses.push_back(std::move(pose));
    }
    return poses;
}

void Human_OpenposeZ::resizeFeatureMaps(std::vector<cv::Mat>& maps) const {
    for (cv::Mat& map : maps) {
        cv::resize(map, map, cv::Size(), upscale, upscale, cv::INTER_CUBIC);
    }
}

std::vector<HumanPose> Human_OpenposeZ::extractPoses(const std::vector<cv::Mat>& heatMaps,
                                                     const std::vector<cv::Mat>& pafs) const {
    std::vector<std::vector<Peak>> peaks(heatMaps.size());
    FindPeaksBody body(heatMaps, peakMinDistance, peaks);
    cv::parallel_for_(cv::Range(0, static_cast<int>(heatMaps.size())), body);
    int offset = 0;
    for (auto& mapPeaks : peaks) {
        for (Peak& peak : mapPeaks) {
            peak.id += offset;
        }
        offset += static_cast<int>(mapPeaks.size());
    }
    return groupPeaksToPoses(peaks, pafs, heatMaps.size(), sampleScoreThreshold, sampleRatioThreshold, minJoints,
                             minMeanScore);
}

void Human_OpenposeZ::correctCoordinates(std::vector<HumanPose>& poses, const cv::Size& resizedMapSize,
                                         const cv::Size& imageSize) const {
    const int f = stride / upscale;
    const float scaleX = static_cast<float>(imageSize.width) /
                         static_cast<float>(resizedMapSize.width * f - pad[1] - pad[3]);
    const float scaleY = static_cast<float>(imageSize.height) /
                         static_cast<float>(resizedMapSize.height * f - pad[0] - pad[2]);
    for (HumanPose& pose : poses) {
        for (cv::Point2f& keypoint : pose.keypoints) {
            if (keypoint == cv::Point2f(-1.0f, -1.0f)) {
                continue;
            }
            keypoint.x = (keypoint.x * static_cast<float>(f) - static_cast<float>(pad[1])) * scaleX;
            keypoint.y = (keypoint.y * static_cast<float>(f) - static_cast<float>(pad[0])) * scaleY;
        }
    }
}

std::vector<HumanPose> Human_OpenposeZ::postprocess(const uint8_t* heatMaps, int heatMapCount, const uint8_t* pafs,
                                                    int pafCount, int mapWidth, int mapHeight,
                                                    const cv::Size& imageSize) const {
    const std::size_t values = static_cast<std::size_t>(mapWidth) * static_cast<std::size_t>(mapHeight);
    // The enlarged maps of the last payload decoded on this thread are reused: the decoder runs on
    // the USB event thread for every payload, and fresh maps of several megabytes each time cost
    // more in page faults than the resize itself. Only the storage is kept, never values.
    thread_local std::vector<cv::Mat> heatStore;
    thread_local std::vector<cv::Mat> affinityStore;
    thread_local cv::Mat small;
    auto widen = [&](const uint8_t* block, int count, std::vector<cv::Mat>& maps) -> const std::vector<cv::Mat>& {
        maps.resize(static_cast<std::size_t>(count));
        small.create(mapHeight, mapWidth, CV_32F);
        for (int m = 0; m < count; ++m) {
            FqSlam::widenHalves(block + 2 * values * static_cast<std::size_t>(m), values, small.ptr<float>());
            cv::resize(small, maps[static_cast<std::size_t>(m)], cv::Size(), upscale, upscale, cv::INTER_CUBIC);
        }
        return maps;
    };
    const std::vector<cv::Mat>& heat = widen(heatMaps, heatMapCount, heatStore);
    const std::vector<cv::Mat>& affinity = widen(pafs, pafCount, affinityStore);
    std::vector<HumanPose> poses = extractPoses(heat, affinity);
    correctCoordinates(poses, heat.empty() ? cv::Size() : heat[0].size(), imageSize);
    return poses;
}

std::vector<HumanPose> Human_OpenposeZ::postprocessCurr(const uint8_t* heatMaps, const uint8_t* pafs, int width,
                                                        int height) const {
    return postprocess(heatMaps, kKeypoints, pafs, kPafMaps, kMapWidth, kMapHeight, cv::Size(width, height));
}

}  // namespace human_openpose_z
