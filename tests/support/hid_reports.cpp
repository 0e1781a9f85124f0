/*
 * Builds input reports byte by byte for tests. header() makes a zeroed report of kLength bytes
 * with its leading bytes set, the put helpers write little-endian fields at fixed offsets, and
 * each public builder combines the two for one layout. The offsets are not checked, so a new field
 * must fit within kLength. The IMU and pose layouts come in pairs with the same three leading
 * bytes, and the Ab variants carry 0xAB in byte 62.
 */
#include "tests/support/hid_reports.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace wq::test::reports {

namespace {

// Whatever a builder does not write stays 0.
Report header(std::initializer_list<uint8_t> head) {
    Report report(head);
    report.resize(kLength, 0);
    return report;
}

// Low byte first on any host: 0x1234 at 3 gives r[3] = 0x34 and r[4] = 0x12.
void put16(Report& r, std::size_t at, uint16_t v) {
    r[at] = static_cast<uint8_t>(v);
    r[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Report& r, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        r[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}
// The low word goes first, so all eight bytes together are little-endian.
void put64(Report& r, std::size_t at, uint64_t v) {
    put32(r, at, static_cast<uint32_t>(v));
    put32(r, at + 4, static_cast<uint32_t>(v >> 32));
}
// Stores the bit pattern, not a converted number: 1.0f becomes 00 00 80 3F.
void putFloat(Report& r, std::size_t at, float v) { put32(r, at, std::bit_cast<uint32_t>(v)); }

// The cast keeps the two's complement bits, so -2 is stored as FE FF.
template <std::size_t N>
void putInt16s(Report& r, std::size_t at, const std::array<int16_t, N>& values) {
    for (std::size_t i = 0; i < N; ++i) {
        put16(r, at + 2 * i, static_cast<uint16_t>(values[i]));
    }
}

}  // namespace

uint32_t floatWord(float value) { return std::bit_cast<uint32_t>(value); }

Report imuDefault(const ImuDefault& f) {
    Report r = header({0x01, 0xBD, 0xDF});
    put32(r, 3, f.t0);
    put32(r, 7, f.t1);
    put32(r, 11, static_cast<uint32_t>(f.stereoKey));
    // Each vector takes 12 bytes: accel 15 to 26, gyro 27 to 38, magneto 39 to 50, which puts the
    // temperature at 51.
    for (int i = 0; i < 3; ++i) {
        putFloat(r, 15 + 4 * i, f.accel[i]);
        putFloat(r, 27 + 4 * i, f.gyro[i]);
        putFloat(r, 39 + 4 * i, f.magneto[i]);
    }
    putFloat(r, 51, f.temperature);
    r[55] = f.timeHigh;
    std::copy(f.eventBytes.begin(), f.eventBytes.end(), r.begin() + 58);
    return r;
}

Report imuAb(const ImuAb& f) {
    Report r = header({0x01, 0xBD, 0xDF});
    put64(r, 3, static_cast<uint64_t>(f.time));
    put16(r, 11, static_cast<uint16_t>(f.gyroScale));
    putInt16s(r, 13, f.gyro);
    put16(r, 19, static_cast<uint16_t>(f.accelScale));
    putInt16s(r, 21, f.accel);
    for (int i = 0; i < 4; ++i) {
        put32(r, 27 + 4 * i, f.extra[i]);
    }
    putInt16s(r, 43, f.extraAccel);
    std::copy(f.eventBytes.begin(), f.eventBytes.end(), r.begin() + 59);
    // Written after the event bytes, so the marker holds whatever was copied before it.
    r[62] = 0xAB;
    return r;
}

Report poseDefault(const PoseDefault& f) {
    Report r = header({0x01, 0xA2, 0x33});
    put32(r, 3, f.time);
    for (int i = 0; i < 3; ++i) {
        put32(r, 7 + 4 * i, static_cast<uint32_t>(f.translation[i]));
    }
    putInt16s(r, 19, f.rotation);
    put16(r, 37, f.stereoKey);
    putInt16s(r, 39, f.accel);
    putInt16s(r, 45, f.gyro);
    putInt16s(r, 51, f.magneto);
    r[57] = f.status;
    r[58] = f.confidence;
    r[59] = f.eventByte;
    // Chosen by the caller; 0xAB here would give the same marker as poseAb.
    r[62] = f.type;
    return r;
}

Report poseAb(const PoseAb& f) {
    Report r = header({0x01, 0xA2, 0x33});
    put64(r, 3, static_cast<uint64_t>(f.time));
    putInt16s(r, 11, f.gyro);
    putInt16s(r, 17, f.accel);
    putInt16s(r, 23, f.magneto);
    put32(r, 31, static_cast<uint32_t>(f.poseTimeOffset));
    putInt16s(r, 35, f.quaternion);
    for (int i = 0; i < 3; ++i) {
        put32(r, 43 + 4 * i, static_cast<uint32_t>(f.translation[i]));
    }
    r[55] = f.temperature;
    r[56] = f.status;
    r[57] = f.eventByte;
    r[58] = f.confidence;
    r[62] = 0xAB;
    return r;
}

// A payload longer than kLength - 2 is cut, and a shorter one leaves zeros behind it.
Report rawImu(const std::vector<uint8_t>& payload) {
    Report r = header({0x01, 0x00});
    std::copy_n(payload.begin(), std::min(payload.size(), kLength - 2), r.begin() + 2);
    return r;
}

Report gpsHalf(uint8_t half, const std::vector<uint8_t>& payload) {
    Report r = header({0x01, 0xAB, 0xF0});
    // Half 1 carries bytes 3 to 41, any other value bytes 3 to 43. Longer payloads are cut.
    const std::size_t room = half == 1 ? 39 : 41;
    std::copy_n(payload.begin(), std::min(payload.size(), room), r.begin() + 3);
    r[62] = half;
    return r;
}

Report gpsDistance(const std::array<uint8_t, 7>& rest) {
    Report r = header({0x01, 0xAB, 0xF0, 'Y', 'Y'});
    std::copy(rest.begin(), rest.end(), r.begin() + 5);
    return r;
}

Report magnetometer(const std::array<uint8_t, 40>& record) {
    Report r = header({0x01, 0xBD, 0xE0, 0x01});
    std::copy(record.begin(), record.end(), r.begin() + 4);
    return r;
}

Report status(uint32_t logCount, uint8_t fill, uint8_t second) {
    Report r = header({0x01, 0xAF, second});
    // The fill must come before the count, which it would otherwise overwrite at 47 to 50.
    std::fill(r.begin() + 3, r.end(), fill);
    put32(r, 47, logCount);
    return r;
}

Report withHeader(std::initializer_list<uint8_t> head) { return header(head); }

Report fisheyeResolutions(const std::vector<FisheyeResolution>& entries, int count) {
    Report r = header({0x01, 0xCA, 0x13, 0x00});
    // A negative count means the real number of entries. Any other value is stored as given, so a
    // test can announce more or fewer entries than follow.
    r[4] = static_cast<uint8_t>(count < 0 ? entries.size() : count);
    // Entries take six bytes from byte 5, so entry 1 starts at 11. Those that would not fit whole
    // are dropped, but the count byte is not lowered.
    for (std::size_t k = 0; k < entries.size() && 5 + 6 * (k + 1) <= kLength; ++k) {
        const std::size_t at = 5 + 6 * k;
        put16(r, at, entries[k].width);
        put16(r, at + 2, entries[k].height);
        r[at + 4] = entries[k].flags;
        r[at + 5] = entries[k].extra;
    }
    return r;
}

}  // namespace wq::test::reports
