// One multiview keyframe on the rendered room against an outside stereo-and-fusion pipeline and
// against the multiview throttle (see CMakeLists.txt for the aims).
#include "multiview_fixture.h"

#include "tests/support/fisheye_room.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <opencv2/core/utility.hpp>

#include <chrono>

namespace {

using multiview_test::Access;

// Four keyframes 0.5 s apart along the loop, then the fifth pair as the input to time.
struct Room {
    wq::test::FisheyeRoom rig;
    std::vector<Eigen::Vector3d> pool = rig.pointPool(20000);
    Solution map;
    PoseGraph graph;
    std::unique_ptr<sr::SurfaceReconstruction> surface;
    sr::KeyframeMap keyframes;
    PoseGraph multiviewGraph;
    std::int32_t nextId = 0;
    wq::test::FisheyePair pair;
    sr::InputDataMultiview next;

    Room() {
        surface = std::make_unique<sr::SurfaceReconstruction>(
            sr::SurfaceReconstructionConfig(multiview_test::multiviewConfig()), &map, &graph);
        // The hand-off only: the meshing of the keyframe is the meshing stage's cost.
        Access::interceptMeshing(*surface, [](sr::MeshingData&) {});
        const fq::Transform_<double> T_body_cam1 = surface->settings().cameras.cameras.at(1).extrinsic();
        for (int k = 0; k <= 4; ++k) {
            const double t = 2.0 + 0.5 * k;
            pair = rig.render(t, T_body_cam1);
            sr::InputDataMultiview in;
            in.result = wq::test::resultOf(pair, rig.visible(pair.T_world_cam0, pool, 300), pool, t);
            in.points.assign(pool.begin(), pool.end());
            if (k == 4) {
                next = in;
                break;
            }
            Access::updateSlamMultiview(*surface, in);
        }
        keyframes = Access::keyframes(*surface);
        nextId = Access::nextId(*surface);
        multiviewGraph = Access::graph(*surface);
    }
    static Room& get() {
        static Room room;
        return room;
    }
};

void timeItems(benchmark::State& state, Room& room) {
    omp_set_num_threads(1);
    cv::setNumThreads(1);
    double ms = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Access::restore(*room.surface, room.keyframes, room.nextId, room.multiviewGraph);
        sr::InputDataMultiview in = room.next;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        Access::updateSlamMultiview(*room.surface, in);
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++n;
    }
    if (Access::keyframes(*room.surface).size() != room.keyframes.size() + 1) state.SkipWithError("no keyframe made");
    state.counters["ms_per_item"] = ms / double(n);
}

void BM_UpdateSlamMultiviewItem(benchmark::State& state) { timeItems(state, Room::get()); }
BENCHMARK(BM_UpdateSlamMultiviewItem)->Unit(benchmark::kMillisecond);

// The stage without its tangent planes (an empty image in their place): what the unwarping, the
// gradients, the decision, the covisibility and the hand-off cost.
void BM_UpdateSlamMultiviewItemWithoutPlanes(benchmark::State& state) {
    Room& room = Room::get();
    Access::setDepth(*room.surface, [](const std::vector<sr::CameraInImu>&, const sr::MultiviewPoints&,
                                       const ResultLoc&, const PoseGraph&, sr::MultiviewKeyframes k, std::int32_t id,
                                       const sr::MultiviewPreProcessingConfig& s) {
        const auto& image = k.at(id)->images.at(0);
        return sr::TangentPlanes(image.width, image.height, 2 * s.rectHalfSize + 1);
    });
    timeItems(state, room);
    Access::setDepth(*room.surface, sr::tangentPlanesMultiview);
}
BENCHMARK(BM_UpdateSlamMultiviewItemWithoutPlanes)->Unit(benchmark::kMillisecond);

// The same pair: fisheye rectification, StereoSGBM (64 disparities, block 5) and Open3D's TSDF
// integration of its depth (5 cm voxels, full resolution), one thread.
void BM_CvFisheyeSgbmOpen3dIntegrate(benchmark::State& state) {
    Room& room = Room::get();
    omp_set_num_threads(1);
    cv::setNumThreads(1);
    const wq::test::FisheyeSgbm sgbm(*room.rig.fisheye(), 0.1);
    double ms = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto volume = wq::test::fusionVolume();
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const wq::test::RectifiedDepth d = sgbm.depth(room.pair);
        wq::test::integrateDepth(volume, d.depth, 640, 400, d.fx, d.fy, d.cx, d.cy, d.T_world_rect);
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ++n;
    }
    state.counters["ms_per_item"] = ms / double(n);
}
BENCHMARK(BM_CvFisheyeSgbmOpen3dIntegrate)->Unit(benchmark::kMillisecond);

// The budget of one keyframe: the multiview stage takes at most one fisheye keyframe per 0.2 s.
void BM_MultiviewThrottle(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
    state.counters["ms_per_item"] = 200.0;
}
BENCHMARK(BM_MultiviewThrottle);

}  // namespace
