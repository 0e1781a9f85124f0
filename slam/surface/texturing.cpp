/*
 * Gives each surface mesh an RGBA texture and three texture coordinates per triangle, in one of
 * two ways. Both start with buildViews, which selects the keyframes that may see the surface.
 * textureFast picks for each triangle the view where it appears largest and copies that image
 * region into a packed atlas. texturePrecise gives each triangle a square cell and blends, texel
 * by texel, the views that pass a depth check. eachSurface runs either one over the map and
 * confines an allocation failure to the surface it hit.
 */
#include "slam/surface/texturing.h"

#include "slam/impl/log/logger.h"
#include "slam/surface/texture_atlas.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <unordered_set>
#include <vector>

namespace sr {

namespace {

// One keyframe that may see a surface, with its poses in single precision.
struct TextureView {
    // The pointers here are borrowed from the meshing data and the configuration, so a view must
    // not outlive them.
    const Keyframe* keyframe = nullptr;
    // World from depth camera, world from texture camera.
    fq::Transform_<float> depthPose;
    fq::Transform_<float> texturePose;
    const fq::CameraModel_<float>* model = nullptr;
    // Exactly one is set: the image texturing reads.
    const Image<float>* grey = nullptr;
    const Image<float, 3>* colour = nullptr;

    int imageWidth() const { return grey ? grey->width : colour->width; }
    int imageHeight() const { return grey ? grey->height : colour->height; }
    const float* pixels() const { return grey ? grey->data.get() : colour->data.get(); }
    int channels() const { return grey ? 1 : 3; }
};

// T maps camera to world; since R is a rotation, its transpose undoes it without a matrix
// inversion.
Eigen::Vector3f toCamera(const fq::Transform_<float>& T, const Eigen::Vector3f& world) {
    return T.R.transpose() * (world - T.t);
}

// A null vector comes back unchanged instead of turning into NaN, so a degenerate triangle gets a
// zero normal.
Eigen::Vector3f unitOr(const Eigen::Vector3f& v) {
    const float n2 = v.squaredNorm();
    return n2 > 0.0f ? Eigen::Vector3f(v / std::sqrt(n2)) : v;
}

bool projectFinite(const fq::CameraModel_<float>& model, const Eigen::Vector3f& Xc, Eigen::Vector2f& px) {
    return model.project(Xc.data(), px.data()) && std::isfinite(px.x()) && std::isfinite(px.y());
}

// Views in ascending keyframe id, cut by cheap tests on the surface centre; a keyframe already
// present is not added twice.
std::vector<TextureView> buildViews(const Surface& surface, const MeshingData& data, const TexturingContext& context) {
    const SurfaceReconstructionConfig& config = context.config;
    const bool grey = texturesFromGrey(config);
    // Space diagonal of a block: 8 voxels of 0.05 give 0.4 · 1.732 = 0.693. It serves below as
    // slack, because only the centre of the surface is tested.
    const float b = float(double(float(double(config.blockVoxels) * config.voxelSize)) * std::sqrt(3.0));
    const float reach = b + (config.fisheyeTexturing ? config.multiview.maxDepth : config.tof.tofMaxDepth);
    const double cone = std::tan(config.depthFieldOfView / 2.0);

    std::vector<TextureView> views;
    std::unordered_set<const Keyframe*> seen;
    for (const auto& [id, snap] : data.safeKeyframes) {
        const fq::Transform_<float> T = snap.textureCameraPose.cast<float>();
        const Eigen::Vector3f C = T.t;
        const Eigen::Vector3f z = T.R.col(2);
        const Eigen::Vector3f v = surface.center - C;
        const float g = v.norm();
        if (g > reach) continue;
        // A centre behind the camera is dropped only beyond one block diagonal; closer than that,
        // part of the block may still lie in front.
        if (z.dot(v) < 0.0f && g > b) continue;
        // The cross product's length is the centre's distance from the optical axis. With a 60
        // degree field, g = 2 and b = 0.693 the limit is 0.577 · 2 + 0.346 = 1.50, so centres up
        // to about 48 degrees off the axis pass. The test is loose on purpose of being cheap:
        // exact projection follows later.
        if (double(z.cross(v).norm()) > cone * double(g) + double(b) / 2.0) continue;

        const Keyframe* kf = nullptr;
        const SafeKeyframe* pose = nullptr;
        // A negative id stands for the current frame: image and poses then come from currentFrame
        // and data.snapshot, although the tests above used the pose stored in snap.
        if (id < 0) {
            kf = data.currentFrame.get();
            pose = &data.snapshot;
        } else {
            const auto it = data.keyframes.find(id);
            if (it != data.keyframes.end()) kf = it->second.get();
            pose = &snap;
        }
        if (!kf) continue;
        const int width = grey ? kf->textureGrey.width : kf->textureRgb.width;
        if (width <= 0) continue;
        const bool hasPixels = grey ? !kf->textureGrey.empty() : !kf->textureRgb.empty();
        if (!hasPixels) continue;
        const auto model = config.textureModels.find(width);
        if (model == config.textureModels.end() || !model->second) {
            // insert reports true only for a new width, so each missing width is logged once for
            // as long as the set in context keeps it.
            if (context.missingModelWidths.insert(width).second)
                FQ_LOG(fq::log::WARNING) << "Surface: no texture camera model for images " << width
                                         << " pixels wide; their keyframes give no texture";
            continue;
        }
        // Tested last, so a keyframe rejected under one id can still enter under another. Negative
        // ids come first, so a current frame that is also a stored keyframe keeps its snapshot
        // poses.
        if (!seen.insert(kf).second) continue;
        TextureView view;
        view.keyframe = kf;
        view.depthPose = pose->depthPose.cast<float>();
        view.texturePose = pose->textureCameraPose.cast<float>();
        view.model = model->second.get();
        if (grey)
            view.grey = &kf->textureGrey;
        else
            view.colour = &kf->textureRgb;
        views.push_back(view);
    }
    return views;
}

// (V2 − V0) × (V1 − V0), unit when not null: it points away from a camera that sees the front.
Eigen::Vector3f triangleNormal(const Eigen::Vector3f& V0, const Eigen::Vector3f& V1, const Eigen::Vector3f& V2) {
    return unitOr((V2 - V0).cross(V1 - V0));
}

std::uint8_t texelByte(float value) {
    // Written as a negation so that NaN also gives 0. Both clamps are needed because converting a
    // float outside the byte range is undefined; values between are truncated, 254.9 to 254.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return std::uint8_t(value);
}

// The indices are unsigned, so the upper bound is the only one to test.
bool validTriangle(const Surface& s, const Eigen::Matrix<std::uint32_t, 3, 1>& t) {
    return t[0] < s.vertices.size() && t[1] < s.vertices.size() && t[2] < s.vertices.size();
}

void textureFast(Surface& surface, const MeshingData& data, const TexturingContext& context) {
    const std::vector<TextureView> views = buildViews(surface, data, context);
    const std::size_t F = surface.triangles.size();
    std::vector<TexturePatch> patches(F);
    // Sorting will reorder the patches, so each one remembers which triangle its coordinates
    // belong to.
    for (std::size_t t = 0; t < F; ++t) patches[t].triangle = t;

    for (std::size_t t = 0; t < F; ++t) {
        const auto& tri = surface.triangles[t];
        if (!validTriangle(surface, tri)) continue;
        const Eigen::Vector3f V[3] = {surface.vertices[tri[0]], surface.vertices[tri[1]], surface.vertices[tri[2]]};
        const Eigen::Vector3f n = triangleNormal(V[0], V[1], V[2]);
        const Eigen::Vector3f c = (V[0] + V[1] + V[2]) * 0.33333334f;
        TexturePatch& patch = patches[t];
        for (const TextureView& view : views) {
            const Eigen::Vector3f d = unitOr(c - view.texturePose.t);
            // The normal points away from a camera on the front side, so a positive product means
            // the front is seen. A degenerate triangle has a zero normal and fails for every view.
            if (!(n.dot(d) > 0.0f)) continue;
            Eigen::Vector2f p[3];
            bool seen = true;
            for (int j = 0; j < 3 && seen; ++j)
                seen = projectFinite(*view.model, toCamera(view.texturePose, V[j]), p[j]) &&
                       isInside<40>(*view.model, p[j]);
            if (!seen) continue;
            const Eigen::Vector2f e1 = p[1] - p[0], e2 = p[2] - p[0];
            // Half the cross product of two edges: corners (0, 0), (10, 0) and (0, 6) give 30
            // square pixels.
            const float A = std::abs(e1.x() * e2.y() - e1.y() * e2.x()) / 2.0f;
            // On equal areas the earlier view, the one with the lower id, stays. The initial −1
            // lets even a triangle seen edge-on with area 0 take a view.
            if (A > patch.projectedArea) {
                patch.keyframe = view.keyframe;
                patch.corners = {p[0], p[1], p[2]};
                patch.projectedArea = A;
            }
        }
    }

    std::int64_t total = 0;
    std::int32_t longest = 0;
    for (TexturePatch& patch : patches) {
        if (!patch.keyframe) continue;
        sizePatch(patch);
        total += patch.area;
        longest = std::max({longest, patch.width, patch.height});
    }
    // The order compares heights and widths, so it can only follow the sizing above, and the
    // packer relies on the order it finds.
    sortPatches(patches);
    const std::int64_t side = initialAtlasSide(total, longest);
    const AtlasExtent extent = packAtlas(patches, side);

    // With no patch placed the texture is still 1 × 1, which keeps the divisions below valid and
    // gives the last texel a place.
    const int W = std::max(1, extent.width), H = std::max(1, extent.height);
    // Allocated before any member of surface changes, so a failure here leaves the old texture and
    // its coordinates together.
    std::shared_ptr<std::uint8_t[]> texture(new std::uint8_t[std::size_t(W) * std::size_t(H) * 4]);
    std::fill_n(texture.get(), std::size_t(W) * std::size_t(H) * 4, std::uint8_t(255));
    // Every corner first points at the centre of the last texel, for W = 200 at 0.9975. Triangles
    // without a view, or left unplaced when the atlas overflowed, keep this value and show that
    // texel's grey.
    surface.textureCoordinates.assign(3 * F, Eigen::Vector2f(1.0f - 0.5f / float(W), 1.0f - 0.5f / float(H)));
    surface.textureWidth = W;
    surface.textureHeight = H;

    const float f = context.vignettingRadius;
    for (const TexturePatch& patch : patches) {
        if (!patch.keyframe || patch.x < 0 || patch.y < 0) continue;
        const float bx = std::trunc(patch.minX), by = std::trunc(patch.minY);
        // With corner x 14.2, minX 10.7, patch.x 20 and W = 200 the coordinate is (14.2 + 1 − 10 +
        // 20) / 200 = 0.126.
        for (int j = 0; j < 3; ++j)
            surface.textureCoordinates[3 * patch.triangle + std::size_t(j)] =
                Eigen::Vector2f((patch.corners[j].x() + 1.0f - bx + float(patch.x)) / float(W),
                                (patch.corners[j].y() + 1.0f - by + float(patch.y)) / float(H));

        const TextureView* view = nullptr;
        // This finds exactly one view: the patch took its keyframe from this list, and buildViews
        // admits a keyframe once. view is therefore not null below.
        for (const TextureView& v : views)
            if (v.keyframe == patch.keyframe) view = &v;
        const int imageW = view->imageWidth(), imageH = view->imageHeight(), N = view->channels();
        const float* image = view->pixels();
        const float u0 = view->model->u0(), v0 = view->model->v0();
        for (int k = 0; k < patch.height; ++k) {
            const int y = int(std::trunc(float(k) + patch.minY));
            // Rows and columns of the patch that fall outside the image are skipped and keep the
            // white fill.
            if (y < 0 || y >= imageH || patch.y + k >= H) continue;
            for (int i = 0; i < patch.width; ++i) {
                const int x = int(std::trunc(float(i) + patch.minX));
                if (x < 0 || x >= imageW || patch.x + i >= W) continue;
                const float dx = float(x) - u0, dy = float(y) - v0;
                // f divides here, so the vignetting radius must not be zero. For f = 400 and a
                // pixel 300 from the principal point, r2 is 0.5625 and G is 1.5625² = 2.44, which
                // undoes a cos⁴ falloff towards the image edge.
                const float r2 = (dx * dx + dy * dy) / (f * f);
                const float G = (1.0f + r2) * (1.0f + r2);
                const float* I = image + (std::size_t(y) * std::size_t(imageW) + std::size_t(x)) * std::size_t(N);
                std::uint8_t* out = texture.get() + (std::size_t(patch.y + k) * std::size_t(W) + std::size_t(patch.x + i)) * 4;
                for (int ch = 0; ch < 3; ++ch) {
                    const float value = I[N == 1 ? 0 : ch];
                    // An exponential curve compresses any brightness to below 255 instead of
                    // clipping it: a value of 255 with G = 1 becomes 255 · (1 − 1/e) = 161.
                    out[ch] = texelByte(255.0f * (1.0f - std::exp(-G * value * 0.003921569f)));
                }
                out[3] = 255;
            }
        }
    }
    // Done after the copying, because a patch that reaches the bottom right corner would otherwise
    // overwrite the grey that untextured triangles point to.
    std::uint8_t* last = texture.get() + (std::size_t(W) * std::size_t(H) - 1) * 4;
    last[0] = last[1] = last[2] = 127;
    last[3] = 255;
    surface.texture = std::move(texture);
}

void texturePrecise(Surface& surface, const MeshingData& data, const TexturingContext& context) {
    const SurfaceReconstructionConfig& config = context.config;
    const std::vector<TextureView> views = buildViews(surface, data, context);
    const std::size_t n = surface.triangles.size();
    // At least two texels, so that the scale below stays positive for tiny voxels.
    const int c = std::max(2, int(std::round(double(config.textureCellVoxels) * config.voxelSize * 100.0)));
    // An almost square layout with a cell for each triangle: 10 triangles give 4 columns and 3
    // rows. n must not be 0, or the next line divides zero by zero; eachSurface skips empty
    // surfaces.
    const std::size_t K = std::size_t(std::ceil(std::sqrt(double(n))));
    const std::size_t Q = std::size_t(std::ceil(double(n) / double(K)));
    const std::size_t W = K * std::size_t(c), H = Q * std::size_t(c);
    // The trailing parentheses zero the buffer, so a texel that no view reaches stays black with
    // alpha 0.
    std::shared_ptr<std::uint8_t[]> texture(new std::uint8_t[W * H * 4]());
    surface.textureCoordinates.assign(3 * n, Eigen::Vector2f::Zero());
    surface.textureWidth = std::int32_t(W);
    surface.textureHeight = std::int32_t(H);

    // Texels per unit of length, chosen so that a voxel's space diagonal spans c − 1 texels: c =
    // 10 and voxels of 0.05 give 9 / 0.0866 = 104.
    const float s = float(double(c - 1) / (std::sqrt(3.0) * config.voxelSize));
    // The angle is 80 degrees. As the limit is positive, each accepted view has a positive weight,
    // and a weight sum of 0 later means that no view contributed.
    const float cosLimit = float(std::cos(1.3962634015954636));
    const fq::CameraModel_<double>* depthModel = config.depthModel.get();
    const float tolerance = config.texturePlaneTolerance;
    const float Wf = float(W), Hf = float(H);

    for (std::size_t t = 0; t < n; ++t) {
        const auto& tri = surface.triangles[t];
        if (!validTriangle(surface, tri)) continue;
        const Eigen::Vector3f V0 = surface.vertices[tri[0]], V1 = surface.vertices[tri[1]], V2 = surface.vertices[tri[2]];
        // Cells are filled row by row: with K = 4 and c = 10, triangle 6 lies in column 2 and row
        // 1, at texel (20, 10).
        const float ox = float((t % K) * std::size_t(c)), oy = float((t / K) * std::size_t(c));
        const Eigen::Vector3f u = unitOr(V1 - V0);
        const Eigen::Vector3f nrm = triangleNormal(V0, V1, V2);
        // u and w span the triangle's plane. With the normal built as it is, w points from the
        // first edge towards V2, so across is not negative apart from rounding.
        const Eigen::Vector3f w = u.cross(nrm);
        // A triangle larger than a voxel diagonal (decimation collapses flat regions) is scaled
        // down to its cell: at the common scale its corners would reach into the next cells.
        const float along = (V2 - V0).dot(u), across = (V2 - V0).dot(w), edge = (V1 - V0).norm();
        // V2 may project to the left of V0 or to the right of V1, so the width covers the span of
        // all three corners.
        const float extentX = std::max(edge, along) - std::min(0.0f, along);
        float st = s;
        if (extentX * st > float(c - 1)) st = float(c - 1) / extentX;
        // Tests the scale already reduced for the width, so the final one satisfies both
        // directions.
        if (across * st > float(c - 1)) st = float(c - 1) / across;
        const float x1 = edge * st + 0.5f;
        const float x2 = along * st + 0.5f;
        const float y2 = across * st + 0.5f;
        // Shifts the triangle right when V2 lies left of V0. If along · st is −3, x2 is −2.5 and D
        // is 3, which puts V2 at 0.5 and V0 at 3.5.
        const float D = std::max(0.5f - x2, 0.0f);
        surface.textureCoordinates[3 * t] = Eigen::Vector2f((D + 0.5f + ox) / Wf, (oy + 0.5f) / Hf);
        surface.textureCoordinates[3 * t + 1] = Eigen::Vector2f((D + x1 + ox) / Wf, (oy + 0.5f) / Hf);
        surface.textureCoordinates[3 * t + 2] = Eigen::Vector2f((D + x2 + ox) / Wf, (oy + y2) / Hf);

        // The cap at c − 1 keeps the writes inside the triangle's own cell.
        const int kmax = std::min(int(std::max(std::ceil(D + x2), std::ceil(D + x1))), c - 1);
        const int jmax = std::min(int(std::ceil(y2)), c - 1);
        // The whole bounding box is filled, not just the triangle, so that filtered lookups along
        // an edge also meet texels computed from the images.
        for (int j = 0; j <= jmax; ++j)
            for (int k = 0; k <= kmax; ++k) {
                // Inverse of the coordinates above: the centre of texel k lies at k + 0.5, and V0
                // at D + 0.5, so k = D gives V0 itself.
                const Eigen::Vector3f P = V0 + ((float(k) - D) / st) * u + (float(j) / st) * w;
                float sum[3] = {0.0f, 0.0f, 0.0f};
                float weight = 0.0f;
                for (const TextureView& view : views) {
                    const float a = nrm.dot(unitOr(P - view.texturePose.t));
                    if (a < cosLimit) continue;
                    // Without a depth model no view can be checked, so the whole texture stays
                    // transparent.
                    if (!depthModel) continue;
                    const Eigen::Vector3f Pd = toCamera(view.depthPose, P);
                    const Eigen::Vector3d Pdd = Pd.cast<double>();
                    Eigen::Vector2d q;
                    if (!depthModel->project(Pdd.data(), q.data())) continue;
                    const TangentPlanes& planes = view.keyframe->planes;
                    const Eigen::Vector2f qf = q.cast<float>();
                    // Both forms are tested: the float pixel is the one looked up.
                    if (!planes.isInside(q) || !planes.isInside(qf)) continue;
                    const std::uint32_t index = planes.getTangentPlaneIdx(qf);
                    if (index >= planes.planes.size()) continue;
                    const TangentPlane& plane = planes.planes[index];
                    // The point must lie close to the surface this keyframe measured at that
                    // pixel; otherwise something else was seen there, such as an object in front.
                    // The negated comparisons also reject NaN.
                    if (!(plane.radius > 0.0f) || !(std::abs((Pd - plane.point).dot(plane.normal)) < tolerance))
                        continue;
                    Eigen::Vector2f px;
                    if (!projectFinite(*view.model, toCamera(view.texturePose, P), px) || !isInside<0>(*view.model, px))
                        continue;
                    const long ix = long(std::round(px.x())), iy = long(std::round(px.y()));
                    if (ix >= view.imageWidth() || iy >= view.imageHeight()) continue;
                    const float* I =
                        view.pixels() + (std::size_t(iy) * std::size_t(view.imageWidth()) + std::size_t(ix)) *
                                            std::size_t(view.channels());
                    if (view.grey) {
                        for (float& v : sum) v += a * I[0];
                    } else {
                        // A colour pixel that is exactly black is left out of the mean, while a
                        // grey value of 0 does count.
                        if (I[0] + I[1] + I[2] == 0.0f) continue;
                        for (int ch = 0; ch < 3; ++ch) sum[ch] += a * I[ch];
                    }
                    weight += a;
                }
                if (weight == 0.0f) continue;
                std::uint8_t* out =
                    texture.get() + ((std::size_t(oy) + std::size_t(j)) * W + std::size_t(ox) + std::size_t(k)) * 4;
                // Mean weighted by how directly each view faces the surface: 100 with weight 0.9
                // and 200 with weight 0.3 give 150 / 1.2 = 125. Neither the vignetting correction
                // nor the exponential curve of textureFast is applied here.
                for (int ch = 0; ch < 3; ++ch) out[ch] = texelByte(std::trunc(sum[ch] / weight));
                out[3] = 255;
            }
    }
    surface.texture = std::move(texture);
}

// One surface whose texture cannot be allocated keeps its old texture; the others go on.
template <typename F>
void eachSurface(BlockMeshMap& surfaces, F&& texture) {
    for (auto& [number, surface] : surfaces) {
        if (!surface || surface->triangles.empty()) continue;
        // Only allocation failures are caught, including an array size too large for new; any
        // other exception ends the loop and leaves the remaining surfaces untouched.
        try {
            texture(*surface);
        } catch (const std::bad_alloc&) {
            FQ_LOG(fq::log::WARNING) << "Surface: texture of block " << number << " could not be allocated";
        }
    }
}

}  // namespace

void updateTextureFast(BlockMeshMap& surfaces, const MeshingData& data, const TexturingContext& context) {
    eachSurface(surfaces, [&](Surface& s) { textureFast(s, data, context); });
}

void updateTexturePrecise(BlockMeshMap& surfaces, const MeshingData& data, const TexturingContext& context) {
    eachSurface(surfaces, [&](Surface& s) { texturePrecise(s, data, context); });
}

}  // namespace sr
