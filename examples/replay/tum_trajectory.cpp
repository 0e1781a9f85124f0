/*
 * Turns poses into text lines, each stamped by shifting its recording time onto the nanosecond
 * clock of t0_ns.
 */
#include "tum_trajectory.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace wq::replay {

std::string euroc_seconds(double t, std::int64_t t0_ns) {
    // Recording second 1.0 falls on t0_ns: t = 1.5 with t0_ns = 2000000000 gives "2.500000000".
    const std::int64_t ns = t0_ns + std::llround((t - 1.0) * 1e9);
    const std::int64_t s = ns / 1000000000, frac = ns % 1000000000;
    char text[48];
    // Below zero the remainder is negative too and would put a second minus sign after the point.
    if (ns < 0)
        std::snprintf(text, sizeof(text), "%.9f", double(ns) * 1e-9);
    else
        std::snprintf(text, sizeof(text), "%" PRId64 ".%09" PRId64, s, frac);
    return text;
}

bool write_tum(const std::string& path, const std::vector<fq::Pose>& poses, std::int64_t t0_ns) {
    std::ofstream out(path);
    if (!out) return false;
    char line[256];
    for (const fq::Pose& pose : poses) {
        const fq::Array<double, 4> q = fq::to_quaternion(pose.rotation);
        std::snprintf(line, sizeof(line), " %.9f %.9f %.9f %.9f %.9f %.9f %.9f\n", pose.translation[0],
                      pose.translation[1], pose.translation[2], q[0], q[1], q[2], q[3]);
        out << euroc_seconds(pose.timestamp, t0_ns) << line;
    }
    // Buffered write errors surface only here, before the state is returned.
    out.flush();
    return bool(out);
}

}  // namespace wq::replay
