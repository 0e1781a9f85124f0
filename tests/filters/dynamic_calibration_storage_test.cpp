// The per-device calibration store: the written bytes, bit-exact round trips, the older versions,
// refused files (unknown version, truncated, malformed, out-of-range counts, tags and rotations)
// that leave the store as it was, unusable UUIDs that touch no disk, atomic replacement and the
// locale.
#include "slam/filters/dynamic_calibration_storage.h"

#include "tests/support/calibration_store_content.h"
#include "tests/support/slam_console_capture.h"
#include "tests/support/test_folder.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/fsuid.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using fq::pfil::DynamicCalibrationStorage;
using Points = DynamicCalibrationStorage::Points;

// Binary mode keeps every byte as written, so the result can be compared with an exact expected
// string. A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lists folders as well as files at every depth, with paths relative to the given folder. The
// iteration order is unspecified, so the tests compare the result only with lists of at most one
// entry.
std::vector<std::string> folderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) names.push_back(e.path().lexically_relative(folder).string());
    return names;
}

using Snapshot = wq::test::CalibrationStoreContent;

// Gives a braced list a concrete type, so control points can be written inline where a Points
// value is expected.
Points points(std::initializer_list<fq::pfil::LookUpTable::ControlPoint> p) { return Points(p); }

// A store with something in every field, different from what the fixtures below write.
Snapshot filled() {
    Snapshot s;
    // The first number of each list is 10 + i, so no two lists are equal and a swap between them
    // is noticed. For i = 3 the list is {13, 0.03, 1e-6}, {40, -0.06, 2e-6}.
    for (int i = 0; i < 6; ++i) s.lists[i] = points({{10.0 + i, 0.01 * i, 1e-6}, {40.0, -0.02 * i, 2e-6}});
    s.tag = 7;
    s.R = Eigen::AngleAxisd(0.2, Eigen::Vector3d(0, 1, 0)).toRotationMatrix();
    return s;
}

// Gives each test a store for the device "dev-01" in the test's folder. The members are
// initialised in the order declared: dir needs folder, and store needs dir.
class CalibrationStore : public testing::Test {
protected:
    wq::test::TestFolder folder;
    // The name "x" serves only to get a path inside the folder; parent_path drops it again and
    // leaves the folder itself.
    std::string dir = fs::path(folder.path("x")).parent_path().string();
    DynamicCalibrationStorage store{"dev-01", dir};

    std::string file() const { return folder.path("dev-01.wqcd"); }
};

TEST_F(CalibrationStore, AnEmptyStoreWritesTheGoldenBytesAndReadsThemBack) {
    ASSERT_TRUE(store.write());
    // In order: the version 3, six list counts of 0, the tag -1 and the nine rotation entries.
    // Each entry is followed by a blank, so one also stands before the last end of line.
    EXPECT_EQ(readFile(file()), "3\n0\n0\n0\n0\n0\n0\n-1\n1 0 0 0 1 0 0 0 1 \n");
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"dev-01.wqcd"}) << "no temporary file is left";

    DynamicCalibrationStorage other("dev-01", dir);
    // The reader starts with content in every field, so the comparison holds only if reload
    // replaces each of them, lists with no points included.
    filled().applyTo(other);
    ASSERT_TRUE(other.reload());
    EXPECT_TRUE(Snapshot::of(other) == Snapshot::of(store));
    Snapshot empty = Snapshot::of(other);
    EXPECT_EQ(empty.tag, -1);
    EXPECT_EQ(empty.R, Eigen::Matrix3d::Identity());
}

TEST_F(CalibrationStore, RandomContentsReadBackBitExactly) {
    // The fixed seed repeats the same list sizes, numbers and tags on every run. The rotations
    // come from Eigen's own random source, not from this generator.
    std::mt19937_64 rng(42);
    // The tags run from -1 to 201, right up to the refused neighbours -2 and 202. The exponents
    // reach far towards both ends of the double range, yet 10^300 times a mantissa of at most 1
    // stays finite.
    std::uniform_int_distribution<int> count(0, 161), tag(-1, 201), exponent(-300, 300);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    for (int round = 0; round < 20; ++round) {
        Snapshot s;
        for (auto& list : s.lists) {
            list.resize(static_cast<std::size_t>(count(rng)));
            for (auto& p : list) {
                p = {mantissa(rng) * 80, mantissa(rng) * std::pow(10.0, exponent(rng)), std::abs(mantissa(rng)) * 1e-4};
            }
        }
        s.lists[0].push_back({-0.0, 5e-324, 0.1});  // a negative zero and the smallest subnormal survive too
        s.tag = tag(rng);
        s.R = Eigen::Quaterniond::UnitRandom().toRotationMatrix();
        s.applyTo(store);
        ASSERT_TRUE(store.write());
        DynamicCalibrationStorage back("dev-01", dir);
        ASSERT_TRUE(back.reload()) << readFile(file()).substr(0, 200);
        EXPECT_TRUE(Snapshot::of(back) == s) << "round " << round;
    }
}

TEST_F(CalibrationStore, OlderVersionsChangeExactlyTheirFields) {
    const std::string rotation = "0 1 0 -1 0 0 0 0 1";  // column by column: 90° about z
    Eigen::Matrix3d Rz;
    // Eigen's comma initialiser fills row by row while the file goes column by column. The columns
    // here are (0,1,0), (-1,0,0) and (0,0,1), the same nine numbers as in the text above.
    Rz << 0, -1, 0, 1, 0, 0, 0, 0, 1;
    const Points two = points({{20, 0.001, 1e-8}, {60.5, -0.002, 2e-8}});
    // The two flags tell which lists a version carries. The tag and the rotation need no flag, as
    // all three versions replace them.
    struct Case {
        std::string text;
        bool gyroReplaced;
        bool accReplaced;
    };
    // Version 1 holds the tag, the rotation and five numbers that change nothing in the store.
    // Version 2 adds three lists after them. Version 3 starts with six lists and ends with the tag
    // and the rotation. Blanks and line ends are mixed on purpose: either one separates numbers.
    const Case cases[] = {
        {"1\n12\n" + rotation + "\n0.1 0.2 0.3 0.4 0.5\n", false, false},
        {"2\n12\n" + rotation + "\n0.1 0.2 0.3 0.4 0.5\n2\n20 0.001 1e-08\n60.5 -0.002 2e-08\n"
         "2 20 0.001 1e-08 60.5 -0.002 2e-08 2\n20 0.001 1e-08\n60.5 -0.002 2e-08\n",
         true, false},
        {"3\n2\n20 0.001 1e-08\n60.5 -0.002 2e-08\n2\n20 0.001 1e-08\n60.5 -0.002 2e-08\n"
         "2\n20 0.001 1e-08\n60.5 -0.002 2e-08\n0\n2 20 0.001 1e-08 60.5 -0.002 2e-08\n0\n12\n" + rotation + " \n",
         true, true},
    };
    for (const Case& c : cases) {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before reload opens the file.
        std::ofstream(file()) << c.text;
        const Snapshot before = filled();
        before.applyTo(store);
        ASSERT_TRUE(store.reload()) << c.text;
        Snapshot expected = before;
        expected.tag = 12;
        expected.R = Rz;
        if (c.gyroReplaced) expected.lists[0] = expected.lists[1] = expected.lists[2] = two;
        // An empty list in a version 3 file is content too: it clears lists 3 and 5, whereas
        // version 2 leaves lists 3 to 5 with what they held.
        if (c.accReplaced) {
            expected.lists[3] = {};
            expected.lists[4] = two;
            expected.lists[5] = {};
        }
        EXPECT_TRUE(Snapshot::of(store) == expected) << c.text;
    }
}

TEST_F(CalibrationStore, RefusedFilesLeaveTheStoreAsItWas) {
    const std::string identity = "1 0 0 0 1 0 0 0 1";
    const std::string empties = "0\n0\n0\n0\n0\n0\n";
    struct Case {
        const char* what;
        std::string text;
        bool malformed;  // a WARNING names the file (an unknown version is only a DEBUG line)
    };
    // The three bad rotations need different checks. The scaled one has determinant 8. The
    // reflection has orthonormal columns but determinant -1. The skewed one has determinant 1, but
    // its first two columns have the dot product 0.001, so that much deviation is already refused.
    const Case cases[] = {
        {"version 4", "4\n" + empties + "-1\n" + identity + "\n", false},
        {"version 0", "0\n", false},
        {"empty file", "", true},
        {"not a number", "three\n", true},
        {"count 162", "3\n162\n", true},
        {"count -1", "3\n-1\n", true},
        {"count 10^9", "3\n1000000000\n", true},
        {"count beyond 64 bits", "3\n99999999999999999999999\n", true},
        {"fewer points than the count", "3\n2\n1 2 3\n", true},
        {"an overflowing number", "3\n1\n1e999 0 0\n0\n0\n0\n0\n0\n-1\n" + identity + "\n", true},
        {"not a number among the points", "3\n1\n1 nan 0\n0\n0\n0\n0\n0\n-1\n" + identity + "\n", true},
        {"tag 202", "3\n" + empties + "202\n" + identity + "\n", true},
        {"tag -2", "3\n" + empties + "-2\n" + identity + "\n", true},
        {"a scaled rotation", "3\n" + empties + "-1\n2 0 0 0 2 0 0 0 2\n", true},
        {"a reflection", "3\n" + empties + "-1\n1 0 0 0 1 0 0 0 -1\n", true},
        {"a skewed rotation", "3\n" + empties + "-1\n1 0.001 0 0 1 0 0 0 1\n", true},
        {"version 1 without its five numbers", "1\n-1\n" + identity + "\n0.1 0.2\n", true},
        {"version 2 cut in its lists", "2\n-1\n" + identity + "\n1 2 3 4 5\n1\n", true},
    };
    for (const Case& c : cases) {
        std::ofstream(file(), std::ios::trunc) << c.text;
        filled().applyTo(store);
        // Captured at DEBUG because the line about an unknown version would not appear at a higher
        // level.
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        EXPECT_FALSE(store.reload()) << c.what;
        const std::string log = capture.text();
        EXPECT_TRUE(Snapshot::of(store) == filled()) << c.what;
        // Checks both directions: the line must be there for a malformed file and must be missing
        // for an unknown version.
        EXPECT_EQ(log.find("Malformed dynamic calibration file : " + file()) != std::string::npos, c.malformed)
            << c.what << "\n" << log;
        if (!c.malformed) {
            EXPECT_NE(log.find("Unknown dynamic calibration file version : "), std::string::npos) << log;
        }
    }
}

TEST_F(CalibrationStore, AFileCutAtAnyByteIsReadWholeOrNotAtAll) {
    Snapshot full;
    full.lists[0] = points({{12.5, 0.0012345678901234567, 3.0000000000000001e-09}, {70, -0.004, 4e-9}});
    full.lists[4] = points({{33, 0.25, 0.0001}});
    full.tag = 3;
    // A rotation about z: the last number written is the whole "1", so no cut gives a valid file
    // with other numbers.
    full.R << std::cos(0.7), -std::sin(0.7), 0, std::sin(0.7), std::cos(0.7), 0, 0, 0, 1;
    full.applyTo(store);
    ASSERT_TRUE(store.write());
    const std::string bytes = readFile(file());
    int accepted = 0;
    // Tries every proper prefix, from the empty file up to all bytes but the last.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        std::ofstream(file(), std::ios::binary | std::ios::trunc) << bytes.substr(0, cut);
        DynamicCalibrationStorage reader("dev-01", dir);
        filled().applyTo(reader);
        if (reader.reload()) {
            ++accepted;
            EXPECT_TRUE(Snapshot::of(reader) == full) << "cut at " << cut;
        } else {
            // A cut after some complete lists must not leave those lists in the store, so reading
            // has to finish before anything is taken over.
            EXPECT_TRUE(Snapshot::of(reader) == filled()) << "cut at " << cut;
        }
    }
    // The file ends in "1", a blank and an end of line. Dropping the last byte or the last two
    // keeps all nine rotation entries; dropping three loses the ninth, and the file is refused.
    EXPECT_EQ(accepted, 2) << "only the cuts of the final blank and end of line still read";
}

TEST_F(CalibrationStore, UnusableUuidsTouchNoDisk) {
    const fs::path sub = fs::path(dir) / "sub";
    fs::create_directories(sub);
    // The name with a zero byte needs its explicit length, or the string would end after "x". The
    // name of 65 characters is one longer than the longest usable one.
    const std::string uuids[] = {"", ".", "..", "../x", "a/b", "a b", std::string("x\0y", 3), std::string(65, 'u'),
                                 "/", "x\n", "dev:1"};
    for (const std::string& uuid : uuids) {
        DynamicCalibrationStorage bad(uuid, sub.string());
        filled().applyTo(bad);
        wq::test::SlamConsoleCapture capture(fq::log::DEBUG);
        EXPECT_FALSE(bad.write());
        EXPECT_FALSE(bad.reload());
        const std::string log = capture.text();
        EXPECT_TRUE(Snapshot::of(bad) == filled());
        EXPECT_NE(log.find("Cannot save dynamic calibration to disk, device UUID is unknown."), std::string::npos);
        EXPECT_NE(log.find("Cannot load dynamic calibration from disk, device UUID is unknown."), std::string::npos);
        // An empty UUID is refused without a WARNING, while each other unusable name causes one.
        EXPECT_EQ(log.find("WARNING") != std::string::npos, !uuid.empty()) << log;
    }
    // Joined to the sub folder, "../x" would put x.wqcd directly into this folder, where the
    // listing would show it.
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"sub"});
    EXPECT_FALSE(fs::exists(fs::path(dir).parent_path() / "x.wqcd"));
    // The longest and the oddest usable names.
    for (const std::string& uuid : {std::string(64, 'u'), std::string("A-z_0.9")}) {
        DynamicCalibrationStorage ok(uuid, sub.string());
        EXPECT_TRUE(ok.write());
        // The extension is appended to the whole name, so the dot in "A-z_0.9" stays and the file
        // is "A-z_0.9.wqcd".
        EXPECT_TRUE(fs::exists(sub / (uuid + ".wqcd")));
    }
}

TEST_F(CalibrationStore, MissingFilesDisabledStoresAndUnwritableFolders) {
    filled().applyTo(store);
    // True here does not mean that anything was loaded: without a file, reload succeeds and leaves
    // the content alone.
    EXPECT_TRUE(store.reload()) << "no file yet: a first run";
    EXPECT_TRUE(Snapshot::of(store) == filled());

    store.setEnabled(false);
    EXPECT_FALSE(store.write());
    EXPECT_FALSE(store.reload());
    EXPECT_TRUE(folderEntries(dir).empty());
    // The store must be enabled again, or the write further down would fail for being disabled and
    // not because of its target.
    store.setEnabled(true);

    // A folder that does not exist, and a target that is a folder: nothing written, nothing left.
    DynamicCalibrationStorage nowhere("dev-01", (fs::path(dir) / "missing").string());
    EXPECT_FALSE(nowhere.write());
    fs::create_directories(file());
    EXPECT_FALSE(store.write());
    // The one entry left is the folder made above under the file's name, not a written file.
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"dev-01.wqcd"});
}

// A write into a folder the writer may not change fails and leaves the old file as it was, with
// no temporary beside it. Root passes the folder's mode bits: the writing thread gives up root's
// file rights for its own file-system identity (per thread), so the folder refuses it too.
TEST_F(CalibrationStore, AFailedWriteInAReadOnlyFolderLeavesTheOldFile) {
    filled().applyTo(store);
    ASSERT_TRUE(store.write());
    const std::string good = readFile(file());
    // The copy has the same UUID and folder, so it writes to the same file. Its tag becomes 9
    // instead of 7, so a write that went through would change the bytes.
    DynamicCalibrationStorage changed = store;
    changed.setExtR(9, Eigen::Matrix3d::Identity());
    // Read and execute rights still allow listing the folder and opening its files, but creating,
    // renaming or removing entries needs the write right taken away here.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Starts as true, so the test passes only if write really ran and returned false.
    bool written = true;
    std::thread writer([&] {
        if (::geteuid() == 0) ::setfsuid(65534);
        written = changed.write();
    });
    writer.join();
    // Comes before the checks, because a failing ASSERT leaves the test at once and the folder's
    // entries could then not be removed without the write right.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_FALSE(written);
    EXPECT_EQ(readFile(file()), good);
    EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"dev-01.wqcd"});
    DynamicCalibrationStorage back("dev-01", dir);
    ASSERT_TRUE(back.reload());
    EXPECT_TRUE(Snapshot::of(back) == filled());
}

TEST_F(CalibrationStore, NonFiniteValuesAreRefusedAndTheFileOnDiskStays) {
    filled().applyTo(store);
    ASSERT_TRUE(store.write());
    const std::string good = readFile(file());
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Each case puts one non-finite value into an otherwise finite store. The lambdas capture
    // nothing, so they convert to the plain function pointer.
    struct Case {
        const char* what;
        void (*spoil)(DynamicCalibrationStorage&, double);
        double value;
    };
    const Case cases[] = {
        {"gyro offset value NaN",
         [](DynamicCalibrationStorage& s, double v) { s.setGyroOffset(points({{20, v, 1e-6}}), {}, {}); }, kNaN},
        {"acc offset variance +inf",
         [](DynamicCalibrationStorage& s, double v) { s.setAccOffset({}, {}, points({{20, 0.1, v}})); }, kInf},
        {"temperature -inf",
         [](DynamicCalibrationStorage& s, double v) { s.setGyroOffset({}, points({{v, 0.1, 1e-6}}), {}); }, -kInf},
        {"rotation entry NaN",
         [](DynamicCalibrationStorage& s, double v) {
             Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
             R(2, 1) = v;
             s.setExtR(3, R);
         },
         kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only a copy is spoilt, so every case starts from the same finite content.
        DynamicCalibrationStorage spoilt = store;
        c.spoil(spoilt, c.value);
        wq::test::SlamConsoleCapture capture(fq::log::WARNING);
        EXPECT_FALSE(spoilt.write());
        EXPECT_NE(capture.text().find("not finite"), std::string::npos) << capture.text();
        EXPECT_EQ(readFile(file()), good);
        EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"dev-01.wqcd"});
    }
}

TEST_F(CalibrationStore, ADecimalCommaLocaleChangesNothing) {
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        // The byte 3 asks for groups of three digits. A stream using this locale would write
        // 1234567.25 as "1.234.567,25", which would not read back as the same number.
        std::string do_grouping() const override { return "\3"; }
    };
    Snapshot s;
    s.lists[2] = points({{25.5, 0.5, 1234567.25}});
    s.applyTo(store);
    // The new locale owns the facet and deletes it, so no delete is needed. Streams created from
    // here on take this locale by default, for writing and for reading.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const bool written = store.write();
    DynamicCalibrationStorage back("dev-01", dir);
    const bool read = back.reload();
    // Restored before the first ASSERT, so that a failure cannot leave the comma locale in place
    // for later tests.
    std::locale::global(previous);
    EXPECT_EQ(readFile(file()), "3\n0\n0\n1\n25.5 0.5 1234567.25\n0\n0\n0\n-1\n1 0 0 0 1 0 0 0 1 \n");
    ASSERT_TRUE(written);
    ASSERT_TRUE(read);
    EXPECT_TRUE(Snapshot::of(back) == s);
}

TEST_F(CalibrationStore, CopiesClearAndAccessors) {
    filled().applyTo(store);
    store.setEnabled(false);
    DynamicCalibrationStorage copy(store);
    EXPECT_TRUE(Snapshot::of(copy) == filled());
    EXPECT_FALSE(copy.getEnabled());
    EXPECT_EQ(copy.getDeviceUUID(), "dev-01");
    EXPECT_EQ(copy.getDirectory(), dir);
    // Starts with another UUID and folder, to show that assignment replaces the identity along
    // with the content.
    DynamicCalibrationStorage assigned("other", "/elsewhere");
    assigned = store;
    EXPECT_TRUE(Snapshot::of(assigned) == filled());
    EXPECT_EQ(assigned.getDeviceUUID(), "dev-01");

    copy.clear();
    const Snapshot cleared = Snapshot::of(copy);
    for (const auto& list : cleared.lists) EXPECT_TRUE(list.empty());
    EXPECT_EQ(cleared.tag, -1);
    EXPECT_EQ(cleared.R, Eigen::Matrix3d::Identity());
    EXPECT_EQ(copy.getDeviceUUID(), "dev-01") << "clear keeps the identity";
    // clear empties the content only; the copy stays disabled, as it was taken from a disabled
    // store.
    EXPECT_FALSE(copy.getEnabled());
    copy.setDeviceUUID("b");
    copy.setDirectory("/d");
    // The path follows the setters at once and is available even while the store is disabled.
    EXPECT_EQ(copy.filePath(), "/d/b.wqcd");
}

}  // namespace
