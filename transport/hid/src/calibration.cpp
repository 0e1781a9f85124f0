/*
 * Converts the calibration records between doubles and floats, scales fixed-point integers,
 * compares records and prints them. Narrowing sends each value through nearestFloat, so numbers
 * too large for a float still give a defined result; widening loses nothing. The transfer code
 * relies on both directions and on the equality operators to check a write against what it reads
 * back. The printers build on a few shared templates that serve the double and the float records
 * alike and leave the final line end to their caller.
 */
#include "transport/hid/include/calibration.h"

#include "transport/hid/src/calibration_images.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>

namespace FqSlam {

// ---- conversions ---------------------------------------------------------------------------

namespace detail {

// Rounds to nearest as the hardware does; beyond the float range (where the plain conversion is
// undefined) the value becomes the largest float up to half an ulp past it, else an infinity.
float nearestFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    // NaN and the infinities skip this branch, because the cast below is defined for them and
    // keeps them as they are.
    if (std::isfinite(value) && std::fabs(value) > kMax) {
        // The largest float is 2^128 - 2^104 and its ulp is 2^104, so half an ulp past it is 2^128
        // - 2^103, which a double holds exactly. For example 3.4028235e38 lies below that limit
        // and becomes the largest float, while 3.5e38 becomes infinity. The comparison is strict,
        // so a tie goes to infinity, as round-to-even does.
        const double halfUlpPast = kMax + std::ldexp(1.0, 103);
        const float magnitude = std::fabs(value) < halfUlpPast ? std::numeric_limits<float>::max()
                                                               : std::numeric_limits<float>::infinity();
        return value < 0 ? -magnitude : magnitude;
    }
    return static_cast<float>(value);
}

}  // namespace detail

namespace {

using detail::nearestFloat;

// Taking the arrays by reference lets N be deduced from both sides, so arrays of different lengths
// do not compile.
template <std::size_t N>
void toFloats(float (&out)[N], const double (&in)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = nearestFloat(in[i]);
    }
}
template <std::size_t N>
void toDoubles(double (&out)[N], const float (&in)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = in[i];
    }
}
}  // namespace

void double_to_float(pdm_f& out, const pdm& in) {
    out.fx = nearestFloat(in.fx);
    out.fy = nearestFloat(in.fy);
    out.u0 = nearestFloat(in.u0);
    out.v0 = nearestFloat(in.v0);
    toFloats(out.k, in.k);
    out.width = nearestFloat(in.width);
    out.height = nearestFloat(in.height);
}

void double_to_float(transform_f& out, const transform& in) {
    toFloats(out.rotation, in.rotation);
    toFloats(out.translation, in.translation);
}

// The stereo records use their own extrinsic type, with the translation ahead of the rotation,
// hence the separate overload. Copying member by member keeps the two layouts from being mixed up.
void double_to_float(stereo_pdm_calibration_f::transform_tr_f& out, const transform& in) {
    toFloats(out.translation, in.translation);
    toFloats(out.rotation, in.rotation);
}

// Every float is exactly a double, so converting the result back with double_to_float gives the
// same floats again.
void float_to_double(pdm& out, const pdm_f& in) {
    out.fx = in.fx;
    out.fy = in.fy;
    out.u0 = in.u0;
    out.v0 = in.v0;
    toDoubles(out.k, in.k);
    out.width = in.width;
    out.height = in.height;
}

void float_to_double(transform& out, const transform_f& in) {
    toDoubles(out.rotation, in.rotation);
    toDoubles(out.translation, in.translation);
}

void float_to_double(transform& out, const stereo_pdm_calibration_f::transform_tr_f& in) {
    toDoubles(out.translation, in.translation);
    toDoubles(out.rotation, in.rotation);
}

// ---- fixed point -----------------------------------------------------------------------------

template <int N>
double qToDouble(int v) {
    // Half a step is taken off before scaling by 2^-N. With N = 14, 16384 gives 16383.5 / 16384,
    // about 0.99997, and 0 gives -0.5 / 16384, not zero.
    return (v - 0.5) * std::ldexp(1.0, -N);
}

template <int N>
float qToFloat(short v) {
    // A short less one half needs at most 17 significant bits, so the float arithmetic is exact.
    // With N = 7, 256 gives 255.5 / 128 = 1.99609375.
    return (static_cast<float>(static_cast<int>(v)) - 0.5f) * std::ldexp(1.0f, -N);
}

// The template bodies live in this source file, so other files can link against just the
// instantiations named here; another N needs another line.
template double qToDouble<14>(int);
template float qToFloat<7>(short);

// ---- equality --------------------------------------------------------------------------------

// The records are arrays of doubles without padding (see the size checks in the header).
bool operator==(const pdm_calibration& a, const pdm_calibration& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// Comparing bytes differs from comparing doubles: 0.0 and -0.0 are unequal, and a NaN equals a NaN
// with the same bits.
bool operator==(const rgb_calibration& a, const rgb_calibration& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool operator==(const stereo_fisheyes& a, const stereo_fisheyes& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- printers --------------------------------------------------------------------------------

namespace {
template <typename T>
void printRotationRows(std::ostream& out, const T* r) {
    out << " R     = [" << r[0] << ", " << r[1] << ", " << r[2] << "]" << std::endl;
    out << "         [" << r[3] << ", " << r[4] << ", " << r[5] << "]" << std::endl;
    out << "         [" << r[6] << ", " << r[7] << ", " << r[8] << "]" << std::endl;
}

// Writes no line end, so what the caller prints next stays on the same line unless it adds one.
template <typename T>
void printTranslation(std::ostream& out, const T* t) {
    out << " T     = [" << t[0] << ", " << t[1] << ", " << t[2] << "]";
}

template <typename Pdm>
void printPdm(std::ostream& out, const Pdm& p) {
    out << " Fx,Fy = [" << p.fx << "," << p.fy << "]" << std::endl;
    out << " Cx,Cy = [" << p.u0 << "," << p.v0 << "]" << std::endl;
    out << " k1-5  = [" << p.k[0] << "," << p.k[1] << "," << p.k[2] << "," << p.k[3] << "," << p.k[4] << "]"
        << std::endl;
    out << " Size  = [" << p.width << "," << p.height << "]";
}

// Truncated to an int; a size no int can hold (or a NaN) prints as its truncated double instead
// of overflowing the conversion.
void printTruncated(std::ostream& out, double value) {
    // Both limits are exclusive because the cast drops the fraction: 2147483647.9 still becomes
    // 2147483647, and -2147483648.9 becomes -2147483648.
    if (std::isfinite(value) && value > -2147483649.0 && value < 2147483648.0) {
        out << static_cast<int>(value);
    } else {
        out << std::trunc(value);
    }
}
}  // namespace

std::ostream& operator<<(std::ostream& out, const transform& value) {
    printRotationRows(out, value.rotation);
    printTranslation(out, value.translation);
    return out;
}

std::ostream& operator<<(std::ostream& out, const quaternion& value) {
    return out << "Q(x,y,z,w)=" << value.x << " " << value.y << " " << value.z << " " << value.w;
}

std::ostream& operator<<(std::ostream& out, const pdm& value) {
    printPdm(out, value);
    return out;
}

std::ostream& operator<<(std::ostream& out, const unified& value) {
    out << " Fx,Fy = [" << value.fx << "," << value.fy << "]" << std::endl;
    out << " Cx,Cy = [" << value.u0 << "," << value.v0 << "]" << std::endl;
    out << " Xi    = [" << value.xi << "]" << std::endl;
    out << " Size  = [";
    printTruncated(out, value.width);
    out << ",";
    printTruncated(out, value.height);
    return out << "]";
}

std::ostream& operator<<(std::ostream& out, const pdm_calibration& value) {
    return out << value.extrinsic << std::endl << value.intrinsic;
}

std::ostream& operator<<(std::ostream& out, const unified_calibration& value) {
    return out << value.extrinsic << std::endl << value.intrinsic;
}

std::ostream& operator<<(std::ostream& out, const stereo_pdm_calibration& value) {
    for (int e = 0; e < 2; ++e) {
        out << "[Calibration " << e + 1 << "]\n";
        out << value.calibrations[e].extrinsic << std::endl;
        out << value.calibrations[e].intrinsic << std::endl;
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const rgb_calibration& value) {
    out << value.extrinsic << std::endl;
    out << " [1920x1080]\n" << value.intrinsic1080 << std::endl;
    out << " [1280x720]\n" << value.intrinsic720 << std::endl;
    return out << " [640x480]\n" << value.intrinsic480;
}

std::ostream& operator<<(std::ostream& out, const stereo_fisheyes& value) {
    return out << value.calibrations[0] << std::endl << value.calibrations[1];
}

std::ostream& operator<<(std::ostream& out, const imu_bias& value) {
    // Prints values 0 to 2 and 14 to 16; those in between are left out. Unlike most printers here,
    // this one ends its last line.
    const double* v = value.values;
    out << "GyroOffset  : " << v[0] << " " << v[1] << " " << v[2] << std::endl;
    return out << "AccelOffset : " << v[14] << " " << v[15] << " " << v[16] << std::endl;
}

// The second element's header continues the first element's last line.
std::ostream& operator<<(std::ostream& out, const stereo_pdm_calibration_f& value) {
    for (int e = 0; e < 2; ++e) {
        const auto& element = value.calibrations[e];
        out << " PDM " << e + 1 << " / 2" << std::endl;
        printRotationRows(out, element.extrinsic.rotation);
        printTranslation(out, element.extrinsic.translation);
        // Follows the translation directly, so T and Fx,Fy share a line.
        printPdm(out, element.intrinsic);
    }
    return out;
}

}  // namespace FqSlam
