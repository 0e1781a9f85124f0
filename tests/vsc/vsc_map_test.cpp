// The device map exchange against the emulated device: the map message read in bounded chunks
// with its header checked, the message sent between its open and close requests with the
// interface claimed, the failing steps and refusals of setMap, and map files.
#include "tests/vsc/vsc_bound_fixture.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace wq::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Scripts the emulated device's answers, calls getMap or setMap, and compares the result with what
// the bus recorded: claims, control requests, bulk reads and writes. Two parameterised tables
// carry the variants, one of device messages for getMap and one of failing steps for setMap;
// single tests cover engine restart, a kernel driver and refused maps. Helpers convert between
// byte vectors and binary_map so that both directions compare plain bytes. The map file tests need
// no device and work in a temporary folder of their own.
constexpr int kMiB = 1 << 20;

// Writes little-endian and needs four bytes from `at` on: 1000 is 0x3E8 and becomes E8 03 00 00.
void putU32(Bytes& bytes, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The device's map message: format byte, length at 4, the body from byte 16.
Bytes mapMessage(uint32_t announced, const Bytes& body) {
    Bytes message(16, 0);
    message[0] = 7;
    message[1] = 0xAA;  // bytes the host does not read
    message[12] = 0xBB;
    // The announced length is independent of the body, so a row can announce 2000 bytes and carry
    // 1000.
    putU32(message, 4, announced);
    message.insert(message.end(), body.begin(), body.end());
    return message;
}

Bytes bytesOf(const FqSlam::binary_map& map) {
    // A map without data becomes an empty vector, whatever its size field says; tests that care
    // about the size check it separately.
    return map.data ? Bytes(map.data.get(), map.data.get() + map.size) : Bytes{};
}

FqSlam::binary_map mapOf(const Bytes& bytes) {
    FqSlam::binary_map map;
    map.size = static_cast<int32_t>(bytes.size());
    map.data = FqSlam::copyToByteBuffer(bytes.data(), bytes.size());
    return map;
}

// Opening and closing differ in request and value; the index tells the directions apart, 10 for
// getMap and 11 for setMap.
void expectMapRequest(const ControlRecord& sent, bool open, uint16_t index) {
    EXPECT_EQ(sent.requestType, 0x43);
    EXPECT_EQ(sent.request, open ? 0x01 : 0x03);
    EXPECT_EQ(sent.value, open ? 0x0200 : 0x575A);
    EXPECT_EQ(sent.index, index);
    EXPECT_TRUE(sent.data.empty());
}

// ---- getMap ------------------------------------------------------------------------------------

struct GetMapRow {
    const char* name;
    Bytes message;
    bool endless = false;     // the device keeps sending after the message
    // Counted from 1: 2 lets the first chunk arrive and fails the second.
    int failingRead = 0;      // this read fails with LIBUSB_ERROR_IO (0: none)
    // Lengths requested, not received; the list also fixes how many reads take place.
    std::vector<int> asked;   // what each read asks
    int timeouts = 0;         // reads that waited out their 5 s
    int mapSize = 0;          // the map: the message's body, or the endless bytes after the header
    std::vector<std::string> errors;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of dumping a row
// that may hold megabytes.
void PrintTo(const GetMapRow& row, std::ostream* out) { *out << row.name; }

// A read that returns less than it asked for ends the message. With 1000 body bytes, 1016 arrive
// in one short read; with 3 MiB, three reads fill up and a fourth brings the last 16 bytes. A
// message of exactly 1 MiB fills its read, so a second one has to wait out the time-out. The
// buffer takes 8 MiB + 16 = 8388624 bytes, hence the final read of 16. Announcing 8 MiB just fits;
// one byte more would need 8388625 and gives an empty map.
const std::vector<GetMapRow> kGetMapRows = {
    {"LengthZero", mapMessage(0, {}), false, 0, {kMiB}, 0, 0, {}},
    {"ThousandBytes", mapMessage(1000, vsc::pattern(1000, 3)), false, 0, {kMiB}, 0, 1000, {}},
    {"ThreeMiBOverFourReads", mapMessage(3 * kMiB, vsc::pattern(3 * kMiB, 5)), false, 0, {kMiB, kMiB, kMiB, kMiB}, 0,
     3 * kMiB, {}},
    {"OneMiBEndingOnTheTimeOut", mapMessage(kMiB - 16, vsc::pattern(kMiB - 16, 9)), false, 0, {kMiB, kMiB}, 1,
     kMiB - 16, {}},
    {"LengthBeyondTheBytes", mapMessage(2000, vsc::pattern(1000, 1)), false, 0, {kMiB}, 0, 0,
     {"getMap: device announced 2000 bytes, received 1016"}},
    {"EndlessWithEightMiBAnnounced", mapMessage(8 * kMiB, {}), true, 0,
     {kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, 16}, 0, 8 * kMiB,
     {"getMap: receive buffer full after 8388624 bytes, reception ended"}},
    {"EndlessAnnouncingMoreThanTheBuffer", mapMessage(8 * kMiB + 1, {}), true, 0,
     {kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, kMiB, 16}, 0, 0,
     {"getMap: receive buffer full after 8388624 bytes, reception ended",
      "getMap: device announced 8388609 bytes, received 8388624"}},
    {"TenBytes", [] {
         // Ten bytes do hold the length field at 4 to 7 but not the whole 16-byte header, so the
         // announced 5 bytes yield no map.
         Bytes ten = vsc::pattern(10, 0);
         putU32(ten, 4, 5);
         return ten;
     }(),
     false, 0, {kMiB}, 0, 0, {"getMap: device announced 5 bytes, received 10"}},
    {"SecondReadFails", mapMessage(3 * kMiB, vsc::pattern(3 * kMiB, 2)), false, 2, {kMiB, kMiB}, 0, 0,
     {"getMap: device announced 3145728 bytes, received 1048576"}},
};

// Joins the bound fixture with the row parameter; the fixture is set up anew for each row.
class GetMapTable : public BoundVscFixture, public ::testing::WithParamInterface<GetMapRow> {};

TEST_P(GetMapTable, ReadsTheMessageInBoundedChunksAndChecksItsHeader) {
    const GetMapRow& row = GetParam();
    // The whole answer is queued before the call, because getMap reads synchronously on this
    // thread.
    bus.scriptBulkIn(row.message);
    bus.setBulkInEndless(row.endless);
    if (row.failingRead > 0) {
        bus.failBulkInRead(row.failingRead, LIBUSB_ERROR_IO);
    }

    testing::internal::CaptureStdout();
    const FqSlam::binary_map map = vsc->getMap();
    const std::string printed = testing::internal::GetCapturedStdout();

    // Fatal on a mismatch, since the comparisons below index the body by this size.
    ASSERT_EQ(map.size, row.mapSize);
    if (row.mapSize == 0) {
        EXPECT_EQ(map.data, nullptr);
    } else if (row.endless) {
        const Bytes body = bytesOf(map);
        ASSERT_EQ(body.size(), static_cast<std::size_t>(row.mapSize));
        // The endless bytes count 0 to 250 and start over, beginning right after the header: byte
        // 251 of the body is 0 again. A lost or repeated chunk would shift the sequence, as 1 MiB
        // is no multiple of 251.
        for (std::size_t j = 0; j < body.size(); ++j) {
            ASSERT_EQ(body[j], j % 251) << "byte " << j;
        }
    } else {
        EXPECT_EQ(bytesOf(map), Bytes(row.message.begin() + 16, row.message.begin() + 16 + row.mapSize));
    }

    const std::vector<BulkInRecord> reads = bus.bulkIn();
    std::vector<int> asked;
    for (const BulkInRecord& read : reads) {
        asked.push_back(read.length);
        // The claim has to hold during each read, not just at the start.
        EXPECT_TRUE(read.claimed);
        EXPECT_EQ(read.timeout_ms, 5000u);
    }
    EXPECT_EQ(asked, row.asked);
    // Time-outs pass on the fake clock, so a row that waits 5 s costs no real time.
    EXPECT_EQ(clock.sleepCount(5000ms), row.timeouts);

    const std::vector<ControlRecord> requests = requestsTo(10);
    // Both requests go out even when a read fails or the length does not fit, so the device is not
    // left with an open transfer.
    ASSERT_EQ(requests.size(), 2u);
    expectMapRequest(requests[0], true, 10);
    expectMapRequest(requests[1], false, 10);
    EXPECT_TRUE(bus.interfaces().claimed.empty());
    EXPECT_FALSE(vsc->core().running());  // no callbacks: not restarted

    int errors = 0;
    for (const LogCapture::Line& line : logs.lines()) {
        errors += line.level == spdlog::level::err ? 1 : 0;
    }
    // The count is exact, so an additional error line fails the row even if the expected texts are
    // present.
    EXPECT_EQ(errors, static_cast<int>(row.errors.size()));
    for (const std::string& error : row.errors) {
        EXPECT_TRUE(logs.contains(spdlog::level::err, error)) << error;
    }
    EXPECT_THAT(printed, HasSubstr("received \n"));
    // The ten-byte message is shorter than a header, so no length line is expected for it.
    if (row.message.size() >= 16) {
        EXPECT_THAT(printed, HasSubstr("in_map->length " + std::to_string(row.message[4] | row.message[5] << 8 |
                                                                          row.message[6] << 16 | row.message[7] << 24) +
                                       " \n"));
    }
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Messages, GetMapTable, ::testing::ValuesIn(kGetMapRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoundVscFixture, GetMapRestartsTheEngineOnlyWithCallbacksConnected) {
    ASSERT_TRUE(vsc->startStereoStreaming());
    bus.scriptBulkIn(mapMessage(4, {1, 2, 3, 4}));
    // A refused open request does not stop the reading: the device's answer decides.
    bus.scriptControl({ControlAnswer::code(LIBUSB_ERROR_PIPE)});
    EXPECT_EQ(bytesOf(vsc->getMap()), (Bytes{1, 2, 3, 4}));
    EXPECT_FALSE(vsc->core().running());  // a stream is open, but nobody listens

    Collector<std::shared_ptr<const FqSlam::stereo>> stereo;
    vsc->core().m_stereo_signal.connect(stereo.slot());
    // The previous getMap left the engine stopped; it must run again here, now with a slot
    // connected, for the restart to be seen.
    ASSERT_TRUE(vsc->core().start());
    bus.scriptBulkIn(mapMessage(2, {5, 6}));
    EXPECT_EQ(bytesOf(vsc->getMap()), (Bytes{5, 6}));
    EXPECT_TRUE(vsc->core().running());
    EXPECT_EQ(bus.interfaces().claimed.size(), 1u);  // the reader's own claim again
}

TEST_F(BoundVscFixture, GetMapWithAnInterfaceThatCannotBeClaimedReadsNothing) {
    // The claim comes before the open request, so its failure leaves the device untouched and the
    // scripted message unread.
    bus.failClaim(kAlways);
    bus.scriptBulkIn(mapMessage(4, {1, 2, 3, 4}));
    const FqSlam::binary_map map = vsc->getMap();
    EXPECT_EQ(map.size, 0);
    EXPECT_TRUE(bus.bulkIn().empty());
    EXPECT_TRUE(requestsTo(10).empty());
    EXPECT_TRUE(logs.contains(spdlog::level::err, "getMap: the VSC interface cannot be claimed"));
}

// ---- setMap ------------------------------------------------------------------------------------

TEST_F(BoundVscFixture, SetMapSendsItsMessageBetweenTheIndex11RequestsWithTheInterfaceClaimed) {
    const Bytes body = vsc::pattern(1000, 11);
    // Taken just before setMap, so the call order checked below leaves out the fixture's own
    // traffic.
    const std::size_t mark = callMark();
    EXPECT_TRUE(vsc->setMap(mapOf(body)));

    const std::vector<BulkOutRecord> written = bus.bulkOut();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].endpoint, 0x01);
    EXPECT_EQ(written[0].timeout_ms, 5000u);
    EXPECT_TRUE(written[0].claimed);
    // The 16 header bytes carry the body length at byte 4, as in the received message: E8 03 00 00
    // is 1000. Header and body go out in one write of 1016 bytes.
    Bytes expected = {0x0B, 0xFF, 0x01, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x6F, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(written[0].data, expected);

    const std::vector<ControlRecord> requests = requestsTo(11);
    ASSERT_EQ(requests.size(), 2u);
    expectMapRequest(requests[0], true, 11);
    expectMapRequest(requests[1], false, 11);
    // The claim encloses both requests and the write; releasing before the close request would
    // break this order.
    EXPECT_EQ(callsSince(mark, {"claim_interface", "control_transfer", "bulk_transfer", "release_interface"}),
              (std::vector<std::string>{"claim_interface", "control_transfer", "bulk_transfer", "control_transfer",
                                        "release_interface"}));
    EXPECT_TRUE(bus.interfaces().claimed.empty());
}

TEST_F(BoundVscFixture, SetMapDetachesAKernelDriverForItsTransferAndReattachesIt) {
    bus.setKernelDriverActive(true);
    EXPECT_TRUE(vsc->setMap(mapOf({1, 2, 3})));
    ASSERT_EQ(bus.bulkOut().size(), 1u);
    EXPECT_TRUE(bus.bulkOut()[0].claimed);
    const InterfaceStats stats = bus.interfaces();
    // One detach must be matched by one attach, otherwise the kernel driver would stay off the
    // interface after the transfer.
    EXPECT_EQ(stats.detaches, 1);
    EXPECT_EQ(stats.attaches, 1);
    EXPECT_TRUE(stats.claimed.empty());
}

struct SetMapFailureRow {
    const char* name;
    // Arms the bus for the step that is to fail; it runs when streaming is already open.
    std::function<void(EmulatedUsbBus&)> fault;
    std::string standardError;
    std::string standardOutput;  // empty: no transfer line expected
    // A refused request counts too: a failing open gives 1, a failing close 2.
    std::size_t requests;        // sent to index 11
    std::size_t writes;
};

void PrintTo(const SetMapFailureRow& row, std::ostream* out) { *out << row.name; }

// The rows follow the order of the steps, and the counts show how far setMap came. A failed or
// short write ends it before the close request, so one request is recorded. The short write
// returns 0, which is success for libusb, but 1015 of 1016 bytes count as a failure.
const std::vector<SetMapFailureRow> kSetMapFailures = {
    {"InterfaceNotClaimed", [](EmulatedUsbBus& bus) { bus.failClaim(kAlways); },
     "sendMap: the VSC interface cannot be claimed\n", "", 0, 0},
    {"OpenRequestFails", [](EmulatedUsbBus& bus) { bus.scriptControl({ControlAnswer::code(LIBUSB_ERROR_PIPE)}); },
     "sendMap m_p->send_cmd start error.\n", "", 1, 0},
    {"WriteFails", [](EmulatedUsbBus& bus) { bus.failBulkOut(1, LIBUSB_ERROR_IO); },
     "sendMap vsc_handler_send error.\n", "[vsc_handler_send] vsc transfer fails -1, actual len[0], expect len[1016]\r\n",
     1, 0},
    {"ShortWrite", [](EmulatedUsbBus& bus) { bus.shortBulkOut(1, 1); }, "sendMap vsc_handler_send error.\n",
     "[vsc_handler_send] vsc transfer fails 0, actual len[1015], expect len[1016]\r\n", 1, 1},
    {"CloseRequestFails",
     [](EmulatedUsbBus& bus) {
         // Answers are used in order: the first lets the open request through, the second fails
         // the close request.
         bus.scriptControl({ControlAnswer::count(0), ControlAnswer::code(LIBUSB_ERROR_PIPE)});
     },
     "sendMap m_p->send_cmd stop error.\n", "", 2, 1},
};

class SetMapFailures : public BoundVscFixture, public ::testing::WithParamInterface<SetMapFailureRow> {};

TEST_P(SetMapFailures, AFailingStepReturnsFalseReleasesTheInterfaceAndLeavesTheEngineStopped) {
    const SetMapFailureRow& row = GetParam();
    Collector<std::shared_ptr<const FqSlam::stereo>> stereo;
    // With a listener connected, a stopped engine at the end comes from the failure and not from
    // the lack of callbacks.
    vsc->core().m_stereo_signal.connect(stereo.slot());
    ASSERT_TRUE(vsc->startStereoStreaming());
    // Must follow the start of the stream, which needs the claim and control requests itself and
    // would otherwise use up the fault.
    row.fault(bus);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vsc->setMap(mapOf(vsc::pattern(1000, 4))));
    const std::string errorText = testing::internal::GetCapturedStderr();
    const std::string outputText = testing::internal::GetCapturedStdout();

    EXPECT_THAT(errorText, HasSubstr(row.standardError));
    if (row.standardOutput.empty()) {
        EXPECT_THAT(outputText, Not(HasSubstr("vsc_handler_send")));
    } else {
        EXPECT_THAT(outputText, HasSubstr(row.standardOutput));
    }
    EXPECT_EQ(requestsTo(11).size(), row.requests);
    EXPECT_EQ(bus.bulkOut().size(), row.writes);
    EXPECT_TRUE(bus.interfaces().claimed.empty());
    // Unlike getMap, which restarts an engine with listeners, a failed setMap leaves it stopped.
    EXPECT_FALSE(vsc->core().running());
}

INSTANTIATE_TEST_SUITE_P(Steps, SetMapFailures, ::testing::ValuesIn(kSetMapFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BoundVscFixture, SetMapRefusesAnInvalidMapWithoutStoppingTheEngine) {
    ASSERT_TRUE(vsc->startStereoStreaming());
    // Drops the requests of the stream start, so the empty list below speaks for setMap alone.
    bus.clearControlTransfers();
    FqSlam::binary_map negative;
    negative.size = -1;
    FqSlam::binary_map negativeWithData = mapOf({1, 2, 3});
    // Size is overwritten after the copy, so the data pointer stays valid and the sign alone makes
    // the map invalid; the message then lacks "without data".
    negativeWithData.size = -3;
    FqSlam::binary_map withoutData;
    withoutData.size = 10;
    for (const auto& [map, text] : std::vector<std::pair<FqSlam::binary_map, std::string>>{
             {negative, "setMap: invalid map of -1 bytes without data\n"},
             {negativeWithData, "setMap: invalid map of -3 bytes\n"},
             {withoutData, "setMap: invalid map of 10 bytes without data\n"}}) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(vsc->setMap(map));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(text));
    }
    EXPECT_TRUE(bus.controlTransfers().empty());
    EXPECT_TRUE(bus.bulkOut().empty());
    // The check comes before the engine is stopped, so a bad argument does not interrupt a running
    // stream.
    EXPECT_TRUE(vsc->core().running());
}

// ---- files -------------------------------------------------------------------------------------

class MapFiles : public ::testing::Test {
protected:
    std::filesystem::path folder;

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "vsc_map_XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs a writable string, and the folder is
        // taken from it afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        // The overload with an error code does not throw on a file system error, so the clean-up
        // cannot fail a test.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string path(const char* name) const { return (folder / name).string(); }
};

TEST_F(MapFiles, SaveThenLoadKeepsTheBytesAndASecondSaveTruncates) {
    const Bytes large = vsc::pattern(300000, 8);
    EXPECT_TRUE(FqSlam::VSC::saveMap(path("map.bin"), mapOf(large)));
    EXPECT_EQ(std::filesystem::file_size(path("map.bin")), large.size());  // the bytes alone
    FqSlam::binary_map loaded = FqSlam::VSC::loadMap(path("map.bin"));
    EXPECT_EQ(loaded.size, 300000);
    EXPECT_EQ(bytesOf(loaded), large);

    // Three bytes over 300000: without truncation the load would return the old tail as well.
    EXPECT_TRUE(FqSlam::VSC::saveMap(path("map.bin"), mapOf({9, 8, 7})));
    EXPECT_EQ(bytesOf(FqSlam::VSC::loadMap(path("map.bin"))), (Bytes{9, 8, 7}));

    // An empty map is valid although it has no data: it saves as an empty file and loads as size 0
    // with a null pointer.
    EXPECT_TRUE(FqSlam::VSC::saveMap(path("map.bin"), FqSlam::binary_map{}));
    loaded = FqSlam::VSC::loadMap(path("map.bin"));
    EXPECT_EQ(loaded.size, 0);
    EXPECT_EQ(loaded.data, nullptr);
}

TEST_F(MapFiles, UnreadableAndUnwritablePathsGiveAnEmptyMapOrFalseWithTheSystemText) {
    // A directory stands in for a file that exists but can be neither read nor written as one,
    // which also works when the tests run as root.
    std::filesystem::create_directory(path("folder"));
    for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
             {path("missing.bin"), "Read error: No such file or directory\n"},
             {path("folder"), "Read error: Is a directory\n"}}) {
        testing::internal::CaptureStderr();
        const FqSlam::binary_map map = FqSlam::VSC::loadMap(file);
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(text));
        EXPECT_EQ(map.size, 0);
        EXPECT_EQ(map.data, nullptr);
    }

    testing::internal::CaptureStderr();
    EXPECT_FALSE(FqSlam::VSC::saveMap(path("folder"), mapOf({1})));
    EXPECT_FALSE(FqSlam::VSC::saveMap(path("none/map.bin"), mapOf({1})));
    FqSlam::binary_map withoutData;
    // A size without data is refused before the file is opened, so no empty file is left behind.
    withoutData.size = 4;
    EXPECT_FALSE(FqSlam::VSC::saveMap(path("invalid.bin"), withoutData));
    const std::string errorText = testing::internal::GetCapturedStderr();
    EXPECT_THAT(errorText, HasSubstr("Write error: Is a directory\n"));
    EXPECT_THAT(errorText, HasSubstr("Write error: No such file or directory\n"));
    EXPECT_THAT(errorText, HasSubstr("saveMap: invalid map of 4 bytes without data\n"));
    EXPECT_FALSE(std::filesystem::exists(path("invalid.bin")));
}

}  // namespace
}  // namespace wq::test
