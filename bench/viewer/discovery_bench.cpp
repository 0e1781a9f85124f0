// CPU of the discovery loop per wall second with one emulated device connected: the worker thread
// (the SDK's query and the hand-over) and the GUI thread (receiving maps, the one-second ticks),
// over 5 s, for the viewer's loop (100 ms pause, a map only when it changed) and for a loop that
// pauses 1 ms and hands over every map.
#include "viewer/src/camera_listener.h"
#include "viewer/src/work_thread.h"
#include "sdk/core/device_registry.h"
#include "tests/support/emulated_hid.h"
#include "tests/support/emulated_usb_bus.h"
#include "tests/support/fake_capture.h"
#include "transport/hid/src/hid_binding.h"

#include <wq/sdk.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimer>

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace {

double threadCpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "bench_viewer";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// One emulated device on the bus for the whole program; the SDK's registry keeps it.
struct Bus {
    wq::test::EmulatedUsbBus bus;
    wq::test::EmulatedHid hid{bus};
    wq::test::FakeCapture capture;
    wq::test::ScopedUsbBackend usbScope{bus};
    wq::test::ScopedHidBackend hidScope{hid};
    wq::test::ScopedCaptureLayer captureScope{capture};

    Bus() {
        FqSlam::detail::resetHidBindingTable();
        wq::test::EmulatedDeviceSpec usb;
        usb.serialNumber = "SN-BENCH";
        wq::test::EmulatedHidSpec face;
        face.uuid = "SN-BENCH";
        hid.plug(usb, face);
        wq::getDevices(5.0);
    }
    ~Bus() { wq::detail::resetDeviceRegistry(); }
};

void run(benchmark::State& state, std::chrono::milliseconds pause, bool emitUnchanged) {
    QCoreApplication& app = application();
    static Bus bus;
    constexpr int kWallMs = 5000;
    for (auto _ : state) {
        std::atomic<bool> haveClock{false};
        clockid_t workerClock{};
        const viewer::DeviceQuery sdkQuery = viewer::sdkDeviceQuery();
        auto thread = std::make_unique<WorkThread>(
            [&](bool* stop) {
                if (!haveClock.load()) {
                    pthread_getcpuclockid(pthread_self(), &workerClock);
                    haveClock = true;
                }
                return sdkQuery(stop);
            },
            pause, emitUnchanged);
        WorkThread* worker = thread.get();
        auto listener = std::make_unique<CameraListener>(nullptr, 2, viewer::DeviceQuery{}, 1000, std::move(thread));
        while (!haveClock.load()) {
            QCoreApplication::processEvents();
        }
        const double worker0 = threadCpuSeconds(workerClock);
        const double gui0 = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const int maps0 = worker->emittedMaps();
        QTimer::singleShot(kWallMs, &app, &QCoreApplication::quit);
        app.exec();
        const double worker1 = threadCpuSeconds(workerClock);
        const double gui1 = threadCpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        state.counters["worker_cpu_pct"] = (worker1 - worker0) / (kWallMs / 1000.0) * 100.0;
        state.counters["gui_cpu_pct"] = (gui1 - gui0) / (kWallMs / 1000.0) * 100.0;
        state.counters["maps_per_s"] = (worker->emittedMaps() - maps0) / (kWallMs / 1000.0);
        state.counters["cameras"] = listener->cameras().size();
        listener.reset();
    }
}

void BM_DiscoveryViewerLoop(benchmark::State& state) { run(state, std::chrono::milliseconds(100), false); }
void BM_DiscoveryEveryMap1ms(benchmark::State& state) { run(state, std::chrono::milliseconds(1), true); }

}  // namespace

BENCHMARK(BM_DiscoveryViewerLoop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DiscoveryEveryMap1ms)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
