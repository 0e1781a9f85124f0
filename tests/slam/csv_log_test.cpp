// CSV logs: golden files in a temporary prefix, the level rules, routing rows to the log, an
// unopenable file, and rows from concurrent threads. Writers live for the whole process, so every
// test run uses file names of its own, and the cases that need a fixed name run in a child process.
#include "misc_test_support.h"

#include "slam/impl/log/csv_log.h"
#include "slam/impl/log/log_settings.h"

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

namespace {

using namespace misc_test;
namespace L = fq::log;

// Each test gets a fresh prefix and the CSV level it asks for; everything is restored after.
class Csv : public ::testing::Test {
protected:
    void SetUp() override {
        static int runs = 0;
        run = ++runs;
        L::set_csv_prefix_path(dir.path() + "/");
    }

    // A file name no earlier test run of this process has used.
    std::string n(const std::string& base) const { return std::to_string(run) + "_" + base; }
    std::string file(const std::string& name) const { return dir / name; }
    bool file_exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

    int run = 0;

    LogLevels levels{L::WARNING, L::NONE};
    CsvSettings settings;
    TempDir dir;
};

std::string g16(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.16g", v);
    return buf;
}

TEST_F(Csv, OffCreatesNothing) {
    L::set_csv_level(0);
    L::csv_init(n("off_init.csv"), "t,a");
    L::csv_append(n("off_append.csv"), 1.0, 2);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    std::lock_guard<std::mutex> lock(L::priv::csvSaveSingleton().mutex);
    EXPECT_EQ(L::priv::csvSaveSingleton().writers.count(n("off_append.csv")), 0u);
}

TEST_F(Csv, HeaderOnceThenRows) {
    // The name "a.csv" of the documented example; a child keeps it from colliding with other tests.
    const std::string failures = run_in_child([&] {
        L::set_csv_level(4);
        L::csv_init("a.csv", "t,a,b,c");
        L::csv_append("a.csv", 0.5, Eigen::Vector3d(1, 2, 3));
        L::csv_init("a.csv", "other,header");  // a second init does nothing
        L::priv::CsvSave::file_init("a.csv", L::ULTRA, "x");
        L::csv_append("a.csv", 1.5, Eigen::Vector3d(-1, 0.25, 1e-20));
        ChildChecks check;
        check.expect_eq(read_file(file("a.csv")), "t,a,b,c\n0.5,1,2,3\n1.5,-1,0.25," + g16(1e-20) + "\n", "a.csv");
        return check.result();
    });
    EXPECT_EQ(failures, "");
}

TEST_F(Csv, ColumnTexts) {
    L::set_csv_level(4);
    const float f = 0.1f;
    const double third = 1.0 / 3;
    const double values[] = {0.1, third, 1e300, -2.5e-7, 123456789012.5};
    L::csv_append(n("columns.csv"), 0.1, f, 7, third, Eigen::Quaterniond::Identity(), "text",
                  std::string("str"), Eigen::Vector3f(0.1f, 2, 3));
    L::csv_append(n("columns.csv"), values[0], values[1], values[2], values[3], values[4]);

    EXPECT_EQ(
        read_file(file(n("columns.csv"))),
        "0.1,0.1000000014901161,7,0.3333333333333333,0,0,0,1,text,str,0.1000000014901161,2,3\n" +
            g16(values[0]) + "," + g16(values[1]) + "," + g16(values[2]) + "," + g16(values[3]) +
            "," + g16(values[4]) + "\n");
    // Quaternion columns follow storage order (x, y, z, w).
    L::csv_append(n("quaternion.csv"), Eigen::Quaterniond(0.5, -0.5, 0.5, 0.5));
    EXPECT_EQ(read_file(file(n("quaternion.csv"))), "-0.5,0.5,0.5,0.5\n");
}

TEST_F(Csv, AppendWithoutInitHasNoHeader) {
    L::set_csv_level(4);
    L::csv_append(n("rows_first.csv"), 1);
    EXPECT_EQ(read_file(file(n("rows_first.csv"))), "1\n");
    // A later init brings the header after the rows already written.
    L::csv_init(n("rows_first.csv"), "h");
    L::csv_append(n("rows_first.csv"), 2);
    EXPECT_EQ(read_file(file(n("rows_first.csv"))), "1\nh\n2\n");
}

TEST_F(Csv, WriterLevels) {
    L::set_csv_level(4);
    L::priv::CsvSave::file_init(n("level6.csv"), L::DEV, "t,x");
    L::csv_append(n("level6.csv"), 1.0, 2.0);
    ASSERT_TRUE(file_exists(n("level6.csv")));
    EXPECT_EQ(read_file(file(n("level6.csv"))), "");
    // Raising the CSV level admits rows, but the header was used up by the first init.
    L::set_csv_level(10);
    L::priv::CsvSave::file_init(n("level6.csv"), L::DEV, "t,x");
    L::csv_append(n("level6.csv"), 3.0, 4.0);
    EXPECT_EQ(read_file(file(n("level6.csv"))), "3,4\n");

    // A DEBUG file at CSV level ERROR: created, empty, rows dropped.
    L::set_csv_level(1);
    L::csv_init(n("debug_at_error.csv"), "t");
    L::csv_append(n("debug_at_error.csv"), 1.0);
    EXPECT_TRUE(file_exists(n("debug_at_error.csv")));
    EXPECT_EQ(read_file(file(n("debug_at_error.csv"))), "");
}

TEST_F(Csv, PrefixAppliesToLaterWriters) {
    L::set_csv_level(4);
    L::csv_append(n("kept.csv"), 1);
    std::filesystem::create_directory(dir / "sub");
    L::set_csv_prefix_path(dir / "sub/");
    L::csv_append(n("kept.csv"), 2);
    L::csv_append(n("moved.csv"), 3);
    EXPECT_EQ(read_file(file(n("kept.csv"))), "1\n2\n");
    EXPECT_EQ(read_file(dir / ("sub/" + n("moved.csv"))), "3\n");
    EXPECT_FALSE(file_exists(n("moved.csv")));
}

TEST_F(Csv, RowsToLog) {
    const std::string failures = run_in_child([&] {
        ChildChecks check;
        L::set_csv_level(4);
        L::set_send_csv_to_logs(true);
        {
            StderrCapture capture;
            L::csv_append("a.csv", 0.5, Eigen::Vector3d(1, 2, 3));  // console WARNING: dropped
            check.expect_eq(capture.text(), "", "no log line below DEBUG");
        }
        L::priv::loggerStaticsSingleton().console_level = L::DEBUG;
        StderrCapture capture;
        L::csv_append("a.csv", 0.5, Eigen::Vector3d(1, 2, 3));
        const std::string text = capture.text();
        // The row keeps its own line end, then the logger's, then the console's empty line.
        const std::string tail = "   DEBUG: csv_file:a.csv:0.5,1,2,3\n\n\n";
        check.expect(text.size() > tail.size() &&
                         text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
                     "log line: [" + text + "]");
        check.expect(text.front() == '[', "one whole line: [" + text + "]");
        check.expect(file_exists("a.csv"), "a.csv written");
        check.expect_eq(read_file(file("a.csv")), "", "a.csv");
        return check.result();
    });
    EXPECT_EQ(failures, "");
}

TEST_F(Csv, UnopenableFileLogsOneError) {
    L::set_csv_level(4);
    L::set_csv_prefix_path(dir / "missing/");
    StderrCapture capture;
    L::csv_init(n("unopenable.csv"), "t");
    L::csv_append(n("unopenable.csv"), 1.0);
    L::csv_append(n("unopenable.csv"), 2.0);
    const auto lines = split_lines(capture.text());
    ASSERT_EQ(lines.size(), 2u);  // one line and its empty line
    const std::string expected =
        "   ERROR: Cannot open CSV file " + dir.path() + "/missing/" + n("unopenable.csv");
    EXPECT_EQ(lines[0].substr(lines[0].size() - expected.size()), expected) << lines[0];
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST_F(Csv, ConcurrentRowsStayWhole) {
    L::set_csv_level(4);
    const std::string names[] = {n("concurrent_0.csv"), n("concurrent_1.csv")};
    for (const auto& name : names) L::csv_init(name, "thread,row,value");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &names] {
            for (int i = 0; i < 1000; ++i)
                L::csv_append(names[i % 2], t, i, Eigen::Vector3d(t, i, 0.1 * i));
        });
    for (auto& th : threads) th.join();

    for (int k = 0; k < 2; ++k) {
        const auto lines = split_lines(read_file(file(names[k])));
        ASSERT_EQ(lines.size(), 4001u) << names[k];
        EXPECT_EQ(lines[0], "thread,row,value");
        std::set<std::pair<int, int>> rows;
        for (std::size_t j = 1; j < lines.size(); ++j) {
            int t = -1, i = -1, t2 = -1, i2 = -1;
            double v = 0;
            char rest = 0;
            const int n =
                std::sscanf(lines[j].c_str(), "%d,%d,%d,%d,%lf%c", &t, &i, &t2, &i2, &v, &rest);
            ASSERT_EQ(n, 5) << lines[j];
            ASSERT_TRUE(t == t2 && i == i2 && i % 2 == k &&
                        lines[j].substr(lines[j].rfind(',') + 1) == g16(0.1 * i))
                << lines[j];
            rows.insert({t, i});
        }
        EXPECT_EQ(rows.size(), 4000u);
    }
}

}  // namespace
