/*
 * Instantiates the double and float transforms and gives transforms and poses their composition,
 * exact comparison and text form. The text is a label R= with nine values in row order, then T=
 * with three; a pose puts a Time= line in front. Reading follows the same sequence and skips each
 * label as one word without checking it. The pose operators hand the transform part to those of
 * fq.
 */
#include "slam/core/transform.h"

#include <algorithm>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>

namespace fq {

template struct Transform_<double>;
template struct Transform_<float>;

Transform_<double> from_coordinate_system_of(const Transform_<double>& a, const Transform_<double>& b) { return a * b; }
Transform_<float> from_coordinate_system_of(const Transform_<float>& a, const Transform_<float>& b) { return a * b; }

Eigen::Vector3d apply_shift(const Transform_<double>& a, const Eigen::Vector3d& p) { return a.R * p + a.t; }

namespace {

// Formats each value as the stream itself would, so that a group of values can be right-aligned
// to the widest of them.
template <int N>
void write_aligned(std::ostream& os, const double* values, int per_row) {
    std::string text[N];
    std::size_t width = 0;
    for (int i = 0; i < N; ++i) {
        std::ostringstream s;
        // Takes over the precision and flags of os, but also its pending width, which is reset so
        // that it does not pad the measured text.
        s.copyfmt(os);
        s.width(0);
        s << values[i];
        text[i] = s.str();
        width = std::max(width, text[i].size());
    }
    for (int i = 0; i < N; ++i) {
        if (i % per_row != 0) os << ' ';
        else if (i != 0) os << '\n';
        // width is the longest text, so the subtraction cannot wrap: beside -0.5, the value 1 gets
        // three leading spaces.
        os << std::string(width - text[i].size(), ' ') << text[i];
    }
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const Transform_<double>& a) {
    double rows[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rows[3 * r + c] = a.R(r, c);
    const double t[3] = {a.t.x(), a.t.y(), a.t.z()};
    os << "R=\n";
    write_aligned<9>(os, rows, 3);
    os << '\n' << "T= ";
    write_aligned<3>(os, t, 3);
    os << '\n';
    return os;
}

std::istream& operator>>(std::istream& is, Transform_<double>& a) {
    std::string label;
    is >> label;
    // Values are stored as they are read: a failure leaves the earlier ones in place.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // A failed extraction may overwrite its target with 0, so a local takes the value and
            // the entry of a stays intact.
            double v;
            if (!(is >> v)) return is;
            a.R(r, c) = v;
        }
    is >> label;
    for (int i = 0; i < 3; ++i) {
        double v;
        if (!(is >> v)) return is;
        a.t(i) = v;
    }
    return is;
}

}  // namespace fq

namespace w {

bool PoseT::operator==(const PoseT& o) const {
    for (int i = 0; i < 9; ++i)
        if (!(R.data()[i] == o.R.data()[i])) return false;
    for (int i = 0; i < 3; ++i)
        if (!(t(i) == o.t(i))) return false;
    return time == o.time;
}

std::ostream& operator<<(std::ostream& os, const PoseT& p) {
    os << "Time= " << p.time << '\n';
    // The cast selects the fq operator; without it this function would call itself endlessly.
    return os << static_cast<const fq::Transform_<double>&>(p);
}

std::istream& operator>>(std::istream& is, PoseT& p) {
    std::string label;
    double time = 0;
    is >> label >> time;
    // Failing here leaves p wholly unchanged, whereas a later failure can leave R and t partly
    // replaced beside the old time.
    if (!is) return is;
    is >> static_cast<fq::Transform_<double>&>(p);
    // The time is committed only once the whole pose has been read.
    if (is) p.time = time;
    return is;
}

// This overload expects no Time= line: given the text of a pose, it would store the time in R(0,
// 0) and fail at the word R=.
std::istream& read(std::istream& is, fq::Transform_<double>& a) { return fq::operator>>(is, a); }
std::istream& read(std::istream& is, PoseT& p) { return is >> p; }
std::ostream& write(std::ostream& os, const fq::Transform_<double>& a) { return fq::operator<<(os, a); }
std::ostream& write(std::ostream& os, const PoseT& p) { return os << p; }

}  // namespace w
