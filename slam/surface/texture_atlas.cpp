/*
 * Packs rectangular patches into one texture by trying a square of a given side and doubling it
 * until every patch with a keyframe fits or the limit is passed. packAtlas runs one Packer through
 * its attempts: start clears the grid and the candidate coordinates, and each placed patch adds
 * its right and bottom edges as new candidates. Patches are taken in vector order, so they must be
 * sized, and sorted if wanted, before the call.
 */
#include "slam/surface/texture_atlas.h"

#include "slam/impl/log/logger.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>
#include <set>
#include <stdexcept>

namespace sr {

namespace {

// One bit per texel, rows padded to whole words so that a patch row is a few word operations.
class OccupancyGrid {
public:
    // Throws std::bad_alloc (or std::length_error) when the grid cannot be had.
    void reset(int side) {
        // Rounds up to whole words: side 64 takes one word per row, side 65 takes two.
        wordsPerRow_ = (std::size_t(side) + 63) / 64;
        words_.assign(wordsPerRow_ * std::size_t(side), 0);
    }
    bool occupied(int x, int y) const {
        return (words_[std::size_t(y) * wordsPerRow_ + std::size_t(x) / 64] >> (unsigned(x) % 64)) & 1u;
    }
    void fill(int x, int y, int w, int h) {
        for (int row = y; row < y + h; ++row) {
            std::uint64_t* r = words_.data() + std::size_t(row) * wordsPerRow_;
            int a = x;
            const int end = x + w;
            while (a < end) {
                const int bit = a % 64;
                const int n = std::min(64 - bit, end - a);
                // A shift by 64 would be undefined, so a full word gets its own mask. With x = 60
                // and w = 10 the first pass sets bits 60 to 63 of word 0 and the second sets bits
                // 0 to 5 of word 1.
                const std::uint64_t mask = n == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << n) - 1) << bit;
                r[a / 64] |= mask;
                a += n;
            }
        }
    }

private:
    std::size_t wordsPerRow_ = 0;
    std::vector<std::uint64_t> words_;
};

struct Packer {
    OccupancyGrid grid;
    std::set<int> xs, ys;
    int usedWidth = 0, usedHeight = 0;

    void start(int side) {
        grid.reset(side);
        xs = {0, side};
        ys = {0, side};
        usedWidth = usedHeight = 0;
    }

    // Only cells at candidate coordinates are examined: every placed patch has its four edges
    // among the candidates, so an overlap would show at one of them.
    bool place(TexturePatch& p) {
        const int w = p.width, h = p.height;
        // The last candidate is side itself, the far edge of the square, so no patch can start
        // there.
        const auto yEnd = std::prev(ys.end());
        const auto xEnd = std::prev(xs.end());
        for (auto yi = ys.begin(); yi != yEnd; ++yi) {
            const int y = *yi;
            for (auto xi = xs.begin(); xi != xEnd; ++xi) {
                const int x = *xi;
                if (grid.occupied(x, y)) continue;
                auto x2 = std::next(xi);
                bool free = true;
                for (; x2 != xs.end() && *x2 - x < w; ++x2)
                    if (grid.occupied(*x2, y)) {
                        free = false;
                        break;
                    }
                // While free holds, x2 is the first candidate at or beyond x + w; if there is
                // none, the patch would cross the right edge.
                if (!free || x2 == xs.end()) continue;
                auto y2 = std::next(yi);
                for (; y2 != ys.end() && *y2 - y < h; ++y2)
                    if (grid.occupied(x, *y2)) {
                        free = false;
                        break;
                    }
                if (!free || y2 == ys.end()) continue;
                // The top row and left column are already tested; this finds patches lying wholly
                // inside. A 10 × 10 patch at (30, 20) shows up for a 50 × 50 one at (0, 0) only
                // through the cell (30, 20).
                for (auto xx = std::next(xi); free && xx != x2; ++xx)
                    for (auto yy = std::next(yi); yy != y2; ++yy)
                        if (grid.occupied(*xx, *yy)) {
                            free = false;
                            break;
                        }
                if (!free) continue;
                grid.fill(x, y, w, h);
                // x and y are candidates already, so only the two far edges are new.
                xs.insert(x + w);
                ys.insert(y + h);
                p.x = x;
                p.y = y;
                usedWidth = std::max(usedWidth, x + w);
                usedHeight = std::max(usedHeight, y + h);
                return true;
            }
        }
        return false;
    }
};

void overflowWarning() { FQ_LOG(fq::log::WARNING) << "Surface: generated texture overflows max resolution"; }

}  // namespace

void sizePatch(TexturePatch& patch) {
    // The box only grows from the bounds the patch already has, so a patch used again with other
    // corners needs its bounds reset first.
    for (const Eigen::Vector2f& c : patch.corners) {
        patch.minX = std::min(patch.minX, c.x());
        patch.minY = std::min(patch.minY, c.y());
        patch.maxX = std::max(patch.maxX, c.x());
        patch.maxY = std::max(patch.maxY, c.y());
    }
    // For minX 10.7 and maxX 14.2 this gives 14 − 10 + 3 = 7.
    patch.width = std::int32_t(std::trunc(patch.maxX)) - std::int32_t(std::trunc(patch.minX)) + 3;
    patch.height = std::int32_t(std::trunc(patch.maxY)) - std::int32_t(std::trunc(patch.minY)) + 3;
    patch.area = patch.width * patch.height;
}

void sortPatches(std::vector<TexturePatch>& patches) {
    std::stable_sort(patches.begin(), patches.end(), [](const TexturePatch& a, const TexturePatch& b) {
        return a.height != b.height ? a.height > b.height : a.width > b.width;
    });
}

std::int64_t initialAtlasSide(std::int64_t totalArea, std::int32_t longestSide) {
    // The square starts with about four times the total patch area: 2500 texels give side 100,
    // unless a patch is longer than that.
    const double root = 2.0 * std::sqrt(double(std::max<std::int64_t>(totalArea, 0)));
    return std::max<std::int64_t>(longestSide, std::int64_t(root));
}

AtlasExtent packAtlas(std::vector<TexturePatch>& patches, std::int64_t side, std::int32_t maxSide) {
    AtlasExtent out;
    if (side <= 0) return out;
    Packer packer;
    std::int64_t s = std::min<std::int64_t>(side, maxSide);
    for (;;) {
        try {
            // A throw here comes before the positions are cleared below, so out and the patches
            // still hold the previous attempt.
            packer.start(int(s));
        } catch (const std::bad_alloc&) {
            overflowWarning();
            out.overflow = true;
            return out;
        } catch (const std::length_error&) {
            overflowWarning();
            out.overflow = true;
            return out;
        }
        for (TexturePatch& p : patches) p.x = p.y = -1;
        bool placedAll = true;
        for (TexturePatch& p : patches) {
            if (!p.keyframe) continue;
            if (p.width <= 0 || p.height <= 0 || !packer.place(p)) {
                placedAll = false;
                break;
            }
        }
        out.width = packer.usedWidth;
        out.height = packer.usedHeight;
        out.side = int(s);
        if (placedAll) return out;
        // With a limit of 16384, side 6000 is followed by 12000, and then 24000 ends the packing.
        s *= 2;
        if (s > maxSide) {
            overflowWarning();
            out.overflow = true;
            return out;
        }
    }
}

}  // namespace sr
