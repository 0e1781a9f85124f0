// DataType, the kind of the next input the SLAM loop is to fetch from its input source, with
// its text form.
#pragma once

#include <cstdint>

enum class DataType : std::int32_t {
    NOP = 0,
    EDGE = 1,
    IMAGE = 2,
    IMU = 3,
    ODO = 4,
    LIDAR = 5,
    TOFIMAGE = 6,
    IR = 7,
    CLOUD = 8,
    RGB = 9,
    STEREO_DEPTH = 10,
    RETURN = 11,
};

// "NOP" ... "RETURN"; "DataType::UNDEF" for any other value.
const char* id_2_str(DataType type);
