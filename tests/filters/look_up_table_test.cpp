// The temperature look-up table: cell indexing at the grid's ends, per-cell fusion against the
// textbook scalar Kalman update, prediction of unset cells, bounds and floors, refused input,
// export reduction and import.
#include "slam/filters/look_up_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fq::pfil {

// Reaches the table's private interpolation cells.
struct LookUpTableTestPeer {
    static bool getCells(const LookUpTable& table, double t, int& nearest, int& other, double& wn, double& wo) {
        return table.getCells(t, nearest, other, wn, wo);
    }
};

}  // namespace fq::pfil

namespace {

using fq::pfil::LookUpTable;
using Points = std::vector<LookUpTable::ControlPoint>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The filters' tables: 0-80 °C in half-degree cells.
LookUpTable gyroTable() {
    return LookUpTable(0, 0.5, 161, 0, -0.08726646259971647, 0.08726646259971647, 0.0017453292519943296,
                       0.000017453292519943296);
}
LookUpTable accTable() { return LookUpTable(0, 0.5, 161, 0, -0.5, 0.5, 0.1, 0.001); }

double cellAbscissa(int i) { return 0.5 * i; }

TEST(LookUpTable, FreshTableGivesTheDefaultEverywhereAndExportsNothing) {
    LookUpTable table(10, 1, 5, 0.25, -1, 1, 0.1, 0.01);
    for (double t : {10.0, 11.4, 14.0}) EXPECT_EQ(table.get(t), 0.25);
    EXPECT_TRUE(table.exportTable(16).empty());
    EXPECT_DOUBLE_EQ(table.getStddev(12.0), 0.1);
}

TEST(LookUpTable, AnAbscissaFindsItsCellOrIsOutside) {
    struct Case {
        double t;
        std::optional<double> cell;  // the abscissa of the cell an update lands in, or outside
    };
    const Case cases[] = {
        {0.0, 0.0},   {80.0, 80.0},       {0.25, 0.5},  // halfway goes to the upper cell
        {0.24, 0.0},  {40.26, 40.5},      {80.01, {}},  {-0.01, {}}, {kNaN, {}}, {kInf, {}}, {-kInf, {}},
    };
    for (const Case& c : cases) {
        LookUpTable table = accTable();
        table.update(c.t, 0.2, 0.1, 1);
        const Points points = table.exportTable(161);
        if (c.cell) {
            ASSERT_EQ(points.size(), 1u) << c.t;
            EXPECT_EQ(points[0].abscissa, *c.cell) << c.t;
            EXPECT_NE(table.get(c.t), 0.0) << c.t;
        } else {
            EXPECT_TRUE(points.empty()) << c.t;
            EXPECT_EQ(table.get(c.t), 0.0) << c.t;
            EXPECT_EQ(table.getStddev(c.t), 0.0) << "outside the grid the default value, not a deviation";
        }
    }
}

TEST(LookUpTable, UnsetCellsArePredictedFromTheirSetNeighbours) {
    LookUpTable table = accTable();
    table.update(cellAbscissa(10), 0.2, 0.1, 1);
    // The second update's prior is cell 10's value (one-sided prediction) with the initial variance.
    const double m = table.get(cellAbscissa(10));
    const double P = 0.01, S = 0.04 * 0.04;
    table.update(cellAbscissa(20), -0.1, 0.04, 1);
    EXPECT_NEAR(table.get(cellAbscissa(20)), (-0.1 * P + S * m) / (P + S), 1e-15);
    EXPECT_NEAR(table.getStddev(20), std::sqrt(P * S / (P + S)), 1e-15);

    const double v10 = table.get(cellAbscissa(10)), v20 = table.get(cellAbscissa(20));
    EXPECT_DOUBLE_EQ(table.get(cellAbscissa(15)), 0.5 * (v10 + v20));
    EXPECT_EQ(table.get(cellAbscissa(25)), v20);
    EXPECT_EQ(table.get(cellAbscissa(3)), v10);
    // Reads do not mark a cell: only cells 10 and 20 are exported.
    const Points points = table.exportTable(161);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].abscissa, cellAbscissa(10));
    EXPECT_EQ(points[1].abscissa, cellAbscissa(20));
    // A prediction follows its neighbours until the cell is observed.
    table.update(cellAbscissa(20), 0.3, 0.0, 1);
    EXPECT_DOUBLE_EQ(table.get(cellAbscissa(15)), 0.5 * (v10 + 0.3));
    // A predicted variance is interpolated too: the prior of a cell between two set ones.
    LookUpTable two = accTable();
    two.importTable({{cellAbscissa(0), 0.0, 0.01}, {cellAbscissa(4), 0.4, 0.05}});
    two.update(cellAbscissa(1), 0.1, 1.0, 0);  // count 0: the prior is kept as the new contents
    EXPECT_DOUBLE_EQ(two.get(cellAbscissa(1)), 0.1);
    EXPECT_DOUBLE_EQ(two.getStddev(1), std::sqrt(0.75 * 0.01 + 0.25 * 0.05));
}

TEST(LookUpTable, RepeatedObservationsMatchTheTextbookFusion) {
    // n observations v of variance σ² fused into a prior (m₀, P₀): Pₙ = 1/(1/P₀ + n/σ²),
    // mₙ = Pₙ·(m₀/P₀ + n·v/σ²), one at a time or as one update with count n.
    const double P0 = 0.1 * 0.1, sigma = 0.05, v = 0.123;
    LookUpTable one = accTable();
    for (int n = 1; n <= 20; ++n) {
        one.update(30.0, v, sigma, 1);
        const double Pn = 1.0 / (1.0 / P0 + n / (sigma * sigma));
        const double mn = Pn * (0.0 / P0 + n * v / (sigma * sigma));
        EXPECT_NEAR(one.getStddev(60) * one.getStddev(60), Pn, 1e-12) << n;
        EXPECT_NEAR(one.get(30.0), mn, 1e-12) << n;

        LookUpTable batch = accTable();
        batch.update(30.0, v, sigma, n + 0.7);  // the count is truncated
        EXPECT_NEAR(batch.get(30.0), mn, 1e-12) << n;
        EXPECT_NEAR(batch.getStddev(60) * batch.getStddev(60), Pn, 1e-12) << n;
    }
}

TEST(LookUpTable, FusedValuesStayInTheBoundsAndVariancesAboveTheFloor) {
    struct Case {
        const char* what;
        double value, stddev, count;
        double expectedValue, expectedVariance;
    };
    const double P = 0.01;
    const Case cases[] = {
        {"zero deviation takes the observation", 0.3, 0.0, 1, 0.3, 0.001 * 0.001},
        {"above the upper bound", 7.0, 0.0, 1, 0.5, 0.001 * 0.001},
        {"below the lower bound", -7.0, 0.0, 1, -0.5, 0.001 * 0.001},
        {"count 0.9 fuses as 0", 0.3, 0.1, 0.9, 0.0, P},
        {"count 0 with deviation 0: nothing to fuse", 0.3, 0.0, 0, 0.0, P},
        {"many observations reach the floor", 0.2, 0.001, 1e9, 0.2, 0.001 * 0.001},
    };
    for (const Case& c : cases) {
        LookUpTable table = accTable();
        table.update(20.0, c.value, c.stddev, c.count);
        EXPECT_NEAR(table.get(20.0), c.expectedValue, 1e-12) << c.what;
        EXPECT_NEAR(table.getStddev(40) * table.getStddev(40), c.expectedVariance, 1e-15) << c.what;
        EXPECT_EQ(table.exportTable(161).size(), 1u) << c.what << ": the cell is set";
    }
    // The floor also holds on the gyroscope table's tiny variances.
    LookUpTable gyro = gyroTable();
    gyro.update(25.0, 0.01, 0.0, 1);
    EXPECT_DOUBLE_EQ(gyro.getStddev(50), 0.000017453292519943296);
    EXPECT_DOUBLE_EQ(gyro.get(25.0), 0.01);
}

TEST(LookUpTable, BadObservationsChangeNothing) {
    struct Case {
        double value, stddev, count;
    };
    const Case cases[] = {
        {kNaN, 0.1, 1}, {kInf, 0.1, 1},  {0.1, kNaN, 1}, {0.1, kInf, 1},
        {0.1, 0.1, kNaN}, {0.1, 0.1, kInf}, {0.1, -0.1, 1}, {0.1, 0.1, -1},
    };
    for (const Case& c : cases) {
        LookUpTable table = accTable();
        table.update(10.0, 0.2, 0.1, 1);
        table.update(10.0, c.value, c.stddev, c.count);
        table.update(12.0, c.value, c.stddev, c.count);
        const Points points = table.exportTable(161);
        ASSERT_EQ(points.size(), 1u) << c.value << " " << c.stddev << " " << c.count;
        LookUpTable reference = accTable();
        reference.update(10.0, 0.2, 0.1, 1);
        EXPECT_EQ(points[0].value, reference.get(10.0));
        EXPECT_EQ(points[0].variance, reference.exportTable(161)[0].variance);
    }
}

TEST(LookUpTable, ExportDropsThePointsItsNeighboursPredictBest) {
    // Collinear set cells: two points keep the ends.
    LookUpTable line = accTable();
    for (int i = 10; i <= 50; i += 5) line.update(cellAbscissa(i), 0.002 * i, 0.0, 1);
    const Points ends = line.exportTable(2);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].abscissa, cellAbscissa(10));
    EXPECT_EQ(ends[1].abscissa, cellAbscissa(50));
    EXPECT_EQ(ends[1].variance, 0.001 * 0.001) << "variances pass through";

    // A "V" of 30 set cells down to 3 points keeps both ends and the corner.
    LookUpTable v = accTable();
    for (int i = 40; i < 70; ++i) v.update(cellAbscissa(i), 0.01 * std::abs(i - 52), 0.0, 1);
    const Points corner = v.exportTable(3);
    ASSERT_EQ(corner.size(), 3u);
    EXPECT_EQ(corner[0].abscissa, cellAbscissa(40));
    EXPECT_EQ(corner[1].abscissa, cellAbscissa(52));
    EXPECT_EQ(corner[2].abscissa, cellAbscissa(69));
    EXPECT_EQ(v.exportTable(30).size(), 30u);

    // Among equal errors the lowest index goes first: 0, 1, 0, 1, 0 drops ... index 1 first.
    LookUpTable zigzag = accTable();
    const double values[] = {0, 0.1, 0, 0.1, 0};
    for (int i = 0; i < 5; ++i) zigzag.update(cellAbscissa(i), values[i], 0.0, 1);
    const Points four = zigzag.exportTable(4);
    ASSERT_EQ(four.size(), 4u);
    EXPECT_EQ(four[1].abscissa, cellAbscissa(2));

    // Three set cells to one point: the middle one goes, then the export cannot go on.
    LookUpTable three = accTable();
    for (int i : {1, 2, 3}) three.update(cellAbscissa(i), 0.01 * i * i, 0.0, 1);
    try {
        three.exportTable(1);
        ADD_FAILURE() << "the export of three points to one succeeded";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "LookUpTable internal error (cannot export)");
    }
}

TEST(LookUpTable, ImportOverwritesCellsAndSkipsPointsOutsideTheGrid) {
    LookUpTable table = accTable();
    testing::internal::CaptureStderr();
    table.importTable({{10.0, 0.1, 0.04}, {10.1, 0.2, 0.09}, {90.0, 0.3, 0.01}, {kNaN, 0.4, 0.01}});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("LookUpTable::importTable: Skipping invalid data: 90 0.3 0.01\n"), std::string::npos) << err;
    EXPECT_NE(err.find("LookUpTable::importTable: Skipping invalid data: nan 0.4 0.01\n"), std::string::npos) << err;
    const Points points = table.exportTable(16);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].abscissa, 10.0);
    EXPECT_EQ(points[0].value, 0.2) << "the later point of one cell wins";
    EXPECT_EQ(points[0].variance, 0.09);
    // An imported cell is a prior like any observed one.
    table.update(10.0, 0.0, 0.3, 1);
    EXPECT_DOUBLE_EQ(table.get(10.0), 0.2 * 0.09 / (0.09 + 0.09));
}

TEST(LookUpTable, DirectCellAccessIsCheckedAndLeavesTheFlag) {
    LookUpTable table = accTable();
    table.setValue(160, 0.25);
    table.setStddev(0, 0.5);
    EXPECT_EQ(table.getValue(160), 0.25);
    EXPECT_EQ(table.getStddev(0), 0.5);
    EXPECT_TRUE(table.exportTable(161).empty());
    for (int bad : {-1, 161, std::numeric_limits<int>::min()}) {
        EXPECT_THROW(table.getValue(bad), std::out_of_range);
        EXPECT_THROW(table.setValue(bad, 1), std::out_of_range);
        EXPECT_THROW(table.getStddev(bad), std::out_of_range);
        EXPECT_THROW(table.setStddev(bad, 1), std::out_of_range);
    }
    // getStddev by abscissa reads the cell as it is, without predicting it.
    table.update(10.0, 0.1, 0.0, 1);
    EXPECT_DOUBLE_EQ(table.getStddev(12.0), 0.1);
}

TEST(LookUpTable, ConstructionNeedsTwoCellsAndAPositiveFiniteStep) {
    for (int cells : {1, 0, -3}) EXPECT_THROW(LookUpTable(0, 0.5, cells, 0, -1, 1, 0.1, 0.01), std::invalid_argument);
    for (double step : {0.0, -0.5, kNaN, kInf}) {
        EXPECT_THROW(LookUpTable(0, step, 161, 0, -1, 1, 0.1, 0.01), std::invalid_argument) << step;
    }
    LookUpTable two(0, 1, 2, 0, -1, 1, 0.1, 0.01);
    two.update(1.0, 0.5, 0.0, 1);
    EXPECT_EQ(two.get(0.0), 0.5);
}

TEST(LookUpTable, DumpListsEveryCell) {
    LookUpTable table(0, 0.5, 3, 0, -1, 1, 0.1, 0.01);
    table.update(0.5, 0.25, 0.0, 1);
    testing::internal::CaptureStderr();
    table.dump();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "LookUpTable :\n0 0\n0.5 0.25\n1 0\n\n");
}

// The interpolation cells: the nearest cell and its neighbour on t's side, weighted by distance
// in cells (f = (t − first)/(last − first)·(count − 1), other weight |f − round(f)|).
TEST(LookUpTable, InterpolationCellsAreTheNearestAndItsNeighbourOnTheSideOfT) {
    const LookUpTable table = gyroTable();  // 0..80 °C, 161 cells
    struct Case {
        double t;
        int nearest, other;
        double otherWeight;
    };
    for (const Case& c : {Case{0.0, 0, 0, 0.0}, Case{80.0, 160, 160, 0.0}, Case{25.0, 50, 50, 0.0},
                          Case{25.1, 50, 51, 0.2}, Case{25.4, 51, 50, 0.2}, Case{25.2, 50, 51, 0.4},
                          Case{0.1, 0, 1, 0.2}, Case{79.9, 160, 159, 0.2}}) {
        int nearest = -1, other = -1;
        double wn = -1, wo = -1;
        ASSERT_TRUE(fq::pfil::LookUpTableTestPeer::getCells(table, c.t, nearest, other, wn, wo)) << c.t;
        EXPECT_EQ(nearest, c.nearest) << c.t;
        EXPECT_EQ(other, c.other) << c.t;
        EXPECT_NEAR(wo, c.otherWeight, 1e-12) << c.t;
        EXPECT_DOUBLE_EQ(wn + wo, 1.0) << c.t;
        // The weights interpolate the abscissa itself: wn·x(nearest) + wo·x(other) = t.
        EXPECT_NEAR(wn * cellAbscissa(nearest) + wo * cellAbscissa(other), c.t, 1e-12) << c.t;
    }
    int nearest = 7, other = 7;
    double wn = 7, wo = 7;
    for (double t : {-0.001, 80.001, kNaN, kInf, -kInf}) {
        EXPECT_FALSE(fq::pfil::LookUpTableTestPeer::getCells(table, t, nearest, other, wn, wo)) << t;
    }
    EXPECT_EQ(nearest, 7);
    EXPECT_EQ(other, 7);
}

}  // namespace
