// w::UFACD, the process-wide holder of the patch descriptor bases (one per camera roll, made on
// first request and kept), with the 15 x 15 rotation helpers and the start-up base switch.
#pragma once

#include <Eigen/Core>

#include <map>
#include <mutex>

namespace w {

// A base: 225 rows (the pixels of a 15 x 15 patch, row-major) by 16 basis patches.
using Base = Eigen::MatrixXf;

class UFACD {
public:
    static UFACD& instance();

    // The base of a camera whose image is rotated by angle (radians) about its optical axis. The
    // angle is rounded to an even number of degrees; a new key is generated and logged once. The
    // reference stays valid for the life of the process. With isOld13x13() set, the unrotated
    // base for every angle.
    static const Base& base(float angle);

    // The rotation source turned by angle, each non-zero column renormalised.
    static Base generateRotInv15x15(float angle);
    // An empty (0 x 0) matrix: no 13 x 13 rotated form exists.
    static Base generateRotInv13x13(float angle);

    UFACD(const UFACD&) = delete;
    UFACD& operator=(const UFACD&) = delete;

    Base unrotated_base;
    std::mutex mutex;
    // Keyed by the even-degree angle in radians; entries are added, never moved or removed.
    std::map<float, Base> rotated_bases;

private:
    UFACD();
};

// A 169 x 16 (13 x 13) base embedded in a 225 x 16 one whose outer pixel ring has weight 0.
Base convert13x13to15x15(const Eigen::MatrixXf& base13);

// The process-wide switch to the unrotated base; false at start. Set once at start-up, before
// any descriptor is made.
bool& isOld13x13();

// M(a, b), a and b in 0..14, sampled at the rotation by angle about (7, 7) inside the disc mask
// of a 15 x 15 patch; 0 outside it.
Eigen::Matrix<float, 15, 15> imageRotate(const Eigen::Matrix<float, 15, 15>& m, float angle);
// Bilinear value at (a, b), the cell clamped to the grid and extrapolated from its border.
float bilinInterp15x15(const Eigen::Matrix<float, 15, 15>& m, float a, float b);
// Whether pixel (row, column) of a 15 x 15 patch lies inside its 177-pixel disc.
bool in_disc_15x15(int row, int column);

}  // namespace w
