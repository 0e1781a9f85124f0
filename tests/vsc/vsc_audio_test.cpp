// Speaker packets and sound playback against the emulated device, paced on a fake clock: the
// packets' bytes, chunk durations, the back-to-back start and the pacing, stopping midway, and
// the refusals of play and transferSpeakerBuffer.
#include "tests/vsc/vsc_bound_fixture.h"

#include <gmock/gmock.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace wq::test {
namespace {

using ::testing::HasSubstr;
using FqSlam::Audio_Bandwidth;
using FqSlam::Audio_Rate;
using FqSlam::Audio_Setereo;

// Bytes per packet of a playback. At rate 0, stereo 0 and bandwidth 0 they last 40 ms, which is
// 192000 bytes per second.
constexpr int kChunk = 7680;

// The playback takes the transport clock installed when it starts: a clock of its own, which the
// engine's reader and publisher (on the fixture's clock) do not move.
class PlaybackFixture : public BoundVscFixture {
protected:
    FakeClock playClock;

    void SetUp() override {
        BoundVscFixture::SetUp();
        // Installed after the base set-up, so the playback takes this clock while the engine
        // already runs on the fixture's.
        FqSlam::platform::setClock(&playClock);
    }
    void TearDown() override {
        // Frees a sleep that a failed test left held; the playback thread could not end while
        // parked in it.
        playClock.unholdAll();
        // playClock belongs to this derived class and is destroyed before the base's members, so
        // vsc has to go first or its playback could use a dead clock.
        vsc.reset();
        BoundVscFixture::TearDown();
    }

    bool play(const Bytes& sound, int rate, int channels, int bandwidth) {
        return vsc->play(sound.data(), static_cast<int>(sound.size()), Audio_Rate(rate), Audio_Setereo(channels),
                         Audio_Bandwidth(bandwidth));
    }
    // Until the playback thread has ended by itself.
    bool playedOut() const {
        return eventually([&] { return !vsc->isPlaying(); });
    }
    // The playback's own sleeps, without play's 1 ms wait.
    std::vector<std::chrono::microseconds> playbackSleeps() const {
        std::vector<std::chrono::microseconds> sleeps;
        bool skipped = false;
        for (const auto sleep : playClock.sleeps()) {
            // Drops the first 1 ms sleep only. A later one would be part of the pacing and stays
            // in the list.
            if (sleep == 1ms && !skipped) {
                skipped = true;
                continue;
            }
            sleeps.push_back(sleep);
        }
        return sleeps;
    }
    bool logged(std::string_view text) const {
        return eventually([&] { return logs.contains(spdlog::level::debug, text); });
    }
};

// The expected payload of one audio setting: 26 bytes, with a leading 1, the parameter number, its
// value and zeros to the end.
Bytes audioBlock(uint8_t parameter, uint8_t value) {
    Bytes block(26, 0);
    block[0] = 1;
    block[1] = parameter;
    block[2] = value;
    return block;
}

// Little-endian: bytes 0xFF 0x00 give 255. at() throws on a packet too short to hold the number,
// rather than reading past it.
uint16_t sequenceOf(const BulkOutRecord& packet) {
    return static_cast<uint16_t>(packet.data.at(2) | packet.data.at(3) << 8);
}

void expectPacket(const BulkOutRecord& packet, uint16_t sequence, const uint8_t* sound, std::size_t n) {
    EXPECT_EQ(packet.endpoint, 0x01);
    // Guards the iterators below against a short packet. ASSERT leaves only this helper, so the
    // calling test carries on.
    ASSERT_EQ(packet.data.size(), 16 + n);
    // The sequence takes two bytes and the sound length four, both low byte first: 7680 is 0x1E00
    // and goes out as 00 1E 00 00, 192000 is 0x2EE00 and goes out as 00 EE 02 00.
    Bytes header = {2, 0, static_cast<uint8_t>(sequence), static_cast<uint8_t>(sequence >> 8),
                    static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 24), 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(packet.data.begin(), packet.data.begin() + 16), header);
    EXPECT_TRUE(std::equal(packet.data.begin() + 16, packet.data.end(), sound)) << "sequence " << sequence;
}

// The speaker stream's open and close requests, in order (true: open).
std::vector<bool> speakerRequests(const std::vector<ControlRecord>& requests) {
    std::vector<bool> opens;
    for (const ControlRecord& request : requests) {
        EXPECT_EQ(request.requestType, 0x43);
        EXPECT_EQ(request.value, 0x575A);
        // A request other than 0x11 is listed as a close, so the order of opens and closes can be
        // compared as a list.
        opens.push_back(request.request == 0x11);
    }
    return opens;
}

// ---- one chunk: its duration, then the stop -----------------------------------------------------

struct DurationRow {
    const char* name;
    int length;
    int rate;
    int channels;
    int bandwidth;
    int duration_ms;
};

// Makes a failing case print its name instead of the row's raw bytes.
void PrintTo(const DurationRow& row, std::ostream* out) { *out << row.name; }

// The durations follow from bytes per second: rate 2 with stereo 1 and bandwidth 1 gives 8000, so
// 7680 bytes last 960 ms and 1000 bytes last 125 ms. With rate 0 and the same settings it is
// 48000, hence 160 ms.
const std::vector<DurationRow> kDurations = {
    {"Rate2Stereo1Band1", kChunk, 2, 1, 1, 960},   {"Rate0Stereo0Band0", kChunk, 0, 0, 0, 40},
    {"Rate1Stereo1Band1", kChunk, 1, 1, 1, 480},   {"Rate0Stereo1Band1", kChunk, 0, 1, 1, 160},
    {"Rate1Stereo0Band0", kChunk, 1, 0, 0, 120},   {"Rate3Stereo2Band2", kChunk, 3, 2, 2, 960},
    {"ThousandBytesRate2", 1000, 2, 1, 1, 125},
};

class ChunkDurations : public PlaybackFixture, public ::testing::WithParamInterface<DurationRow> {};

TEST_P(ChunkDurations, OneChunkIsSentThenItsDurationIsWaitedBeforeTheSpeakerStreamCloses) {
    const DurationRow& row = GetParam();
    const Bytes sound = vsc::pattern(static_cast<std::size_t>(row.length), 6);
    const auto duration = std::chrono::milliseconds(row.duration_ms);
    // Set before play, so the playback thread is sure to park in this sleep; set afterwards, the
    // sleep could already be over.
    playClock.hold(duration);

    ASSERT_TRUE(play(sound, row.rate, row.channels, row.bandwidth));
    // Once the thread is parked, the chunk has been sent and the stream not yet closed, so the
    // checks up to the unhold do not race with it.
    ASSERT_TRUE(playClock.waitParked(duration));
    EXPECT_TRUE(vsc->isPlaying());
    EXPECT_EQ(speakerRequests(requestsTo(7)), (std::vector<bool>{true}));  // not closed while the device plays
    playClock.unhold(duration);
    ASSERT_TRUE(playedOut());

    const std::vector<BulkOutRecord> packets = bus.bulkOut();
    ASSERT_EQ(packets.size(), 1u);
    expectPacket(packets[0], 1, sound.data(), sound.size());
    EXPECT_EQ(playbackSleeps(), (std::vector<std::chrono::microseconds>{duration}));
    EXPECT_EQ(speakerRequests(requestsTo(7)), (std::vector<bool>{true, false}));

    const std::vector<ControlRecord> parameters = requestsTo(6);
    ASSERT_EQ(parameters.size(), 3u);
    for (const ControlRecord& request : parameters) {
        EXPECT_EQ(request.requestType, 0x43);
        EXPECT_EQ(request.request, 0x11);
        EXPECT_EQ(request.value, 0x575B);
    }
    // The settings go out as channels, rate, bandwidth, while their parameter numbers are 2, 1 and
    // 3.
    EXPECT_EQ(parameters[0].data, audioBlock(2, static_cast<uint8_t>(row.channels)));
    EXPECT_EQ(parameters[1].data, audioBlock(1, static_cast<uint8_t>(row.rate)));
    EXPECT_EQ(parameters[2].data, audioBlock(3, static_cast<uint8_t>(row.bandwidth)));
}

INSTANTIATE_TEST_SUITE_P(Settings, ChunkDurations, ::testing::ValuesIn(kDurations),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- pacing --------------------------------------------------------------------------------------

TEST_F(PlaybackFixture, FiveChunksGoBackToBackThenEachIsSentWhenItsPredecessorWasPlayed) {
    const Bytes sound = vsc::pattern(20 * kChunk, 4);
    ASSERT_TRUE(play(sound, 0, 0, 0));  // 40 ms per chunk
    ASSERT_TRUE(playedOut());

    const std::vector<BulkOutRecord> packets = bus.bulkOut();
    ASSERT_EQ(packets.size(), 20u);
    for (std::size_t k = 0; k < packets.size(); ++k) {
        // k counts from 0 and the sequence from 1, so chunk k carries number k + 1 and the sound
        // from k * 7680 on.
        expectPacket(packets[k], static_cast<uint16_t>(k + 1), sound.data() + k * kChunk, kChunk);
    }
    // play's own 1 ms wait moves the clock once, at a moment the test cannot choose.
    for (std::size_t k = 1; k <= 5; ++k) {
        EXPECT_LE(packets[k].time_us - packets[0].time_us, 1000) << "chunk " << k;
    }
    for (std::size_t k = 6; k < packets.size(); ++k) {
        // Packet 5 ends the back-to-back start, and each later one is due 40 ms after the one
        // before: 40000 us after packet 5 for k = 6, 560000 us for k = 19.
        const int64_t due = static_cast<int64_t>(k - 5) * 40000;
        EXPECT_GE(packets[k].time_us - packets[5].time_us, due) << "chunk " << k;
        EXPECT_LE(packets[k].time_us - packets[5].time_us, due + 1000) << "chunk " << k;
    }
    // Waits in steps the stop flag is tested between; at the end the five queued chunks and the
    // last one are waited for.
    std::vector<std::chrono::microseconds> sleeps = playbackSleeps();
    ASSERT_FALSE(sleeps.empty());
    // Six chunks of 40 ms. This wait is a single sleep, so it is taken off before the rest is held
    // to steps of 10 ms.
    EXPECT_EQ(sleeps.back(), 240ms);
    sleeps.pop_back();
    for (const auto sleep : sleeps) {
        EXPECT_LE(sleep, 10ms);
    }
    EXPECT_EQ(speakerRequests(requestsTo(7)), (std::vector<bool>{true, false}));
}

TEST_F(PlaybackFixture, StopPlayMidwayEndsAtOnceWithoutTheFinalWait) {
    // 10 ms is the pacing step, so the playback parks at the first chunk that has to wait its
    // turn.
    playClock.hold(10ms);
    const Bytes sound = vsc::pattern(20 * kChunk, 4);
    ASSERT_TRUE(play(sound, 0, 0, 0));
    ASSERT_TRUE(playClock.waitParked(10ms));  // pacing the seventh chunk
    // Stopping needs its own thread: it waits for a playback that is parked until this test
    // releases it.
    std::thread stopper([&] { vsc->stopPlay(); });
    // The hold is released only after the stop has been announced; released earlier, the playback
    // could go on to send the seventh chunk.
    ASSERT_TRUE(logged("Stopping playback"));
    playClock.unhold(10ms);
    stopper.join();

    EXPECT_FALSE(vsc->isPlaying());
    // The six chunks of the back-to-back start; the one being waited for is never sent.
    EXPECT_EQ(bus.bulkOut().size(), 6u);
    for (const auto sleep : playbackSleeps()) {
        EXPECT_LE(sleep, 10ms);
    }
    EXPECT_EQ(speakerRequests(requestsTo(7)), (std::vector<bool>{true, false}));
}

TEST_F(PlaybackFixture, ANewPlayStopsTheRunningOneAndRestartsTheSequence) {
    playClock.hold(10ms);
    const Bytes first = vsc::pattern(20 * kChunk, 4);
    const Bytes second = vsc::pattern(1000, 9);
    ASSERT_TRUE(play(first, 0, 0, 0));
    ASSERT_TRUE(playClock.waitParked(10ms));
    // This play first has to stop the running one, which is parked, so it would block the test
    // thread that must release the hold.
    auto next = std::async(std::launch::async, [&] { return play(second, 2, 1, 1); });
    ASSERT_TRUE(logged("Stopping playback"));
    playClock.unhold(10ms);
    ASSERT_TRUE(next.get());
    ASSERT_TRUE(playedOut());

    const std::vector<BulkOutRecord> packets = bus.bulkOut();
    // Six packets of the first sound and one of the second, whose numbering starts again at 1.
    ASSERT_EQ(packets.size(), 7u);
    EXPECT_EQ(sequenceOf(packets[5]), 6);
    expectPacket(packets[6], 1, second.data(), second.size());
    // 240 ms would be the first sound's final wait, which the stop skips; 125 ms is the second's,
    // 1000 bytes at 8000 per second.
    EXPECT_EQ(playClock.sleepCount(240ms), 0);
    EXPECT_EQ(playClock.sleepCount(125ms), 1);
    EXPECT_EQ(speakerRequests(requestsTo(7)), (std::vector<bool>{true, false, true, false}));
}

TEST_F(PlaybackFixture, AFileIsPlayedInChunksAndAMissingOneIsRefused) {
    // The process id keeps test processes that run at the same time from sharing a file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vsc_sound_" + std::to_string(::getpid()) + ".raw")).string();
    const Bytes sound = vsc::pattern(10000, 2);
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before play opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(sound.data()),
                                                static_cast<std::streamsize>(sound.size()));
    ASSERT_TRUE(vsc->play(path.c_str(), Audio_Rate(2), Audio_Setereo(1), Audio_Bandwidth(1)));
    ASSERT_TRUE(playedOut());
    // Removed once the playback has ended, which also makes the path the missing file of the
    // second half.
    std::filesystem::remove(path);

    const std::vector<BulkOutRecord> packets = bus.bulkOut();
    ASSERT_EQ(packets.size(), 2u);
    expectPacket(packets[0], 1, sound.data(), kChunk);
    expectPacket(packets[1], 2, sound.data() + kChunk, sound.size() - kChunk);
    // Both chunks belong to the back-to-back start, so there is no pacing, just one wait for the
    // 10000 bytes at 8000 per second.
    EXPECT_EQ(playbackSleeps(), (std::vector<std::chrono::microseconds>{1250ms}));  // 960 + 290

    // Clears the first playback's requests, so the empty list at the end shows that the missing
    // file was noticed before the device was touched.
    bus.clearControlTransfers();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(vsc->play(path.c_str(), Audio_Rate(2), Audio_Setereo(1), Audio_Bandwidth(1)));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Failed to open '" + path + "'\n"));
    EXPECT_TRUE(bus.controlTransfers().empty());
}

TEST_F(PlaybackFixture, PlayRefusesBadBuffersAndFailsWhenTheDeviceRefusesASetUpStep) {
    const Bytes sound = vsc::pattern(100, 1);
    EXPECT_FALSE(vsc->play(nullptr, 100, Audio_Rate(2), Audio_Setereo(1), Audio_Bandwidth(1)));
    EXPECT_FALSE(vsc->play(sound.data(), 0, Audio_Rate(2), Audio_Setereo(1), Audio_Bandwidth(1)));
    EXPECT_FALSE(vsc->play(sound.data(), -1, Audio_Rate(2), Audio_Setereo(1), Audio_Bandwidth(1)));
    EXPECT_TRUE(bus.controlTransfers().empty());

    // The second parameter block is refused: the speaker stream is not opened.
    bus.scriptControl({ControlAnswer::count(26), ControlAnswer::code(LIBUSB_ERROR_PIPE)});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(play(sound, 2, 1, 1));
    // The first block is answered with its full 26 bytes and the second with an error, so a partly
    // accepted set of parameters still fails the play.
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("vsc.setAudioParameters failed\n"));
    EXPECT_TRUE(requestsTo(7).empty());
    EXPECT_FALSE(vsc->isPlaying());

    // The speaker stream does not open: no playback that would fail every chunk.
    bus.scriptControl({ControlAnswer::count(26), ControlAnswer::count(26), ControlAnswer::count(26),
                       ControlAnswer::code(LIBUSB_ERROR_PIPE)});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(play(sound, 2, 1, 1));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("vsc.startSpeakerStreaming failed\n"));
    EXPECT_FALSE(vsc->isPlaying());
    // With three blocks accepted and the opening refused, no sound data may go out.
    EXPECT_TRUE(bus.bulkOut().empty());
}

// ---- transferSpeakerBuffer -----------------------------------------------------------------------

TEST_F(PlaybackFixture, TransferRefusesBadArgumentsAndAClosedSpeakerStream) {
    const Bytes sound = vsc::pattern(10, 1);
    struct Case {
        const unsigned char* data;
        int length;
        int result;
        const char* text;
    };
    // The speaker stream is closed for each of these. The argument errors still give -2, so they
    // are tested before the stream's state, which gives -99.
    const std::vector<Case> beforeOpening = {
        {nullptr, 10, -2, "Speaker streaming transfer: err, buffer is null!\n"},
        {sound.data(), 0, -2, "Speaker streaming transfer: err, invalid buffer size!\n"},
        {sound.data(), -5, -2, "Speaker streaming transfer: err, invalid buffer size!\n"},
        {sound.data(), 10, -99, "please check if has enable spk stream!\n"},
    };
    for (const Case& c : beforeOpening) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(vsc->transferSpeakerBuffer(c.data, c.length), c.result) << c.text;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.text));
    }
    ASSERT_TRUE(vsc->startSpeakerStreaming());
    EXPECT_EQ(vsc->transferSpeakerBuffer(sound.data(), 10), 0);
    ASSERT_TRUE(vsc->stopSpeakerStreaming());
    testing::internal::CaptureStderr();
    EXPECT_EQ(vsc->transferSpeakerBuffer(sound.data(), 10), -99);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("please check if has enable spk stream!\n"));
    // The one packet is from the transfer made while the stream was open; the refused calls sent
    // nothing.
    EXPECT_EQ(bus.bulkOut().size(), 1u);
}

TEST_F(PlaybackFixture, TransferSplitsALongSoundIntoConsecutivePacketsAndStopsAtTheFirstFailure) {
    ASSERT_TRUE(vsc->startSpeakerStreaming());
    const Bytes sound = vsc::pattern(200000, 3);
    // A packet carries at most 192000 bytes of sound here, so 200000 are split into 192000 and
    // 8000.
    EXPECT_EQ(vsc->transferSpeakerBuffer(sound.data(), 200000), 0);
    std::vector<BulkOutRecord> packets = bus.bulkOut();
    ASSERT_EQ(packets.size(), 2u);
    expectPacket(packets[0], 1, sound.data(), 192000);
    expectPacket(packets[1], 2, sound.data() + 192000, 8000);

    bus.clearBulkOut();
    bus.failBulkOut(1, LIBUSB_ERROR_IO);
    testing::internal::CaptureStderr();
    // The libusb code is returned unchanged; LIBUSB_ERROR_IO is -1, the number in the printed
    // text.
    EXPECT_EQ(vsc->transferSpeakerBuffer(sound.data(), 200000), LIBUSB_ERROR_IO);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Speaker streaming fails: -1\n"));
    EXPECT_TRUE(bus.bulkOut().empty());  // the rest is not sent after the failed packet
}

TEST_F(PlaybackFixture, TheSequenceNumberWrapsAfter65535) {
    ASSERT_TRUE(vsc->startSpeakerStreaming());
    const uint8_t sample = 0x5A;
    // Uses up the numbers 1 to 65534, one byte of sound at a time, so the next packet carries
    // 65535.
    for (int i = 0; i < 65534; ++i) {
        ASSERT_EQ(vsc->transferSpeakerBuffer(&sample, 1), 0);
    }
    // Drops the records so far, leaving the two packets around the wrap to be compared.
    bus.clearBulkOut();
    ASSERT_EQ(vsc->transferSpeakerBuffer(&sample, 1), 0);
    ASSERT_EQ(vsc->transferSpeakerBuffer(&sample, 1), 0);
    const std::vector<BulkOutRecord> packets = bus.bulkOut();
    ASSERT_EQ(packets.size(), 2u);
    expectPacket(packets[0], 0xFFFF, &sample, 1);
    // After 0xFFFF comes 0, although a newly opened stream starts at 1.
    expectPacket(packets[1], 0, &sample, 1);
}

}  // namespace
}  // namespace wq::test
