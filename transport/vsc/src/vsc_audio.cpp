// Sound on the device's speaker: speaker packets built in the engine's speaker buffer, and the
// playback thread that sends a file or a buffer in chunks at the pace the device plays them.
#include "transport/vsc/include/vsc.h"

#include "transport/platform/clock.h"
#include "transport/platform/thread_name.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <system_error>
#include <vector>

namespace FqSlam {

namespace log = wq::vsc::log;
using namespace std::chrono_literals;

namespace {

constexpr int kPacketHeader = 16;
constexpr int kMaxPacketSound = 192000;  // the speaker buffer holds two packets' worth
constexpr int kChunk = 7680;
constexpr int kBackToBackChunks = 5;  // queued on the device before pacing starts
constexpr int64_t kPacingStep_us = 10000;

enum AudioParameter : uint8_t { kRate = 1, kChannels = 2, kBandwidth = 3 };

// How long the device plays `length` bytes, in milliseconds (integer steps in this order).
int64_t chunkDuration_ms(int length, int rate, int channels, int bandwidth) {
    int64_t duration = length / 8;
    if (rate == 1) {
        duration /= 2;
    }
    if (rate == 0) {
        duration /= 6;
    }
    if (channels == 0) {
        duration /= 2;
    }
    if (bandwidth == 0) {
        duration /= 2;
    }
    return duration;
}

bool sendAudioParameter(VSC_Private& engine, AudioParameter parameter, int value) {
    audio_arg_t block;
    block.bytes[0] = 1;
    block.bytes[1] = parameter;
    block.bytes[2] = static_cast<uint8_t>(value);
    return engine.setAudioParameters(&block);
}

}  // namespace

// What a playback plays: the playback file, or a borrowed buffer.
struct VSC::PlaySource {
    bool file = false;
    const unsigned char* data = nullptr;
    int length = 0;
    int rate = 0;
    int channels = 0;
    int bandwidth = 0;
};

// ---- engine ------------------------------------------------------------------------------------

int VSC_Private::withSpeakerBuffer(const std::function<int(uint8_t* buffer)>& fill) {
    std::lock_guard lock(m_speaker_mutex);
    return fill(m_speaker_open ? m_speaker_buffer.get() : nullptr);
}

// ---- facade ------------------------------------------------------------------------------------

int VSC::transferSpeakerBuffer(const unsigned char* data, int length) {
    if (length <= 0) {
        std::cerr << "Speaker streaming transfer: err, invalid buffer size!" << std::endl;
        return -2;
    }
    if (data == nullptr) {
        std::cerr << "Speaker streaming transfer: err, buffer is null!" << std::endl;
        return -2;
    }
    // One lock for all packets, so that a long sound goes out as consecutive packets.
    return m_engine->withSpeakerBuffer([&](uint8_t* packet) {
        if (packet == nullptr) {
            std::cerr << "please check if has enable spk stream!" << std::endl;
            return -99;
        }
        for (int offset = 0; offset < length;) {
            const int n = std::min(length - offset, kMaxPacketSound);
            const uint16_t sequence = static_cast<uint16_t>((packet[2] | packet[3] << 8) + 1);
            packet[0] = 2;
            packet[1] = 0;
            packet[2] = static_cast<uint8_t>(sequence);
            packet[3] = static_cast<uint8_t>(sequence >> 8);
            for (int i = 0; i < 4; ++i) {
                packet[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i));
            }
            std::memset(packet + 8, 0, 8);
            std::memcpy(packet + kPacketHeader, data + offset, static_cast<std::size_t>(n));
            const int result = m_engine->vsc_speaker_transfer(packet, static_cast<unsigned>(kPacketHeader + n));
            if (result != 0) {
                std::cerr << "Speaker streaming fails: " << result << std::endl;
                return result;
            }
            offset += n;
        }
        return 0;
    });
}

bool VSC::play(const char* path, Audio_Rate rate, Audio_Setereo channels, Audio_Bandwidth bandwidth) {
    stopPlay();
    if (m_playFile.is_open()) {
        m_playFile.close();
    }
    m_playFile.clear();
    if (path != nullptr) {
        m_playFile.open(path, std::ios::binary);
    }
    if (!m_playFile.is_open()) {
        std::cerr << "Failed to open '" << (path != nullptr ? path : "") << "'" << std::endl;
        return false;
    }
    if (!startPlayback({true, nullptr, 0, rate, channels, bandwidth})) {
        m_playFile.close();
        return false;
    }
    return true;
}

bool VSC::play(const unsigned char* data, int length, Audio_Rate rate, Audio_Setereo channels,
               Audio_Bandwidth bandwidth) {
    stopPlay();
    if (data == nullptr || length <= 0) {
        return false;
    }
    return startPlayback({false, data, length, rate, channels, bandwidth});
}

bool VSC::startPlayback(const PlaySource& source) {
    VSC_Private& engine = *m_engine;
    if (!sendAudioParameter(engine, kChannels, source.channels) || !sendAudioParameter(engine, kRate, source.rate) ||
        !sendAudioParameter(engine, kBandwidth, source.bandwidth)) {
        std::cerr << "vsc.setAudioParameters failed" << std::endl;
        return false;
    }
    // Without the speaker stream every chunk would be refused.
    if (!engine.startSpeakerStreaming()) {
        std::cerr << "vsc.startSpeakerStreaming failed" << std::endl;
        return false;
    }
    m_stopPlayRequested = false;
    m_playing = true;
    platform::Clock& clock = platform::clock();
    try {
        m_playThread = std::thread([this, source, &clock] { playback(source, clock); });
    } catch (const std::system_error& error) {
        log::error("VSC playback thread not started: {}", error.what());
        m_playing = false;
        engine.stopSpeakerStreaming();
        return false;
    }
    clock.sleep_for(1ms);
    return true;
}

void VSC::stopPlay() {
    m_stopPlayRequested = true;
    if (!m_playThread.joinable()) {
        return;
    }
    if (m_playThread.get_id() == std::this_thread::get_id()) {
        log::error("stopPlay called from the playback thread: refused");
        return;
    }
    log::debug("Stopping playback");
    m_playThread.join();
    m_playThread = std::thread();
}

bool VSC::waitUntil(platform::Clock& clock, int64_t time_us) const {
    while (!m_stopPlayRequested) {
        const int64_t now = clock.now_us();
        if (now >= time_us) {
            return true;
        }
        clock.sleep_for(std::chrono::microseconds(std::min(time_us - now, kPacingStep_us)));
    }
    return false;
}

// The first chunks go out back to back so that the device has some sound queued; from then on a
// chunk is sent when its predecessor should have been played (schedule time `due`).
void VSC::playback(const PlaySource& source, platform::Clock& clock) {
    platform::setCurrentThreadName("wq_sdk_vsc_play");
    try {
        int64_t due_us = clock.now_us();
        int64_t queued_ms = 0;  // duration of the back-to-back chunks
        int64_t last_ms = 0;    // duration of the last paced chunk
        std::vector<unsigned char> chunk(source.file ? kChunk : 0);
        int sent = 0;
        for (int i = 0; !m_stopPlayRequested; ++i) {
            if (!source.file && sent >= source.length) {
                break;
            }
            if (i == kBackToBackChunks) {
                due_us = clock.now_us();
            } else if (i > kBackToBackChunks && !waitUntil(clock, due_us)) {
                break;
            }
            const unsigned char* bytes = nullptr;
            int n = 0;
            if (source.file) {
                m_playFile.read(reinterpret_cast<char*>(chunk.data()), kChunk);
                n = static_cast<int>(m_playFile.gcount());
                if (n <= 0) {
                    break;
                }
                bytes = chunk.data();
            } else {
                n = std::min(kChunk, source.length - sent);
                bytes = source.data + sent;
                sent += n;
            }
            const int result = transferSpeakerBuffer(bytes, n);
            if (result != 0) {
                std::cerr << "vsc.speak failed: " << result << std::endl;
            }
            const int64_t duration_ms = chunkDuration_ms(n, source.rate, source.channels, source.bandwidth);
            due_us += duration_ms * 1000;
            if (i < kBackToBackChunks) {
                queued_ms += duration_ms;
            } else {
                last_ms = duration_ms;
            }
        }
        if (source.file) {
            m_playFile.close();
        }
        // The device still plays what was queued; a stop request ends the sound at once.
        if (!m_stopPlayRequested && queued_ms + last_ms > 0) {
            clock.sleep_for(std::chrono::milliseconds(queued_ms + last_ms));
        }
        if (m_engine->running()) {
            m_engine->stopSpeakerStreaming();
        }
    } catch (const std::exception& error) {
        log::error("VSC playback failed: {}", error.what());
    }
    m_playing = false;
}

}  // namespace FqSlam
