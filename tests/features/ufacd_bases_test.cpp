// Descriptor base tables: orthonormal, zero-mean columns, the rotation source zero outside its
// disc, the N-column tables prefixes of one ordered set, and the committed file equal to a fresh
// run of its generator.
#include "slam/features/ufacd.h"
#include "slam/features/ufacd_bases.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Copies a row-major array into a double matrix, so the sums taken over it add no float rounding
// of their own. The pointer carries no length: rows and cols must be the table's real size. With
// 16 columns, entry (1, 0) is values[16].
Eigen::MatrixXd table(const float* values, int rows, int cols) {
    Eigen::MatrixXd m(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m(r, c) = values[r * cols + c];
    return m;
}

// One table and its shape; the values are borrowed, not owned. There is one row per patch pixel,
// so 13 x 13 gives 169 rows and 15 x 15 gives 225.
struct Named {
    const char* name;
    const float* values;
    int rows, cols;
};

const std::vector<Named>& all_tables() {
    static const std::vector<Named> tables = {
        {"16_NEW", w::UFACD_BASE_13x13_16_NEW, 169, 16},
        {"8", w::UFACD_BASE_13x13_8, 169, 8},
        {"12", w::UFACD_BASE_13x13_12, 169, 12},
        {"20", w::UFACD_BASE_13x13_20, 169, 20},
        {"24", w::UFACD_BASE_13x13_24, 169, 24},
        {"32", w::UFACD_BASE_13x13_32, 169, 32},
        {"16", w::UFACD_BASE_13x13_16, 169, 16},
        {"16_KITTI", w::UFACD_BASE_13x13_16_KITTI, 169, 16},
        {"16_OFFICE", w::UFACD_BASE_13x13_16_OFFICE, 169, 16},
        {"16_ROT_INV", w::UFACD_BASE_13x13_16_ROT_INV, 169, 16},
        {"15x15_16_ROT_INV", w::UFACD_BASE_15x15_16_ROT_INV, 225, 16},
    };
    return tables;
}

TEST(UfacdBases, OrthonormalZeroMeanColumns) {
    for (const Named& t : all_tables()) {
        SCOPED_TRACE(t.name);
        const Eigen::MatrixXd m = table(t.values, t.rows, t.cols);
        // Entry (i, j) is the dot product of columns i and j, so comparing with the identity
        // checks unit length and mutual orthogonality at once.
        const Eigen::MatrixXd gram = m.transpose() * m;
        EXPECT_LT((gram - Eigen::MatrixXd::Identity(t.cols, t.cols)).cwiseAbs().maxCoeff(), 1e-6);
        // A column that sums to zero ignores a constant brightness added to the patch.
        EXPECT_LT(m.colwise().sum().cwiseAbs().maxCoeff(), 1e-6);
    }
}

TEST(UfacdBases, RotationSourceIsZeroOutsideTheDisc) {
    const Eigen::MatrixXd m = table(w::UFACD_BASE_15x15_16_ROT_INV, 225, 16);
    int inside = 0;
    for (int r = 0; r < 15; ++r)
        for (int c = 0; c < 15; ++c) {
            const bool disc = w::in_disc_15x15(r, c);
            inside += disc;
            if (!disc) {
                EXPECT_EQ(m.row(r * 15 + c).cwiseAbs().maxCoeff(), 0.0) << r << "," << c;
            }
        }
    // The count keeps the loop above from passing on a disc that covers the whole patch: each
    // corner loses 5 + 3 + 2 + 1 + 1 = 12 pixels, and 225 - 48 = 177.
    EXPECT_EQ(inside, 177);
    // Measured from the centre (7, 7), pixel (0, 5) has squared distance 49 + 4 = 53 and is
    // inside, while (0, 4) has 49 + 9 = 58 and is outside.
    EXPECT_TRUE(w::in_disc_15x15(0, 5) && w::in_disc_15x15(0, 9) && !w::in_disc_15x15(0, 4));
    EXPECT_TRUE(w::in_disc_15x15(1, 3) && !w::in_disc_15x15(1, 2) && w::in_disc_15x15(3, 1));
    EXPECT_TRUE(w::in_disc_15x15(7, 0) && w::in_disc_15x15(7, 14) && !w::in_disc_15x15(10, 0));
}

TEST(UfacdBases, ShorterTablesArePrefixesOfTheLongest) {
    const Eigen::MatrixXd all = table(w::UFACD_BASE_13x13_32, 169, 32);
    const std::vector<std::pair<const float*, int>> prefixes = {
        {w::UFACD_BASE_13x13_8, 8},   {w::UFACD_BASE_13x13_12, 12},
        {w::UFACD_BASE_13x13_16_NEW, 16}, {w::UFACD_BASE_13x13_20, 20},
        {w::UFACD_BASE_13x13_24, 24}};
    // The tables are row-major with different widths, so a shorter one is no prefix in memory;
    // only the matrix columns can be compared. The match is exact, without a tolerance.
    for (const auto& [values, n] : prefixes) EXPECT_EQ(table(values, 169, n), all.leftCols(n)) << n;
    // The other 16-column bases are not of that set.
    EXPECT_GT((table(w::UFACD_BASE_13x13_16, 169, 16) - all.leftCols(16)).cwiseAbs().maxCoeff(), 0.1);
}

// The first columns are the lowest DCT-II frequencies: (u, v) = (1, 0) varies along columns.
TEST(UfacdBases, FirstColumnsAreTheLowestCosines) {
    const Eigen::MatrixXd m = table(w::UFACD_BASE_13x13_16_NEW, 169, 16);
    const double pi = 3.14159265358979323846;
    for (int r = 0; r < 13; ++r)
        for (int c = 0; c < 13; ++c) {
            // The factor sqrt(2/13) normalises a varying cosine over 13 samples, sqrt(1/13) the
            // constant one. At the middle column, c = 6, the angle is 13 pi / 26 and cu vanishes.
            const double cu = std::sqrt(2.0 / 13) * std::cos(pi * (2 * c + 1) / 26.0);
            const double cv = std::sqrt(2.0 / 13) * std::cos(pi * (2 * r + 1) / 26.0);
            EXPECT_NEAR(m(r * 13 + c, 0), cu * std::sqrt(1.0 / 13), 1e-8);
            EXPECT_NEAR(m(r * 13 + c, 1), cv * std::sqrt(1.0 / 13), 1e-8);
            EXPECT_NEAR(m(r * 13 + c, 2), cu * cv, 1e-8);
        }
}

// A file that cannot be opened yields an empty string, which the minimum count in the regeneration
// test turns into a failure.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The numbers of a generated file, with the text between them (names, sizes) kept apart.
void split(const std::string& text, std::vector<double>& numbers, std::string& skeleton) {
    // Digits inside names match too: "_13x13_8" leaves "_#x#_#" in the skeleton and puts 13, 13
    // and 8 among the numbers.
    static const std::regex number(R"([-+]?[0-9]*\.?[0-9]+(?:[eE][-+]?[0-9]+)?)");
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
         it != std::sregex_iterator(); ++it) {
        skeleton += text.substr(last, std::size_t(it->position()) - last) + "#";
        numbers.push_back(std::stod(it->str()));
        last = std::size_t(it->position() + it->length());
    }
    // Without the tail, a difference after the last number would go unnoticed.
    skeleton += text.substr(last);
}

TEST(UfacdBases, CommittedFileEqualsARegeneration) {
    // The process id keeps test processes running at the same time from writing to one file.
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("ufacd_bases_" + std::to_string(getpid()) + ".cpp");
    const std::string command = std::string("\"") + WQ_UFACD_GENERATOR + "\" \"" + out.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<double> fresh, committed;
    std::string fresh_text, committed_text;
    split(read_file(out), fresh, fresh_text);
    split(read_file(WQ_UFACD_BASES_SOURCE), committed, committed_text);
    std::filesystem::remove(out);
    EXPECT_EQ(fresh_text, committed_text);
    // This has to stop the test, because the loop below indexes both vectors by the size of the
    // first.
    ASSERT_EQ(fresh.size(), committed.size());
    ASSERT_GT(fresh.size(), std::size_t(169 * 16 * 10));
    double worst = 0.0;
    for (std::size_t i = 0; i < fresh.size(); ++i)
        worst = std::max(worst, std::abs(fresh[i] - committed[i]));
    // Numbers are compared by value, so a last-digit difference between two runs of the generator
    // does not fail the test.
    EXPECT_LE(worst, 1e-8);
}

}  // namespace
