/*
 * Checks how board factors are chosen on hand-placed points, then how the incremental board solve
 * behaves on a complete map. The builder tests call update_fc_chessboard through a small fixture
 * and look at two results: the returned list, and the history, display points and time stamp it
 * updates in the board's record. The solve tests build a pose graph from the map and run
 * optimise_incremental_chessboard, which moves map and board in place. Several tests read the
 * captured log, so they also pin the wording of warnings and of the solver's report.
 */
#include "slam/optimization/chessboard_bundle_adjustment.h"

#include "slam/map/pose_graph.h"
#include "tests/objects_ba/objects_fixture.h"
#include "tests/support/slam_console_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using objects_test::Vec3;

// A map of bare points and one board "b" of 9 × 6 squares of 0.375 m (exact in binary, so s/3 =
// 0.125 is exact too) at the origin.
struct PointsAndBoard {
    Solution map;
    std::map<std::string, ConstraintChessboard> boards;
    Config config = objects_test::objects_config();

    explicit PointsAndBoard(int cols = 9, int rows = 6, double s = 0.375) {
        // The time starts at -1, a value the builder's stamp can't be mistaken for: the tests tell
        // from its sign whether the builder reached the board.
        boards.emplace("b", ConstraintChessboard{w::ChessBoard(cols, rows, s, fq::Transform_<double>()), {}, -1.0});
    }
    // The returned id is the index into p3ds, the same number that the history and the point sets
    // use.
    std::int32_t add(const Vec3& p) {
        map.p3ds.push_back(p);
        return std::int32_t(map.p3ds.size() - 1);
    }
    ConstraintChessboard& record() { return boards.at("b"); }
    // The entries hold pointers into map.p3ds and boards. Add all points before building, since a
    // later push_back may move them, and keep the fixture alive as long as the list.
    ChessboardFactors build(const std::set<std::int32_t>& points) {
        ChessboardFactors list;
        update_fc_chessboard(list, map, boards, points, config);
        return list;
    }
};

std::size_t with_point(const ChessboardFactors& l) { return l.list<w::MinimiseChessBoardP3D>().size(); }
std::size_t held_point(const ChessboardFactors& l) { return l.list<w::MinimiseChessBoardNoP3D>().size(); }

TEST(ChessboardFactorBuilder, DistanceTestIsStrictAtAThirdOfTheSquare) {
    PointsAndBoard f;
    const Vec3 corner = f.record().board.world_coordinate(std::size_t(10));
    const std::int32_t at = f.add(corner + Vec3(0, 0, 0.125));
    // The limit is 0.375 / 3 = 0.125. The first point lies at exactly that distance and is
    // refused, while this one, a single double step nearer, is accepted.
    const std::int32_t below = f.add(corner + Vec3(0, 0, std::nextafter(0.125, 0.0)));
    const ChessboardFactors list = f.build({at, below});
    ASSERT_EQ(with_point(list), 1u);
    const auto& [functor, board, point] = list.list<w::MinimiseChessBoardP3D>()[0];
    EXPECT_EQ(point, &f.map.p3ds[std::size_t(below)]);
    EXPECT_EQ(board, &f.record().board);
    EXPECT_EQ(functor.corner, 10);
    EXPECT_DOUBLE_EQ(functor.weight, 1.0 / (f.record().board.size() * f.config.ratio_object));
    // Only the accepted point enters the history; the one at the limit leaves no trace.
    EXPECT_EQ(f.record().history.p3ds, std::set<std::int32_t>{below});
    EXPECT_GT(f.record().time, 0.0);
}

TEST(ChessboardFactorBuilder, HistoryPointsAreHeldUnlessOptimised) {
    PointsAndBoard f;
    const auto& board = f.record().board;
    const std::int32_t both = f.add(board.world_coordinate(std::size_t(3)));
    const std::int32_t only_history = f.add(board.world_coordinate(std::size_t(4)));
    // Three history points for three outcomes. The first is also optimised and gets a point
    // factor, not a second held one. The next is near a corner and is held. This one is 1 m off,
    // far beyond 0.125, so it gets no factor yet stays in the history.
    const std::int32_t far_history = f.add(board.world_coordinate(std::size_t(5)) + Vec3(0, 0, 1));
    f.record().history.p3ds = {both, only_history, far_history};
    const ChessboardFactors list = f.build({both});
    EXPECT_EQ(with_point(list), 1u);
    ASSERT_EQ(held_point(list), 1u);
    const auto& [held, board_ptr] = list.list<w::MinimiseChessBoardNoP3D>()[0];
    EXPECT_EQ(held.point, &f.map.p3ds[std::size_t(only_history)]);
    EXPECT_EQ(held.corner, 4);
    EXPECT_TRUE(list.list<w::MinimiseNoChessBoardP3D>().empty());
    // The display list follows the ids, the far one included.
    ASSERT_EQ(f.record().history.display.size(), 3u);
    // Ids are visited in ascending order, and the far point was added last, so it is at index 2.
    EXPECT_EQ(f.record().history.display[2], f.map.p3ds[std::size_t(far_history)]);
}

TEST(ChessboardFactorBuilder, HistoryKeepsTheLargestIds) {
    PointsAndBoard f;
    const Vec3 corner = f.record().board.world_coordinate(std::size_t(0));
    std::set<std::int32_t> fresh;
    for (int i = 0; i < 260; ++i) {
        // All points share one corner, so distance excludes none and the limit alone decides. Ids
        // 0 to 199 are old history and 200 to 259 are new, 260 in total.
        const std::int32_t id = f.add(corner);
        if (i < 200)
            f.record().history.p3ds.insert(id);
        else
            fresh.insert(id);
    }
    f.build(fresh);
    const std::set<std::int32_t>& h = f.record().history.p3ds;
    ASSERT_EQ(h.size(), kChessboardHistoryLimit);
    // Ids 10 to 259 are 250 entries: the ten smallest were dropped to meet the limit. As ids grow
    // with each added point, the oldest points go first.
    EXPECT_EQ(*h.begin(), 10);
    EXPECT_EQ(*h.rbegin(), 259);
    EXPECT_EQ(f.record().history.display.size(), kChessboardHistoryLimit);
}

// Boards that get no factor: their time stamp is refreshed, their history kept.
TEST(ChessboardFactorBuilder, BoardsWithoutFactors) {
    // The ratio divides in the factor weight, so zero would make it infinite, just as a zero or
    // infinite square leaves no usable scale. A single corner is skipped without a warning, the
    // other cases with one.
    struct Case {
        const char* name;
        int cols, rows;
        double s, ratio;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"one corner", 1, 1, 0.375, 0.02, false},
        {"no corner", 0, 6, 0.375, 0.02, true},
        {"zero square", 9, 6, 0.0, 0.02, true},
        {"negative square", 9, 6, -0.375, 0.02, true},
        {"infinite square", 9, 6, std::numeric_limits<double>::infinity(), 0.02, true},
        {"zero ratio_object", 9, 6, 0.375, 0.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointsAndBoard f(c.cols, c.rows, c.s);
        f.config.ratio_object = c.ratio;
        const std::int32_t id = f.add(Vec3::Zero());
        // The same point is in the history and in the set to optimise, so both ways of getting a
        // factor are tried on the rejected board.
        f.record().history.p3ds = {id};
        wq::test::SlamConsoleCapture log(fq::log::WARNING);
        const ChessboardFactors list = f.build({id});
        const std::string text = log.text();
        EXPECT_EQ(list.size(), 0u);
        EXPECT_EQ(f.record().history.p3ds, std::set<std::int32_t>{id});
        // The early exit comes before the display list is filled, although the history still has
        // its id.
        EXPECT_TRUE(f.record().history.display.empty());
        EXPECT_GT(f.record().time, 0.0);
        EXPECT_EQ(text.find("gets no factor") != std::string::npos, c.warns) << text;
    }
}

TEST(ChessboardFactorBuilder, StaleHistoryIdsAreDropped) {
    PointsAndBoard f;
    const std::int32_t id = f.add(f.record().board.world_coordinate(std::size_t(7)));
    // The map holds one point, so id is 0 and the others fall outside: one below the range, two
    // above it. Used as an index, any of them would read outside p3ds.
    f.record().history.p3ds = {-3, id, 5000, 1 << 30};
    wq::test::SlamConsoleCapture log(fq::log::WARNING);
    // An unknown id can also come in through the set to optimise; 77 must be ignored like the
    // stale ones.
    const ChessboardFactors list = f.build({id, 77});
    const std::string text = log.text();
    EXPECT_EQ(with_point(list), 1u);
    EXPECT_EQ(held_point(list), 0u);
    EXPECT_EQ(f.record().history.p3ds, std::set<std::int32_t>{id});
    const std::string message = "not points of the map";
    const auto first = text.find(message);
    EXPECT_NE(first, std::string::npos) << text;
    // Four ids are bad, yet the message may appear once only: the second search starts just after
    // the first hit and must find nothing.
    EXPECT_EQ(text.find(message, first + 1), std::string::npos) << text;
}

// GoogleTest builds a new fixture for each test, so perturbing the map or clearing the boards
// doesn't reach the next one.
struct BoardSolve : ::testing::Test {
    objects_test::BoardMap m;
    Config config = objects_test::objects_config();
};

TEST_F(BoardSolve, RecoversThePerturbedBoard) {
    m.perturb();
    const PoseGraph graph(m.map);
    std::atomic<bool> run{true};
    optimise_incremental_chessboard(m.map, config, graph, m.objects, run);
    const w::ChessBoard& b = m.board();
    // The bounds are looser than in a comparison of two solvers, because the result is measured
    // against the true board. The size is compared as a ratio: 0.005 allows half a percent.
    EXPECT_LT((b.pose.t - m.truth.pose.t).norm(), 0.002);
    EXPECT_LT(objects_test::angle_deg(b.pose.R, m.truth.pose.R), 0.1);
    EXPECT_NEAR(b.square_size / m.truth.square_size, 1.0, 0.005);
    // The solve goes through the same builder, so it must also leave the points it used in the
    // board's history.
    EXPECT_FALSE(m.objects.chessboards.at("board").history.p3ds.empty());
}

TEST_F(BoardSolve, ClearedFlagRunsOneIterationAndTheReportListsEveryFamily) {
    const PoseGraph graph(m.map);
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        // Perturbed again in each pass, so the second solve doesn't begin at the optimum found by
        // the first and stop early.
        m.perturb();
        std::atomic<bool> run{enabled};
        wq::test::SlamConsoleCapture log(fq::log::DEBUG);
        optimise_incremental_chessboard(m.map, config, graph, m.objects, run);
        const std::string report = log.text();
        EXPECT_NE(report.find("ChessBoard* (1)"), std::string::npos) << report;
        // A family without entries is still listed, with a count of zero.
        EXPECT_NE(report.find("MinimiseNoChessBoardP3D (0)"), std::string::npos);
        // A cleared flag doesn't mean no work: the report has two rows, which the test counts as
        // one iteration. With the flag set there must be more.
        if (!enabled)
            EXPECT_EQ(objects_test::report_rows(report), 2) << report;
        else
            EXPECT_GT(objects_test::report_rows(report), 2) << report;
    }
}

TEST_F(BoardSolve, WithoutBoardsItIsTheVisionProblem) {
    // With no board the solve must still run and report, with zero board blocks and zero board
    // factors.
    m.objects.chessboards.clear();
    const PoseGraph graph(m.map);
    std::atomic<bool> run{true};
    wq::test::SlamConsoleCapture log(fq::log::DEBUG);
    optimise_incremental_chessboard(m.map, config, graph, m.objects, run);
    const std::string report = log.text();
    EXPECT_NE(report.find("ChessBoard* (0)"), std::string::npos) << report;
    EXPECT_NE(report.find("MinimiseChessBoardP3D (0)"), std::string::npos);
}

TEST(ChessboardSolveInput, MapWithoutPosesChangesNothing) {
    Solution empty;
    ConstraintObjects objects;
    objects.chessboards.emplace("b", ConstraintChessboard{w::ChessBoard(9, 6, 0.1, fq::Transform_<double>()), {}, -1.0});
    std::atomic<bool> run{true};
    optimise_incremental_chessboard(empty, objects_test::objects_config(), PoseGraph(), objects, run);
    // The builder would have refreshed the time even for a board without factors, so an unchanged
    // -1 shows that the solve returned before reaching it.
    EXPECT_EQ(objects.chessboards.at("b").time, -1.0);
}

// TSan: the flag cleared from another thread ends the solve; a reader copying under map_mutex
// sees the poses before or after it.
TEST_F(BoardSolve, FlagAndReadersFromOtherThreads) {
    m.perturb();
    // A higher limit allows a longer solve, which leaves more room for the flag to be cleared
    // while it is running.
    config.nb_lm_iteration_incremental = 50;
    const PoseGraph graph(m.map);
    std::atomic<bool> run{true};
    objects_test::expect_solve_seen_whole(
        m.map, run, [&] { optimise_incremental_chessboard(m.map, config, graph, m.objects, run); });
}

}  // namespace
