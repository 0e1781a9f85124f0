/*
 * Produces the byte strings of time-of-flight input: raw phase frames with their headers, and
 * calibration records in MessagePack. Depth and amplitude maps become four phase-shifted sample
 * planes, which a caller can place in a frame as its data and wrap as a payload. Calibration goes
 * through a packer into a content string, then behind a prefix with its length. Multi-byte
 * integers written by hand here are little-endian.
 */
#include "tests/support/tof_frames.h"

#include "tests/support/vsc_payloads.h"

#include <cmath>
#include <numbers>

namespace wq::test::tof {

namespace {

// Low byte first: 0x8000 is stored as 00 80. The caller sizes the buffer beforehand.
void put16(Bytes& out, std::size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// MessagePack arrays state their length ahead of the elements, so an empty list still writes a
// valid array of length 0.
void packFloats(Packer& p, const std::vector<float>& values) {
    p.pack_array(static_cast<uint32_t>(values.size()));
    for (const float v : values) {
        p.pack_float(v);
    }
}

void packInts(Packer& p, const std::vector<int32_t>& values) {
    p.pack_array(static_cast<uint32_t>(values.size()));
    for (const int32_t v : values) {
        p.pack(v);
    }
}

}  // namespace

// The planes follow one another, each with a 16-bit sample per pixel. Both maps need at least rows
// · kColumns entries, or at() throws.
Bytes phasePlanes(const std::vector<uint16_t>& depth_mm, const std::vector<uint16_t>& amplitude, int rows) {
    const std::size_t pixels = static_cast<std::size_t>(rows) * kColumns;
    Bytes out(4 * 2 * pixels);
    for (std::size_t j = 0; j < pixels; ++j) {
        const double phase = 2.0 * std::numbers::pi * depth_mm.at(j) / kRange_mm;
        for (int k = 0; k < 4; ++k) {
            // Sample k is the cosine shifted by k quarter turns around mid-scale 32768. Depth 0
            // with amplitude 2000 gives 34768, 32768, 30768, 32768. Amplitudes up to 32767 fit the
            // 16 bits; 32768 could reach 65536 and no longer fit.
            const double value = std::round(32768.0 + amplitude.at(j) * std::cos(phase - k * std::numbers::pi / 2.0));
            put16(out, 2 * (k * pixels + j), static_cast<uint16_t>(value));
        }
    }
    return out;
}

// For a seed that is not negative, depths span 100 to 7400 and amplitudes 2000 to 30000, which
// keeps the samples between 2768 and 62768. Since 37 and 7301 share no factor, a depth recurs only
// after 7301 pixels; with seed 0 the first two are 100 and 137.
PhaseMaps phaseMaps(int rows, int seed) {
    PhaseMaps maps;
    for (int j = 0; j < rows * kColumns; ++j) {
        maps.depth_mm.push_back(static_cast<uint16_t>(100 + (j * 37 + seed) % 7301));
        maps.amplitude.push_back(static_cast<uint16_t>(2000 + (j * 13 + seed) % 28001));
    }
    return maps;
}

// A 16-byte header precedes the data: format at byte 4, mode at byte 5, device time in bytes 8 to
// 15, the others zero.
Bytes rawFrameBytes(const RawFrame& frame) {
    Bytes out(16, 0);
    out[4] = frame.format;
    out[5] = frame.mode;
    for (int i = 0; i < 8; ++i) {
        out[8 + i] = static_cast<uint8_t>(frame.deviceTime >> (8 * i));
    }
    out.insert(out.end(), frame.data.begin(), frame.data.end());
    return out;
}

Bytes rawTofPayload(const RawFrame& frame) {
    // The short header gets only the low 32 bits of the device time; the frame inside carries the
    // bytes up to bit 63.
    return vsc::withShortHeader(15, static_cast<uint32_t>(frame.deviceTime), rawFrameBytes(frame));
}

Bytes pack(const std::function<void(Packer&)>& write) {
    msgpack::sbuffer buffer;
    Packer packer(buffer);
    write(packer);
    // Copied out because the buffer dies with this function.
    return Bytes(reinterpret_cast<const uint8_t*>(buffer.data()),
                 reinterpret_cast<const uint8_t*>(buffer.data()) + buffer.size());
}

Bytes calibrationContent(const CalibrationSpec& spec) {
    return pack([&](Packer& p) {
        // MessagePack writes the entry count before the entries and the packer does not check it.
        // Adding or dropping a key here or in a nested map means changing its count too, or a
        // reader takes the following values for the wrong entries. The eight keys here are 8, 26,
        // 27, 0, 22, 21, 23 and 29.
        p.pack_map(8);
        p.pack(8);
        p.pack_map(9);
        // The order matches spec.intrinsics, not the key values: element 0 goes under key 11 and
        // element 2 under key 9.
        constexpr int keys[9] = {11, 12, 9, 10, 13, 14, 15, 16, 17};  // fx fy cx cy k1 k2 k3 p1 p2
        for (int i = 0; i < 9; ++i) {
            p.pack(keys[i]);
            p.pack_float(spec.intrinsics[static_cast<std::size_t>(i)]);
        }
        p.pack(26);
        p.pack_map(2);
        p.pack(1);
        p.pack(spec.section26Kind);
        p.pack(2);
        packFloats(p, spec.section26Values);
        p.pack(27);
        p.pack_map(2);
        p.pack(1);
        p.pack(spec.section27Kind);
        p.pack(28);
        p.pack_float(spec.section27Value);
        p.pack(0);
        // The lists below keep their key even when empty, so the outer count of eight holds for
        // any spec.
        p.pack_array(static_cast<uint32_t>(spec.uids.size()));
        for (const UidSpec& uid : spec.uids) {
            p.pack_map(5);
            p.pack(7);
            p.pack(uid.uid);
            p.pack(4);
            p.pack(uid.flag);
            p.pack(20);
            packInts(p, uid.cyclic);
            p.pack(3);
            packInts(p, uid.gradient);
            p.pack(5);
            packInts(p, uid.temperature);
        }
        p.pack(22);
        p.pack_array(static_cast<uint32_t>(spec.gradient.size()));
        for (const GradientSpec& g : spec.gradient) {
            p.pack_map(2);
            p.pack(1);
            p.pack(g.kind);
            p.pack(2);
            packFloats(p, g.coefficients);
        }
        p.pack(21);
        p.pack_array(static_cast<uint32_t>(spec.cyclic.size()));
        for (const CyclicSpec& c : spec.cyclic) {
            p.pack_map(3);
            p.pack(25);
            p.pack(c.subFormat);
            p.pack(1);
            p.pack(c.kind);
            p.pack(2);
            packFloats(p, c.coefficients);
        }
        p.pack(23);
        p.pack_array(static_cast<uint32_t>(spec.temperature.size()));
        for (const TemperatureSpec& t : spec.temperature) {
            p.pack_map(3);
            p.pack(1);
            p.pack(t.kind);
            p.pack(6);
            packFloats(p, t.first);
            p.pack(2);
            packFloats(p, t.second);
        }
        p.pack(29);
        p.pack_array(static_cast<uint32_t>(spec.texts.size()));
        for (const std::string& text : spec.texts) {
            p.pack(text);
        }
    });
}

Bytes blob(const Bytes& content) {
    Bytes out{0x4D, 0x50};
    // The length covers the content only, without the six bytes before it: 300 bytes of content
    // give 2C 01 00 00 and a blob of 306 bytes.
    const auto n = static_cast<uint32_t>(content.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes calibrationBlob(const CalibrationSpec& spec) { return blob(calibrationContent(spec)); }

}  // namespace wq::test::tof
