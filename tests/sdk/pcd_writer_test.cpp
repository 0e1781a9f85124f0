// The PCD writer: the exact file layout, the far-point filter, number formatting under a foreign
// global locale, directory creation, and every failure reported by a false result.
#include <wq/point_cloud.h>

#include "tests/sdk/stdout_capture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using wq::test::StdoutCapture;

// Saves small clouds with savePointCloudToPcd and compares the resulting files byte for byte with
// a header built here plus the expected point lines. Each test works in its own folder, which the
// fixture creates and removes. Failure cases capture stdout as well, because a refused save must
// both return false and print its reason. Two tests change process-wide state, the current
// directory and the global locale, and put it back before they check results.
constexpr const char* kHeaderStart =
    "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n";

// n is the number of points written, not passed in: two points with one filtered out need
// header(1). It appears twice, as WIDTH and as POINTS, with HEIGHT fixed at 1.
std::string header(std::size_t n) {
    return std::string(kHeaderStart) + "WIDTH " + std::to_string(n) + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " +
           std::to_string(n) + "\nDATA ascii\n";
}

std::shared_ptr<wq::PointCloud> cloud(std::vector<std::array<float, 3>> points) {
    auto c = std::make_shared<wq::PointCloud>();
    c->points = std::move(points);
    return c;
}

std::string readFile(const fs::path& path) {
    // Binary mode keeps the bytes as they are, so line ends are compared exactly.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A folder of its own per test and process, removed afterwards.
class PcdWriter : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps parallel runs of the program apart, and the test name keeps tests
        // within one run apart.
        m_dir = fs::path(testing::TempDir()) / ("wq_pcd_" + std::to_string(getpid()) + "_" + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path m_dir;
};

TEST_F(PcdWriter, WritesTheLayout) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<std::array<float, 3>> points;
        // Counts significant digits, not decimals: with 3, 1.23456 becomes 1.23, 123456 becomes
        // 1.23e+05 and -0.5 stays short.
        int precision;
        // The filter looks at z and drops what is greater than 8000. 8000.001f is still distinct
        // from 8000, since floats of that size are about 0.0005 apart.
        bool filter;
        std::string expected;
    };
    const Case cases[] = {
        {{{1, 2, 3}, {4, 5, 9000}}, 6, true, header(1) + "1 2 3 \n\n"},
        {{{1, 2, 3}, {4, 5, 9000}}, 6, false, header(2) + "1 2 3 \n4 5 9000 \n\n"},
        {{{1.23456f, 123456.0f, -0.5f}}, 3, false, header(1) + "1.23 1.23e+05 -0.5 \n\n"},
        // z of exactly 8000, or NaN, passes the filter.
        {{{0, 0, 8000}, {0, 0, kNaN}, {0, 0, 8000.001f}}, 6, true, header(2) + "0 0 8000 \n0 0 nan \n\n"},
        // Everything filtered out still makes a file.
        {{{0, 0, 9000}, {1, 1, 1e9f}}, 6, true, header(0) + "\n"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const fs::path path = m_dir / ("cloud" + std::to_string(i++) + ".pcd");
        EXPECT_TRUE(wq::savePointCloudToPcd(path.string(), cloud(c.points), c.precision, c.filter));
        EXPECT_EQ(readFile(path), c.expected) << path;
    }
}

TEST_F(PcdWriter, CreatesMissingDirectoriesAndTruncates) {
    const fs::path path = m_dir / "out" / "sub" / "cloud.pcd";
    ASSERT_TRUE(wq::savePointCloudToPcd(path.string(), cloud({{1, 2, 3}, {4, 5, 6}}), 6, false));
    EXPECT_TRUE(fs::is_directory(m_dir / "out" / "sub"));
    // The second cloud is shorter than the first, so bytes left from the earlier file would show
    // up after its single point.
    ASSERT_TRUE(wq::savePointCloudToPcd(path.string(), cloud({{7, 8, 9}}), 6, false));
    EXPECT_EQ(readFile(path), header(1) + "7 8 9 \n\n");

    // No directory part: the current directory, nothing created.
    const fs::path previous = fs::current_path();
    fs::current_path(m_dir);
    const bool ok = wq::savePointCloudToPcd("here.pcd", cloud({{1, 2, 3}}), 6, false);
    // Restored before the checks and before TearDown removes the folder, which would otherwise
    // still be the current directory.
    fs::current_path(previous);
    EXPECT_TRUE(ok);
    EXPECT_EQ(readFile(m_dir / "here.pcd"), header(1) + "1 2 3 \n\n");
}

// A global locale with "," as decimal point must not reach the file.
TEST_F(PcdWriter, NumbersUseAPointWhateverTheGlobalLocale) {
    // With this facet 1.5 would print as 1,5 and 12345 as 12'345, so both the decimal point and
    // the grouping are put to the test.
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '\''; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The locale takes ownership of the facet and deletes it, so the bare new needs no matching
    // delete.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const fs::path path = m_dir / "locale.pcd";
    const bool ok = wq::savePointCloudToPcd(path.string(), cloud({{1.5f, -2.25f, 12345.f}}), 8, false);
    std::locale::global(previous);
    EXPECT_TRUE(ok);
    EXPECT_EQ(readFile(path), header(1) + "1.5 -2.25 12345 \n\n");
}

TEST_F(PcdWriter, FailuresReturnFalseWithTheirLine) {
    // A regular file that the cases below use as if it were a directory. The temporary stream
    // closes at the end of the statement, so the file exists before the first save.
    std::ofstream(m_dir / "plain").put('x');
    struct Case {
        std::string path;
        std::shared_ptr<wq::PointCloud> cloud;
        std::vector<std::string> lines;
    };
    // The open fails in two ways: the target is itself a directory, or its parent is a regular
    // file. Only the last row, which needs a new directory below that file, fails at directory
    // creation.
    const Case cases[] = {
        {"", cloud({{1, 2, 3}}), {"save Pcd path is empty!"}},
        {(m_dir / "a.pcd").string(), nullptr, {"Input point cloud has no data or empty indices given!"}},
        {(m_dir / "b.pcd").string(), cloud({}), {"Input point cloud has no data or empty indices given!"}},
        {m_dir.string(), cloud({{1, 2, 3}}), {"Could not open file for writing!"}},
        {(m_dir / "plain" / "c.pcd").string(), cloud({{1, 2, 3}}), {"Could not open file for writing!"}},
        // The parent's parent is a regular file: the directory cannot be made; both lines, no throw.
        {(m_dir / "plain" / "sub" / "d.pcd").string(), cloud({{1, 2, 3}}), {"create directory failed!", "Not a directory"}},
    };
    for (const auto& c : cases) {
        StdoutCapture capture;
        // Starts as true so that a call that throws, and so never assigns it, also fails the check
        // for false.
        bool ok = true;
        EXPECT_NO_THROW(ok = wq::savePointCloudToPcd(c.path, c.cloud, 6, false)) << c.path;
        const std::string out = capture.take();
        EXPECT_FALSE(ok) << c.path;
        for (const auto& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << c.path << "\n" << out;
    }
}

TEST_F(PcdWriter, FullDeviceReportsTheWriteError) {
    // On Linux this device opens normally but refuses written data as if the disk were full. So
    // small a cloud may sit in the stream's buffer until it is flushed, so the error can appear as
    // late as that.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    StdoutCapture capture;
    const bool ok = wq::savePointCloudToPcd("/dev/full", cloud({{1, 2, 3}}), 6, false);
    const std::string out = capture.take();
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Could not write file!"), std::string::npos) << out;
}

}  // namespace
