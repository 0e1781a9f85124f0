// Legacy UCM camera record: the flat value list (export, import, refusals), copies and
// assignment, projection and ray forwarding, Jacobian forwarding checked against the model and
// against central differences of the record's own projection, and the text form.
#include "tests/slam/calib_test_support.h"

#include "slam/cameras/gpdcm.h"
#include "slam/cameras/kbcm.h"
#include "slam/cameras/legacy_ucm.h"
#include "slam/cameras/pdm.h"
#include "slam/cameras/pinhole.h"
#include "slam/cameras/seucm.h"
#include "slam/cameras/ucm.h"
#include "slam/core/rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <typeinfo>
#include <utility>

namespace {

using calib_test::error_of;
using calib_test::model_values;

// Narrows the same list for the float model, so both models of the record start from one set of
// parameters. The cast to the enum does no range check, so callers pass a type code that the
// factory can build.
UCM record_of(int type, std::vector<double> values) {
    const std::vector<float> values_f(values.begin(), values.end());
    const auto t = static_cast<UCM::Type>(type);
    return UCM(fq::CameraModel_<double>::create(t, values), fq::CameraModel_<float>::create(t, values_f), t);
}

// Widening a float to double is exact, so the double and float models built here hold equal
// numbers, without the rounding that a literal such as 0.9 brings.
UCM record_of(int type) {
    const std::vector<float>& v = model_values(type);
    return record_of(type, std::vector<double>(v.begin(), v.end()));
}

// Dereferences the double model without a check, so the record passed in must hold one.
std::vector<double> values_of(const UCM& u) {
    const auto d = u.model_d()->data();
    return std::vector<double>(d.begin(), d.end());
}

std::string text_of(const UCM& u) {
    std::ostringstream os;
    os << u;
    return os.str();
}

TEST(UcmRecord, ExportThenImportForEveryExportableType) {
    struct Row {
        int type;
        std::size_t length;
        const std::type_info* d;
        const std::type_info* f;
    };
    // Each length is the two header values plus the model's own parameters: 2 + 6 = 8 for type 0
    // and 2 + 24 = 26 for type 9.
    const Row rows[] = {
        {0, 8, &typeid(fq::PinHole_<double, 1>), &typeid(fq::PinHole_<float, 1>)},
        {1, 9, &typeid(fq::UCM_<double, 1>), &typeid(fq::UCM_<float, 1>)},
        {4, 15, &typeid(fq::PDCM_<double, 1>), &typeid(fq::PDCM_<float, 1>)},
        {6, 12, &typeid(fq::KBCM_<double, 1>), &typeid(fq::KBCM_<float, 1>)},
        {8, 12, &typeid(fq::SEUCM_<double, 1>), &typeid(fq::SEUCM_<float, 1>)},
        {9, 26, &typeid(fq::GPDCM_<double, 1>), &typeid(fq::GPDCM_<float, 1>)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.type);
        const UCM source = record_of(r.type);
        const std::vector<double> var = source.export_var();
        ASSERT_EQ(var.size(), r.length);
        // The list opens with the format version, 2, then the type code; the parameters follow
        // unchanged in the model's own order.
        EXPECT_EQ(var[0], 2.0);
        EXPECT_EQ(var[1], double(r.type));
        EXPECT_EQ(std::vector<double>(var.begin() + 2, var.end()), values_of(source));

        UCM back;
        back.import_var(var);
        EXPECT_EQ(int(back.type()), r.type);
        EXPECT_EQ(values_of(back), values_of(source));
        // typeid on the dereferenced pointer gives the dynamic class. Types 6 and 8 both have
        // lists of 12 values, so the length alone would not show that the right model was built.
        EXPECT_EQ(typeid(*back.model_d()), *r.d);
        EXPECT_EQ(typeid(*back.model_f()), *r.f);
        // The list carries one set of doubles, so the import has to derive the float model by
        // narrowing each of them. The offset 2 skips the header.
        for (std::size_t i = 0; i < back.model_f()->data().size(); ++i)
            EXPECT_EQ(back.model_f()->data()[i], float(var[i + 2]));
    }
}

TEST(UcmRecord, PinholeExportIsExactlyEightValues) {
    EXPECT_EQ(record_of(0, {640, 480, 410, 395, 318, 243}).export_var(),
              (std::vector<double>{2.0, 0.0, 640, 480, 410, 395, 318, 243}));
}

TEST(UcmRecord, ImportsOfVersionOneAndFractionalTypes) {
    UCM v1;
    // Version 1 has no type code and always means type 1. Its last two values, 640 and 400, move
    // to the front of the model's parameters, and the other five keep their order behind them.
    v1.import_var({1.0, 300, 301, 320, 240, 0.9, 640, 400});
    EXPECT_EQ(int(v1.type()), 1);
    EXPECT_EQ(values_of(v1), (std::vector<double>{640, 400, 300, 301, 320, 240, 0.9}));
    EXPECT_EQ(typeid(*v1.model_d()), typeid(fq::UCM_<double, 1>));
    EXPECT_EQ(typeid(*v1.model_f()), typeid(fq::UCM_<float, 1>));
    EXPECT_EQ(v1.model_f()->data()[6], 0.9f);

    UCM fractional;
    // The type code is cut toward zero, not rounded: 1.5 selects type 1, and the seven values
    // after the header are just what that type takes.
    fractional.import_var({2.0, 1.5, 640, 480, 300, 310, 322, 236, 0.9});
    EXPECT_EQ(int(fractional.type()), 1);

    // Types without flat form import all the same.
    UCM alpha;
    alpha.import_var({2.0, 2.0, 640, 480, 200, 210, 322, 236, 0.6});
    EXPECT_EQ(int(alpha.type()), 2);
}

TEST(UcmRecord, RefusedListsLogThrowAndLeaveTheRecordAlone) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The lists cover an unknown version, a missing or cut header, a NaN version, parameter lists
    // that are too short (type 9 gets 6 values instead of 24) and type codes outside 0 to 11. The
    // last five keep seven valid type 1 parameters, so only the code can be the cause of refusal.
    // 257 would become 1 if narrowed to eight bits, and converting NaN or 1e10 to a 32-bit int is
    // undefined, so the range has to be tested on the double.
    const std::vector<std::vector<double>> lists = {
        {3.0, 1.0, 2.0},
        {2.0, 1.0},
        {2.0},
        {nan, 1.0, 640, 480, 300, 310, 322, 236, 0.9},
        {1.0, 300, 301, 320, 240, 0.9, 640},
        {2.0, 1.0, 640, 480, 300, 310, 322, 236},
        {2.0, 9.0, 640, 480, 600, 590, 318, 243},
        {2.0, 12.0, 640, 480, 300, 310, 322, 236, 0.9},
        {2.0, -1.0, 640, 480, 300, 310, 322, 236, 0.9},
        {2.0, nan, 640, 480, 300, 310, 322, 236, 0.9},
        {2.0, 1e10, 640, 480, 300, 310, 322, 236, 0.9},
        {2.0, 256.0 + 1.0, 640, 480, 300, 310, 322, 236, 0.9},
    };
    for (const std::vector<double>& list : lists) {
        SCOPED_TRACE(list.size());
        UCM record = record_of(6);
        // The raw address is kept because equal values would not be enough: it shows that the
        // record still holds the very same model object after the refusal.
        const auto* d = record.model_d().get();
        std::string error;
        const auto lines = misc_test::logged_by(fq::log::ERROR, [&] {
            // error_of takes the exception inside the captured call, so the log lines and the
            // error text can both be checked.
            error = error_of([&] { record.import_var(list); });
        });
        EXPECT_EQ(error, "cannot import camera model type");
        EXPECT_EQ(lines, (std::vector<std::string>{"ERROR: cannot import camera model type",
                                                   "ERROR: var size " + std::to_string(list.size()),
                                                   "ERROR:  throw exception"}));
        EXPECT_EQ(record.model_d().get(), d);
        EXPECT_EQ(int(record.type()), 6);
    }

    UCM record = record_of(1);
    // An empty list is a milder case: one log line, no exception and an unchanged record. There is
    // no error_of here, so a throw would end the test as a failure.
    const auto lines = misc_test::logged_by(fq::log::ERROR, [&] { record.import_var({}); });
    EXPECT_EQ(lines, (std::vector<std::string>{"ERROR: cannot import camera model"}));
    EXPECT_EQ(values_of(record), values_of(record_of(1)));
}

TEST(UcmRecord, TypesWithoutFlatFormDoNotExport) {
    // These six codes and the six exportable ones together make up 0 to 11. A type that gains a
    // flat form moves from this list to the rows of the export test.
    for (int type : {2, 3, 5, 7, 10, 11}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(error_of([&] { record_of(type).export_var(); }), "Calibration::export_var type not supported");
    }
    EXPECT_EQ(error_of([] { UCM().export_var(); }), "Calibration::export_var type not supported");
}

TEST(UcmRecord, CopiesCloneAndAssignmentKeepsModelsTheSourceLacks) {
    const UCM source = record_of(1);
    const UCM copy = source;
    // Different addresses with equal values and equal dynamic class mean a deep copy, so a change
    // to one record's model cannot show in the other.
    EXPECT_NE(copy.model_d().get(), source.model_d().get());
    EXPECT_NE(copy.model_f().get(), source.model_f().get());
    EXPECT_EQ(values_of(copy), values_of(source));
    EXPECT_EQ(typeid(*copy.model_d()), typeid(*source.model_d()));

    // Built from pointers: shared.
    const UCM shared(source.model_d(), source.model_f(), source.type());
    EXPECT_EQ(shared.model_d().get(), source.model_d().get());

    UCM target = record_of(6);
    const auto* target_f = target.model_f().get();
    const UCM no_float(source.model_d(), nullptr, source.type());
    // The source has no float model, so the target keeps its own, at the same address, while the
    // type and the double model are replaced. The target then holds a type 1 double model beside
    // its earlier type 6 float model.
    target = no_float;
    EXPECT_EQ(target.model_f().get(), target_f);
    EXPECT_EQ(int(target.type()), 1);
    EXPECT_NE(target.model_d().get(), source.model_d().get());
    EXPECT_EQ(values_of(target), values_of(source));

    UCM self = record_of(4);
    // An assignment that dropped its own models before cloning the source's would lose the values
    // here.
    self = self;
    EXPECT_EQ(values_of(self), values_of(record_of(4)));
}

// The record's Jacobians come from the double model it holds now, through copies, assignment, a
// move and an import; a record left without a model refuses them.
TEST(UcmRecord, JacobiansFollowTheModelHeldAfterCopyMoveAndImport) {
    const Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
    const Eigen::Vector3d t(0.1, -0.05, 0.02), X(0.3, -0.2, 2.0);
    // Asks the held model directly, as the reference for the record's answer. A model without the
    // derivatives interface leaves the NaN fill in place, and since NaN never equals NaN, the
    // comparison then fails instead of passing by chance.
    const auto model_jacobian = [&](const UCM& u) {
        const auto* d = dynamic_cast<const fq::CameraModelDerivatives<double>*>(u.model_d().get());
        UCM::Mat26 J = UCM::Mat26::Constant(std::numeric_limits<double>::quiet_NaN());
        if (d != nullptr) d->derivate_pose(R, t, R, t, X, J);
        return J;
    };
    const auto record_jacobian = [&](const UCM& u) {
        UCM::Mat26 J;
        u.jacob_pose(R, t, R, t, X, J);
        return J;
    };
    const UCM source = record_of(1);
    UCM target = record_of(6);
    // The later checks only mean something if the two types give different Jacobians, so that a
    // result still taken from the old type 6 model would be noticed.
    ASSERT_NE(record_jacobian(target), record_jacobian(source));
    target = source;
    EXPECT_EQ(record_jacobian(target), model_jacobian(target));
    EXPECT_EQ(record_jacobian(target), record_jacobian(source));

    UCM moved_from = record_of(6);
    // moved_from is not const, so the move constructor can take its model away; that is what lets
    // the call on the emptied record below throw.
    const UCM moved(std::move(moved_from));
    EXPECT_EQ(record_jacobian(moved), model_jacobian(moved));
    UCM::Mat26 J;
    EXPECT_THROW(moved_from.jacob_pose(R, t, R, t, X, J), std::runtime_error);

    UCM imported = record_of(6);
    imported.import_var(source.export_var());
    EXPECT_EQ(record_jacobian(imported), model_jacobian(imported));
    EXPECT_EQ(record_jacobian(imported), record_jacobian(source));
}

TEST(UcmRecord, ProjectionAndRaysForwardToTheModels) {
    const UCM u = record_of(1);
    Eigen::Vector2d pd;
    Eigen::Vector2f pf;
    ASSERT_TRUE(u.project(Eigen::Vector3d(0.1, -0.2, 1.0), pd));
    ASSERT_TRUE(u.project(Eigen::Vector3f(0.1f, -0.2f, 1.0f), pf));
    Eigen::Vector2d expected;
    // The model is called through raw pointers to the same point, so the record's pixel must match
    // it bit for bit; the float result is only held to 1e-3 pixel.
    u.model_d()->project(Eigen::Vector3d(0.1, -0.2, 1.0).data(), expected.data());
    EXPECT_EQ(pd, expected);
    EXPECT_NEAR(pf.x(), pd.x(), 1e-3);

    const UCM::Vec3 ray = u.raytrace(Eigen::Vector2d(320.0, 240.0));
    // 320 and 240 are exact as 16-bit integers, floats and doubles, so every overload must give
    // exactly the same ray, with no tolerance.
    EXPECT_EQ(u.raytrace(UCM::Pixel16(320, 240)), ray);
    EXPECT_EQ(u.raytrace(Eigen::Vector2f(320.0f, 240.0f)), ray);
    UCM::Vec3 out;
    u.raytrace(UCM::Pixel16(320, 240), out);
    EXPECT_EQ(out, ray);
    u.raytrace(Eigen::Vector2f(320.0f, 240.0f), out);
    EXPECT_EQ(out, ray);
    u.raytrace(Eigen::Vector2d(320.0, 240.0), out);
    EXPECT_EQ(out, ray);
    Eigen::Vector3d model_ray;
    u.model_d()->raytrace(Eigen::Vector2d(320.0, 240.0).data(), model_ray.data());
    EXPECT_EQ(ray, model_ray);

    // A pixel the model rejects gives its NaN ray; so does a record without model.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(u.raytrace(Eigen::Vector2d(nan, 240.0)).array().isNaN().all());
    const UCM empty;
    EXPECT_TRUE(empty.raytrace(Eigen::Vector2d(320.0, 240.0)).array().isNaN().all());
    // pd and pf still hold the pixels from the successful projections above, so the NaN checks
    // prove that a failing call overwrites its output.
    EXPECT_FALSE(empty.project(Eigen::Vector3d(0, 0, 1), pd));
    EXPECT_TRUE(pd.array().isNaN().all());
    EXPECT_FALSE(empty.project(Eigen::Vector3f(0, 0, 1), pf));
    EXPECT_TRUE(pf.array().isNaN().all());
}

// Body pose, camera in the body and a world point whose camera-frame coordinates are Pc.
struct Geometry {
    Eigen::Matrix3d Rb = w::rot(0.1, 0.2, 0.05);
    Eigen::Vector3d tb{0.1, -0.2, 0.3};
    Eigen::Matrix3d Rc = w::rot(-0.05, 0.1, 0.02);
    Eigen::Vector3d tc{0.05, 0.0, 0.01};
    Eigen::Vector3d X;
    // The inverse of the chain in pixel(): camera to body with Rc and tc, then body to world with
    // Rb and tb. The member initialisers have run before this body, so the poses are ready to use.
    explicit Geometry(const Eigen::Vector3d& Pc) { X = tb + Rb * (Rc * Pc + tc); }
};

// Takes the world point into the body and then the camera frame and projects it there. Each pose
// part is a separate argument, so the differences below can shift one and hold the rest. The
// result flag is dropped, so callers choose points that the model accepts.
Eigen::Vector2d pixel(const UCM& u, const Eigen::Matrix3d& Rb, const Eigen::Vector3d& tb, const Eigen::Matrix3d& Rc,
                      const Eigen::Vector3d& tc, const Eigen::Vector3d& X) {
    Eigen::Vector2d p;
    u.project(Eigen::Vector3d(Rc.transpose() * (Rb.transpose() * (X - tb) - tc)), p);
    return p;
}

TEST(UcmRecord, JacobiansForwardAndMatchCentralDifferences) {
    for (int type = 0; type < 12; ++type) {
        SCOPED_TRACE(type);
        const UCM u = record_of(type);
        const Geometry g(Eigen::Vector3d(0.3, -0.2, 2.0));
        UCM::Mat23 Jp, Jp1, Jp3d;
        UCM::Mat26 Jpose, Jpose2;
        // Type 2 has no derivatives, so the record must throw; the comparisons below would have
        // nothing to compare with.
        if (type == 2) {
            EXPECT_THROW(u.jacob_p3d(g.Rb, g.tb, g.Rc, g.tc, g.X, Jp), std::runtime_error);
            EXPECT_THROW(u.jacob_pose(g.Rb, g.tb, g.Rc, g.tc, g.X, Jpose), std::runtime_error);
            continue;
        }
        u.jacob_p3d(g.Rb, g.tb, g.Rc, g.tc, g.X, Jp);
        // Folds both poses into one, since Rb * (Rc * P + tc) + tb = Rwc * P + twc. The overload
        // that takes a single pose must then give the same point Jacobian.
        const Eigen::Matrix3d Rwc = g.Rb * g.Rc;
        const Eigen::Vector3d twc = g.Rb * g.tc + g.tb;
        u.jacob_p3d(Rwc, twc, g.X, Jp1);
        u.jacob_pose(g.Rb, g.tb, g.Rc, g.tc, g.X, Jpose);
        u.jacob_pose_p3d(g.Rb, g.tb, g.Rc, g.tc, g.X, Jpose2, Jp3d);

        // The model's own derivatives, unchanged.
        const auto* d = dynamic_cast<const fq::CameraModelDerivatives<double>*>(u.model_d().get());
        ASSERT_NE(d, nullptr);
        UCM::Mat23 Jm;
        UCM::Mat26 Jmp;
        d->derivate_p3d(g.Rb, g.tb, g.Rc, g.tc, g.X, Jm);
        EXPECT_EQ(Jp, Jm);
        d->derivate_pose(g.Rb, g.tb, g.Rc, g.tc, g.X, Jmp);
        EXPECT_EQ(Jpose, Jmp);
        EXPECT_EQ(Jpose2, Jpose);
        // The projection depends on X and tb only through X - tb, so the point Jacobian is the
        // negated translation part, which fills the first three pose columns.
        EXPECT_EQ(Jp3d, UCM::Mat23(-Jpose.leftCols<3>()));

        // Central differences of the record's projection.
        const double h = 1e-6;
        UCM::Mat23 Nx;
        UCM::Mat26 Np;
        for (int k = 0; k < 3; ++k) {
            const Eigen::Vector3d e = Eigen::Vector3d::Unit(k) * h;
            Nx.col(k) = (pixel(u, g.Rb, g.tb, g.Rc, g.tc, g.X + e) - pixel(u, g.Rb, g.tb, g.Rc, g.tc, g.X - e)) / (2 * h);
            Np.col(k) = (pixel(u, g.Rb, g.tb + e, g.Rc, g.tc, g.X) - pixel(u, g.Rb, g.tb - e, g.Rc, g.tc, g.X)) / (2 * h);
            // The small rotation is applied on the right of Rb, about the body's own axes, and
            // fills columns 3 to 5. Multiplying on the left would describe a different derivative.
            const Eigen::Matrix3d Rp = g.Rb * w::rotation_exp(w::skew_matrixd(e));
            const Eigen::Matrix3d Rm = g.Rb * w::rotation_exp(w::skew_matrixd(-e));
            Np.col(3 + k) = (pixel(u, Rp, g.tb, g.Rc, g.tc, g.X) - pixel(u, Rm, g.tb, g.Rc, g.tc, g.X)) / (2 * h);
        }
        // The tolerance grows with the largest entry but never drops below 1e-4: a largest entry
        // of 150 allows 0.015.
        const double tol = 1e-4 * std::max(1.0, Nx.cwiseAbs().maxCoeff());
        EXPECT_LT((Jp - Nx).cwiseAbs().maxCoeff(), tol) << "\n" << Jp << "\n" << Nx;
        EXPECT_LT((Jp1 - Nx).cwiseAbs().maxCoeff(), tol) << "\n" << Jp1 << "\n" << Nx;
        EXPECT_LT((Jpose - Np).cwiseAbs().maxCoeff(), 1e-4 * std::max(1.0, Np.cwiseAbs().maxCoeff()))
            << "\n" << Jpose << "\n" << Np;
    }
    const UCM empty;
    UCM::Mat23 J;
    EXPECT_THROW(empty.jacob_p3d(Eigen::Matrix3d::Identity(), Eigen::Vector3d::Zero(), Eigen::Vector3d(0, 0, 1), J),
                 std::runtime_error);
}

TEST(UcmRecord, TextForms) {
    // The lines for types 0, 1 and 8 end at the last value, those for 4, 6 and 9 with a space. The
    // stream's default format prints 1e-4 as 0.0001.
    EXPECT_EQ(text_of(record_of(0, {640, 480, 410, 395, 318, 243})), "PINHOLE 640 480 410 395 318 243");
    EXPECT_EQ(text_of(record_of(1, {640, 480, 300, 310, 322, 236, 0.9})), "UCMXI 640 480 300 310 322 236 0.9");
    EXPECT_EQ(text_of(record_of(8, {640, 480, 250, 255, 322, 238, 321, 237, 0.6, 1.1})),
              "SEUCM 640 480 250 255 322 238 321 237 0.6 1.1");
    EXPECT_EQ(text_of(record_of(6, {1280, 960, 300, 305, 638, 483, -0.02, 0.004, -0.0012, 0.0001})),
              "KBCM 1280 960 300 305 638 483 -0.02 0.004 -0.0012 0.0001 ");
    EXPECT_EQ(text_of(record_of(4, {640, 480, 400, 405, 318, 243, -0.05, 0.01, 0.001, -0.0005, 0.002, -0.0004, 1e-4})),
              "PDCM 640 480 400 405 318 243 -0.05 0.01 0.001 -0.0005 0.002 -0.0004 0.0001 ");
    std::vector<double> g(24, 0.0);
    // The distinct values 1 to 24 make a dropped or swapped parameter show up in the text.
    for (std::size_t i = 0; i < 24; ++i) g[i] = double(i + 1);
    std::string expected = "GPDCM 1 2 3 4 5 6 ";
    for (int i = 7; i <= 24; ++i) expected += std::to_string(i) + " ";
    EXPECT_EQ(text_of(record_of(9, g)), expected);

    for (int type : {2, 3, 5, 7, 10, 11}) {
        SCOPED_TRACE(type);
        std::ostringstream os;
        // The refusal has to come before the first character is written, so the stream stays empty
        // and not cut off after a model name.
        EXPECT_ANY_THROW(os << record_of(type));
        EXPECT_EQ(os.str(), "");
    }
    std::ostringstream os;
    EXPECT_ANY_THROW(os << UCM());
    EXPECT_EQ(os.str(), "");
}

}  // namespace
