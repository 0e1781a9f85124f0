// The image path of the viewer against OpenCV doing the same work: painting grey and I420 frames,
// colouring depth, and writing video frames. Each pair runs in the same program, so their ratio
// is what counts.
#include "viewer/src/abstract_image_data.h"
#include "viewer/src/colour_tables.h"
#include "viewer/src/depth_colouring.h"
#include "viewer/src/image_data.h"
#include "viewer/src/image_painter.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <memory>
#include <random>
#include <vector>

namespace {

// Painted items need a GUI application; benchmarks run without a display.
void ensureApplication() {
    // Qt allows one application object per process, so whichever benchmark calls this first
    // creates it and later calls return here.
    if (QCoreApplication::instance())
        return;
    // Has to precede the QGuiApplication below, whose constructor reads this variable to pick the
    // platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so both are
    // static like the application itself.
    static int argc = 1;
    static char name[] = "painter_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
}

std::shared_ptr<const unsigned char> randomFrame(std::size_t bytes) {
    // The memory comes from new[], so the pointer needs the array deleter; the default one would
    // call plain delete.
    std::shared_ptr<unsigned char> data(new unsigned char[bytes], std::default_delete<unsigned char[]>());
    // The fixed seed gives the same bytes on every run, which keeps timings comparable.
    std::mt19937 rng(5);
    for (std::size_t i = 0; i < bytes; ++i)
        data.get()[i] = static_cast<unsigned char>(rng());
    return data;
}

// The frame is handed over once, before the loop, so an iteration times painting an already set
// frame and not its delivery. `data` is declared before `painter`, so the source outlives the item
// that points to it.
void paintFrame(benchmark::State& state, ImageData::Type type, int width, int height, std::size_t bytes,
                QSize area) {
    ensureApplication();
    ImageData data;
    ImagePainter painter;
    painter.setSource(&data);
    painter.setSize(QSizeF(area));
    data.setType(type);
    data.set(width, height, randomFrame(bytes), static_cast<int>(bytes));
    QImage target(area, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        // Opening and ending the QPainter is part of the measured time; p.end() finishes the
        // drawing before the pixels are looked at.
        QPainter p(&target);
        painter.paint(&p);
        p.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BM_PaintGray640x400Into1280x800(benchmark::State& state) {
    // One byte per pixel, 256,000 in all, enlarged by two in both directions.
    paintFrame(state, ImageData::Gray, 640, 400, 640 * 400, QSize(1280, 800));
}
BENCHMARK(BM_PaintGray640x400Into1280x800);

void BM_OpenCvResizeNearestGray640x400To1280x800(benchmark::State& state) {
    cv::Mat src(400, 640, CV_8UC1);
    // The upper bound of randu is exclusive, so 256 covers the full byte range.
    cv::randu(src, 0, 256);
    cv::Mat dst;
    for (auto _ : state) {
        cv::resize(src, dst, cv::Size(1280, 800), 0, 0, cv::INTER_NEAREST);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCvResizeNearestGray640x400To1280x800);

void BM_PaintI420_1280x720(benchmark::State& state) {
    // I420 takes 12 bits per pixel: 921,600 bytes of Y plus two quarter-size chroma planes of
    // 230,400 each, 1,382,400 in total.
    paintFrame(state, ImageData::YUV420p, 1280, 720, 1280 * 720 * 3 / 2, QSize(1280, 720));
}
BENCHMARK(BM_PaintI420_1280x720);

void BM_OpenCvI420ToRgb1280x720(benchmark::State& state) {
    // OpenCV takes I420 as a single-channel matrix of 1.5 times the picture height, here 1080
    // rows, with the chroma planes below the 720 rows of Y.
    cv::Mat src(720 * 3 / 2, 1280, CV_8UC1);
    cv::randu(src, 0, 256);
    cv::Mat dst;
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_YUV2RGB_I420);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(BM_OpenCvI420ToRgb1280x720);

std::vector<float> randomDepth(int width, int height) {
    std::vector<float> depth(static_cast<std::size_t>(width) * height);
    std::mt19937 rng(9);
    // Depths run from 0 to 2 m while the colouring benchmarks use 0.2 to 1.2 m, so values below,
    // inside and beyond the range all occur.
    std::uniform_real_distribution<float> metres(0.0f, 2.0f);
    for (float& d : depth)
        d = metres(rng);
    return depth;
}

void BM_ColourizeFloat640x480(benchmark::State& state) {
    const std::vector<float> depth = randomDepth(640, 480);
    for (auto _ : state) {
        QImage picture = viewer::colourizeDepth(depth.data(), 640, 480, viewer::DepthRange{0.2f, 1.2f}, 0);
        benchmark::DoNotOptimize(picture.constBits());
    }
}
BENCHMARK(BM_ColourizeFloat640x480);

// The same colouring written with OpenCV calls: mask, clamp, scale to grey, table look-up.
void BM_OpenCvColourizeFloat640x480(benchmark::State& state) {
    std::vector<float> depth = randomDepth(640, 480);
    // D is only a header over the vector's memory, so `depth` must stay alive and keep its size
    // while D is in use.
    const cv::Mat D(480, 640, CV_32F, depth.data());
    cv::Mat lut(1, 256, CV_8UC3);
    for (int i = 0; i < 256; ++i)
        lut.at<cv::Vec3b>(i) = cv::Vec3b(viewer::depthColourTable[i].r, viewer::depthColourTable[i].g,
                                         viewer::depthColourTable[i].b);
    const float minD = 0.2f, maxD = 1.2f;
    cv::Mat mask, clamped, grey, grey3, picture;
    for (auto _ : state) {
        // Depths above 0.1 become 255 and the rest 0; the conversion to 8 bits follows because
        // copyTo needs a byte mask.
        cv::threshold(D, mask, 0.1, 255, cv::THRESH_BINARY);
        mask.convertTo(mask, CV_8U);
        cv::min(D, maxD, clamped);
        // Maps 0.2 m to 0 and 1.2 m to 255. A depth of 0.15 m gives -12.75, which the conversion
        // saturates to 0.
        clamped.convertTo(grey, CV_8U, 255.0 / (maxD - minD), -minD * 255.0 / (maxD - minD));
        cv::cvtColor(grey, grey3, cv::COLOR_GRAY2RGB);
        picture.create(480, 640, CV_8UC3);
        // create() keeps the existing buffer after the first iteration, so the previous picture
        // must be cleared before the masked copy. Masked-out pixels stay 0 and take the table's
        // first colour in the look-up.
        picture.setTo(cv::Scalar::all(0));
        grey3.copyTo(picture, mask);
        cv::LUT(picture, lut, picture);
        benchmark::DoNotOptimize(picture.data);
    }
}
BENCHMARK(BM_OpenCvColourizeFloat640x480);

// A model with one fixed random picture: toMat returns a header sharing the same pixels each time,
// so no frame is generated or copied here while recording is timed.
class GreyFrames : public AbstractImageData {
public:
    GreyFrames() : AbstractImageData(false, nullptr) { cv::randu(frame, 0, 256); }
    cv::Mat toMat() override { return frame; }
    QImage toQImage() override { return {}; }
    cv::Mat frame = cv::Mat(400, 640, CV_8UC1);
};

void BM_RecordFrameGray640x400(benchmark::State& state) {
    ensureApplication();
    GreyFrames model;
    // Size and path are set before recording is switched on, and all of this stays outside the
    // timed loop.
    model.setSourceWidth(640);
    model.setSourceHeight(400);
    model.setRecordPath(QDir::temp().filePath("painter_bench_record.avi"));
    model.setRecording(true);
    for (auto _ : state)
        benchmark::DoNotOptimize(model.recordFrame());
    // Recording is switched off before the file it wrote is removed.
    model.setRecording(false);
    QFile::remove(QDir::temp().filePath("painter_bench_record.avi"));
}
BENCHMARK(BM_RecordFrameGray640x400)->Unit(benchmark::kMillisecond);

void BM_OpenCvVideoWriterGray640x400(benchmark::State& state) {
    const std::string path = QDir::temp().filePath("painter_bench_writer.avi").toStdString();
    // The final false selects single-channel input, matching the CV_8UC1 frame. Size is width by
    // height, whereas the Mat below takes rows first.
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('X', '2', '6', '4'), 100,
                           cv::Size(640, 400), false);
    cv::Mat frame(400, 640, CV_8UC1);
    cv::randu(frame, 0, 256);
    for (auto _ : state)
        writer.write(frame);
    // Closes the file before it is deleted, outside the timing.
    writer.release();
    QFile::remove(QString::fromStdString(path));
}
BENCHMARK(BM_OpenCvVideoWriterGray640x400)->Unit(benchmark::kMillisecond);

}  // namespace
