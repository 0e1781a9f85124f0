// Residual functors of the exposure and vignetting problems of texturing images: grey and colour
// comparisons of two observations of one surface point, and a colour exposure-control term.
#pragma once

#include <Eigen/Core>

#include <cmath>

namespace sr {

// Vignetting factor at r pixels from the principal point: the inverse of the cos⁴ fall-off of a
// lens of focal length f pixels. The corrected brightness of a value I with gain g is V(r)·I·g.
inline float vignetting(float r, float f) {
    const float q = r / f;
    const float s = 1.0f + q * q;
    return s * s;
}

// Numbers of relative and absolute residuals built for one problem. The driver owns it for the
// length of one solve; each functor built from observations counts itself here and reads the
// absolute weight relative/absolute from it at every evaluation. Copies of a functor do not
// count, so the solver's own storage leaves the numbers alone.
struct PhotometricCounts {
    int relative = 0;
    int absolute = 0;
};

// Two grey observations, A in a keyframe whose gain is estimated, B in one held at gain 1:
// r = w·(V_B·I_B − V_A·I_A·g_A). Blocks: g_A, f.
struct ErrorGrayExpoFocal {
    const PhotometricCounts* counts;
    float intensityA, intensityB, centreDistanceA, centreDistanceB;

    ErrorGrayExpoFocal(PhotometricCounts& c, float iA, float iB, float dA, float dB)
        : counts(&c), intensityA(iA), intensityB(iB), centreDistanceA(dA), centreDistanceB(dB) {
        ++c.absolute;
    }
    bool operator()(const float& gainA, const float& f, float& r) const {
        const float w = float(counts->relative) / float(counts->absolute);
        r = w * (vignetting(centreDistanceB, f) * intensityB - vignetting(centreDistanceA, f) * intensityA * gainA);
        return true;
    }
};

// Two grey observations in keyframes whose gains are both estimated: r = V_B·I_B·g_B − V_A·I_A·g_A.
// Blocks: g_A, g_B, f.
struct Error2GrayExpoFocal {
    float intensityA, intensityB, centreDistanceA, centreDistanceB;

    Error2GrayExpoFocal(PhotometricCounts& c, float iA, float iB, float dA, float dB)
        : intensityA(iA), intensityB(iB), centreDistanceA(dA), centreDistanceB(dB) {
        ++c.relative;
    }
    bool operator()(const float& gainA, const float& gainB, const float& f, float& r) const {
        r = vignetting(centreDistanceB, f) * intensityB * gainB - vignetting(centreDistanceA, f) * intensityA * gainA;
        return true;
    }
};

// Colour form of ErrorGrayExpoFocal, per channel and masked: r_c = w·m_c·(V_B·B_c − V_A·A_c·g_A,c).
// mask_c is 1 where both observations of channel c lie strictly inside their keyframes' valid
// range. Blocks: g_A (per channel), f.
struct ErrorRgbExpoFocal {
    const PhotometricCounts* counts;
    Eigen::Vector3f colourA, colourB, mask;
    float centreDistanceA, centreDistanceB;

    ErrorRgbExpoFocal(PhotometricCounts& c, const float* a, const float* b, const float* m, float dA, float dB)
        : counts(&c), colourA(a), colourB(b), mask(m), centreDistanceA(dA), centreDistanceB(dB) {
        ++c.absolute;
    }
    bool operator()(const Eigen::Vector3f& gainA, const float& f, Eigen::Vector3f& r) const {
        const float w = float(double(counts->relative) / double(counts->absolute));
        const float vA = vignetting(centreDistanceA, f), vB = vignetting(centreDistanceB, f);
        for (int c = 0; c < 3; ++c) r[c] = w * mask[c] * (vB * colourB[c] - vA * colourA[c] * gainA[c]);
        return true;
    }
};

// Colour form of Error2GrayExpoFocal: r_c = m_c·(V_B·B_c·g_B,c − V_A·A_c·g_A,c). Blocks: g_A, g_B, f.
struct Error2RgbExpoFocal {
    Eigen::Vector3f colourA, colourB, mask;
    float centreDistanceA, centreDistanceB;

    Error2RgbExpoFocal(PhotometricCounts& c, const float* a, const float* b, const float* m, float dA, float dB)
        : colourA(a), colourB(b), mask(m), centreDistanceA(dA), centreDistanceB(dB) {
        ++c.relative;
    }
    bool operator()(const Eigen::Vector3f& gainA, const Eigen::Vector3f& gainB, const float& f,
                    Eigen::Vector3f& r) const {
        const float vA = vignetting(centreDistanceA, f), vB = vignetting(centreDistanceB, f);
        for (int c = 0; c < 3; ++c) r[c] = mask[c] * (vB * colourB[c] * gainB[c] - vA * colourA[c] * gainA[c]);
        return true;
    }
};

// Exposure control: pulls the corrected brightness of one observation towards mid-grey through
// the response y = 255·(1 − e^(−s)), s the corrected value over 255: r_c = 10·w_c·(127 − y_c).
// Not counted. Blocks: g (per channel), f.
struct ErrorRgbAec {
    Eigen::Vector3f colour, weights;
    float centreDistance;

    ErrorRgbAec(const Eigen::Vector3f& c, const Eigen::Vector3f& w, float d)
        : colour(c), weights(w), centreDistance(d) {}
    bool operator()(const Eigen::Vector3f& gain, const float& f, Eigen::Vector3f& r) const {
        const float v = vignetting(centreDistance, f);
        const float k = 1.0f / 255.0f;
        for (int c = 0; c < 3; ++c) {
            const float s = v * colour[c] * gain[c] * k;
            const float y = std::pow(255.0f * (1.0f - std::exp(-s)), 1.0f);
            r[c] = weights[c] * 10.0f * (127.0f - y);
        }
        return true;
    }
};

}  // namespace sr
