/*
 * Turns a caller's raw scan into an owned LidarData; readability is checked before any array is
 * dereferenced, and a refused scan still carries its words and floats.
 */
#include "slam/input/input_records.h"

bool is_readable(const FqSlamLidar& scan) {
    if (scan.n < 0) return false;
    if (scan.n == 0) return true;
    for (const double* array : scan.data)
        if (array == nullptr) return false;
    return true;
}

LidarData slam_to_core(const FqSlamLidar& scan) {
    LidarData out;
    out.words = scan.words;
    out.floats = scan.floats;
    if (!is_readable(scan)) return out;
    for (std::size_t k = 0; k < 3; ++k)
        if (scan.n > 0) out.values[k].assign(scan.data[k], scan.data[k] + scan.n);
    return out;
}
