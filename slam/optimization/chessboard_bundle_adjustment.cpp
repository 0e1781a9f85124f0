/*
 * Refines the keyframe window and the chessboards together. The visual factors are built first,
 * and the points they observe become the candidates for board corners. Each board is tied to the
 * candidates near its corners and to points remembered from earlier calls, and then both factor
 * lists go into one solver under the map's lock. The factors hold addresses of boards and map
 * points, so neither container may be restructured between building and solving.
 */
#include "slam/optimization/chessboard_bundle_adjustment.h"

#include "slam/config/config.h"
#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"
#include "slam/map/constraint_objects.h"
#include "slam/map/pose_graph.h"
#include "slam/map/solution.h"
#include "slam/optimization/objects_ba_solvers.h"
#include "slam/optimization/tof_branch.h"
#include "slam/optimization/vision_factors.h"

#include <cmath>
#include <sstream>
#include <utility>

namespace {

bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

bool point_of_map(const Solution& map, std::int32_t id) {
    return id >= 0 && static_cast<std::size_t>(id) < map.p3ds.size();
}

}  // namespace

void update_fc_chessboard(ChessboardFactors& list, Solution& map,
                          std::map<std::string, ConstraintChessboard>& chessboards, std::set<std::int32_t> points,
                          const Config& config) {
    bool stale = false;
    for (auto& [name, record] : chessboards) {
        record.time = w::now();
        w::ChessBoard& board = record.board;
        if (board.numel() == 1) continue;
        // These would weigh 1/0 or a negative length: an infinite or meaningless cost.
        if (board.cols <= 0 || board.rows <= 0 || !positive_finite(board.square_size) ||
            !positive_finite(config.ratio_object)) {
            FQ_LOG(fq::log::WARNING) << "chessboard \"" << name << "\" gets no factor: " << board.cols << " x "
                                     << board.rows << " corners, square size " << board.square_size
                                     << ", ratio_object " << config.ratio_object;
            continue;
        }
        // Expresses errors relative to the board's size: a 0.5 m diagonal and a ratio_object of
        // 0.1 give weight 20, so a point 5 mm off its corner leaves a residual of 0.1.
        const double weight = 1.0 / (board.size() * config.ratio_object);
        // With 30 mm squares a point matches within 10 mm. A third is less than half, so the
        // regions around neighbouring corners cannot overlap.
        const double tolerance = board.square_size / 3.0;

        std::set<std::int32_t> matched;
        for (const std::int32_t id : points) {
            if (!point_of_map(map, id)) continue;
            Eigen::Vector3d& p = map.p3ds[static_cast<std::size_t>(id)];
            // Written as a negation so that a NaN distance is skipped too.
            if (!(board.distance(p) < tolerance)) continue;
            // The corner is chosen here and stored in the factor, so the point stays tied to it
            // while the solve moves the board.
            list.add(w::MinimiseChessBoardP3D(weight, board.get_association(p)), &board, &p);
            matched.insert(id);
        }

        std::set<std::int32_t>& history = record.history.p3ds;
        for (auto it = history.begin(); it != history.end();) {
            const std::int32_t id = *it;
            if (!point_of_map(map, id)) {
                stale = true;
                it = history.erase(it);
                continue;
            }
            // Advances before the next test, whose continue would otherwise visit the same id
            // forever.
            ++it;
            // A matched point already has its factor; a second would count it twice.
            if (matched.count(id)) continue;
            const Eigen::Vector3d& p = map.p3ds[static_cast<std::size_t>(id)];
            if (board.distance(p) < tolerance)
                list.add(w::MinimiseChessBoardNoP3D(weight, board.get_association(p), p), &board);
        }

        // The set is ascending, so trimming from the front drops the smallest ids: of 260, the 10
        // smallest go. It runs after the factors are made, so a trimmed id still counts in this
        // solve.
        history.insert(matched.begin(), matched.end());
        while (history.size() > kChessboardHistoryLimit) history.erase(history.begin());
        auto& display = record.history.display;
        display.clear();
        // Stale ids were erased and matched ones checked above, so each id left is a valid index.
        for (const std::int32_t id : history) display.push_back(map.p3ds[static_cast<std::size_t>(id)]);
    }
    if (stale)
        FQ_LOG(fq::log::WARNING) << "chessboard histories held ids that are not points of the map: dropped";
}

void optimise_incremental_chessboard(Solution& map, const Config& config, const PoseGraph& graph,
                                     ConstraintObjects& objects, std::atomic<bool>& enabled) {
    if (map.poses.empty()) return;

    VisionFactors vision;
    const std::set<std::int32_t> observed = std::get<1>(update_fc_vision(vision, map, graph, {}, config));
    ChessboardFactors boards;
    update_fc_chessboard(boards, map, objects.chessboards, observed, config);

    ba::ChessboardSolver solver(config.lm_delta, config.nb_lm_iteration_incremental, 0.9999, 1e-16);
    solver.stop_predicate = [&enabled] { return !enabled.load(); };

    // Collected in memory and logged once the lock is released, so writing the log does not hold
    // up other threads. After a failed solve it holds whatever was written until then.
    std::ostringstream report;
    {
        // Other threads read poses and points under the map's mutex while the solve writes them.
        const auto lock = lock_map(map);
        try {
            vision.fill(solver);
            boards.fill(solver);
            solver.solve(ba::SchurLdlt(), lma::enable_verbose_output(report, false));
        } catch (const ttt::Indice<Eigen::Vector3d*>&) {
            FQ_LOG(fq::log::WARNING) << "Optimization incremental failed because of P3D...";
        } catch (...) {
            FQ_LOG(fq::log::WARNING) << "Optimization incremental failed...";
        }
    }
    FQ_LOG(fq::log::DEBUG) << report.str();
}
