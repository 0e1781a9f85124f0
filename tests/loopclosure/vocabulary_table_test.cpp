// The built-in vocabulary: its rows, and the committed table against a regeneration.
#include "slam/loopclosure/descriptors_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

using fq::descriptors::Centres;
using fq::descriptors::DescriptorLists;
using fq::descriptors::DescriptorsIndex;

TEST(VocabularyTable, UnitDistinctRowsStartingWithTheFixedRow) {
    const float first_row[16] = {0.362915f,  -0.001601f, -0.021512f, -0.148756f, 0.173162f, -0.419523f,
                                 -0.167502f, -0.210185f, -0.083961f, 0.193814f,  0.059435f, -0.392701f,
                                 0.278137f,  0.118228f,  0.232955f,  -0.468523f};
    // The table is one flat float array, so this map gives it the 256 × 16 shape and copies it
    // into an owned matrix. The comparisons below are exact, with no tolerance.
    const Centres table = Eigen::Map<const Centres>(fq::descriptors::DICO_NORMAL_100k_256x16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(table(0, i), first_row[i]) << "value " << i;
    EXPECT_EQ(fq::descriptors::DEFAULT_KMEANS, table);
    // An index built from no descriptors at all must still hold the built-in centres.
    EXPECT_EQ(DescriptorsIndex(DescriptorLists{}).centres, table);

    // Two unit vectors are at most 2 apart, so this start value can't hide a smaller distance.
    double closest = 2.0;  // the smallest distance between two rows
    for (int r = 0; r < 256; ++r) {
        EXPECT_NEAR(double(table.row(r).cast<double>().norm()), 1.0, 1e-6) << "row " << r;
        // Starting at r + 1 visits each pair once and keeps a row from being compared with itself,
        // which would give 0.
        for (int s = r + 1; s < 256; ++s) closest = std::min(closest, double((table.row(r) - table.row(s)).norm()));
    }
    EXPECT_GT(closest, 0.05);
    std::printf("vocabulary column means:");
    const Eigen::Matrix<float, 1, 16> means = table.colwise().mean();
    for (int i = 0; i < 16; ++i) std::printf(" %.4f", double(means[i]));
    std::printf("\nvocabulary values in [%.3f, %.3f], closest rows %.3f apart\n", double(table.minCoeff()),
                double(table.maxCoeff()), closest);
    // 256 centres of a sphere-filling cloud: no column leans far to one side.
    EXPECT_LT(means.cwiseAbs().maxCoeff(), 0.05f);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(VocabularyTable, CommittedFileEqualsARegeneration) {
    // The process id keeps test processes running at the same time from writing to the same file.
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("vocabulary_table_" + std::to_string(getpid()) + ".cpp");
    // std::system goes through a shell, so both paths are quoted to survive spaces.
    const std::string command = std::string("\"") + WQ_VOCABULARY_GENERATOR + "\" \"" + out.string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string fresh = read_file(out);
    // Removed before the comparison, so a mismatch leaves no temporary file behind.
    std::filesystem::remove(out);
    EXPECT_EQ(fresh, read_file(WQ_VOCABULARY_SOURCE));
}

}  // namespace
