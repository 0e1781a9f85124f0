// The object detection model on a fake detector: detections as JSON on the GUI thread, the model
// file check, the descriptor sent one second after it changes with the source read back, the
// source codes, and an instance without detector.
#include "viewer/src/objects_data.h"
#include "tests/viewer/event_loop.h"
#include "tests/viewer/qt_messages.h"

#include <wq/object_detector.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <functional>
#include <mutex>
#include <thread>

namespace wq::test {
namespace {

class FakeDetector : public ObjectDetector {
public:
    std::mutex mutex;
    std::function<void(const std::vector<Object>&)> callback;
    int starts = 0;
    int stops = 0;
    int registered = 0;
    std::vector<std::string> descriptors;
    std::vector<std::string> models;
    std::vector<int> sources;
    Source reportedSource = RGB;
    bool acceptModel = true;

    bool start() override { return ++starts > 0; }
    bool stop() override { return ++stops > 0; }
    int registerCallback(std::function<void(const std::vector<Object>&)> handler) override {
        std::lock_guard lock(mutex);
        callback = std::move(handler);
        return registered++;
    }
    bool unregisterCallback(int) override {
        std::lock_guard lock(mutex);
        callback = nullptr;
        return true;
    }
    bool setDescriptor(const std::string& path) override {
        descriptors.push_back(path);
        return true;
    }
    bool setModel(const std::string& path) override {
        models.push_back(path);
        return acceptModel;
    }
    bool setSource(const Source& source) override {
        sources.push_back(static_cast<int>(source));
        return true;
    }
    Source getSource() const override { return reportedSource; }
    ObjectDescriptor getDescriptor() const override { return {}; }
    int registerCnnRawCallback(std::function<void(const std::shared_ptr<CnnRawWrapper>&)>) override { return -1; }
    bool unregisterCnnRawCallback(int) override { return false; }

    void deliver(const std::vector<Object>& objects) {
        std::lock_guard lock(mutex);
        if (callback) {
            callback(objects);
        }
    }
};

bool waitFor(const std::function<bool()>& done, int timeoutMs) { return runEventsUntil(done, timeoutMs); }

TEST(ObjectsDataTest, DetectionsArriveAsJsonOnTheGuiThread) {
    auto detector = std::make_shared<FakeDetector>();
    ObjectsData objects(detector, nullptr);
    EXPECT_EQ(detector->starts, 1);
    QSignalSpy changed(&objects, &ObjectsData::objectsChanged);

    Object person;
    person.shape = 1;
    person.type = "person";
    person.x = 10.5;
    person.y = 20;
    person.width = 30;
    person.height = 40;
    person.confidence = 0.75;
    person.keypoints = {{1, 2, -1}, {3, 4, -1}};
    std::thread transport([&] { detector->deliver({person}); });
    transport.join();
    ASSERT_TRUE(waitFor([&] { return changed.count() == 1; }, 2000));
    const QJsonArray expected = QJsonDocument::fromJson(R"([{"shape": 1, "type": "person", "x": 10.5, "y": 20,
        "width": 30, "height": 40, "confidence": 0.75, "keypoints": [{"x": 1, "y": 2}, {"x": 3, "y": 4}]}])")
                                    .array();
    EXPECT_EQ(objects.objects(), expected);

    // The same detections again change nothing.
    std::thread again([&] { detector->deliver({person}); });
    again.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);

    objects.control(false);
    EXPECT_EQ(detector->stops, 1);
    objects.control(true);
    EXPECT_EQ(detector->starts, 2);
    EXPECT_EQ(detector->registered, 2);
}

TEST(ObjectsDataTest, EmptyDescriptorIsSentAsEmptyAfterASecond) {
    auto detector = std::make_shared<FakeDetector>();
    // The detector speaks camera codes: 0 is the left camera.
    detector->reportedSource = static_cast<ObjectDetector::Source>(0);
    ObjectsData objects(detector, nullptr);
    QSignalSpy descriptor(&objects, &ObjectsData::modelDescriptorChanged);
    QElapsedTimer clock;
    clock.start();
    objects.setModelDescriptor("");
    EXPECT_EQ(objects.modelDescriptor(), "empty");
    ASSERT_EQ(descriptor.count(), 1);
    EXPECT_EQ(descriptor[0][0].toString(), "empty");
    QCoreApplication::processEvents();
    EXPECT_TRUE(detector->descriptors.empty());
    ASSERT_TRUE(waitFor([&] { return !detector->descriptors.empty(); }, 3000));
    EXPECT_GE(clock.elapsed(), 950);
    EXPECT_EQ(detector->descriptors, std::vector<std::string>{"empty"});
    EXPECT_EQ(objects.source(), ObjectsData::Left);
}

TEST(ObjectsDataTest, ModelFileMustExist) {
    auto detector = std::make_shared<FakeDetector>();
    ObjectsData objects(detector, nullptr);
    takeQtMessages();
    objects.setModel("/no/such/model.blob");
    EXPECT_TRUE(sawQtMessage("Model not found: /no/such/model.blob"));
    EXPECT_TRUE(detector->models.empty());
    takeQtMessages();
    objects.setModel("");
    EXPECT_FALSE(sawQtMessage("Model not found"));

    QTemporaryDir dir;
    const QString path = dir.filePath("model.blob");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    detector->acceptModel = false;
    ScopedExpectedWarning refused("Failed to set model");
    objects.setModel(path);
    EXPECT_EQ(detector->models, std::vector<std::string>{path.toStdString()});
    EXPECT_EQ(refused.seen(), 1);
}

TEST(ObjectsDataTest, SourceCodesSentToTheDetector) {
    auto detector = std::make_shared<FakeDetector>();
    ObjectsData objects(detector, nullptr);
    const std::pair<ObjectsData::Source, int> rows[] = {
        {ObjectsData::None, 255}, {ObjectsData::Left, 0}, {ObjectsData::Right, 1},
        {ObjectsData::RGB, 2},    {ObjectsData::TOF, 3},  {ObjectsData::SGBM, 255},
        {static_cast<ObjectsData::Source>(9), 255},
    };
    for (const auto& [source, code] : rows) {
        objects.setSource(source);
        objects.updateCNNSource();
        ASSERT_FALSE(detector->sources.empty());
        EXPECT_EQ(detector->sources.back(), code) << static_cast<int>(source);
    }
}

TEST(ObjectsDataTest, InstanceWithoutDetectorOnlyStoresItsValues) {
    ObjectsData objects;
    QSignalSpy descriptor(&objects, &ObjectsData::modelDescriptorChanged);
    objects.control(true);
    objects.updateCNNSource();
    objects.setModel("/no/such/model.blob");
    objects.setModelDescriptor("descriptor.json");
    objects.setSource(ObjectsData::TOF);
    EXPECT_EQ(descriptor.count(), 1);
    EXPECT_EQ(objects.source(), ObjectsData::TOF);
    EXPECT_EQ(objects.model(), "/no/such/model.blob");
}

}  // namespace
}  // namespace wq::test
