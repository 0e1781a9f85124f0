// The running viewer on one fake device whose fisheye stream delivers two 640 × 400 images at
// 30 Hz for 10 s, with the device page's stereo view in grid view: frames delivered against new
// frames painted (each image model numbers its frames, each painter records the number it drew).
// The second run feeds the IMU model at 1 kHz as well, with the IMU view shown (its gauges already
// showing values from a warm-up of half a second). Both runs give the CPU per wall second of the
// GUI thread, of the scene graph's render thread (where the painters draw) and of the whole
// process, and the depth of the GUI thread's event queue, sampled every 2 ms:
//   - frame notifications pending: update signals of the two image models emitted on the feeding
//     thread whose queued twin has not yet run on the GUI thread (the painters' own notifications
//     sit in the same queue just beside them);
//   - IMU announcements pending: the same for the accelerometer's vectorChanged, which the IMU
//     model emits at most once per displayed frame, with the latest sample;
//   - the wait of a call posted to the GUI thread every 10 ms until it runs;
// and the time of each frame on the render thread, from the start of its rendering to its swap: no
// frame set can reach the screen while one frame renders for longer than the 33 ms period. The
// frames whose sync drew no new stereo frame (those the IMU view asks for) are also counted apart.
// Run headless on one core, e.g.
//   taskset -c 2 tests/viewer/run_headless.sh build/bench/viewer/bench_viewer_stereo_paint
// (a display for the scene graph's OpenGL and a fresh HOME and XDG folders for the settings).
#include "tests/viewer/device_fakes.h"
#include "tests/viewer/event_loop.h"
#include "viewer/src/camera_device.h"
#include "viewer/src/camera_listener.h"
#include "viewer/src/fisheye_data.h"
#include "viewer/src/image_data.h"
#include "viewer/src/imu_axis_data.h"
#include "viewer/src/imu_data.h"
#include "viewer/src/stereo_data.h"
#include "viewer/src/viewer_app.h"

#include <wq/fisheye_cameras.h>
#include <wq/imu_sensor.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 400;
constexpr int kFrameRateHz = 30;
constexpr int kMeasuredSets = 300;  // 10 s at 30 Hz
constexpr int kImuRateHz = 1000;
// The scene graph's thread, where the painters draw when Qt Quick renders on a thread of its own.
const std::string kRenderThread = "QSGRenderThread";

using Clock = std::chrono::steady_clock;

double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds (user and system) of this process's live threads called `name`, from
// /proc/self/task/<tid>/stat, whose resolution is the clock tick (10 ms).
double threadCpuSeconds(const std::string& name) {
    double seconds = 0;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream in(task.path() / "stat");
        std::string line;
        std::getline(in, line);
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || line.compare(open + 1, close - open - 1, name) != 0)
            continue;
        // After the name: state, then 10 fields, then utime and stime.
        std::istringstream fields(line.substr(close + 1));
        std::string field;
        double utime = 0, stime = 0;
        for (int k = 0; k < 13 && fields >> field; ++k) {
            if (k == 11)
                utime = std::stod(field);
            if (k == 12)
                stime = std::stod(field);
        }
        seconds += (utime + stime) / tick;
    }
    return seconds;
}

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_viewer_stereo_paint";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        viewer::prepareProcess();
        auto* created = new QApplication(argc, argv);
        viewer::setApplicationIdentity(*created);
        return created;
    }();
    return *app;
}

// The first object called `name` below `object`, through QObject children and visual children
// (delegates and reparented views are not QObject children of what shows them).
QObject* findNamed(QObject* object, const QString& name) {
    if (object->objectName() == name)
        return object;
    for (QObject* child : object->children())
        if (QObject* found = findNamed(child, name))
            return found;
    if (auto* window = qobject_cast<QQuickWindow*>(object))
        return findNamed(window->contentItem(), name);
    if (auto* item = qobject_cast<QQuickItem*>(object))
        for (QQuickItem* child : item->childItems())
            if (child->parent() != item)
                if (QObject* found = findNamed(child, name))
                    return found;
    return nullptr;
}

// A pair of images with a bright bar that moves four columns each set, in buffers of their own
// as the SDK hands them out.
wq::FisheyeImages imageSet(int n) {
    wq::FisheyeImages set;
    set.id = n;
    for (int camera = 0; camera < 2; ++camera) {
        std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[std::size_t(kWidth) * kHeight],
                                             std::default_delete<std::uint8_t[]>());
        std::memset(pixels.get(), 40 + 60 * camera, std::size_t(kWidth) * kHeight);
        const int bar = (4 * n) % (kWidth - 16);
        for (int y = 0; y < kHeight; ++y)
            std::memset(pixels.get() + std::size_t(y) * kWidth + bar, 230, 16);
        set.images.push_back({std::size_t(kWidth), std::size_t(kHeight), std::move(pixels)});
    }
    return set;
}

// Calls `tick(k)` for k = 0, 1, ... at `rateHz` on a named thread of its own until `count` ticks
// are done or stop() is called; then `done` (on that thread).
class PacedThread {
public:
    PacedThread(const char* name, int rateHz, int count, std::function<void(int)> tick, std::function<void()> done = {})
        : m_thread([this, name, rateHz, count, tick = std::move(tick), done = std::move(done)] {
              pthread_setname_np(pthread_self(), name);
              const auto start = Clock::now();
              const auto period = std::chrono::nanoseconds(1000000000LL / rateHz);
              for (int k = 0; (count < 0 || k < count) && !m_stop; ++k) {
                  std::this_thread::sleep_until(start + k * period);
                  tick(k);
                  m_ticks = k + 1;
              }
              if (done)
                  done();
          }) {}
    ~PacedThread() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int ticks() const { return m_ticks.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_ticks{0};
    std::thread m_thread;
};

// Signals emitted on a feeding thread whose queued delivery to the GUI thread has not run yet.
class QueueProbe {
public:
    template <typename Sender, typename Signal>
    void watch(Sender* sender, Signal signal, QObject* guiContext) {
        // Both halves go with the context, so that destroying it ends the watch.
        QObject::connect(sender, signal, guiContext, [this] { m_posted.fetch_add(1); }, Qt::DirectConnection);
        QObject::connect(sender, signal, guiContext, [this] { m_handled.fetch_add(1); }, Qt::QueuedConnection);
    }
    long pending() const { return m_posted.load() - m_handled.load(); }
    long posted() const { return m_posted.load(); }

private:
    std::atomic<long> m_posted{0};
    std::atomic<long> m_handled{0};
};

struct Sampled {
    double sum = 0;
    double max = 0;
    long count = 0;
    void add(double v) {
        sum += v;
        max = std::max(max, v);
        ++count;
    }
    double mean() const { return count ? sum / count : 0.0; }
};

// Samples both probes every 2 ms and posts a timed call to the GUI thread every 10 ms.
class QueueSampler {
public:
    QueueSampler(const QueueProbe& frames, const QueueProbe& imu, QObject* guiContext)
        : m_thread([this, &frames, &imu, guiContext] {
              pthread_setname_np(pthread_self(), "queue-sampler");
              const auto start = Clock::now();
              for (int k = 0; !m_stop; ++k) {
                  std::this_thread::sleep_until(start + std::chrono::milliseconds(2 * k));
                  m_frames.add(static_cast<double>(frames.pending()));
                  m_imu.add(static_cast<double>(imu.pending()));
                  if (k % 5 == 0) {
                      const auto posted = Clock::now();
                      QMetaObject::invokeMethod(
                          guiContext,
                          [this, posted] {
                              m_waitMs.add(std::chrono::duration<double, std::milli>(Clock::now() - posted).count());
                          },
                          Qt::QueuedConnection);
                  }
              }
          }) {}
    ~QueueSampler() { stop(); }
    void stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    // Read after stop() and once the posted calls have run.
    const Sampled& frames() const { return m_frames; }
    const Sampled& imu() const { return m_imu; }
    const Sampled& waitMs() const { return m_waitMs; }

private:
    std::atomic<bool> m_stop{false};
    Sampled m_frames, m_imu;
    Sampled m_waitMs;  // written on the GUI thread
    std::thread m_thread;
};

class StereoPaintRun {
public:
    StereoPaintRun() {
        m_device->fisheye = m_fisheye;
        m_device->imu = m_imu;
    }
    ~StereoPaintRun() {
        m_viewer.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // The viewer with the device's page, the stereo switch on (and the IMU one as asked), the
    // stereo view in grid view, its two painters showing frames; an error text otherwise.
    QString start(bool imuShown, int windowWidth) {
        viewer::ViewerOptions options;
        options.firstTickMs = 100;
        const std::shared_ptr<wq::Device> device = m_device;
        options.deviceQuery = [device](bool*) { return viewer::DeviceMap{{device->id(), device}}; };
        m_viewer = viewer::startViewer(application(), options);
        if (!wait([&] { return find("stereoSwitch") && find("imuSwitch") && camera(); }, 10000))
            return "no device page";
        if (!wait([&] { return QQmlProperty::read(find("cameraDrawer"), "position").toDouble() == 1.0; }, 5000))
            return "the drawer did not open";
        if (windowWidth > 0) {
            window()->showNormal();
            window()->resize(windowWidth, windowWidth * 5 / 8);
            if (!wait([&] { return window()->width() == windowWidth; }, 2000))
                return "the window keeps its size";
        }
        // The stored default preset may have switched views on already.
        setSwitch("imuSwitch", imuShown);
        setSwitch("stereoSwitch", true);
        if (!camera()->stereo()->running())
            return "the stereo stream did not start";
        if (!wait([&] { return QQmlProperty::read(find("stereoView"), "visible").toBool(); }, 2000))
            return "no stereo view";
        click(find("stereoGridButton"));
        if (!QQmlProperty::read(find("stereoView"), "gridView").toBool())
            return "the stereo view is not in grid view";
        // The grid's cells come with the first frame set, which tells the camera count.
        PacedThread warmUp("stereo-feed", kFrameRateHz, 15, [this](int k) { m_fisheye->images.send(imageSet(k)); });
        for (const char* name : {"stereoGridPainter0", "stereoGridPainter1"}) {
            if (!wait([&] { return find(name) && qobject_cast<QQuickItem*>(find(name))->isVisible(); }, 3000))
                return QString("no visible %1").arg(name);
        }
        warmUp.stop();
        if (!wait([&] { return image(0)->paintedGeneration() == image(0)->generation() &&
                               image(1)->paintedGeneration() == image(1)->generation(); },
                  2000))
            return "the grid does not paint";
        if (QQmlProperty::read(find("stereoPainter"), "visible").toBool())
            return "the single-image painter is still shown";
        // The gauges' first values draw their bars for the first time, for which the software
        // rasteriser compiles shaders once (a render of about 150 ms): before the measurement.
        if (imuShown) {
            constexpr int kWarmUpSamples = 500;
            PacedThread imuWarmUp("imu-feed", kImuRateHz, kWarmUpSamples, [this](int k) { m_imu->samples.send(imuSample(k)); });
            if (!wait([&] { return imuWarmUp.ticks() == kWarmUpSamples; }, 5000))
                return "the IMU warm-up did not end";
        }
        return {};
    }

    void measure(benchmark::State& state, bool imuFed) {
        QueueProbe frames, imuSamples;
        QObject gui;  // context of the probes and the timed calls, on the GUI thread
        frames.watch(image(0), &ImageData::update, &gui);
        frames.watch(image(1), &ImageData::update, &gui);
        imuSamples.watch(camera()->imu()->accel(), &ImuAxisData::vectorChanged, &gui);
        int windowFrames = 0;
        const auto counted = QObject::connect(window(), &QQuickWindow::frameSwapped, &gui, [&] { ++windowFrames; });
        // Both on the render thread, one frame after the other; the lock is for the reading below.
        std::mutex renderMutex;
        Clock::time_point renderStart;
        Sampled renderMs;
        // Frames whose sync drew no new stereo frame: the IMU view's own, when it is shown.
        Sampled otherRenderMs;
        int rendersOverPeriod = 0;
        int otherRendersOverPeriod = 0;
        std::uint64_t paintedAtLastRender = image(0)->paintedFrames() + image(1)->paintedFrames();
        bool renderDrawsStereo = false;
        const auto renderBegins = QObject::connect(
            window(), &QQuickWindow::beforeRendering, &gui,
            [&] {
                std::lock_guard lock(renderMutex);
                renderStart = Clock::now();
                // The painters draw during the sync, which ends before rendering begins.
                const std::uint64_t painted = image(0)->paintedFrames() + image(1)->paintedFrames();
                renderDrawsStereo = painted != paintedAtLastRender;
                paintedAtLastRender = painted;
            },
            Qt::DirectConnection);
        const auto renderEnds = QObject::connect(
            window(), &QQuickWindow::frameSwapped, &gui,
            [&] {
                std::lock_guard lock(renderMutex);
                if (renderStart == Clock::time_point())
                    return;
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - renderStart).count();
                renderMs.add(ms);
                if (ms > 1000.0 / kFrameRateHz)
                    ++rendersOverPeriod;
                if (!renderDrawsStereo) {
                    otherRenderMs.add(ms);
                    if (ms > 1000.0 / kFrameRateHz)
                        ++otherRendersOverPeriod;
                }
                renderStart = {};
            },
            Qt::DirectConnection);

        const std::uint64_t delivered0 = image(0)->generation() + image(1)->generation();
        const std::uint64_t painted0 = image(0)->paintedFrames() + image(1)->paintedFrames();
        QueueSampler sampler(frames, imuSamples, &gui);
        QEventLoop loop;
        const auto wall0 = Clock::now();
        const double gui0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        const double process0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double render0 = threadCpuSeconds(kRenderThread);
        std::unique_ptr<PacedThread> imuFeed;
        if (imuFed)
            imuFeed = std::make_unique<PacedThread>("imu-feed", kImuRateHz, -1, [this](int k) { m_imu->samples.send(imuSample(k)); });
        PacedThread stereoFeed(
            "stereo-feed", kFrameRateHz, kMeasuredSets, [this](int k) { m_fisheye->images.send(imageSet(1000 + k)); },
            [&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
        loop.exec();
        stereoFeed.stop();
        const double wallSeconds = std::chrono::duration<double>(Clock::now() - wall0).count();
        const long imuAnnounced = imuSamples.posted();
        const double guiSeconds = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - gui0;
        const double processSeconds = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
        const double renderSeconds = threadCpuSeconds(kRenderThread) - render0;
        const int imuTicks = imuFeed ? imuFeed->ticks() : 0;
        imuFeed.reset();
        sampler.stop();
        // The last frames are painted, then nothing new comes.
        wait([&] { return frames.pending() == 0; }, 1000);
        wait([] { return false; }, 300);
        QObject::disconnect(counted);
        QObject::disconnect(renderBegins);
        QObject::disconnect(renderEnds);

        const double delivered = double(image(0)->generation() + image(1)->generation() - delivered0);
        const double painted = double(image(0)->paintedFrames() + image(1)->paintedFrames() - painted0);
        // Sizes in device-independent pixels: the window and one cell of the grid.
        const auto* cell = qobject_cast<QQuickItem*>(find("stereoGridPainter0"));
        state.counters["window_width"] = window()->width();
        state.counters["window_height"] = window()->height();
        state.counters["cell_width"] = cell->width();
        state.counters["cell_height"] = cell->height();
        state.counters["delivered_frames"] = delivered;
        state.counters["painted_new_frames"] = painted;
        state.counters["painted_per_delivered"] = delivered > 0 ? painted / delivered : 0.0;
        state.counters["never_painted"] = delivered - painted;
        state.counters["window_frames_per_s"] = windowFrames / wallSeconds;
        std::lock_guard renderLock(renderMutex);
        state.counters["render_ms_mean"] = renderMs.mean();
        state.counters["render_ms_max"] = renderMs.max;
        state.counters["renders_over_frame_period"] = rendersOverPeriod;
        state.counters["renders_without_stereo_per_s"] = otherRenderMs.count / wallSeconds;
        state.counters["render_ms_mean_without_stereo"] = otherRenderMs.mean();
        state.counters["render_ms_max_without_stereo"] = otherRenderMs.max;
        state.counters["renders_over_frame_period_without_stereo"] = otherRendersOverPeriod;
        state.counters["gui_cpu_pct"] = 100.0 * guiSeconds / wallSeconds;
        state.counters["render_cpu_pct"] = 100.0 * renderSeconds / wallSeconds;
        state.counters["process_cpu_pct"] = 100.0 * processSeconds / wallSeconds;
        state.counters["frame_notes_pending_mean"] = sampler.frames().mean();
        state.counters["frame_notes_pending_max"] = sampler.frames().max;
        state.counters["gui_post_wait_ms_mean"] = sampler.waitMs().mean();
        state.counters["gui_post_wait_ms_max"] = sampler.waitMs().max;
        if (imuFed) {
            state.counters["imu_samples_per_s"] = imuTicks / wallSeconds;
            state.counters["imu_announcements_per_s"] = imuAnnounced / wallSeconds;
            state.counters["imu_samples_pending_mean"] = sampler.imu().mean();
            state.counters["imu_samples_pending_max"] = sampler.imu().max;
        }
        if (delivered != 2.0 * kMeasuredSets)
            state.SkipWithError("the stereo model did not store every frame delivered");
    }

private:
    static wq::Imu imuSample(int k) {
        const double angle = k * 0.001;
        wq::Imu sample;
        sample.accel = {9.81 * std::sin(angle), 9.81 * std::cos(angle), 0.1 * std::sin(3 * angle)};
        sample.gyro = {0.5 * std::cos(angle), 0.25 * std::sin(angle), 0.01 * k};
        sample.magn = {std::sin(2 * angle), std::cos(2 * angle), 0.5};
        sample.hostTimestamp = k * 1e-3;
        return sample;
    }

    bool wait(const std::function<bool()>& done, int timeoutMs) { return wq::test::runEventsUntil(done, timeoutMs); }

    QObject* find(const QString& name) const {
        if (!m_viewer || !m_viewer->engine())
            return nullptr;
        for (QObject* root : m_viewer->engine()->rootObjects())
            if (QObject* found = findNamed(root, name))
                return found;
        return nullptr;
    }

    QQuickWindow* window() const {
        const auto roots = m_viewer->engine()->rootObjects();
        return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.first());
    }

    CameraDevice* camera() const {
        const auto cameras = m_viewer->listener()->cameras();
        return cameras.isEmpty() ? nullptr : qobject_cast<CameraDevice*>(cameras.first());
    }

    ImageData* image(int index) const {
        return qobject_cast<FisheyeData*>(camera()->stereo()->image(static_cast<StereoData::Image>(index)))->image();
    }

    // A user's click in the middle of a shown item.
    void click(QObject* object) {
        auto* item = qobject_cast<QQuickItem*>(object);
        if (!item || !item->isVisible())
            return;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    }

    void setSwitch(const char* name, bool on) {
        if (QQmlProperty::read(find(name), "checked").toBool() != on)
            click(find(name));
    }

    std::shared_ptr<viewer_test::FakeDevice> m_device = std::make_shared<viewer_test::FakeDevice>();
    std::shared_ptr<viewer_test::FakeFisheyeCameras> m_fisheye = std::make_shared<viewer_test::FakeFisheyeCameras>();
    std::shared_ptr<viewer_test::FakeImuSensor> m_imu = std::make_shared<viewer_test::FakeImuSensor>();
    std::unique_ptr<viewer::Viewer> m_viewer;
};

// Argument: the window's width (its height 5/8 of it), or 0 for the window as it opens, maximised.
void run(benchmark::State& state, bool withImu) {
    for (auto _ : state) {
        StereoPaintRun run;
        const QString error = run.start(withImu, static_cast<int>(state.range(0)));
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        run.measure(state, withImu);
    }
}

void BM_StereoGridPaint(benchmark::State& state) { run(state, false); }
void BM_StereoGridPaintWithImu1kHz(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_StereoGridPaint)->Arg(0)->Arg(1280)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StereoGridPaintWithImu1kHz)->Arg(0)->Arg(1280)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
