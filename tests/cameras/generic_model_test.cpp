// Checks run over every camera model of the case table, in both precisions and both variants:
// Jacobians against central differences and against the differentiated reference formula,
// projection against the reference, project/raytrace round trips, points behind the camera and
// NaN input, clone, and the vector forms.
#include "allocation_counter.h"
#include "model_cases.h"

#include "slam/cameras/camera_model_base.h"
#include "slam/cameras/pinhole.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace camtest {
namespace {

using Mat26d = Eigen::Matrix<double, 2, 6>;
using Mat23d = Eigen::Matrix<double, 2, 3>;

// Two chained poses: a camera point P maps to the world point X = Rb·(Rc·P + tc) + tb. The pose
// Jacobians are taken with respect to Rb and tb; Rc and tc are held fixed.
struct Pose {
    Eigen::Matrix3d Rb, Rc;
    Eigen::Vector3d tb, tc;
};

// Rb turns by up to 3.1 rad, close to a half turn, while Rc and tc stay small. The generator is
// passed by reference, so successive calls give different poses.
Pose random_pose(std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto rotation = [&](double max_angle) {
        const Eigen::Vector3d axis = Eigen::Vector3d(u(rng), u(rng), u(rng)).normalized();
        return Eigen::AngleAxisd(max_angle * u(rng), axis).toRotationMatrix();
    };
    return {rotation(3.1), rotation(0.5), 2.0 * Eigen::Vector3d(u(rng), u(rng), u(rng)),
            0.1 * Eigen::Vector3d(u(rng), u(rng), u(rng))};
}

// Inverts X = Rb·(Rc·P + tc) + tb, undoing the outer pose first. Transposes serve as inverses, so
// Rb and Rc have to be true rotations.
Eigen::Vector3d camera_point(const Pose& p, const Eigen::Vector3d& X) {
    return p.Rc.transpose() * (p.Rb.transpose() * (X - p.tb) - p.tc);
}

// Expected results for one point, always in double. The pose columns are translation first, then
// rotation, the order in which the models fill their 2 × 6 matrix.
struct Reference {
    Eigen::Vector2d pixel;
    Mat26d pose;   // d pixel / (δt, δθ) of the body
    Mat23d point;  // d pixel / d X
};

// Cross-product matrix: skew(v)·w = v × w.
Eigen::Matrix<AD, 3, 3> skew(const Vec3<AD>& v) {
    Eigen::Matrix<AD, 3, 3> m;
    m << AD(0.0), -v.z(), v.y(), v.z(), AD(0.0), -v.x(), -v.y(), v.x(), AD(0.0);
    return m;
}

// The reference formula differentiated by AutoDiff: Rb·(I + [δθ]×) has the derivative of
// Rb·exp([δθ]×) at δθ = 0.
Reference reference(const ModelCase& c, const Pose& p, const Eigen::Vector3d& X) {
    // Nine derivative slots are shared by the three perturbations: 0–2 for δt, 3–5 for δθ, 6–8 for
    // δX. Their values are zero, so the pixel value is that of the unperturbed pose and only the
    // derivative parts carry the perturbation.
    Vec3<AD> dt, dtheta, dX;
    for (int k = 0; k < 3; ++k) {
        dt(k) = AD(0.0, 9, k);
        dtheta(k) = AD(0.0, 9, 3 + k);
        dX(k) = AD(0.0, 9, 6 + k);
    }
    const Eigen::Matrix<AD, 3, 3> Rb = p.Rb.cast<AD>() * (Eigen::Matrix<AD, 3, 3>::Identity() + skew(dtheta));
    // δt is added to tb in world axes and is not rotated. X and tb enter only as a difference, so
    // the derivative by X is the negative of the derivative by tb; the Jacobian test relies on
    // this.
    const Vec3<AD> Pc = p.Rc.cast<AD>().transpose() *
                        (Rb.transpose() * (X.cast<AD>() + dX - (p.tb.cast<AD>() + dt)) - p.tc.cast<AD>());
    const Vec2<AD> px = c.ref_project(c.values, Pc);
    Reference r;
    for (int row = 0; row < 2; ++row) {
        r.pixel(row) = px(row).value();
        // Splits the nine slots again: the first six belong to the pose, the last three to the
        // point. Changing the slot numbers above means changing this split as well.
        r.pose.row(row) = px(row).derivatives().head<6>().transpose();
        r.point.row(row) = px(row).derivatives().tail<3>().transpose();
    }
    return r;
}

// Measures the largest error against the largest expected entry, not entry by entry. Entries that
// are zero or tiny by symmetry are thus allowed rounding on the scale of the whole matrix. If the
// expected matrix is all zero, the floor of 1e-300 leaves practically no tolerance.
template <typename A, typename B>
void expect_relative_near(const A& actual, const B& expected, double rel, const std::string& what) {
    const Eigen::MatrixXd a = actual.template cast<double>(), e = expected.template cast<double>();
    const double scale = std::max(e.cwiseAbs().maxCoeff(), 1e-300);
    const double err = (a - e).cwiseAbs().maxCoeff();
    EXPECT_LE(err, rel * scale) << what << "\nactual:\n" << actual << "\nexpected:\n" << expected;
}

// Tolerance per unit of pixel magnitude; the callers multiply it by one plus the pixel's norm. In
// double, a pixel at distance 499 from the corner may differ by 5e-6.
template <typename T>
double pixel_tol() {
    return std::is_same_v<T, double> ? 1e-8 : 5e-3;
}

template <typename T>
double jacobian_rel_tol() {
    return std::is_same_v<T, double> ? 1e-10 : 1e-3;
}

// Drops the return value, so a caller has to pass points that the model can project. The
// difference quotients do so with the non-checking variant.
Eigen::Vector2d project_d(const fq::CameraModel_<double>& m, const Eigen::Vector3d& Pc) {
    Eigen::Vector2d px;
    m.project(Pc.data(), px.data());
    return px;
}

using GenericModelTest = ModelCaseTest;

TEST_P(GenericModelTest, JacobiansMatchCentralDifferencesAndDifferentiatedReference) {
    const ModelCase& c = model_case();
    // The differences are always taken on the non-checking double model, whatever variant is under
    // test: a probe that steps over a domain or image limit then still gives a usable pixel.
    const auto fd_model = make_model<double, 0>(c);
    ASSERT_TRUE(fd_model);
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        using M3 = Eigen::Matrix<T, 3, 3>;
        using V3 = Eigen::Matrix<T, 3, 1>;
        const auto model = make_model<T, Flag>(c);
        ASSERT_TRUE(model);
        const auto der = std::dynamic_pointer_cast<fq::CameraModelDerivatives<T>>(model);
        // Whether the interface exists has to agree with the table. Only after that may a model
        // without derivatives leave this variant early.
        ASSERT_EQ(bool(der), c.has_derivatives);
        if (!der) return;
        // The generator is seeded inside the variant loop, so each precision and variant meets the
        // same poses.
        std::mt19937 rng(11);
        for (const Eigen::Vector3d& P : grid_points(c.max_angle)) {
            const Pose p = random_pose(rng);
            // Carries the camera point out to the world, so that camera_point(p, X) gives P back.
            // The grid thus controls where the camera sees the point, whatever the random pose is.
            const Eigen::Vector3d X = p.Rb * (p.Rc * P + p.tc) + p.tb;
            const Reference ref = reference(c, p, X);
            const M3 Rb = p.Rb.cast<T>(), Rc = p.Rc.cast<T>();
            const V3 tb = p.tb.cast<T>(), tc = p.tc.cast<T>(), Xt = X.cast<T>();
            // The same transformation folded into one pose, X = R·P + t, for the one-pose
            // overload. Both overloads are then compared with the same reference.
            const M3 R = Rb * Rc;
            const V3 t = Rb * tc + tb;

            Eigen::Matrix<T, 2, 3> J1, J2, Jp3d;
            Eigen::Matrix<T, 2, 6> Jpose, Jpose2;
            der->derivate_p3d(R, t, Xt, J1);
            der->derivate_p3d(Rb, tb, Rc, tc, Xt, J2);
            der->derivate_pose(Rb, tb, Rc, tc, Xt, Jpose);
            der->derivate_pose_p3d(Rb, tb, Rc, tc, Xt, Jpose2, Jp3d);

            const double rel = jacobian_rel_tol<T>();
            expect_relative_near(J1.template cast<double>(), ref.point, rel, "derivate_p3d, one pose");
            expect_relative_near(J2.template cast<double>(), ref.point, rel, "derivate_p3d, two poses");
            expect_relative_near(Jpose.template cast<double>(), ref.pose, rel, "derivate_pose");
            // The combined call has to give bit for bit the same pose Jacobian as the separate
            // one.
            EXPECT_EQ(Jpose2, Jpose);
            // The point part is the exact negative of the translation columns, because X and tb
            // enter only as X − tb. Against derivate_p3d, which is a separate call, only
            // rounding-level agreement is asked.
            EXPECT_EQ(Jp3d, (-Jpose.template leftCols<3>()).eval());
            expect_relative_near(Jp3d, J2, std::is_same_v<T, double> ? 1e-12 : 1e-5, "derivate_pose_p3d point part");

            // Done for double only: the float Jacobians are held to 1e-3 above, far looser than
            // the 1e-6 asked of the differences.
            if constexpr (std::is_same_v<T, double>) {
                // For table rows that set this flag, points on the optical axis skip the
                // difference check. The comparison with the differentiated reference has already
                // run for them.
                if (c.snaps_on_axis && P.head<2>().isZero()) continue;
                // Central differences of the Flag 0 projection.
                const double h = 1e-6;
                Mat23d fd_point;
                Mat26d fd_pose;
                for (int k = 0; k < 3; ++k) {
                    const Eigen::Vector3d e = Eigen::Vector3d::Unit(k);
                    fd_point.col(k) = (project_d(*fd_model, camera_point(p, X + h * e)) -
                                       project_d(*fd_model, camera_point(p, X - h * e))) / (2 * h);
                    Pose plus = p, minus = p;
                    // The step is along a world axis, the same convention as δt in the reference.
                    plus.tb += h * e;
                    minus.tb -= h * e;
                    fd_pose.col(k) = (project_d(*fd_model, camera_point(plus, X)) -
                                      project_d(*fd_model, camera_point(minus, X))) / (2 * h);
                    plus = p;
                    minus = p;
                    // The small rotation multiplies Rb from the right, as Rb·exp([δθ]×) does in
                    // the reference. Multiplied from the left, it would give derivatives about
                    // world axes, which differ as soon as Rb is not the identity.
                    plus.Rb = p.Rb * Eigen::AngleAxisd(h, e).toRotationMatrix();
                    minus.Rb = p.Rb * Eigen::AngleAxisd(-h, e).toRotationMatrix();
                    fd_pose.col(3 + k) = (project_d(*fd_model, camera_point(plus, X)) -
                                          project_d(*fd_model, camera_point(minus, X))) / (2 * h);
                }
                expect_relative_near(J2, fd_point, 1e-6, "derivate_p3d vs central differences");
                expect_relative_near(Jpose, fd_pose, 1e-6, "derivate_pose vs central differences");
            }
        }
    });
}

TEST_P(GenericModelTest, PoseJacobianAtIdentityAndRowWeights) {
    const ModelCase& c = model_case();
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        using M3 = Eigen::Matrix<T, 3, 3>;
        using V3 = Eigen::Matrix<T, 3, 1>;
        const auto der = std::dynamic_pointer_cast<fq::CameraModelDerivatives<T>>(make_model<T, Flag>(c));
        if (!der) return;
        const M3 I = M3::Identity();
        const V3 zero = V3::Zero();
        for (const Eigen::Vector3d& X : grid_points(c.max_angle)) {
            // With Rb = Rc = I and tb = tc = 0 the point Jacobian is Jπ(X) itself.
            const Mat23d jpi = reference(c, Pose{Eigen::Matrix3d::Identity(), Eigen::Matrix3d::Identity(),
                                                 Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()},
                                         X).point;
            Eigen::Matrix<T, 2, 6> J;
            der->derivate_pose(I, zero, I, zero, X.cast<T>(), J);
            Mat26d expected;
            expected.leftCols<3>() = -jpi;
            // The camera point is (I − [δθ]×)·X = X + X × δθ to first order, so rotation column k
            // is the projection Jacobian times X × e_k. For X = (0, 0, 1) and k = 0 the cross
            // product is (0, 1, 0): turning about x moves the point along y.
            for (int k = 0; k < 3; ++k) expected.col(3 + k) = jpi * X.cross(Eigen::Vector3d::Unit(k));
            expect_relative_near(J.template cast<double>(), expected, jacobian_rel_tol<T>(), "identity pose");

            // Row weights: s = (0, 1) zeroes row 0; s = (0.5, 2) scales each row.
            T M[9], t[3] = {0, 0, 0}, Jw[12];
            // The precomputed form expects the caller to supply the combined rotation and
            // translation. With identity rotations and zero translations these are the identity
            // and zero, so its result can be compared directly with J.
            fq::mat33Txmat33T(I.data(), I.data(), M);
            const T s01[2] = {T(0), T(1)};
            // The evaluated cast of X is a temporary that lives until the end of this call, so its
            // pointer can be passed here but not kept for later.
            der->precomputed_derivate_pose(M, t, I.data(), zero.data(), I.data(), zero.data(), X.cast<T>().eval().data(),
                                           Jw, s01);
            for (int col = 0; col < 6; ++col) {
                // Jw is stored by columns, so entry 2·col belongs to row 0 and 2·col + 1 to row 1.
                // A weight of zero must clear its row exactly, and a weight of one must leave the
                // other row unchanged.
                EXPECT_EQ(Jw[2 * col], T(0));
                EXPECT_EQ(Jw[2 * col + 1], J(1, col));
            }
            const T s2[2] = {T(0.5), T(2)};
            der->precomputed_derivate_pose(M, t, I.data(), zero.data(), I.data(), zero.data(), X.cast<T>().eval().data(),
                                           Jw, s2);
            for (int col = 0; col < 6; ++col) {
                // Compared at float resolution even for double, since scaling inside the
                // computation may round differently from scaling the finished entry.
                EXPECT_FLOAT_EQ(Jw[2 * col], T(0.5) * J(0, col));
                EXPECT_FLOAT_EQ(Jw[2 * col + 1], T(2) * J(1, col));
            }
        }
    });
}

TEST_P(GenericModelTest, ProjectMatchesReferenceAndRoundTrips) {
    const ModelCase& c = model_case();
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const auto model = make_model<T, Flag>(c);
        ASSERT_TRUE(model);
        // The ray tolerance is the precision's own limit or the accuracy the table grants to the
        // model's back-projection, whichever is larger.
        const double ray_tol = std::max(std::is_same_v<T, double> ? 1e-9 : 1e-4, c.raytrace_accuracy);
        // An iterative raytrace_ moves the pixel by up to its angle accuracy times the focal length.
        const double back_tol = c.raytrace_accuracy * std::max(c.values[2], c.values[3]);
        for (const Eigen::Vector3d& P : grid_points(c.max_angle)) {
            // The reference takes the differentiable scalar type; the cast leaves the derivatives
            // empty and only the values are read back.
            const Eigen::Vector2d expected = c.ref_project(c.values, P.cast<AD>()).unaryExpr([](const AD& a) {
                return a.value();
            });
            const Eigen::Matrix<T, 3, 1> Pt = P.cast<T>();
            Eigen::Matrix<T, 2, 1> px;
            ASSERT_TRUE(model->project(Pt.data(), px.data())) << P.transpose();
            EXPECT_LE((px.template cast<double>() - expected).cwiseAbs().maxCoeff(), pixel_tol<T>() * (1 + expected.norm()))
                << "point " << P.transpose() << " pixel " << px.transpose() << " expected " << expected.transpose();
            Eigen::Matrix<T, 3, 1> ray;
            // Back-projects the model's own pixel, not the reference one, so this step tests the
            // round trip separately from the comparison above.
            ASSERT_TRUE(model->raytrace(px.data(), ray.data()));
            // Both directions are normalised, since only the direction is compared and neither
            // length has to be 1.
            EXPECT_LE((ray.template cast<double>().normalized() - P.normalized()).norm(), ray_tol) << P.transpose();
        }
        // Reprojection uses the non-checking variant: a pixel near the border could come back just
        // outside the image through rounding, and a checking model could refuse it.
        const auto no_check = make_model<T, 0>(c);
        for (const Eigen::Vector2d& px : grid_pixels(c)) {
            const Eigen::Matrix<T, 2, 1> pxt = px.cast<T>();
            Eigen::Matrix<T, 3, 1> ray;
            ASSERT_TRUE(model->raytrace(pxt.data(), ray.data())) << px.transpose();
            // A closed reference for back-projection is optional in the table. Models without one
            // are still covered by the reprojection that follows.
            if (c.ref_raytrace) {
                EXPECT_LE((ray.template cast<double>().normalized() - c.ref_raytrace(c.values, px).normalized()).norm(),
                          ray_tol)
                    << px.transpose();
            }
            Eigen::Matrix<T, 2, 1> back;
            ASSERT_TRUE(no_check->project(ray.data(), back.data()));
            EXPECT_LE((back.template cast<double>() - px).cwiseAbs().maxCoeff(),
                      pixel_tol<T>() * (1 + px.norm()) + back_tol)
                << px.transpose();
        }
    });
}

TEST_P(GenericModelTest, PointsBehindTheCameraRejectedPointsAndNaN) {
    const ModelCase& c = model_case();
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const auto model = make_model<T, Flag>(c);
        auto run = [&](const Eigen::Vector3d& P, Eigen::Matrix<T, 2, 1>& px) {
            const Eigen::Matrix<T, 3, 1> Pt = P.cast<T>();
            return model->project(Pt.data(), px.data());
        };
        Eigen::Matrix<T, 2, 1> px;
        const bool behind_ok = run(c.behind, px);
        // The non-checking variant has to accept the point behind the camera for every model. For
        // the checking variant the table decides, because some models see beyond 90 degrees.
        EXPECT_EQ(behind_ok, Flag == 0 || c.flag1_accepts_behind);
        if (!behind_ok && c.nan_on_reject) {
            EXPECT_TRUE(std::isnan(px(0)) && std::isnan(px(1)));
        }

        const bool rejected_ok = run(c.rejected, px);
        EXPECT_EQ(rejected_ok, Flag == 0);
        if (Flag == 1) {
            // Tested in both directions: a model marked as writing NaN must do so in both
            // coordinates, and any other must not. The checking pinhole, for example, refuses a
            // point outside the image but still reports where it fell.
            EXPECT_EQ(std::isnan(px(0)) && std::isnan(px(1)), c.nan_on_reject) << px.transpose();
        }

        const double nan = std::numeric_limits<double>::quiet_NaN();
        // One NaN sits in x and one in z, so the input reaches the pixel once through the
        // numerator and once through the depth. Whether the call returns true depends on model and
        // variant, but u must come out NaN either way.
        for (const Eigen::Vector3d& P : {Eigen::Vector3d(nan, 0.1, 1.0), Eigen::Vector3d(0.1, 0.1, nan)}) {
            const bool ok = run(P, px);
            EXPECT_EQ(ok, Flag == 0 ? !c.flag0_rejects_nan_point : !c.flag1_rejects_nan_point) << P.transpose();
            EXPECT_TRUE(std::isnan(px(0)));
        }
    });
}

TEST_P(GenericModelTest, CloneIsAnIndependentCopyOfTheSameClass) {
    const ModelCase& c = model_case();
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const auto model = std::dynamic_pointer_cast<fq::details::CameraModel_<T>>(make_model<T, Flag>(c));
        ASSERT_TRUE(model);
        // Only the clone call lies between start and stop. One allocation and a use count of 1
        // show that the copy is a single block with a single owner.
        start_counting_allocations();
        const auto copy = model->clone();
        EXPECT_EQ(stop_counting_allocations(), 1);
        ASSERT_TRUE(copy);
        EXPECT_EQ(copy.use_count(), 1);
        // The dynamic type has to survive the copy, variant included; a clone that sliced to a
        // base class would fail here.
        EXPECT_EQ(typeid(*copy), typeid(*model));
        EXPECT_EQ(copy->type(), model->type());
        EXPECT_EQ(bool(std::dynamic_pointer_cast<fq::CameraModelDerivatives<T>>(copy)), c.has_derivatives);
        ASSERT_EQ(copy->data().size(), model->data().size());
        EXPECT_TRUE(std::equal(copy->data().begin(), copy->data().end(), model->data().begin()));
        std::vector<Eigen::Vector3d> points = grid_points(c.max_angle);
        points.push_back(c.behind);
        points.push_back(c.rejected);
        for (const Eigen::Vector3d& P : points) {
            const Eigen::Matrix<T, 3, 1> Pt = P.cast<T>();
            Eigen::Matrix<T, 2, 1> a, b;
            EXPECT_EQ(model->project(Pt, a), copy->project(Pt, b));
            // Rejected points can give NaN pixels, which never compare equal with ==, hence the
            // helper with zero tolerance.
            EXPECT_TRUE(same_value(a(0), b(0), 0) && same_value(a(1), b(1), 0));
        }
        const T fx = model->fx();
        // Changes the copy only after the comparisons above, which need equal values. The
        // accessors return references into the stored values, so writing fx also changes data()[2]
        // of the copy, while the original has to keep its own fx and u0.
        copy->fx() = fx * T(2);
        copy->u0() = T(1);
        EXPECT_EQ(model->fx(), fx);
        EXPECT_EQ(model->u0(), T(c.values[4]));
        EXPECT_EQ(copy->data()[2], fx * T(2));
    });
}

TEST_P(GenericModelTest, VectorFormsEqualPointerForms) {
    const ModelCase& c = model_case();
    for_each_variant([&]<typename T, int Flag>() {
        const auto model = std::dynamic_pointer_cast<fq::details::CameraModel_<T>>(make_model<T, Flag>(c));
        ASSERT_TRUE(model);
        std::vector<Eigen::Vector3d> points = grid_points(c.max_angle);
        points.push_back(c.rejected);
        for (const Eigen::Vector3d& P : points) {
            const Eigen::Matrix<T, 3, 1> Pt = P.cast<T>();
            Eigen::Matrix<T, 2, 1> a, b;
            EXPECT_EQ(model->project(Pt, a), model->project(Pt.data(), b.data()));
            EXPECT_TRUE(same_value(a(0), b(0), 0) && same_value(a(1), b(1), 0));
            Eigen::Matrix<T, 3, 1> ra, rb;
            // The rejected point is included on purpose: for models that write NaN, both forms of
            // back-projection then receive a NaN pixel and still have to agree.
            EXPECT_EQ(model->raytrace(b, ra), model->raytrace(b.data(), rb.data()));
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(same_value(ra(k), rb(k), 0));
        }
    });
}

// The one-call form against project followed by the bounds, on points inside, beyond the image
// and outside the domain.
TEST_P(GenericModelTest, ProjectInImageIsProjectThenImageBounds) {
    const ModelCase& c = model_case();
    for_each_variant([&]<typename T, int Flag>() {
        SCOPED_TRACE(testing::Message() << "T=" << typeid(T).name() << " Flag=" << Flag);
        const auto model = make_model<T, Flag>(c);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // Opens the grid to three times the model's usual angle, capped at 1.5 rad, to get points
        // that project beyond the image. A limit of 0.4 becomes 1.2, while 0.6 becomes 1.5.
        std::vector<Eigen::Vector3d> points = grid_points(std::min(1.5, 3.0 * c.max_angle));
        for (const Eigen::Vector3d& P : grid_points(c.max_angle)) points.push_back(P);
        for (const Eigen::Vector3d& P : {c.behind, c.rejected, Eigen::Vector3d(nan, 0.1, 1.0),
                                         Eigen::Vector3d(0.1, nan, 1.0), Eigen::Vector3d(0.0, 0.0, 0.0)})
            points.push_back(P);
        int inside = 0, outside = 0;
        for (const Eigen::Vector3d& P : points) {
            const Eigen::Matrix<T, 3, 1> Pt = P.cast<T>();
            // Both outputs start from the same known value, so the comparison stays meaningful
            // even if a call returns without writing its pixel.
            Eigen::Matrix<T, 2, 1> a(T(7), T(7)), b(T(7), T(7));
            const bool projected = model->project(Pt.data(), b.data());
            // The image is half open: 0 is inside, the width and height are outside. Comparisons
            // with NaN are false, so a NaN pixel counts as outside even when project returned
            // true.
            const bool expected = projected && b(0) >= T(0) && b(1) >= T(0) && b(0) < model->width() &&
                                  b(1) < model->height();
            EXPECT_EQ(model->projectInImage(Pt.data(), a.data()), expected) << P.transpose();
            EXPECT_TRUE(same_value(a(0), b(0), 0) && same_value(a(1), b(1), 0)) << P.transpose();
            ++(expected ? inside : outside);
        }
        // Guards against an empty test: if the points all fell on one side, a function with a
        // constant answer could pass.
        EXPECT_GT(inside, 0);
        EXPECT_GT(outside, 0);
    });
}

CAMTEST_INSTANTIATE_FOR_ALL_MODELS(GenericModelTest);

// A class derived from a model that replaces project: the one-call form follows the replacement
// (here a shift that moves every pixel by a whole image width).
TEST(CameraModelMachinery, ProjectInImageHonoursADerivedProject) {
    struct Shifted : fq::PinHole_<double, 1> {
        using fq::PinHole_<double, 1>::PinHole_;
        // Ignores the base result and always returns true, so a refusal by projectInImage can only
        // come from its bounds test on the shifted pixel.
        bool project(const double* p3d, double* p2d) const override {
            fq::PinHole_<double, 1>::project(p3d, p2d);
            p2d[0] += width();
            return true;
        }
    };
    const std::vector<double> values{640, 480, 500, 500, 320, 240};
    const fq::PinHole_<double, 1> plain{std::span<const double>(values)};
    const Shifted shifted{std::span<const double>(values)};
    const double centre[3] = {0.0, 0.0, 1.0};
    double a[2], b[2];
    EXPECT_TRUE(plain.projectInImage(centre, a));
    // The centre projects to (320, 240), and the shift moves it to 960, beyond the width of 640.
    // If the base projection were called directly, the point would be accepted and b[0] would stay
    // at 320.
    EXPECT_FALSE(shifted.projectInImage(centre, b));
    EXPECT_EQ(b[0], a[0] + 640);
    EXPECT_EQ(b[1], a[1]);
}

// The function forms Aᵀ·Bᵀ on matrices stored by columns. Random matrices without symmetry are
// used because a missing transpose or swapped factors would go unnoticed with identity matrices,
// which the weight test above passes in.
TEST(CameraModelMachinery, Mat33TransposeProductMatchesEigen) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int trial = 0; trial < 20; ++trial) {
        Eigen::Matrix3d A, B;
        for (int i = 0; i < 9; ++i) {
            A(i) = u(rng);
            B(i) = u(rng);
        }
        Eigen::Matrix3d out;
        fq::mat33Txmat33T(A.data(), B.data(), out.data());
        // Entries lie within ±2, so a product entry is at most 3·2·2 = 12 in size. Doubles there
        // are spaced about 1.8e-15 apart, which makes 1e-14 a few roundings; the float limit of
        // 1e-5 is about ten.
        EXPECT_LE((out - A.transpose() * B.transpose()).cwiseAbs().maxCoeff(), 1e-14);
        Eigen::Matrix3f outf;
        const Eigen::Matrix3f Af = A.cast<float>(), Bf = B.cast<float>();
        fq::mat33Txmat33T(Af.data(), Bf.data(), outf.data());
        EXPECT_LE((outf - Af.transpose() * Bf.transpose()).cwiseAbs().maxCoeff(), 1e-5f);
    }
}

}  // namespace
}  // namespace camtest
