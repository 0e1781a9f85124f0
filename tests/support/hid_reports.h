// Builders of the HID input reports a device sends, from field values: every IMU and pose layout,
// raw IMU, GPS halves and distance, magnetometer and status reports. Pure functions; 63 bytes each,
// byte 0 the report id 1, multi-byte fields little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace wq::test::reports {

using Report = std::vector<uint8_t>;
inline constexpr std::size_t kLength = 63;

// The bits of a float32, for time words of firmware below 0.5.1.
uint32_t floatWord(float value);

// 01 BD DF, byte 62 anything but AB.
struct ImuDefault {
    uint32_t t0 = 0;  // time word T0 (bytes 3-6)
    uint32_t t1 = 0;  // time word T1 (7-10)
    int32_t stereoKey = 0;
    std::array<float, 3> accel{};  // raw A0, A1, A2 as the device sends them
    std::array<float, 3> gyro{};
    std::array<float, 3> magneto{};
    float temperature = 0;
    uint8_t timeHigh = 0;                   // byte 55
    std::array<uint8_t, 5> eventBytes{};  // bytes 58-62; [4] is byte 62
};
Report imuDefault(const ImuDefault& fields);

// 01 BD DF ... AB.
struct ImuAb {
    int64_t time = 0;
    int16_t gyroScale = 1;
    std::array<int16_t, 3> gyro{};
    int16_t accelScale = 1;
    std::array<int16_t, 3> accel{};
    std::array<uint32_t, 4> extra{};
    std::array<int16_t, 3> extraAccel{};
    std::array<uint8_t, 3> eventBytes{};  // bytes 59-61; byte 61 is also the temperature
};
Report imuAb(const ImuAb& fields);

// 01 A2 33, byte 62 = type (00 or AA).
struct PoseDefault {
    uint32_t time = 0;
    std::array<int32_t, 3> translation{};  // units of 2^-14
    std::array<int16_t, 9> rotation{};     // row-major, units of 2^-14
    uint16_t stereoKey = 0;
    std::array<int16_t, 3> accel{};  // units of 1/128
    std::array<int16_t, 3> gyro{};
    std::array<int16_t, 3> magneto{};
    uint8_t status = 0;
    uint8_t confidence = 0;
    uint8_t eventByte = 0;
    uint8_t type = 0x00;
};
Report poseDefault(const PoseDefault& fields);

// 01 A2 33 ... AB.
struct PoseAb {
    int64_t time = 0;  // D
    std::array<int16_t, 3> gyro{};
    std::array<int16_t, 3> accel{};
    std::array<int16_t, 3> magneto{};
    int32_t poseTimeOffset = 0;                // O: the pose time is D - O
    std::array<int16_t, 4> quaternion{32767};  // w, x, y, z in units of 2^-15
    std::array<int32_t, 3> translation{};
    uint8_t temperature = 0;
    uint8_t status = 0;
    uint8_t eventByte = 0;
    uint8_t confidence = 0;
};
Report poseAb(const PoseAb& fields);

// 01 00 followed by `payload` from byte 2.
Report rawImu(const std::vector<uint8_t>& payload = {});
// 01 AB F0: half 1 carries bytes 3-41 (39 bytes), half 2 bytes 3-43 (41 bytes); byte 62 = half.
Report gpsHalf(uint8_t half, const std::vector<uint8_t>& payload);
// 01 AB F0 "YY" + 7 bytes (bytes 3-11 are the record).
Report gpsDistance(const std::array<uint8_t, 7>& rest);
// 01 BD E0 01 + 40 bytes from byte 4.
Report magnetometer(const std::array<uint8_t, 40>& record);
// 01 AF (byte 2 any but 71): the device-log count at bytes 47-50 and `fill` elsewhere from byte 3.
Report status(uint32_t logCount, uint8_t fill = 0, uint8_t second = 0x10);
// One entry of the fisheye resolution list: flags bit 0 available, bit 1 native calibration,
// bit 2 current resolution.
struct FisheyeResolution {
    uint16_t width = 0;
    uint16_t height = 0;
    uint8_t flags = 0;
    uint8_t extra = 0;
};
// 01 CA 13 00, the entry count at byte 4 (`count` when given), then 6 bytes per entry from byte 5
// (width, height LE, flags, extra); entries past the report's end are cut.
Report fisheyeResolutions(const std::vector<FisheyeResolution>& entries, int count = -1);
// Any header, zero-padded.
Report withHeader(std::initializer_list<uint8_t> head);

}  // namespace wq::test::reports
