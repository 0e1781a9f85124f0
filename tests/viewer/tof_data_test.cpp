/*
 * Drives a TofData model with frames from a fake camera and checks what it publishes: the metre
 * image, the depth readouts in millimetres, the saved picture and point cloud, and the settings it
 * passes on. Frames count only after the model has registered its callback, through control or
 * startOrStop, and an expectation right after a delivery relies on the callback having finished
 * when deliver returns. The point readouts are taken while a frame is handled, so a test sets the
 * coordinates first and delivers afterwards. The last test delivers on a second thread while its
 * own thread changes settings.
 */
#include "viewer/src/tof_data.h"

#include "tests/viewer/fake_streams.h"
#include "viewer/src/colour_tables.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Each pair in pixels overrides one value by its row-major index, y * w + x, which must be below w
// * h because the write is unchecked.
wq::DepthImage millimetreFrame(int w, int h, std::uint16_t fill, std::vector<std::pair<int, std::uint16_t>> pixels = {}) {
    std::vector<std::uint16_t> values(static_cast<std::size_t>(w) * h, fill);
    for (const auto& [index, value] : pixels) values[index] = value;
    return tofImage(wq::DepthImage::Type::Depth_16, w, h, values);
}

wq::DepthImage metreFrame(int w, int h, float fill) {
    return tofImage(wq::DepthImage::Type::Depth_32, w, h, std::vector<float>(static_cast<std::size_t>(w) * h, fill));
}

// Rows are packed without padding: (10, 20) in a 64 wide image starts at byte 4 * (20 * 64 + 10) =
// 5160. The copy avoids reading a float through a byte pointer.
float floatAt(const ImageData::Frame& image, int x, int y) {
    float v;
    std::memcpy(&v, image.data.get() + 4 * (static_cast<std::size_t>(y) * image.width + x), 4);
    return v;
}

struct TofModel : ::testing::Test {
    std::shared_ptr<FakeTofCamera> camera = std::make_shared<FakeTofCamera>();
    std::unique_ptr<TofData> model = std::make_unique<TofData>(camera);
    void deliver(const wq::DepthImage& frame) { camera->frames.deliver(frame); }
    // Frames reach the model once its callback is registered; startOrStop does that at once.
    void listen() { ASSERT_TRUE(model->startOrStop(true)); }
};

TEST(TofDataConstruction, EmptyStreamThrowsAndAStreamIsPreparedButNotStarted) {
    try {
        TofData model(nullptr);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid TofCamera");
    }
    auto camera = std::make_shared<FakeTofCamera>();
    camera->manufacturer = wq::TofCamera::Sony;
    TofData model(camera);
    ASSERT_EQ(camera->streamModes.size(), 1u);
    EXPECT_EQ(camera->streamModes[0], 0);
    EXPECT_EQ(model.manufacturer(), 1);
    EXPECT_EQ(camera->starts, 0);
    EXPECT_EQ(camera->frames.size(), 0u);
}

// A second control(true) starts the camera and sends the setting again but must not register a
// second callback, or every frame would be handled twice.
TEST_F(TofModel, ControlSendsTheLibrarySettingThenStartsAndReports) {
    QSignalSpy running(model.get(), &TofData::tofRunning);
    model->control(true);
    model->control(true);
    EXPECT_EQ(camera->frames.size(), 1u);
    EXPECT_EQ(camera->starts, 2);
    ASSERT_EQ(camera->sonySettings.size(), 2u);
    EXPECT_EQ(camera->sonySettings[0].libMode, 1);
    EXPECT_EQ(camera->sonySettings[0].resolution, 0);
    EXPECT_EQ(camera->sonySettings[0].framerate, 5);
    EXPECT_TRUE(model->isRunning());
    model->control(false);
    EXPECT_EQ(camera->frames.size(), 0u);
    ASSERT_EQ(running.count(), 3);
    // The signal carries 0 for a start and 1 for a stop, the reverse of what a running flag would
    // suggest.
    EXPECT_EQ(running[0][0].toInt(), 0);
    EXPECT_EQ(running[2][0].toInt(), 1);
    EXPECT_FALSE(model->isRunning());
}

// While a start made through startOrStop is in force, control(false) leaves the camera running. A
// repeated startOrStop(true) returns false. Only after startOrStop(false) does the camera get its
// single stop.
TEST_F(TofModel, ExternalStartBlocksTheViewsStop) {
    EXPECT_TRUE(model->startOrStop(true));
    EXPECT_FALSE(model->startOrStop(true));
    model->control(false);
    EXPECT_EQ(camera->stops, 0);
    EXPECT_TRUE(model->startOrStop(false));
    model->control(false);
    EXPECT_EQ(camera->stops, 1);
}

TEST_F(TofModel, LibraryModeFollowsModeAndFrequency) {
    model->setFrequency(1);  // IQMIX DF
    model->setMode(1);       // LABELIZE DF
    model->setFrequency(0);  // LABELIZE SF
    model->setMode(3);       // no such mode: the library mode stays
    model->setMode(3);       // unchanged: nothing sent
    std::vector<int> sent;
    for (const auto& s : camera->sonySettings) sent.push_back(s.libMode);
    // Five calls leave four entries, as the repeated setMode(3) sends nothing. In mode 1,
    // frequency 1 gives 2 and frequency 0 gives 3; the unknown mode sends that 3 once more.
    EXPECT_EQ(sent, (std::vector<int>{0, 2, 3, 3}));
    // The model keeps the unknown mode as its own value even though the library mode did not
    // follow it.
    EXPECT_EQ(model->mode(), 3);
    EXPECT_EQ(model->property("mode").toDouble(), 3.0);
    model->setProperty("fps", 2.9);  // QML writes are truncated toward zero
    EXPECT_EQ(model->fps(), 2);
    EXPECT_EQ(camera->sonySettings.back().framerate, 2);
}

TEST_F(TofModel, MillimetresBecomeMetresAndThePickedPixelIsRead) {
    listen();
    QSignalSpy depth(model.get(), &TofData::depthChanged);
    model->setPixelShow(true);
    model->setX(10);
    model->setY(20);
    // The odd pixel sits at index 20 * 64 + 10 = 1290, under the picked point, so swapped
    // coordinates would read 500 instead.
    deliver(millimetreFrame(64, 48, 500, {{20 * 64 + 10, 1234}}));
    EXPECT_EQ(model->depth(), 1234);
    ASSERT_EQ(depth.count(), 1);
    const ImageData::Frame image = model->image()->frame();
    // Four bytes a pixel, twice the size of the 16-bit input, because the published image holds
    // floats in metres.
    ASSERT_EQ(image.dataSize, 64 * 48 * 4);
    EXPECT_FLOAT_EQ(floatAt(image, 10, 20), 1.234f);
    EXPECT_FLOAT_EQ(floatAt(image, 0, 0), 0.5f);
    EXPECT_EQ(model->sourceWidth(), 64);

    // Depth_32 frames already hold metres, so here the readout is what gets scaled: 2.5 becomes
    // 2500 mm.
    deliver(metreFrame(64, 48, 2.5f));
    EXPECT_EQ(model->depth(), 2500);
    model->setX(64);  // outside: the reading keeps its value
    deliver(millimetreFrame(64, 48, 700));
    EXPECT_EQ(model->depth(), 2500);
}

// The query point works without setPixelShow. Index 7 is (3, 1) in a 4 wide frame; row 2 lies just
// below the two rows, so the second frame must not replace the reading.
TEST_F(TofModel, QueryPointReadsTheRawDepth) {
    listen();
    model->setQueryX(3);
    model->setQueryY(1);
    deliver(millimetreFrame(4, 2, 0, {{7, 4321}}));
    EXPECT_EQ(model->queryDepth(), 4321);
    model->setQueryY(2);
    deliver(millimetreFrame(4, 2, 99));
    EXPECT_EQ(model->queryDepth(), 4321);
}

TEST_F(TofModel, BoxAverageOfZerosIsZero) {
    listen();
    model->setEnableCenterAvgPx(true);
    model->setCenterAvgX(2);
    model->setCenterAvgY(2);
    model->setCenterAvgWidth(4);
    model->setCenterAvgHeight(4);
    // The 4 × 4 box holds 16 pixels, one of them zero. Zeros are left out of both sum and count,
    // giving 13500 / 15 = 900; counting the zero would give about 843. Twenty deliveries keep the
    // check from depending on one frame updating the average.
    for (int i = 0; i < 20; ++i) deliver(millimetreFrame(8, 8, 900, {{2 * 8 + 2, 0}}));
    EXPECT_EQ(model->centerAvgPx(), 900 * 15 / 15);
    // With no valid pixel left the average has to fall to 0, neither dividing by a zero count nor
    // keeping the old 900.
    for (int i = 0; i < 20; ++i) deliver(millimetreFrame(8, 8, 0));
    EXPECT_EQ(model->centerAvgPx(), 0);
}

TEST_F(TofModel, SnapshotIsColourisedThroughTheDepthTable) {
    QTemporaryDir folder;
    const QString path = folder.filePath("tof.png");
    EXPECT_FALSE(model->save(path));  // not running
    model->control(true);
    deliver(millimetreFrame(4, 1, 0, {{0, 1500}, {1, 50}, {2, 9600}, {3, 2500}}));
    // The range is set after the frame arrived, so save must colour the held image with the range
    // in force at the call.
    model->setMinDistance(0.5);
    model->setMaxDistance(2.5);
    ASSERT_TRUE(model->save(path));
    const QImage written(path);
    // With 0.5 to 2.5 m, 1500 mm is (1.5 - 0.5) / 2 * 255 = 127.5, rounded to 128. 50 mm is too
    // near to be valid and 9600 mm too far, so both take 0; 2500 mm is the maximum, 255.
    const int entries[] = {128, 0, 0, 255};
    for (int x = 0; x < 4; ++x) {
        const viewer::Rgb& e = viewer::depthColourTable[entries[x]];
        EXPECT_EQ(written.pixelColor(x, 0), QColor(e.r, e.g, e.b)) << x;
    }
    EXPECT_FALSE(model->save(folder.filePath("missing/folder/tof.png")));
}

TEST_F(TofModel, ShortFramesAreDroppedBeforeAnyRead) {
    listen();
    model->setPixelShow(true);
    model->setEnableCenterAvgPx(true);
    for (auto type : {wq::DepthImage::Type::Depth_16, wq::DepthImage::Type::Depth_32}) {
        // Bytes a full 16 × 8 frame takes: 256 for 16-bit values, 512 for floats. The frame below
        // is one byte short.
        const std::uint32_t need = type == wq::DepthImage::Type::Depth_16 ? 2 * 16 * 8 : 4 * 16 * 8;
        // Exactly the bytes present: a read past them is a sanitizer error.
        wq::DepthImage frame;
        frame.type = type;
        frame.width = 16;
        frame.height = 8;
        frame.dataSize = need - 1;
        frame.data = makeBuffer(need - 1);
        // Both probes point at the last pixel, the one whose bytes are incomplete, so a readout
        // made before the size check would run past the buffer.
        model->setX(15);
        model->setY(7);
        model->setQueryX(15);
        model->setQueryY(7);
        for (int i = 0; i < 20; ++i) deliver(frame);
        EXPECT_EQ(model->image()->frame().dataSize, 0);
        EXPECT_EQ(model->sourceWidth(), 0);
    }
    wq::DepthImage huge = millimetreFrame(2, 2, 1);
    // 2^33 columns × 2 rows × 2 bytes is 2^35, whose low 32 bits are zero. A size check done in 32
    // bits would take the frame for an empty one and let it pass.
    huge.width = 1ull << 33;
    deliver(huge);
    EXPECT_EQ(model->image()->frame().dataSize, 0);
}

// savePcd only leaves a request, and the next frame uses it up whatever its type. An IR frame
// therefore spends it without writing a file, and later depth frames write none until savePcd is
// called again.
TEST_F(TofModel, PointCloudIsWrittenFromTheNextDepthFrameOnly) {
    listen();
    QTemporaryDir folder;
    const QString path = folder.filePath("tof.pcd");
    model->savePcd(path);
    wq::DepthImage ir = millimetreFrame(4, 4, 100);
    ir.type = wq::DepthImage::Type::IR;
    deliver(ir);
    EXPECT_FALSE(QFile::exists(path));  // the IR frame consumed the request
    deliver(millimetreFrame(4, 4, 1000));
    EXPECT_FALSE(QFile::exists(path));

    model->savePcd(path);
    // A flat wall at 1 m with two far pixels the file leaves out.
    const wq::DepthImage wall = millimetreFrame(4, 4, 1000, {{5, 9000}, {6, 8000}});
    deliver(wall);
    deliver(millimetreFrame(4, 4, 1000));
    // Two depth frames came but one cloud was made. This is checked before the test itself asks
    // the camera for a reference cloud.
    EXPECT_EQ(camera->pointClouds, 1);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QTextStream in(&file);
    QStringList header;
    std::vector<std::array<float, 3>> points;
    bool inData = false;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty()) continue;
        if (inData) {
            const QStringList xyz = line.split(' ', Qt::SkipEmptyParts);
            ASSERT_EQ(xyz.size(), 3) << line.toStdString();
            points.push_back({xyz[0].toFloat(), xyz[1].toFloat(), xyz[2].toFloat()});
        } else {
            header << line;
            // The DATA line is still stored as header; the lines after it are points.
            inData = line == "DATA ascii";
        }
    }
    EXPECT_TRUE(header.contains("VERSION 0.7")) << header.join('|').toStdString();
    EXPECT_TRUE(header.contains("POINTS 15")) << header.join('|').toStdString();
    std::vector<std::array<float, 3>> expected;
    const auto reference = camera->depthImageToPointCloud(wall);
    // The limit is exclusive: 9000 is dropped and 8000 stays, which leaves 15 of the 16 points.
    for (const auto& p : reference->points)
        if (!(p[2] > 8000)) expected.push_back(p);
    // The comparison is exact, so the file must keep the order of the points and print enough
    // digits for each float to read back unchanged.
    EXPECT_EQ(points, expected);
    EXPECT_EQ(points.size(), 15u);
}

TEST_F(TofModel, UnknownTypesAreRefusedAndIrFramesOnlySetTheSize) {
    listen();
    wq::DepthImage cloud = millimetreFrame(4, 4, 1);
    cloud.type = wq::DepthImage::Type::Cloud;
    deliver(cloud);
    // A refused frame leaves even the source size untouched, while the IR frame below updates it
    // without producing an image.
    EXPECT_EQ(model->sourceWidth(), 0);
    wq::DepthImage ir = millimetreFrame(6, 4, 1);
    ir.type = wq::DepthImage::Type::IR;
    deliver(ir);
    EXPECT_EQ(model->sourceWidth(), 6);
    EXPECT_EQ(model->image()->frame().dataSize, 0);
}

TEST_F(TofModel, SettingsReachTheCamera) {
    QSignalSpy max(model.get(), &TofData::maxDistanceChanged);
    model->setMaxDistance(1.0);
    EXPECT_EQ(max.count(), 1);  // also when unchanged
    // The camera refuses the rate, yet the model keeps 10 and still signals the change.
    camera->acceptFramerate = false;
    QSignalSpy framerate(model.get(), &TofData::framerateChanged);
    model->setFramerate(10);
    EXPECT_EQ(framerate.count(), 1);
    EXPECT_EQ(model->framerate(), 10);
    camera->acceptDistanceMode = false;
    // A refused distance mode is reported through the return value, after the request has reached
    // the camera.
    EXPECT_FALSE(model->setDistanceMode(2));
    ASSERT_EQ(camera->distanceModes.size(), 1u);
    EXPECT_EQ(camera->distanceModes[0], 2);
    model->setTofIrGamma(2.8);
    ASSERT_EQ(camera->gammas.size(), 1u);
    EXPECT_DOUBLE_EQ(camera->gammas[0], 2.8);
}

}  // namespace

namespace {

// Frames on a stream thread while the GUI thread moves the readouts and asks for point clouds.
TEST(TofDataThreads, SettingsAndRequestsWhileFramesArrive) {
    auto camera = std::make_shared<FakeTofCamera>();
    TofData model(camera);
    ASSERT_TRUE(model.startOrStop(true));
    model.setPixelShow(true);
    model.setEnableCenterAvgPx(true);
    QTemporaryDir folder;
    std::atomic<bool> done{false};
    const wq::DepthImage frame =
        tofImage(wq::DepthImage::Type::Depth_16, 32, 24, std::vector<std::uint16_t>(32 * 24, 1500));
    std::thread stream([&] {
        for (int i = 0; i < 400; ++i) camera->frames.deliver(frame);
        done = true;
    });
    // The ranges overshoot the 32 × 24 frame on purpose: x reaches 39, y 29, and the box can start
    // at 19 and be 34 wide. The bounds checks thus run while the values change under them.
    for (int i = 0; !done; ++i) {
        model.setX(i % 40);
        model.setY(i % 30);
        model.setQueryX(i % 33);
        model.setCenterAvgX(i % 20);
        model.setCenterAvgWidth(5 + i % 30);
        model.setMaxDistance(1.0 + (i % 5));
        if (i % 50 == 0) model.savePcd(folder.filePath(QString("cloud%1.pcd").arg(i)));
        (void)model.queryDepth();
        (void)model.toMat();
    }
    // The thread must be joined before the camera, model and frame it uses by reference go out of
    // scope.
    stream.join();
    // The loop may have left the probed pixel outside the 32×24 frame for the last frames: one
    // more frame with it inside.
    model.setX(3);
    model.setY(2);
    camera->frames.deliver(frame);
    EXPECT_EQ(model.depth(), 1500);
}

}  // namespace
