/*
 * Holds the table of camera models that tests run over, and turns its rows into test inputs. Each
 * row ties a model class template to a type code, a parameter list, the limits and reject
 * behaviour to expect, and reference functions to compare with. A row's angle limit feeds the
 * generator of 3D points, and the image size at the head of its parameters feeds the generator of
 * pixels. Results can then be compared with a tolerance that also understands NaN, and a row's
 * name can be turned into an identifier. The parameter values and the grids depend on each other,
 * so a change to either can push a row outside the range where its expected accuracy holds.
 */
#include "model_cases.h"

#include "slam/cameras/double_sphere.h"
#include "slam/cameras/eucm.h"
#include "slam/cameras/eucm_pdm.h"
#include "slam/cameras/gpdcm.h"
#include "slam/cameras/kbcm.h"
#include "slam/cameras/pdm.h"
#include "slam/cameras/pinhole.h"
#include "slam/cameras/seucm.h"
#include "slam/cameras/ucm.h"
#include "slam/cameras/ucma.h"
#include "slam/cameras/vgpdcm.h"
#include "slam/cameras/vseucm.h"

#include <cctype>
#include <cmath>

namespace camtest {

// One entry per model (several for models with distinct parameter regimes). A new model adds its
// row here and its reference formula in reference_models.h.
const std::vector<ModelCase>& model_cases() {
    // Built on the first call and kept until the program ends, so the returned reference and
    // pointers to rows stay valid. Rows do not follow the order of their codes (6 comes after 8)
    // and some codes appear twice, so a row cannot be found by using its code as an index. The
    // designated initialisers must keep the declaration order of the members, and a member left
    // out takes its default: the KBCM row, for instance, names no reference for rays. The paired
    // rows sit on both sides of a boundary, such as 0.9 and 1.3 around 1, or 0.6 and 0.3 around
    // one half.
    static const std::vector<ModelCase> cases = {
        with_classes<fq::PinHole_>({.name = "PINHOLE",
                                    .code = 0,
                                    .values = {640, 480, 410, 395, 318, 243},
                                    .max_angle = 0.5,
                                    .behind = {-0.1, -0.1, -1.0},
                                    .flag1_accepts_behind = true,
                                    .rejected = {1.0, 0.0, 1.0},
                                    .nan_on_reject = false,
                                    .flag0_rejects_nan_point = false,
                                    .ref_project = &ref_pinhole<AD>,
                                    .ref_raytrace = &ref_pinhole_ray}),
        with_classes<fq::UCM_>({.name = "UCMXI",
                                .code = 1,
                                .values = {640, 480, 300, 310, 322, 236, 0.9},
                                .max_angle = 1.6,
                                .seq_reject_marks_v = false,
                                .ref_project = &ref_ucm<AD>,
                                .ref_raytrace = &ref_ucm_ray}),
        with_classes<fq::UCM_>({.name = "UCMXI_above_1",
                                .code = 1,
                                .values = {640, 480, 300, 310, 322, 236, 1.3},
                                .max_angle = 1.6,
                                .seq_reject_marks_v = false,
                                .ref_project = &ref_ucm<AD>,
                                .ref_raytrace = &ref_ucm_ray}),
        with_classes<fq::UCMA_>({.name = "UCMALPHA",
                                 .code = 2,
                                 .values = {640, 480, 200, 210, 322, 236, 0.6},
                                 .has_derivatives = false,
                                 .max_angle = 1.6,
                                 .ref_project = &ref_ucm_alpha<AD>,
                                 .ref_raytrace = &ref_ucm_alpha_ray}),
        with_classes<fq::UCMA_>({.name = "UCMALPHA_below_half",
                                 .code = 2,
                                 .values = {640, 480, 200, 210, 322, 236, 0.3},
                                 .has_derivatives = false,
                                 .max_angle = 1.6,
                                 .ref_project = &ref_ucm_alpha<AD>,
                                 .ref_raytrace = &ref_ucm_alpha_ray}),
        with_classes<fq::EUCM_>({.name = "EUCM",
                                 .code = 3,
                                 .values = {640, 480, 250, 255, 322, 238, 0.6, 1.1},
                                 .max_angle = 1.6,
                                 .ref_project = &ref_eucm<AD>,
                                 .ref_raytrace = &ref_eucm_ray}),
        with_classes<fq::EUCM_>({.name = "EUCM_alpha_below_half",
                                 .code = 3,
                                 .values = {640, 480, 250, 255, 322, 238, 0.4, 0.9},
                                 .max_angle = 1.6,
                                 .ref_project = &ref_eucm<AD>,
                                 .ref_raytrace = &ref_eucm_ray}),
        // Mild distortion: ten fixed-point steps then invert it to rounding over the grids.
        with_classes<fq::PDCM_>({.name = "PDM",
                                 .code = 4,
                                 .values = {640, 480, 400, 405, 318, 243, -0.05, 0.01, 0.001, -0.0005, 0.002,
                                            -0.0004, 0.0001},
                                 .max_angle = 0.5,
                                 .behind = {-0.1, -0.1, -1.0},
                                 .flag1_accepts_behind = true,
                                 .rejected = {1.0, 0.0, 1.0},
                                 .nan_on_reject = false,
                                 .ref_project = &ref_pdm<AD>,
                                 .ref_raytrace = &ref_pdm_ray}),
        with_classes<fq::DSCM_>({.name = "DSCM",
                                 .code = 5,
                                 .values = {640, 480, 350, 355, 321, 239, -0.2, 0.6},
                                 .max_angle = 1.6,
                                 .ref_project = &ref_double_sphere<AD>,
                                 .ref_raytrace = &ref_double_sphere_ray}),
        with_classes<fq::DSCM_>({.name = "DSCM_alpha_below_half",
                                 .code = 5,
                                 .values = {640, 480, 230, 235, 321, 239, 0.5, 0.45},
                                 .max_angle = 1.6,
                                 .ref_project = &ref_double_sphere<AD>,
                                 .ref_raytrace = &ref_double_sphere_ray}),
        with_classes<fq::EUCM_PDCM_>({.name = "EUCM_PDM",
                                      .code = 7,
                                      .values = {640, 480, 250, 255, 322, 238, 0.6, 1.1, -0.01, 0.002, 0.0005, -0.0003,
                                                 0.0001, 0.0001, -0.00002},
                                      .max_angle = 1.0,
                                      .ref_project = &ref_eucm_pdm<AD>,
                                      .ref_raytrace = &ref_eucm_pdm_ray}),
        // Distortion centre on the principal point: the only case where the SEUCM Jacobian is exact
        // (seucm_test.cpp covers the other case).
        with_classes<fq::SEUCM_>({.name = "SEUCM",
                                  .code = 8,
                                  .values = {640, 480, 250, 255, 322, 238, 322, 238, 0.6, 1.1},
                                  .max_angle = 1.6,
                                  .ref_project = &ref_seucm<AD>,
                                  .ref_raytrace = &ref_seucm_ray}),
        // Its bisection stops at 1e-7 in radius or angle. raytrace_ tests the image bounds: a large
        // image keeps the grid points inside it, and its pixel grid reaches 130° from the axis.
        with_classes<fq::KBCM_>({.name = "KBCM",
                                 .code = 6,
                                 .values = {1280, 960, 300, 305, 638, 483, -0.02, 0.004, -0.0012, 0.0001},
                                 .max_angle = 1.4,
                                 .flag0_rejects_nan_point = false,
                                 .flag1_rejects_nan_point = false,
                                 .raytrace_accuracy = 2e-7,
                                 .snaps_on_axis = true,
                                 .ref_project = &ref_kbcm<AD>}),
        // Equidistant forward (p1 = 1) and the series of ρ·cot ρ to ρ¹⁰ backward: the two agree to
        // 1e-9 rad up to ρ ≈ 0.55, which the focal length keeps the pixel grid within.
        with_classes<fq::GPDCM_>({.name = "GPDCM",
                                  .code = 9,
                                  .values = {640, 480, 600, 590, 318, 243, 2e-4, -1e-4, 0.5,
                                             -1.0 / 3, -1.0 / 45, -2.0 / 945, -1.0 / 4725, -2.0 / 93555,
                                             1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                  .max_angle = 0.5,
                                  .flag0_rejects_nan_point = false,
                                  .flag1_rejects_nan_point = false,
                                  .snaps_on_axis = true,
                                  .ref_project = &ref_gpdcm<AD>,
                                  .ref_raytrace = &ref_gpdcm_ray}),
        // Distortion centre off the principal point; domain up to about 130° from the axis.
        with_classes<fq::VSEUCM_>({.name = "VSEUCM",
                                   .code = 10,
                                   .values = {640, 480, 300, 310, 322, 236, 330, 229, 0.6, 1.1, 1e-4, -1.5e-4, 0.7},
                                   .max_angle = 1.6,
                                   .ref_project = &ref_vseucm<AD>,
                                   .ref_raytrace = &ref_vseucm_ray}),
        // The polynomials of the GPDCM row about a distortion centre off the principal point.
        with_classes<fq::VGPDCM_>({.name = "VGPDCM",
                                   .code = 11,
                                   .values = {640, 480, 600, 590, 318, 243, 329, 236, 1.5e-4, -2e-4, 0.8,
                                              -1.0 / 3, -1.0 / 45, -2.0 / 945, -1.0 / 4725, -2.0 / 93555,
                                              1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                   .max_angle = 0.5,
                                   .flag0_rejects_nan_point = false,
                                   .flag1_rejects_nan_point = false,
                                   .ref_project = &ref_vgpdcm<AD>,
                                   .ref_raytrace = &ref_vgpdcm_ray}),
    };
    return cases;
}

// Gives 3 * (1 + 4 * 8) = 99 points in the camera frame, on rings around the optical axis out to
// max_angle, in radians. A limit above π/2 is allowed: at 1.6 the cosine is about -0.029, so the
// outer ring lies slightly behind the camera plane.
std::vector<Eigen::Vector3d> grid_points(double max_angle) {
    std::vector<Eigen::Vector3d> points;
    // depth is the distance from the origin, not z, because the sine and cosine factors below form
    // a unit vector. The same directions are repeated at each distance, so a model whose pixel
    // depends only on direction must give the same result three times.
    for (double depth : {0.5, 2.0, 10.0})
        for (int ring = 0; ring <= 4; ++ring) {
            // Ring 0 is the axis itself and ring 4 lies exactly on the limit: for 1.6 the angles
            // are 0, 0.4, 0.8, 1.2 and 1.6.
            const double theta = max_angle * ring / 4.0;
            // On the axis the sine is zero, so all eight azimuths would give the same point; one
            // is enough.
            for (int k = 0; k < (ring == 0 ? 1 : 8); ++k) {
                // The step is π/4, so eight steps go round once without repeating. The start at
                // 0.3 is no multiple of it, which keeps the ring points off the x and y axes and
                // off the diagonals, where a mistake such as swapped coordinates could stay
                // hidden.
                const double phi = 0.3 + k * 0.785398163397448;
                points.emplace_back(depth * std::sin(theta) * std::cos(phi), depth * std::sin(theta) * std::sin(phi),
                                    depth * std::cos(theta));
            }
        }
    return points;
}

// Gives 7 * 5 = 35 pixels, column by column, from 10% to 90% of each side. For 640 by 480, x runs
// from 64 to 576 and y takes 48, 144, 240, 336 and 432.
std::vector<Eigen::Vector2d> grid_pixels(const ModelCase& c) {
    std::vector<Eigen::Vector2d> pixels;
    // Every parameter list must start with width and height; they are read here without a size
    // check.
    const double w = c.values[0], h = c.values[1];
    // The margin bounds how far from the axis the rays go. In the GPDCM row the farthest pixel,
    // (576, 48), is 258 and 195 pixels from the principal point; divided by the focal lengths 600
    // and 590 that is 0.43 and 0.33, a radius of about 0.54. That row's series is good to about
    // 0.55, so a wider grid or a shorter focal length would break its accuracy.
    for (int i = 0; i < 7; ++i)
        for (int j = 0; j < 5; ++j) pixels.emplace_back(w * (0.1 + 0.8 * i / 6.0), h * (0.1 + 0.8 * j / 4.0));
    return pixels;
}

// The tolerance is absolute and inclusive, so a tol of 0 asks for equal values, and the caller has
// to choose it to suit the size of what is compared.
bool same_value(double a, double b, double tol) {
    // NaN marks a rejected point or pixel, so two NaNs count as a match and a NaN beside a number
    // does not. Without this line the comparison below would be false for two NaNs as well.
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::abs(a - b) <= tol;
}

// GoogleTest accepts only letters, digits and underscores in the names of parameterised tests. Two
// names that differ only in replaced characters would become equal, as "A-1" and "A 1" both give
// "A_1", so rows need names that stay distinct.
std::string case_name(const ModelCase& c) {
    std::string s;
    // The cast matters where char is signed: std::isalnum is undefined for negative values other
    // than EOF. An underscore is not alphanumeric but is replaced by itself, so the present names
    // come through unchanged.
    for (char ch : c.name) s += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return s;
}

}  // namespace camtest
