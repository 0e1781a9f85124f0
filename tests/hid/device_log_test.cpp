// Status reports and the device-log download they trigger: the exact requests sent, the log file
// written, the cap on the entry count, failures, and a command of another thread meanwhile.
#include "tests/hid/reader_fixture.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace wq::test {
namespace {

namespace fs = std::filesystem;

// Each log entry is fetched with one copy of this request. It carries no entry index, so the same
// bytes are expected however many entries are read.
const Bytes kLogRequest = report({0x02, 0xFE, 0x55, 0x04});

// Runs the test in a fresh working directory, since the log path is relative to it.
class DeviceLog : public ReaderFixture {
protected:
    // Working directory to go back to; the current path belongs to the whole process, so a test
    // must not leave it changed.
    fs::path previous;
    fs::path directory;

    void SetUp() override {
        ReaderFixture::SetUp();
        previous = fs::current_path();
        // Process id and test name keep the directories of test processes running at the same time
        // apart.
        directory = fs::temp_directory_path() / ("wq-hid-log-" + std::to_string(::getpid()) + "-" +
                                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory);
        // The download needs this folder to exist; NoFolderNoRequest covers its absence.
        fs::create_directories(directory / "nembraLog");
        fs::current_path(directory);
    }
    void TearDown() override {
        ReaderFixture::TearDown();
        // The directory is left before it is removed, since some platforms refuse to delete a
        // process's current directory.
        fs::current_path(previous);
        fs::remove_all(directory);
    }

    // Gives an empty string when the file cannot be opened. Binary mode keeps the line ends as
    // they were written.
    std::string logFile() const {
        std::ifstream in(directory / "nembraLog" / "glass_log.txt", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The channel with a status callback; requests recorded from here on.
    void openWithStatusCallback() {
        openChannel();
        recordAll();
        // Clearing comes last, so that requests sent while opening do not count in the tests.
        hid.clearCalls(device);
    }

    std::vector<Bytes> statusReports(int count, uint32_t logCount) {
        return std::vector<Bytes>(static_cast<std::size_t>(count), rep::status(logCount, 0x21));
    }
};

// Fifteen reports announcing two entries lead to one download of two requests. The file gets a
// timestamp line and then the entries in order, with nothing added between them.
TEST_F(DeviceLog, FifteenthStatusDownloadsTheLog) {
    openWithStatusCallback();
    hid.setDeviceLog(device, {"first entry\n", "second entry\n"});
    feed(statusReports(15, 2));

    EXPECT_EQ(hid.writes(device), (std::vector<Bytes>{kLogRequest, kLogRequest}));
    EXPECT_TRUE(std::regex_match(logFile(), std::regex(R"(\d{4}-\d\d-\d\d-\d\d:\d\d:\d\d\.\d{3}\nfirst entry\nsecond entry\n)")))
        << logFile();
    EXPECT_EQ(logs.count(kWarn, "glass log count: 2"), 1);
    // The bytes are logged in decimal: 175 is 0xAF, and 33 is the 0x21 that statusReports passes.
    EXPECT_EQ(logs.countPrefix("device status: 1 175 16 33 33 "), 1);

    const Received r = received();
    ASSERT_EQ(r.status.size(), 15u);
    EXPECT_EQ(r.status[14], rep::status(2, 0x21));
}

// The count runs on across separate feeds: 14 reports send nothing, and 16 more make 30, which
// gives two downloads of one entry each.
TEST_F(DeviceLog, OnlyEveryFifteenthReportDownloads) {
    openWithStatusCallback();
    feed(statusReports(14, 1));
    EXPECT_TRUE(hid.writes(device).empty());
    feed(statusReports(16, 1));
    EXPECT_EQ(hid.writes(device).size(), 2u) << "the 15th and the 30th";
}

TEST_F(DeviceLog, EntryCountIsCapped) {
    openWithStatusCallback();
    feed(statusReports(15, 0xFFFFFFFF));
    const auto writes = hid.writes(device);
    EXPECT_EQ(writes.size(), 10000u);
    EXPECT_EQ(writes.back(), kLogRequest);
    EXPECT_EQ(logs.count(kWarn, "glass log count 4294967295 capped to 10000"), 1);
}

TEST_F(DeviceLog, FailedReadEndsTheDownload) {
    openWithStatusCallback();
    hid.setDeviceLog(device, {"a", "b", "c", "d", "e"});
    // The third read fails: "a" and "b" are already in the file, the third request has gone out,
    // and "d" and "e" are not asked for.
    hid.failDeviceLogRead(device, 3);
    feed(statusReports(15, 5));
    EXPECT_EQ(hid.writes(device).size(), 3u);
    // Everything up to the first newline is the timestamp line, which differs from run to run.
    EXPECT_EQ(logFile().substr(logFile().find('\n') + 1), "ab");
    EXPECT_EQ(received().status.size(), 15u) << "the status record is still delivered";
}

TEST_F(DeviceLog, ReplyWithAnotherHeaderIsSkipped) {
    openWithStatusCallback();
    hid.setDeviceLog(device, {"a", "b", "c"});
    // Only the first reply gets a wrong header. Unlike a failed read, this loses that one entry
    // ("a") and the download goes on through all three requests.
    hid.fail(device, {0xFE, 0x55, 0x04}, HidFault::WrongHeader, 1);
    feed(statusReports(15, 3));
    EXPECT_EQ(hid.writes(device).size(), 3u);
    EXPECT_EQ(logFile().substr(logFile().find('\n') + 1), "bc");
}

TEST_F(DeviceLog, NoFolderNoRequest) {
    fs::remove_all(directory / "nembraLog");
    openWithStatusCallback();
    feed(statusReports(15, 2));
    EXPECT_TRUE(hid.writes(device).empty());
    EXPECT_FALSE(fs::exists(directory / "nembraLog"));
}

TEST_F(DeviceLog, ZeroCountNoRequest) {
    openWithStatusCallback();
    feed(statusReports(15, 0));
    EXPECT_TRUE(hid.writes(device).empty());
    // The 15th status is still logged when it announces no entries; only the download and its
    // count line are left out.
    EXPECT_EQ(logs.countPrefix("device status: "), 1);
    EXPECT_EQ(logs.countPrefix("glass log count"), 0);
}

TEST_F(DeviceLog, WithoutStatusCallbackNothingIsSent) {
    openChannel();
    hidChannel->registerImuCallback([](const auto&) {});
    hid.clearCalls(device);
    feed(statusReports(15, 2));
    EXPECT_TRUE(hid.writes(device).empty());
    // The error comes once for each report, not only at the 15th.
    EXPECT_EQ(logs.count(kError, "m_deviceStatusSignal is empty!"), 15);
}

// Log downloads run on the reader thread while another thread exchanges commands on the channel:
// each side gets its own replies.
TEST_F(DeviceLog, CommandsOfAnotherThreadGetTheirOwnReplies) {
    openWithStatusCallback();
    hid.setDeviceLog(device, std::vector<std::string>(400, "entry;"));
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::atomic<int> exchanges{0};
    std::thread uuidReader([&] {
        while (!done) {
            // The lock spans the write and its read; otherwise a log request could slip in between
            // and the replies would be swapped.
            auto lock = hidChannel->lockExchange();
            uint8_t reply[63] = {};
            const bool ok = hidChannel->write({0x02, 0xFD, 0x66, 0x00, 0x02}) && hidChannel->read(reply, 63);
            // The whole condition selects 0 or 1, so a failed exchange counts as wrong just like a
            // foreign reply. The text starts at byte 5 of the reply.
            wrong += ok && reply[1] == 0xFD && std::string(reinterpret_cast<char*>(reply + 5)) == "EMULATED-UUID-0001" ? 0 : 1;
            ++exchanges;
        }
    });
    for (int round = 0; round < 20; ++round) {
        feed(statusReports(15, 20));
    }
    done = true;
    uuidReader.join();
    EXPECT_EQ(wrong.load(), 0);
    // Guards against a pass in which the other thread never got a turn.
    EXPECT_GT(exchanges.load(), 0);
    // Every log reply was taken by the download.
    const std::string file = logFile();
    // 20 rounds of 20 entries use up the 400 stored ones. All of them are in the one file, so
    // later downloads must add to it.
    std::size_t entries = 0;
    for (std::size_t at = file.find("entry;"); at != std::string::npos; at = file.find("entry;", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(entries, 400u);
}

}  // namespace
}  // namespace wq::test
