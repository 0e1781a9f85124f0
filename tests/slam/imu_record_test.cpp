// The public IMU sample: its 104-byte record layout, defaults and text printer.
#include "slam/core/imu_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>

namespace {

TEST(ImuRecord, DefaultsMarkTimeAndIdUnset) {
    const fq::Imu imu;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(imu.accel[i], 0.0);
        EXPECT_EQ(imu.gyro[i], 0.0);
        EXPECT_EQ(imu.magneto[i], 0.0);
        EXPECT_FALSE(imu.flags[i]);
    }
    EXPECT_EQ(imu.temperature, 0.0);
    EXPECT_EQ(imu.timestamp, -1.0);
    EXPECT_EQ(imu.id, -1);
}

// The recorder writes the memory image: the bytes at each offset are the field's.
TEST(ImuRecord, MemoryImageHasTheRecordedOffsets) {
    // Every field set here gets a different value, so a field that moved shows up as a wrong value
    // at its offset.
    fq::Imu imu;
    imu.accel[1] = 2.5;
    imu.flags[2] = true;
    imu.gyro[0] = -0.75;
    imu.magneto[2] = 40.0;
    imu.temperature = 300.15;
    imu.timestamp = 12.25;
    imu.id = 0x0102030405060708;
    unsigned char bytes[sizeof(fq::Imu)];
    std::memcpy(bytes, &imu, sizeof imu);
    // Copies the eight bytes out instead of casting the address, since the byte array need not be
    // aligned for a double.
    const auto f64 = [&](std::size_t at) {
        double v;
        std::memcpy(&v, bytes + at, 8);
        return v;
    };
    EXPECT_EQ(f64(8), 2.5);
    // accel fills bytes 0 to 23, so flags[2] sits at 24 + 2 = 26. Bytes 27 to 31 are padding that
    // brings gyro to 32.
    EXPECT_EQ(bytes[26], 1);
    EXPECT_EQ(f64(32), -0.75);
    EXPECT_EQ(f64(72), 40.0);
    EXPECT_EQ(f64(80), 300.15);
    EXPECT_EQ(f64(88), 12.25);
    EXPECT_EQ(bytes[96], 0x08);  // little-endian id
    EXPECT_EQ(bytes[103], 0x01);
}

TEST(ImuRecord, PrinterWritesThreeLinesInTheStreamFormat) {
    fq::Imu imu;
    imu.timestamp = 1.5;
    imu.accel[0] = 0.125;
    imu.accel[1] = -1;
    imu.accel[2] = 2;
    imu.gyro[0] = 3;
    imu.gyro[1] = 0.5;
    imu.gyro[2] = -0.25;
    std::ostringstream plain;
    plain << imu;
    EXPECT_EQ(plain.str(), "ts=    1.5\naccel= 0.125 -1 2\ngyro=  3 0.5 -0.25");

    std::ostringstream fixed;
    fixed << std::fixed << std::setprecision(2) << imu;
    // 0.125 is held exactly, so two decimals make it a tie, which goes to the even digit: 0.12.
    // The four spaces after "ts=" stay the same for a longer number.
    EXPECT_EQ(fixed.str(), "ts=    1.50\naccel= 0.12 -1.00 2.00\ngyro=  3.00 0.50 -0.25");
}

}  // namespace
