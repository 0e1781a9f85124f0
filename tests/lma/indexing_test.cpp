// Problem model: construction, registration, indexing by address, table layouts, flat numbering,
// value back-up and restore, factor lists.
#include "tests/lma/support.h"
#include "tests/lma/toy_functors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace lma_test {
namespace {

// These tests check the problem model beneath the solver, mostly without running a solve.
// Residuals are registered with pointers to their blocks, and an update then turns the pointers
// into indices by address and lays out the sparse tables. Tests that read indices or tables
// therefore first call update() or build an Assembled, which also fills H and the right-hand side.
// The later tests cover block addressing, saving and restoring values, and factor lists that pass
// their contents on to a solver.
TEST(Solver, ConstructionAndSettings) {
    const lma::Solver<MinusOne> d;
    EXPECT_EQ(d.lambda, -1.0);
    EXPECT_EQ(d.max_iterations, 20u);
    EXPECT_EQ(d.rms_ratio, 0.9999);
    EXPECT_EQ(d.min_lambda, 1e-16);

    // The arguments are, in order, lambda, the iteration limit, the RMS ratio and the smallest
    // lambda. The four values differ, so a swap would show in the checks below.
    lma::Solver<MinusOne> s(0.001, 10, 0.99, 1e-12);
    EXPECT_EQ(s.lambda, 0.001);
    EXPECT_EQ(s.max_iterations, 10u);
    EXPECT_EQ(s.rms_ratio, 0.99);
    EXPECT_EQ(s.min_lambda, 1e-12);
    EXPECT_EQ(s.lambda_factor_min, 1.0 / 3.0);
    EXPECT_EQ(s.lambda_factor_max, 2.0 / 3.0);
    EXPECT_EQ(s.nu, 2.0);
    EXPECT_EQ(s.cost_floor, 1e-30);
    EXPECT_EQ(s.prev_cost, 0.0);
    EXPECT_EQ(s.cost, 0.0);
    EXPECT_EQ(s.initial_cost, 1e30);
    EXPECT_EQ(s.final_cost, 1e30);
    EXPECT_EQ(s.iteration, 0u);
    EXPECT_TRUE(s.recompute);
    EXPECT_FALSE(s.stop_predicate);
    EXPECT_FALSE(s.stop_notification);
    EXPECT_EQ(s.nb_residuals(), 0u);

    // RMS uses the smaller of the previous and current cost.
    s.prev_cost = 8.0;
    s.cost = 18.0;
    s.residual_count = 2.0;
    // The smaller cost is 8, and sqrt(8 / 2) = 2. Once the cost falls to 2, it is the smaller one
    // and sqrt(2 / 2) = 1.
    EXPECT_EQ(s.RMS(), 2.0);
    s.cost = 2.0;
    EXPECT_EQ(s.RMS(), 1.0);

    bool asked = false;
    // The assignment is also the return value, so the predicate answers true and leaves a trace
    // that it was called.
    s.stop_predicate = [&] { return asked = true; };
    std::string name;
    s.stop_notification = [&](std::string n, int it) { name = n + std::to_string(it); };
    EXPECT_TRUE(s.stop_predicate());
    s.stop_notification("x", 3);
    EXPECT_TRUE(asked);
    EXPECT_EQ(name, "x3");
}

// Two residuals on one block give one parameter whose H block accumulates both.
TEST(Indexing, SharedPointerIsOneBlock) {
    double a = 3.0;
    lma::Solver<MinusOne> solver;
    solver.add(MinusOne{}, &a).add(MinusOne{}, &a);
    Assembled<lma::Solver<MinusOne>> as(solver);
    EXPECT_EQ(solver.bundle.params<double>().count, 1);
    const auto& H = as.bas.h<0, 0>();
    EXPECT_EQ(H.size(), 1u);
    // At a = 3 each residual is 2 with slope 1, so H sums to 1 + 1 = 2 and the right-hand side to
    // −(2 + 2) = −4.
    EXPECT_EQ(H.diagonal(0)(0, 0), 2.0);
    EXPECT_EQ(as.bas.jte<0>()[0][0], -4.0);
}

// Indices follow addresses, whatever the order of add; a second update does nothing.
TEST(Indexing, IndicesFollowAddresses) {
    std::vector<Vec3> points(5, Vec3::Ones());
    std::vector<Pose> poses(2);
    using S = lma::Solver<PointInPose>;
    // Both solvers refer to the same blocks and differ in the order of registration, so their
    // block numbering must agree.
    S forward, reverse;
    for (int i = 0; i < 5; ++i) forward.add(PointInPose{}, &poses[std::size_t(i % 2)], &points[std::size_t(i)]);
    for (int i = 4; i >= 0; --i) reverse.add(PointInPose{}, &poses[std::size_t(i % 2)], &points[std::size_t(i)]);
    forward.bundle.update();
    reverse.bundle.update();
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(forward.bundle.params<Vec3>().tic[i], &points[i]);
        EXPECT_EQ(reverse.bundle.params<Vec3>().tic[i], &points[i]);
    }
    const auto& fr = forward.bundle.functors<PointInPose>().indices;
    const auto& rr = reverse.bundle.functors<PointInPose>().indices;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(fr[i].idx[1], int(i));
        // Records keep the order of add. The reverse solver registered point 4 first, so point i
        // is found in record 4 − i.
        EXPECT_EQ(rr[4 - i].idx[1], int(i));
        EXPECT_EQ(rr[4 - i].idx[0], int(i % 2));
    }
    // The cross table rows list the coupled points ascending, with their positions.
    const lma::SIC& sic = reverse.bundle.sic(0, 1);
    // Pose 0 is used with points 0, 2 and 4, so its row has three entries and the one at position
    // 1 is point 2.
    EXPECT_EQ(sic.row_size(0), 3);
    EXPECT_EQ(sic.column(0, 1), 2);
    EXPECT_EQ(rr[0].pos[0], 2);  // pose 0, point 4: third in its row
    // The table (1, 0) is the transposed view, with points as rows. Point 3 was used with pose 3
    // mod 2 = 1.
    EXPECT_EQ(reverse.bundle.sic(1, 0).column(3, 0), 1);
    // This third pose arrives after the first update. Indexing again would raise the count to 3,
    // so a count of 2 shows that the second update left the numbering alone.
    Pose extra;
    reverse.add(PointInPose{}, &extra, &points[0]);
    reverse.bundle.update();
    EXPECT_EQ(reverse.bundle.params<Pose>().count, 2);
}

// Generated insertions, repeated and out of order: every row lists its distinct columns
// ascending, as a sorted set of the pairs gives them; a row outside the container throws.
TEST(Indexing, SparseRowsFromGeneratedInsertions) {
    struct Case {
        int rows, cols, inserts;
    };
    // The cases include a single cell, a table with no insertions at all, wide and sparse rows,
    // and a dense one where 20000 draws over 49 rows of 400 columns must repeat many pairs.
    for (const Case c : {Case{1, 1, 1}, Case{4, 1, 0}, Case{3, 1000, 50}, Case{50, 400, 20000}, Case{200, 5, 3000}}) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.cols << " columns, " << c.inserts << " pairs");
        // The seed comes from the case itself, so a failing case can be reproduced.
        std::mt19937 rng(static_cast<unsigned>(c.rows * 7919 + c.inserts));
        // Row 0 stays empty whenever there is another row, so an empty row is in most cases.
        std::uniform_int_distribution<int> row(c.rows > 1 ? 1 : 0, c.rows - 1), col(0, c.cols - 1);
        std::set<std::pair<int, int>> reference;
        lma::SIC sic;
        sic.resize(c.rows);
        for (int x = 0; x < c.inserts; ++x) {
            const int r = row(rng), k = col(rng);
            sic.insert(r, k);
            reference.emplace(r, k);
            // About a third of the pairs are inserted twice in a row, besides the repeats that
            // chance produces.
            if (x % 3 == 0) sic.insert(r, k);
        }
        sic.update();
        ASSERT_EQ(sic.rows(), c.rows);
        // Duplicates must count once. The walk below also needs this equality, since it advances
        // through the set without testing for its end.
        ASSERT_EQ(sic.nb_blocks(), int(reference.size()));
        auto it = reference.begin();
        for (int r = 0; r < c.rows; ++r)
            for (int x = 0; x < sic.row_size(r); ++x, ++it) {
                // Pairs in the set sort by row and then by column, so one iterator follows the
                // rows and their ascending columns.
                ASSERT_EQ(*it, std::make_pair(r, sic.column(r, x)));
                // position is the inverse of column: it takes a column number and returns its
                // place within the row.
                EXPECT_EQ(sic.position(r, it->second), x);
            }
        // Valid columns end at cols − 1, so this one is in no row and the lookup must return −1.
        EXPECT_EQ(sic.position(0, c.cols), -1);
    }
    lma::SIC bad;
    bad.resize(2);
    bad.insert(0, 1);
    // With two rows the valid indices are 0 and 1. The insertion itself is accepted, and the error
    // appears when update() builds the rows.
    bad.insert(2, 0);
    EXPECT_THROW(bad.update(), std::out_of_range);
}

// Many residuals over a few blocks, added in a shuffled order with runs of one block: the blocks
// are numbered by ascending address, each residual's indices are its blocks' positions there.
TEST(Indexing, GeneratedProblemNumbersBlocksByAddress) {
    std::vector<Vec3> points(300, Vec3::Ones());
    std::vector<Pose> poses(7);
    std::vector<std::pair<int, int>> uses;
    // 37 and 250 share no factor, so the products reach the first 250 points and leave the last 50
    // unused.
    for (int i = 0; i < 4000; ++i) uses.emplace_back(i % 7, (i * 37) % 250);
    std::mt19937 rng(5);
    std::shuffle(uses.begin(), uses.end(), rng);
    // Appended after the shuffle so that the 200 equal pairs stay adjacent. The pair (3, 17)
    // already occurs among the 4000, so the run adds no new coupling.
    for (int i = 0; i < 200; ++i) uses.emplace_back(3, 17);  // a run of one pair
    lma::Solver<PointInPose> solver;
    for (const auto& [k, p] : uses) solver.add(PointInPose{}, &poses[std::size_t(k)], &points[std::size_t(p)]);
    solver.bundle.update();
    const auto& tic = solver.bundle.params<Vec3>().tic;
    ASSERT_EQ(tic.size(), 250u);
    // The used points are the first 250 of the vector, so the position by address equals the index
    // in the vector.
    for (std::size_t i = 0; i < tic.size(); ++i) EXPECT_EQ(tic[i], &points[i]);
    ASSERT_EQ(solver.bundle.params<Pose>().count, 7);
    const auto& records = solver.bundle.functors<PointInPose>().indices;
    ASSERT_EQ(records.size(), uses.size());
    // Blocks are renumbered but residuals are not: record n still belongs to the n-th add.
    for (std::size_t n = 0; n < uses.size(); ++n) {
        EXPECT_EQ(records[n].idx[0], uses[n].first);
        EXPECT_EQ(records[n].idx[1], uses[n].second);
    }
    EXPECT_EQ(solver.bundle.sic(0, 1).nb_blocks(), 1750);  // i mod 7 and 37·i mod 250 repeat together every 1750
}

// Declared parameter types fix the order; a solver whose first functor type has no residual
// still indexes and assembles.
struct OnPoint {
    bool operator()(const Vec3& X, double& r) const {
        r = X.squaredNorm() - 1.0;
        return true;
    }
};

TEST(Indexing, DeclaredOrderAndOnlySecondFunctorUsed) {
    using S = lma::Solver<ttt::List<Vec3, Pose, double>, PointInPose, OnPoint>;
    static_assert(std::is_same_v<S::Params, ttt::List<Vec3, Pose, double>>);
    Vec3 X(1, 2, 2);
    // PointInPose is listed first but never added, so its empty list must not disturb the indexing
    // or assembly of OnPoint.
    S solver;
    solver.add(OnPoint{}, &X);
    EXPECT_EQ(solver.nb_residuals(), 1u);
    Assembled<S> as(solver);
    EXPECT_EQ(solver.bundle.count<0>(), 1);
    EXPECT_EQ(solver.bundle.count<1>(), 0);
    EXPECT_EQ(solver.bundle.count<2>(), 0);
    // |X|² = 9, so the residual is 8 and its gradient is 2X, which gives −16·X = (−16, −32, −32).
    // The functor supplies no analytic derivative, hence the loose tolerance.
    EXPECT_TRUE((as.bas.jte<0>()[0] - (-2.0 * 8.0 * X)).isZero(1e-5));
    const auto offsets = lma::size_tuple<3>(as.bas.g);
    // Types without blocks have an empty range: they repeat the previous offset, so the total
    // remains 3.
    EXPECT_EQ(offsets, (std::array<std::uint64_t, 4>{0, 3, 3, 3}));
}

TEST(Indexing, FlatNumberingOffsets) {
    std::vector<Pose> poses(2);
    std::vector<Vec3> points(3);
    std::vector<double> s(4, 1.0);
    lma::Solver<PointInPose, ScaleOfPose> solver;
    for (int i = 0; i < 3; ++i) solver.add(PointInPose{}, &poses[std::size_t(i % 2)], &points[std::size_t(i)]);
    for (int i = 0; i < 4; ++i) solver.add(ScaleOfPose{}, &s[std::size_t(i)], &poses[0]);
    Assembled<decltype(solver)> as(solver);
    // Two poses take 12 numbers, three points 9 and four scalars 4, so the ranges start at 0, 12
    // and 21 and end at 25.
    EXPECT_EQ(lma::size_tuple<3>(as.bas.g), (std::array<std::uint64_t, 4>{0, 12, 21, 25}));
    EXPECT_EQ(lma::nb_element(as.bas.g), 25u);
    // Pose 1 shares no residual with any scalar: its row of the (pose, scalar) table is empty.
    const auto& cross = as.bas.h<0, 2>();
    const int i1 = &poses[1] > &poses[0] ? 1 : 0;
    EXPECT_EQ(cross.row_size(i1), 0);
    EXPECT_EQ(cross.row_size(1 - i1), 4);
}

TEST(Indexing, SymetricOnlyWhenAFunctorTakesTwoBlocksOfAType) {
    using WithPair = lma::Solver<PointInPose, PairProduct>::Problem;
    using Without = lma::Solver<PointInPose, OnPoint>::Problem;
    // PairProduct couples two points, so the point table needs off-diagonal blocks. No functor
    // here couples two poses, and that table stays diagonal.
    static_assert(std::is_same_v<WithPair::TableTag<1, 1>, lma::Symetric>);
    static_assert(std::is_same_v<WithPair::TableTag<0, 0>, lma::Diagonal>);
    static_assert(std::is_same_v<Without::TableTag<1, 1>, lma::Diagonal>);

    // Couplings added with the higher address first still start every row with its diagonal.
    std::vector<Vec3> points(4, Vec3(1, 2, 3));
    lma::Solver<PairProduct> solver;
    solver.add(PairProduct{}, &points[3], &points[0]).add(PairProduct{}, &points[2], &points[1]);
    solver.add(PairProduct{}, &points[1], &points[0]);
    Assembled<decltype(solver)> as(solver);
    const auto& table = as.bas.h<0, 0>();
    // Four diagonal blocks and the three couplings 0-3, 1-2 and 0-1, each stored once.
    EXPECT_EQ(table.size(), 4u + 3u);
    // row_offset gives the first slot of row r, and the column stored there must be r itself.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(table.column_of(std::size_t(table.row_offset(r))), r);
    EXPECT_EQ(table.row_size(0), 3);  // 0: itself, 1, 3
    // Point 3 is coupled to point 0, but that block sits in row 0, so row 3 holds just its
    // diagonal.
    EXPECT_EQ(table.row_size(3), 1);
}

TEST(Indexing, BlockOutsideItsTableIsReportedAndThrows) {
    lma::Table<double, 3, 3, lma::Symetric> table;
    lma::SIC sic;
    sic.resize(2);
    sic.insert(0, 0);
    sic.insert(0, 1);
    sic.insert(1, 1);
    sic.update();
    table.layout(sic);
    EXPECT_EQ(&lma::to_block(table, 0, 1), &table.v[1]);
    // The second argument is the position within the row, not the column. Row 0 fills slots 0 and
    // 1, so position 0 of row 1 is slot 2, which holds column 1.
    EXPECT_EQ(&lma::to_block(table, 1, 0), &table.v[2]);
    // The error is printed to standard output as well as thrown, so the output is captured around
    // the call.
    testing::internal::CaptureStdout();
    // Row 1 starts at slot 2, and 2 + 1 = 3 is past the last of the three slots.
    EXPECT_THROW(lma::to_block(table, 1, 1), std::out_of_range);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, " voffset[indice1()] + indice2()) < v.size() \n voffset[1]=2 + 1  ) <   3\n");
    testing::internal::CaptureStdout();
    // Here the row itself does not exist, which must also end in an exception.
    EXPECT_THROW(lma::to_block(table, 5, 0), std::out_of_range);
    // Ends the capture; the text is dropped because this case checks the exception alone.
    testing::internal::GetCapturedStdout();

    lma::Table<double, 2, 2, lma::Diagonal> diag;
    diag.layout(2);
    // A diagonal table has one block per row, so the second index is ignored, even a value as
    // large as 7.
    EXPECT_EQ(&lma::to_block(diag, 1, 7), &diag.v[1]);
}

// Typed addressing of the store: diagonal, off-diagonal and gradient blocks by ttt::Indice.
TEST(Indexing, TypedBlockAddressing) {
    std::vector<Pose> poses(2);
    std::vector<Vec3> points = {Vec3(1, 2, 3), Vec3(4, 5, 6), Vec3(0, 1, 7)};
    lma::Solver<PointInPose> solver;
    // Pose 1 is given point 2 before point 0, so the ascending order of its row cannot come from
    // the order of add.
    solver.add(PointInPose{}, &poses[1], &points[2]).add(PointInPose{}, &poses[1], &points[0]);
    solver.add(PointInPose{}, &poses[0], &points[1]);
    Assembled<decltype(solver)> as(solver);
    const ttt::Indice<Pose*> pose1(1);
    const ttt::Indice<Vec3*> point2(2);
    const auto& poses_table = as.bas.h<0, 0>();
    const auto& points_table = as.bas.h<1, 1>();
    const auto& cross = as.bas.h<0, 1>();
    EXPECT_EQ(&lma::at_h(as.bas, pose1), &poses_table.v[1]);
    EXPECT_EQ(&lma::at_h(as.bas, point2), &points_table.v[2]);
    // Row of pose 1 in the (pose, point) table: points 0 and 2, in that order.
    EXPECT_EQ(&lma::at_h<Vec3>(as.bas, pose1, 1), &cross.v[2]);
    const Eigen::Matrix3d R = poses[1].R;
    // The last three rows belong to the rotation part of the pose. The expected value is the
    // transposed rotation Jacobian −R·[X]× times the point Jacobian R, from the single residual
    // that joins pose 1 and point 2.
    EXPECT_TRUE(lma::at_h<Vec3>(as.bas, pose1, 1).bottomRows<3>().isApprox(-(R * w::skew_matrixd(points[2])).transpose() * R));
    EXPECT_EQ(&lma::at_jte(as.bas, point2), &as.bas.jte<1>()[2]);
    EXPECT_FALSE(lma::at_jte(as.bas, pose1).isZero(0.0));
    // set_zero_ clears the right-hand side and leaves H in place, whereas set_zero clears H too.
    // The nonzero checks before each call keep the zero checks from passing by accident.
    lma::set_zero_(as.bas);
    EXPECT_TRUE(lma::at_jte(as.bas, pose1).isZero(0.0));
    EXPECT_FALSE(lma::at_h(as.bas, pose1).isZero(0.0));
    as.bas.set_zero();
    EXPECT_TRUE(lma::at_h(as.bas, pose1).isZero(0.0));
    EXPECT_LT(ttt::Indice<Pose*>(0), pose1);
}

TEST(Indexing, BackUpAndRestoreOfAllValues) {
    std::vector<Pose> poses(2);
    std::vector<Vec3> points = {Vec3(1, 2, 3), Vec3(4, 5, 6)};
    lma::Solver<PointInPose> solver;
    solver.add(PointInPose{}, &poses[1], &points[0]).add(PointInPose{}, &poses[0], &points[1]);
    solver.bundle.update();
    auto view = solver.view();
    // The copy must be independent of the blocks, because the lines below overwrite them through
    // their own variables.
    const auto saved = view.clone_opt_container();
    // Saved values are grouped by block type and then by index, so get<1> holds the points.
    EXPECT_EQ(std::get<1>(saved.values)[1], points[1]);
    poses[0].t.setConstant(9);
    points[1].setConstant(-1);
    // Writes back to the registered addresses, so the caller's own variables regain their former
    // values.
    view.restore(saved);
    EXPECT_TRUE(poses[0].t.isZero(0.0));
    EXPECT_EQ(points[1], Vec3(4, 5, 6));
}

TEST(FactorLists, FillKeepsTypeAndListOrder) {
    std::vector<Vec3> points = {Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(0, 0, 1)};
    Pose T;
    lma::ListToFC<PointInPose, OnPoint> lists;
    PointInPose f;
    f.target = Vec3(7, 7, 7);
    // The two OnPoint entries surround a PointInPose and take the higher address first, so sorting
    // by address or mixing the types would show.
    lists.add(OnPoint{}, &points[2]);
    lists.add(f, &T, &points[1]);
    lists.add(OnPoint{}, &points[0]);
    EXPECT_EQ(lists.size(), 3u);
    // A list entry is a tuple that starts with the functor, so its target has to survive being
    // stored.
    EXPECT_EQ(std::get<0>(lists.list<PointInPose>()[0]).target, Vec3(7, 7, 7));

    // The lists are passed to the constructor, and the solver holds their residuals without any
    // call to add. The last argument becomes the stop predicate, and the notification stays empty.
    lma::SolverFC<lma::ListToFC<PointInPose, OnPoint>, ttt::List<Pose, Vec3>> solver(lists, -1, 1000, 0.999999, 1e-16,
                                                                                     [] { return false; });
    EXPECT_EQ(solver.max_iterations, 1000u);
    EXPECT_TRUE(solver.stop_predicate);
    EXPECT_FALSE(solver.stop_notification);
    const auto& on_point = solver.bundle.functors<OnPoint>();
    ASSERT_EQ(on_point.size(), 2u);
    // Registered pointers keep the order of the list: point 2 comes before point 0, as no address
    // ordering has been applied to them.
    EXPECT_EQ(std::get<0>(on_point.params[0]), &points[2]);
    EXPECT_EQ(std::get<0>(on_point.params[1]), &points[0]);
    EXPECT_EQ(std::get<1>(solver.bundle.functors<PointInPose>().params[0]), &points[1]);

    lma::Solver<ttt::List<Pose, Vec3>, PointInPose, OnPoint> plain;
    lists.fill(plain);
    // Filling appends and leaves the lists intact, so a second call adds the same three residuals
    // again and makes 6.
    lists.fill(plain);
    EXPECT_EQ(plain.nb_residuals(), 6u);
}

}  // namespace
}  // namespace lma_test
