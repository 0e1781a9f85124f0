// One meshing item of a noisy VGA ToF frame of the rendered room (5 cm voxels, a fresh object per
// item): the whole step with fast texturing from the frame's colour image, against the same step
// with texturing off. Setting up the object and the keyframe is not timed.
#include "slam/input/slam_records.h"
#include "slam/surface/tof_tangent_planes.h"
#include "tests/support/tof_scene.h"
#include "tests/surface_mesh/reconstruction_access.h"
#include "tests/surface_tof/tof_fixture.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct TexturedRoomFrame {
    std::shared_ptr<fq::CameraModel_<double>> model = wq::test::tofVgaModel();
    wq::test::TofFrame frame;
    sr::TangentPlanes planes;
    // YUV 4:2:0 of the renderer's grey surface texture, the colour camera being the depth camera.
    std::shared_ptr<const std::uint8_t> yuv;

    TexturedRoomFrame() {
        const wq::test::TofRenderer renderer(wq::test::TofScene::defaultRoom(), model);
        frame = renderer.render(wq::test::tofPathPose(3.0), 3);
        planes = sr::tangentPlanesFromTof(std::make_shared<w::Frame>(frame.asFrame()), model, sr::TofPreProcessingConfig{});
        const std::vector<std::uint8_t> grey = renderer.renderGrey(frame.T_world_camera);
        std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[640 * 480 * 3 / 2]);
        std::copy(grey.begin(), grey.end(), bytes.get());
        std::fill_n(bytes.get() + 640 * 480, 640 * 480 / 2, std::uint8_t(128));
        yuv = std::shared_ptr<const std::uint8_t>(bytes, bytes.get());
    }
    static const TexturedRoomFrame& get() {
        static const TexturedRoomFrame data;
        return data;
    }
};

void meshOneItem(benchmark::State& state, bool texturing) {
    const TexturedRoomFrame& d = TexturedRoomFrame::get();
    Config c = tof_test::tofConfig();
    c.tof_calibration = tof_test::pinholeCalibration(640, 480, 460);
    c.surface_enable_texturing = texturing;
    c.surface_use_fisheyes_texturing = false;
    c.rgb_calibrations = {tof_test::pinholeCalibration(640, 480, 460)};
    sr::SurfaceReconstructionConfig settings(c);
    settings.voxelSize = 0.05;
    std::size_t triangles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<sr::SurfaceReconstruction>(settings, nullptr, nullptr);
        auto kf = std::make_shared<sr::Keyframe>();
        kf->id = 0;
        kf->planes = d.planes;
        kf->depthPose = w::PoseT(d.frame.T_world_camera, 0.0);
        kf->textureCameraPose = kf->depthPose;
        auto rgb = std::make_shared<FqSlamRGB>();
        rgb->width = 640;
        rgb->height = 480;
        rgb->codec = 1;
        rgb->data = d.yuv;
        rgb->data_size = 640 * 480 * 3 / 2;
        kf->rgb = rgb;
        sr::MeshingData item;
        item.newKeyframe = kf;
        item.keyframes[0] = kf;
        item.safeKeyframes[0] = sr::SafeKeyframe(*kf);
        item.updatedIds = {{0, 1}};
        state.ResumeTiming();
        sr::SurfaceReconstructionAccess::mesh(*s, item);
        state.PauseTiming();
        triangles = 0;
        for (const auto& [id, e] : s->getSurface()->surfaces) triangles += e.triangleCount;
        s.reset();
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(triangles);
}

void BM_UpdateMeshFastTexturing(benchmark::State& state) { meshOneItem(state, true); }
BENCHMARK(BM_UpdateMeshFastTexturing)->Unit(benchmark::kMillisecond);

void BM_UpdateMeshUntextured(benchmark::State& state) { meshOneItem(state, false); }
BENCHMARK(BM_UpdateMeshUntextured)->Unit(benchmark::kMillisecond);

}  // namespace
