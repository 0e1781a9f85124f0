// Writes slam/features/ufacd_bases.cpp, the descriptor base tables of the patch descriptors, from
// closed formulas in double precision (9 significant digits), so maps built anywhere agree.
//
// Usage: generate_ufacd_bases [output file]   (standard output when no file is given)
//
// 13 x 13 tables: 2-D DCT-II basis patches, pixel (r, c) = c_u(c) * c_v(r), ordered by u^2 + v^2,
// then u descending, (0, 0) left out; every N-column table is the first N of that order.
// Rotation source (15 x 15): windowed cosines on the 177-pixel disc, made zero-mean and then
// orthonormalised. The remaining 16-column tables are orthonormal, zero-mean pseudo-random bases.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

const double pi = 3.14159265358979323846;

using Column = std::vector<double>;
using Table = std::vector<Column>;  // columns of pixels, row-major within a patch

// The grid has 168 pairs once (0, 0) is left out, so count must stay at or below 168; beyond that
// resize would append (0, 0) pairs.
std::vector<std::pair<int, int>> frequency_pairs(int count) {
    std::vector<std::pair<int, int>> pairs;
    for (int u = 0; u < 13; ++u)
        for (int v = 0; v < 13; ++v)
            if (u != 0 || v != 0) pairs.emplace_back(u, v);
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        const int ra = a.first * a.first + a.second * a.second;
        const int rb = b.first * b.first + b.second * b.second;
        // Pairs at the same distance go with the larger u first: (1,0), (0,1), (1,1), (2,0),
        // (0,2), (2,1), (1,2), (2,2) are the first eight. Equal sum and equal u force equal v, so
        // no two pairs tie and the order is the same with any standard library.
        if (ra != rb) return ra < rb;
        return a.first > b.first;
    });
    pairs.resize(std::size_t(count));
    return pairs;
}

// The two scales give each of the 13 frequencies unit length over n = 0..12, with k = 0 the
// constant vector.
double dct(int k, int n) {
    const double scale = k == 0 ? std::sqrt(1.0 / 13.0) : std::sqrt(2.0 / 13.0);
    return scale * std::cos(pi * (2 * n + 1) * k / 26.0);
}

// Products of orthonormal 1-D vectors are orthonormal already, so no Gram-Schmidt step follows.
// Each column is also orthogonal to the constant patch, which is the (0, 0) pair left out, and
// therefore has zero mean.
Table dct_table(int count) {
    Table table;
    for (const auto& [u, v] : frequency_pairs(count)) {
        Column column(169);
        for (int r = 0; r < 13; ++r)
            for (int c = 0; c < 13; ++c) column[std::size_t(r * 13 + c)] = dct(u, c) * dct(v, r);
        table.push_back(column);
    }
    return table;
}

// Modified Gram-Schmidt, two passes, in column order.
void orthonormalise(Table& table) {
    // The second pass removes what rounding left of the earlier columns in the first one.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t j = 0; j < table.size(); ++j) {
            // Columns before j have unit length by now, so dot is the projection itself. It is
            // taken from the already reduced column j, not from the original one.
            for (std::size_t i = 0; i < j; ++i) {
                double dot = 0.0;
                for (std::size_t k = 0; k < table[j].size(); ++k) dot += table[i][k] * table[j][k];
                for (std::size_t k = 0; k < table[j].size(); ++k) table[j][k] -= dot * table[i][k];
            }
            double norm = 0.0;
            for (const double x : table[j]) norm += x * x;
            norm = std::sqrt(norm);
            // The columns must be linearly independent: a dependent one would be reduced to a norm
            // near zero and this division would blow up its rounding noise.
            for (double& x : table[j]) x /= norm;
        }
    }
}

// Each row is symmetric about column 7. Row 0 starts at 5 and keeps columns 5..9, row 5 keeps all
// 15; the row lengths add up to 177.
bool in_disc(int r, int c) {
    static const int first[15] = {5, 3, 2, 1, 1, 0, 0, 0, 0, 0, 1, 1, 2, 3, 5};
    return c >= first[r] && c <= 14 - first[r];
}

Table rotation_source() {
    Table table;
    for (const auto& [u, v] : frequency_pairs(16)) {
        Column g(225, 0.0), w(225, 0.0);
        double sum_g = 0.0, sum_w = 0.0;
        for (int r = 0; r < 15; ++r)
            for (int c = 0; c < 15; ++c) {
                if (!in_disc(r, c)) continue;
                const double rho = std::hypot(r - 7.0, c - 7.0);
                // The window is 1 at the centre (7, 7) and would reach 0 at radius 7.5. The
                // farthest disc pixels lie at about 7.28, so it stays positive on the whole disc.
                const double window = std::pow(std::cos(pi * rho / 15.0), 2);
                const std::size_t k = std::size_t(r * 15 + c);
                w[k] = window;
                g[k] = window * std::cos(pi * (2 * c + 1) * u / 30.0) *
                       std::cos(pi * (2 * r + 1) * v / 30.0);
                sum_g += g[k];
                sum_w += window;
            }
        // Subtracting a multiple of the window instead of a constant brings the sum to sum_g -
        // sum_g / sum_w * sum_w = 0 while the taper to the rim stays and pixels off the disc
        // remain 0.
        for (std::size_t k = 0; k < 225; ++k) g[k] -= sum_g / sum_w * w[k];
        table.push_back(g);
    }
    orthonormalise(table);
    return table;
}

// The SplitMix64 generator: state advances through the reference, so successive calls give
// successive numbers. Unsigned wrap-around is part of the algorithm.
std::uint64_t splitmix64(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The seed is taken by value and serves as the generator's state, so a table depends on its seed
// alone. Each draw keeps the top 53 bits, which a double holds exactly, and maps them to [-1, 1).
Table random_table(std::uint64_t seed) {
    Table table(16, Column(169));
    // Pixel-major draw, so the sequence reads like the table's text.
    for (std::size_t k = 0; k < 169; ++k)
        for (Column& column : table)
            column[k] = double(splitmix64(seed) >> 11) * 0x1.0p-53 * 2.0 - 1.0;
    // The mean has to go before orthonormalising: combinations of zero-mean columns stay
    // zero-mean, whereas removing it afterwards would spoil the orthonormality.
    for (Column& column : table) {
        double mean = 0.0;
        for (const double x : column) mean += x;
        mean /= double(column.size());
        for (double& x : column) x -= mean;
    }
    orthonormalise(table);
    return table;
}

// Writes the transpose of the in-memory layout: one text row per pixel, so value j of pixel k
// lands at index k * N + j. The table needs at least one column, since the pixel count comes from
// the first.
void write_table(std::FILE* out, const char* name, const Table& table, const char* comment) {
    const std::size_t pixels = table.front().size();
    std::fprintf(out, "\n// %s\nconst float %s[%zu * %zu] = {\n", comment, name, pixels,
                 table.size());
    for (std::size_t k = 0; k < pixels; ++k) {
        std::fprintf(out, "   ");
        // Nine significant digits are enough to identify a float uniquely.
        for (const Column& column : table) std::fprintf(out, " %.9g,", column[k]);
        std::fprintf(out, "\n");
    }
    std::fprintf(out, "};\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::FILE* out = argc > 1 ? std::fopen(argv[1], "w") : stdout;
    // Only a failed fopen gives null here, so argv[1] exists when the message prints it.
    if (!out) {
        std::fprintf(stderr, "generate_ufacd_bases: cannot write %s\n", argv[1]);
        return 1;
    }
    const Table dct32 = dct_table(32);
    // Copies the first n columns; n may not exceed the 32 computed.
    const auto prefix = [&](int n) { return Table(dct32.begin(), dct32.begin() + n); };

    std::fprintf(out,
                 "// Descriptor base tables, generated by scripts/generate_ufacd_bases.cpp: do not "
                 "edit.\n"
                 "// Descriptors made with other tables (device descriptors included) do not "
                 "compare with these.\n"
                 "#include \"slam/features/ufacd_bases.h\"\n\nnamespace w {\n");
    // Exactly 16 pairs satisfy u^2 + v^2 <= 16, so the cut falls between two distances and splits
    // no tie.
    write_table(out, "UFACD_BASE_13x13_16_NEW", prefix(16), "DCT-II basis, u^2 + v^2 <= 16");
    write_table(out, "UFACD_BASE_13x13_8", prefix(8), "DCT-II basis, first 8");
    write_table(out, "UFACD_BASE_13x13_12", prefix(12), "DCT-II basis, first 12");
    write_table(out, "UFACD_BASE_13x13_20", prefix(20), "DCT-II basis, first 20");
    write_table(out, "UFACD_BASE_13x13_24", prefix(24), "DCT-II basis, first 24");
    write_table(out, "UFACD_BASE_13x13_32", dct32, "DCT-II basis, first 32");
    write_table(out, "UFACD_BASE_13x13_16", random_table(1), "pseudo-random, seed 1");
    write_table(out, "UFACD_BASE_13x13_16_KITTI", random_table(2), "pseudo-random, seed 2");
    write_table(out, "UFACD_BASE_13x13_16_OFFICE", random_table(3), "pseudo-random, seed 3");
    write_table(out, "UFACD_BASE_13x13_16_ROT_INV", random_table(4), "pseudo-random, seed 4");
    write_table(out, "UFACD_BASE_15x15_16_ROT_INV", rotation_source(),
                "rotation source: windowed cosines on the 15 x 15 disc");
    std::fprintf(out, "\n}  // namespace w\n");
    // The error flag must be read before fclose, after which the stream may no longer be used.
    const bool ok = std::ferror(out) == 0;
    if (out != stdout) std::fclose(out);
    return ok ? 0 : 1;
}
