// The iteration report (heading, rows, closing block, colour forms) and the printable type names.
#include "slam/preintegration/blocks.h"
#include "tests/lma/solve_support.h"
#include "tests/lma/toy_functors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <regex>
#include <sstream>
#include <string>

namespace lma_test {
namespace {

// Only the brackets of the composite are red, with a reset before the inner names; the report
// tests reuse this text because the engine name contains it.
const std::string kPair = "\033[31mbf::pair<\033[0mEigen,double\033[31m>\033[0m";

TEST(TypeNames, LibraryNamesAndComposites) {
    struct Case {
        std::string got, expected;
    };
    using View = lma::View<ScriptedSolver::Problem>;
    // A pointer adds "*" to a name the library knows. The range 1, 3 of DispTypeVector is
    // half-open: it covers float and void, and as void has an empty name the result is "float,".
    // LmaCouleur inserts its number unchecked, so −5 appears as it is.
    const Case cases[] = {
        {ttt::name<double>(), "double"},
        {ttt::name<float>(), "float"},
        {ttt::name<lma::Eig>(), "Eigen"},
        {ttt::name<lma::LDLT>(), "LDLT"},
        {ttt::name<lma::PCG>(), "SSparsePCG"},
        {ttt::name<void>(), ""},
        {ttt::name<fq::Transform_<double>>(), "Pose (6dof)"},
        {ttt::name<Eigen::Vector3d>(), "P3D (3dof)"},
        {ttt::name<double*>(), "double*"},
        {ttt::name<Eigen::Vector3d*>(), "P3D (3dof)*"},
        {ttt::name<fq::Transform_<double>*>(), "Pose (6dof)*"},
        {ttt::name<Velocity*>(), "Velocity (3dof)*"},
        {ttt::name<Bias3d*>(), "Bias3d (3dof)*"},
        {ttt::name<Eigen::Matrix3d>(), "Eigen<double,3,3>"},
        {ttt::name<Eigen::Matrix3d*>(), "Eigen<double,3,3>*"},
        {ttt::name<Eigen::Vector3f*>(), "Eigen<float,3,1>*"},
        // Types the library does not name: their run-time name; a pointer to one has no "*".
        {ttt::name<fq::Transform_<float>>(), "fq::Transform_<float>"},
        {ttt::name<fq::Transform_<float>*>(), "fq::Transform_<float>"},
        {ttt::name<Scripted>(), "lma_test::Scripted"},
        {ttt::name<ttt::List<double, float>>(), "\033[32mmpl::vector<\033[0mdouble,float\033[32m>\033[0m"},
        {ttt::DispTypeVector<ttt::List<double, float, void, Eigen::Vector3d>, 1, 3>::name(), "float,"},
        {ttt::name<lma::BackendPair<lma::Eig, double>>(), kPair},
        {ttt::name<lma::Global<View, lma::PCG, lma::BackendPair<lma::Eig, float>>>(),
         "Global<SSparsePCG,\033[31mbf::pair<\033[0mEigen,float\033[31m>\033[0m>"},
        {ttt::name<lma::ExplicitSchur<View, lma::LDLT, lma::BackendPair<lma::Eig, double>, 1>>(),
         "ExplicitSchur<LDLT," + kPair + ",1>"},
        // The dense engine over double, byte for byte.
        {ttt::name<lma::LevMar<lma::AlgorithmOf<Ldlt, ScriptedSolver::Problem>::type>>(),
         "LevMar<Global<LDLT,\033[31mbf::pair<\033[0mEigen,double\033[31m>\033[0m>>"},
        {ScriptedSolver::name(), "Solver<\033[32mmpl::vector<\033[0mlma_test::Scripted\033[32m>\033[0m>"},
        {lma::Solver<PointInPose, MinusOne>::name(),
         "Solver<\033[32mmpl::vector<\033[0mlma_test::PointInPose,lma_test::MinusOne\033[32m>\033[0m>"},
        {lma::to_string(-12), "-12"},
        {lma::to_string(0), "0"},
        {LmaCouleur()(36), "\033[36m"},
        {LmaCouleur()(-5), "\033[-5m"},
        {lma_couleur.bold(), "\033[1m"},
        {lma_couleur.red(), "\033[31m"},
        {lma_couleur.reset(), "\033[0m"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

// Every text of the report is the C library's printf of the same format.
TEST(Report, FormatsMatchTheCLibrary) {
    // The expected text comes from snprintf at run time, so the library's formatting is compared
    // with the platform's own, including its spelling of infinities and NaN. A text beyond 511
    // characters would be cut, which these widths do not approach.
    const auto c_format = [](const char* format, auto... args) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, format, args...);
        return std::string(buffer);
    };
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // The rows mix ordinary report values with extremes: a subnormal, negative zero, infinities,
    // NaN and exponents of three digits. Rounding counts as well: 98765.4321 under %8.3g becomes
    // 9.88e+04, which just fills its eight columns.
    const double values[][8] = {
        {-1, 18.928, 0, 0.43506, 0, 0.000474, 0.000474, 0},
        {0.02, 2.5769, -16.351, 0.16053, -0.27454, 1.7e-05, 0.000504, 0},
        {3e+02, 67.689, -5.8265e-13, 0.47501, -1.9984e-15, 123.456, 98765.4321, 0},
        {1e-300, 1e300, 1e-320, -0.0, 0.0, 0.5, 99999999.0, 0},
        {inf, nan, -inf, nan, inf, 0, 1, 0},
        {1.25e30, 5e7, 7.5e8, 7071.0678118654757, 21213.203435596424, 1e-6, 2.5e-7, 0},
    };
    const char* const prefixes[] = {"", "\033[32m", "\033[31m"};
    int it = 0;
    for (const auto& v : values)
        for (const char* prefix : prefixes) {
            // A row carries its colour prefix but neither a reset nor a line break, so whoever
            // prints it has to add both.
            EXPECT_EQ(lma::report::table_row(prefix, it, v[0], v[1], v[2], v[3], v[4], v[5], v[6]),
                      c_format("%s%3d  %7.1g  %10.5g  %+11.5g  %10.5g  %+11.5g  %8.3g  %8.3g", prefix, it, v[0], v[1],
                               v[2], v[3], v[4], v[5], v[6]));
            it = it * 7 + 3;
        }
    // The heading uses the same widths as the row format, 3, 7, 10, 11, 10, 11, 8 and 8, so a
    // width changed in one must be changed in the other or the columns shift.
    EXPECT_EQ(lma::report::table_header(), c_format("%3s  %7s  %10s  %11s  %10s  %11s  %8s  %8s", "#", "D", "Cost",
                                                    "dCost", "RMS", "dRMS", "IT", "TT"));
    // The width 21 is a minimum: the third label is longer and has to come out whole, with the
    // colon directly after it.
    for (double v : {0.0, -3.5, 1e-7, 123456789.0, nan})
        for (const char* label : {"Initial", "Residual evaluations", "a label longer than twenty-one"}) {
            EXPECT_EQ(lma::report::closing_line(label, v, false), c_format("%-21s: %g\n", label, v));
            EXPECT_EQ(lma::report::closing_line(label, v, true), c_format("\033[36m%-21s: %g\033[m\n", label, v));
        }
    // With colour on, only the number is bold; the name and the parentheses stay plain.
    for (int n : {0, 7, -3, 123456}) {
        EXPECT_EQ(lma::report::count_line("P3D (3dof)*", n, false), c_format("%s (%d)\n", "P3D (3dof)*", n));
        EXPECT_EQ(lma::report::count_line("F", n, true), c_format("%s (\033[1m%d\033[22m)\n", "F", n));
    }
}

// The timing fields: the two last columns of a row and the values of the time lines.
std::string mask_times(const std::string& text) {
    // The pattern is tied to the line break and spans exactly two fields of two spaces and eight
    // characters, so it cannot slide onto the dRMS column. The optional colour ending is captured
    // and put back, which keeps it visible to the colour test.
    const std::regex row_times("  [ 0-9.e+-]{8}  [ 0-9.e+-]{8}(\033\\[m)?\n");
    // The labels are listed one by one so that the Initial, Final and Change values stay unmasked
    // and are still compared.
    const std::regex time_lines("(Pre-Process|Residual evaluations|Jacobian evaluations|Solver normal eq\\.|Total time)"
                                "( *: )[0-9.e+-]+");
    return std::regex_replace(std::regex_replace(text, row_times, "  <IT>  <TT>$1\n"), time_lines, "$1$2<t>");
}

// c = 10 from 1000 with λ = 1: rejected, rejected, accepted, rejected (see the solve tests).
std::string scripted_report(std::uint64_t iterations, bool color) {
    double a = 1000.0;
    ScriptedSolver solver(1.0, iterations, 1 - 1e-12, 1e-16);
    solver.add(Scripted{10.0}, &a);
    std::ostringstream out;
    lma::enable_verbose_output verbose(out, true);
    EXPECT_FALSE(verbose.color);  // the constructor's bool does not switch colour on
    verbose.color = color;
    solver.solve(Ldlt{}, verbose);
    return mask_times(out.str());
}

TEST(Report, GoldenRunWithAcceptedAndRejectedSteps) {
    // Each difference is taken against the last accepted cost, not the row above: the second trial
    // shows 2.7222e8 − 5e7 = +2.2222e8 although 8e8 precedes it. With one residual the RMS is the
    // root of the cost, √5e7 = 7071.1. Change is initial minus final, 5e7 − 617284 = 4.93827e7, so
    // a decrease is positive, and the rejected last trial does not affect Final.
    const std::string expected =
        "\n"
        "Bundle adjustment using:\n"
        "LevMar<Global<LDLT," + kPair + ">>\n"
        "double* (1)\n"
        "lma_test::Scripted (1)\n"
        "\n"
        "  #        D        Cost        dCost         RMS         dRMS        IT        TT\n"
        "----------------------------------------------------------------------------------\n"
        "  0        1       5e+07           +0      7071.1           +0  <IT>  <TT>\n"
        "  0        1       8e+08     +7.5e+08       28284       +21213  <IT>  <TT>\n"
        "  1        2  2.7222e+08  +2.2222e+08       16499      +9428.1  <IT>  <TT>\n"
        "  2        3  6.1728e+05  -4.9383e+07      785.67      -6285.4  <IT>  <TT>\n"
        "  3        3  1.8416e+06  +1.2244e+06      1357.1       +571.4  <IT>  <TT>\n"
        "\n"
        "Initial              : 5e+07\n"
        "Final                : 617284\n"
        "Change               : 4.93827e+07\n"
        "\n"
        "Pre-Process          : <t>\n"
        "Residual evaluations : <t>\n"
        "Jacobian evaluations : <t>\n"
        "Solver normal eq.    : <t>\n"
        "Total time           : <t>\n";
    EXPECT_EQ(scripted_report(4, false), expected);
}

TEST(Report, NoIterationAndNoResidual) {
    // With a cap of zero the table holds only the starting row, and the closing block still
    // appears with equal costs and no change.
    const std::string text = scripted_report(0, false);
    EXPECT_NE(text.find("----\n  0        1       5e+07           +0      7071.1           +0  <IT>  <TT>\n\n"
                        "Initial              : 5e+07\n"
                        "Final                : 5e+07\n"
                        "Change               : 0\n\n"),
              std::string::npos)
        << text;

    std::ostringstream out;
    // A solver without residuals prints nothing at all, not even the heading.
    ScriptedSolver empty;
    empty.solve(Ldlt{}, lma::enable_verbose_output(out, true));
    EXPECT_EQ(out.str(), "");
}

TEST(Report, ParameterCountLines) {
    Pose T;
    std::vector<Vec3> points(3, Vec3(0, 0, 5));
    lma::Solver<PointInPose> solver(1.0, 0, 0.9, 1e-16);
    // The same pose address is added three times and counted once, whereas the three points are
    // distinct and each added functor counts, hence 1, 3 and 3 in the heading.
    for (auto& X : points) solver.add(PointInPose{}, &T, &X);
    std::ostringstream out;
    solver.solve(Ldlt{}, lma::enable_verbose_output(out, true));
    EXPECT_NE(out.str().find("\nPose (6dof)* (1)\nP3D (3dof)* (3)\nlma_test::PointInPose (3)\n\n"), std::string::npos)
        << out.str();
}

TEST(Report, ColourForms) {
    const std::string text = scripted_report(4, true);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the report must begin with exactly this text.
    EXPECT_EQ(text.rfind("\nBundle adjustment using:\033[33m\nLevMar<Global<LDLT," + kPair + ">>\033[36m\n"
                         "double* (1)\n"
                         "lma_test::Scripted (\033[1m1\033[22m)\n"
                         "\033[m\n  #        D",
                         0),
              0u)
        << text;
    // The starting row has no colour of its own but still ends with a reset. Rejected trials are
    // red and the accepted one green. The text runs on into the first time line, so a stray
    // character between the table and the closing block would also be caught.
    const std::string rows =
        "----\n"
        "  0        1       5e+07           +0      7071.1           +0  <IT>  <TT>\033[m\n"
        "\033[31m  0        1       8e+08     +7.5e+08       28284       +21213  <IT>  <TT>\033[m\n"
        "\033[31m  1        2  2.7222e+08  +2.2222e+08       16499      +9428.1  <IT>  <TT>\033[m\n"
        "\033[32m  2        3  6.1728e+05  -4.9383e+07      785.67      -6285.4  <IT>  <TT>\033[m\n"
        "\033[31m  3        3  1.8416e+06  +1.2244e+06      1357.1       +571.4  <IT>  <TT>\033[m\n\n"
        "\033[36mInitial              : 5e+07\033[m\n"
        "\033[36mFinal                : 617284\033[m\n"
        "\033[36mChange               : 4.93827e+07\033[m\n\n"
        "\033[36mPre-Process          : <t>\033[m\n";
    EXPECT_NE(text.find(rows), std::string::npos) << text;
    // Comparing the tail shows that the total time comes last and that no colour remains switched
    // on after the report.
    const std::string last = "\n\033[36mTotal time           : <t>\033[m\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

TEST(Report, DefaultCallbacksTakeTheVerboseArguments) {
    double a = 1000.0;
    ScriptedSolver solver(1.0, 3, 0.9, 1e-16);
    solver.add(Scripted{0.5}, &a);
    std::ostringstream out;
    // These callbacks accept the stream and the flag but write nothing to it; the lowered value of
    // a shows that the solve really ran and was not just silent.
    solver.solve(Ldlt{}, lma::default_callbacks_for_solver(out, true));
    EXPECT_EQ(out.str(), "");
    EXPECT_LT(a, 1000.0);
}

}  // namespace
}  // namespace lma_test
