/*
 * Estimates brightness gains for a set of keyframes together with one vignetting radius, then
 * rescales the images with them. The template optimize does the work for both pixel kinds; Colour
 * and Grey supply the solver, residual types, image and thresholds. It first gathers residuals
 * from surface points seen in two images, then solves, then checks the results, and only after
 * that touches an image. The gains and the radius share one vector, and the solver is handed
 * pointers into it.
 */
#include "slam/surface/texture_optimisation.h"

#include "slam/impl/log/logger.h"
#include "slam/lma/type_name.h"
#include "slam/surface/photometric_solvers.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

namespace sr {

namespace {

template <int N, class Gain>
float channelGain(const Gain& gain, int c) {
    // A single-channel gain is a plain float and cannot be indexed, so the choice has to be made
    // at compile time.
    if constexpr (N == 1)
        return gain;
    else
        return gain[c];
}

template <int N, class Gain>
void scaleElements(float* data, std::size_t pixels, const Gain& gain) {
    for (std::size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < N; ++c) data[p * N + c] *= channelGain<N>(gain, c);
}

// The pixel count as a constant lets the compiler unroll and vectorise the common sizes.
template <int N, std::size_t Pixels, class Gain>
void scaleFixed(float* data, const Gain& gain) {
    scaleElements<N>(data, Pixels, gain);
}

template <int N, class Gain>
void scaleAny(Image<float, N>& image, const Gain& gain) {
    if (!image.data) return;
    float* d = image.data.get();
    // Width and height are joined into one switch key: 640 × 480 gives 640 · 65536 + 480 =
    // 41943520. The height has to stay below 65536 to keep clear of the width bits.
    const long size = long(image.width) << 16 | long(image.height);
    switch (size) {
        case 640L << 16 | 400: return scaleFixed<N, 640 * 400>(d, gain);
        case 640L << 16 | 480: return scaleFixed<N, 640 * 480>(d, gain);
        case 1280L << 16 | 800: return scaleFixed<N, 1280 * 800>(d, gain);
        case 1280L << 16 | 960: return scaleFixed<N, 1280 * 960>(d, gain);
        default: return scaleElements<N>(d, image.pixelCount(), gain);
    }
}

// What differs between the colour and the grey problem.
struct Colour {
    using Solver = ColourPhotometricSolver;
    using Tag = ColourPhotometricSchur;
    using Gain = Eigen::Vector3f;
    using Absolute = ErrorRgbExpoFocal;
    using Relative = Error2RgbExpoFocal;
    static constexpr int channels = 3;
    static constexpr const char* name = "optimizeColor";
    static Solver makeSolver() { return Solver(1000, 20, 0.999, 1e-16); }
    static Gain one() { return Gain::Ones(); }
    static Image<float, 3>& image(Keyframe& k) { return k.textureRgb; }
    // Zero and negative gains are refused along with NaN and infinity, since they would blacken or
    // invert the image.
    static bool finite(const Gain& g) { return g.allFinite() && (g.array() > 0.0f).all(); }
    // The radius lives in the first component of the table's last entry, which belongs to no
    // keyframe; the other two components stay unused.
    static float& radius(std::vector<Gain>& table) { return table.back()[0]; }
    // The limits follow the image: with gain 1.2 a pixel of 100 becomes 120 and a limit of 250
    // becomes 300. Without this, a later run would sort the scaled pixels by outdated limits.
    static void scaleThresholds(Keyframe& k, const Gain& g) {
        k.colourHigh = k.colourHigh.cwiseProduct(g);
        k.colourLow = k.colourLow.cwiseProduct(g);
    }
};

struct Grey {
    using Solver = GreyPhotometricSolver;
    using Tag = GreyPhotometricLdlt;
    using Gain = float;
    using Absolute = ErrorGrayExpoFocal;
    using Relative = Error2GrayExpoFocal;
    static constexpr int channels = 1;
    static constexpr const char* name = "optimizeGray";
    static Solver makeSolver() { return Solver(-1, 20, 0.9999, 1e-16); }
    static Gain one() { return 1.0f; }
    static Image<float>& image(Keyframe& k) { return k.textureGrey; }
    static bool finite(const Gain& g) { return std::isfinite(g) && g > 0.0f; }
    static float& radius(std::vector<Gain>& table) { return table.back(); }
    static void scaleThresholds(Keyframe& k, const Gain& g) {
        k.greyHigh *= g;
        k.greyLow *= g;
    }
};

// The texture pixel a camera-frame point projects to, 5 pixels inside the model's bounds and
// inside the image itself.
struct Projection {
    float u, v;
    long index;  // pixel number in the image
};

// The margin is tested on the rounded pixel, so a model 640 wide accepts columns 5 to 634. The
// image size is tested separately because the caller uses one model for both images of a pair. out
// keeps the unrounded position for distances and the rounded one as the index, and is written only
// on success.
bool project(const fq::CameraModel_<float>& cam, const Eigen::Vector3f& Xc, int imageWidth, int imageHeight,
             Projection& out) {
    float uv[2];
    if (!cam.project(Xc.data(), uv) || !std::isfinite(uv[0]) || !std::isfinite(uv[1])) return false;
    const long ru = std::lround(uv[0]), rv = std::lround(uv[1]);
    if (ru < 5 || ru >= long(cam.width()) - 5 || rv < 5 || rv >= long(cam.height()) - 5) return false;
    if (ru >= imageWidth || rv >= imageHeight) return false;
    out = {uv[0], uv[1], rv * imageWidth + ru};
    return true;
}

std::size_t gainIndex(int id, std::size_t tableSize) {
    // The last entry is reserved for the radius: a table of 9 accepts ids 0 to 7 and refuses 8.
    if (id < 0 || std::size_t(id) + 1 >= tableSize)
        throw std::out_of_range("sr: keyframe id " + std::to_string(id) + " outside the gain table");
    return std::size_t(id);
}

template <class P>
void optimize(const MeshingData& data, const std::set<int>& ids, const TextureModels& textureModels,
              float& vignettingRadius) {
    using Gain = typename P::Gain;
    constexpr int N = P::channels;
    if (ids.empty() || data.keyframes.empty()) return;

    PhotometricCounts counts;
    typename P::Solver solver = P::makeSolver();
    const int largest = data.keyframes.rbegin()->first;
    if (largest < 0) throw std::out_of_range("sr: no keyframe id is positive");
    // One entry for each id from 0 to the largest, plus one for the radius. The vector must not be
    // resized from here on, because f and the pointers given to the solver refer to its elements.
    std::vector<Gain> gains(std::size_t(largest) + 2, P::one());
    float& f = P::radius(gains);
    f = vignettingRadius;
    int residuals = 0;

    for (const int E : ids) {
        Keyframe& kf = *data.keyframes.at(E);
        const SafeKeyframe& sk = data.safeKeyframes.at(E);
        const auto& image = P::image(kf);
        const fq::CameraModel_<float>& cam = *textureModels.at(image.width);
        // This runs for every id before any continue, so a negative id throws here and the
        // unchecked indexing of gains after the solve stays in range.
        Gain* const gainE = &gains[gainIndex(E, gains.size())];
        const float u0 = cam.u0(), v0 = cam.v0();
        const fq::Transform_<float> depth = sk.depthPose.template cast<float>();
        const fq::Transform_<float> texture = kf.textureCameraPose.template cast<float>();
        const TangentPlanes& planes = kf.planes;
        if (planes.width < 0 || planes.height < 0 ||
            planes.points.size() < std::size_t(planes.width) * std::size_t(planes.height) || !image.data)
            continue;
        // Takes every fifth point in both directions, about one in 25, and leaves out a border: a
        // width of 20 gives columns 5 and 10.
        for (int j = 5; j < planes.height - 5; j += 5)
            for (int i = 5; i < planes.width - 5; i += 5) {
                const Eigen::Vector3f& P3 = planes.points[std::size_t(j) * planes.width + i];
                if (P3 == Eigen::Vector3f::Zero()) continue;
                const Eigen::Vector3f Xw = depth.R * P3 + depth.t;
                Projection a;
                if (!project(cam, texture.R.transpose() * (Xw - texture.t), image.width, image.height, a)) continue;
                const float* A = image.data.get() + a.index * N;
                if constexpr (N == 3) {
                    // Colour drops the point at once only when all three channels equal the upper
                    // limit; single channels are sorted out by the mask below. Grey has no mask,
                    // so its one value must pass both limits here.
                    if (Eigen::Vector3f(A) == kf.colourHigh) continue;
                } else {
                    if (!(kf.greyLow <= A[0] && A[0] < kf.greyHigh)) continue;
                }
                const float dA = std::sqrt((a.v - v0) * (a.v - v0) + (a.u - u0) * (a.u - u0));
                for (const auto& [Z, unused] : sk.neighbors) {
                    (void)unused;
                    Keyframe& kfZ = *data.keyframes.at(Z);
                    const auto& imageZ = P::image(kfZ);
                    if (!imageZ.data) continue;
                    const fq::Transform_<float> textureZ = kfZ.textureCameraPose.template cast<float>();
                    Projection b;
                    if (!project(cam, textureZ.R.transpose() * (Xw - textureZ.t), imageZ.width, imageZ.height, b))
                        continue;
                    const float* B = imageZ.data.get() + b.index * N;
                    Eigen::Vector3f mask = Eigen::Vector3f::Zero();
                    if constexpr (N == 3) {
                        // A channel counts only if both images are strictly between their own
                        // limits. If just red is too bright in one of them, the mask is (0, 1, 1)
                        // and the pair is still used.
                        for (int c = 0; c < 3; ++c)
                            mask[c] = A[c] < kf.colourHigh[c] && kf.colourLow[c] < A[c] && B[c] < kfZ.colourHigh[c] &&
                                              kfZ.colourLow[c] < B[c]
                                          ? 1.0f
                                          : 0.0f;
                        if (mask == Eigen::Vector3f::Zero()) continue;
                    } else {
                        if (!(kfZ.greyLow <= B[0] && B[0] < kfZ.greyHigh)) continue;
                    }
                    const float dB = std::sqrt((b.v - v0) * (b.v - v0) + (b.u - u0) * (b.u - u0));
                    const auto make = [&](auto tag, const float* x, const float* y, float dx, float dy) {
                        using F = typename decltype(tag)::type;
                        if constexpr (N == 3)
                            return F(counts, x, y, mask.data(), dx, dy);
                        else
                            return F(counts, x[0], y[0], dx, dy);
                    };
                    // Both gains are unknowns only when Z is itself being optimised and is not 0.
                    // Otherwise Z serves as a fixed reference and the residual depends on E's gain
                    // and the radius alone.
                    if (Z != 0 && ids.count(Z)) {
                        Gain* const gainZ = &gains[gainIndex(Z, gains.size())];
                        using R = std::type_identity<typename P::Relative>;
                        // The lower id goes first, whichever keyframe the point was sampled from.
                        // For E = 7 and Z = 3 the values, distances and gain pointers are all
                        // swapped together; the mask is symmetric and needs no swap.
                        if (E < Z)
                            solver.add(make(R{}, A, B, dA, dB), gainE, gainZ, &f);
                        else
                            solver.add(make(R{}, B, A, dB, dA), gainZ, gainE, &f);
                    } else {
                        solver.add(make(std::type_identity<typename P::Absolute>{}, A, B, dA, dB), gainE, &f);
                    }
                    ++residuals;
                }
            }
    }

    // Without residuals the gains stay at one and the radius at its input, so the scaling below
    // has no effect.
    if (residuals > 0) {
        try {
            // A throw does not end the function: whatever values the table holds afterwards go
            // through the check below.
            solver.solve(typename P::Tag{}, lma::default_callbacks_for_solver{});
        } catch (...) {
            FQ_LOG(fq::log::WARNING) << lma_couleur.red() << P::name << ": Optimization incremental failed..."
                                     << lma_couleur.reset();
        }
    }

    bool finite = std::isfinite(f) && f > 0.0f;
    // One bad gain rejects the whole result. The gains are estimated relative to each other, so
    // applying only some of them would make neighbouring images disagree.
    for (const int id : ids) finite = finite && P::finite(gains[std::size_t(id)]);
    if (!finite) {
        FQ_LOG(fq::log::WARNING) << P::name << ": non-finite gains, images left unchanged";
        return;
    }
    vignettingRadius = f;
    for (const int id : ids) {
        Keyframe& kf = *data.keyframes.at(id);
        const Gain& g = gains[std::size_t(id)];
        scaleAny<N>(P::image(kf), g);
        P::scaleThresholds(kf, g);
    }
}

}  // namespace

void optimizeColor(const MeshingData& data, const std::set<int>& ids, const TextureModels& textureModels,
                   float& vignettingRadius) {
    optimize<Colour>(data, ids, textureModels, vignettingRadius);
}

void optimizeGray(const MeshingData& data, const std::set<int>& ids, const TextureModels& textureModels,
                  float& vignettingRadius) {
    optimize<Grey>(data, ids, textureModels, vignettingRadius);
}

void scaleTexture(Image<float, 3>& image, const Eigen::Vector3f& gain) { scaleAny<3>(image, gain); }
void scaleTexture(Image<float>& image, float gain) { scaleAny<1>(image, gain); }
// Goes straight to the loop with the run-time pixel count, past the size switch; an image without
// data is left alone.
void scaleTextureGeneral(Image<float, 3>& image, const Eigen::Vector3f& gain) {
    if (image.data) scaleElements<3>(image.data.get(), image.pixelCount(), gain);
}
void scaleTextureGeneral(Image<float>& image, float gain) {
    if (image.data) scaleElements<1>(image.data.get(), image.pixelCount(), gain);
}

}  // namespace sr
