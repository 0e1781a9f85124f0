// `ObjectsData`: the model of the device's neural-network object detector: model and descriptor
// files, the image source, and the detections as JSON for the image painter.
#pragma once

#include <QJsonArray>
#include <QObject>
#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace wq {
class ObjectDetector;
struct Object;
}  // namespace wq

class ObjectsData : public QObject {
    Q_OBJECT
    Q_PROPERTY(QJsonArray objects READ objects NOTIFY objectsChanged)
    Q_PROPERTY(Source source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(QString model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString modelDescriptor READ modelDescriptor WRITE setModelDescriptor NOTIFY modelDescriptorChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    enum Source { None = 0, Left = 1, Right = 2, RGB = 3, TOF = 4, SGBM = 5 };
    Q_ENUM(Source)
    enum Shape { BoundingBox = 0, Human = 1 };
    Q_ENUM(Shape)

    // An instance QML declares: without a detector, its operations do nothing.
    explicit ObjectsData(QObject* parent = nullptr);
    // The device object's instance: registers the detection handler and starts the stream.
    ObjectsData(std::shared_ptr<wq::ObjectDetector> detector, QObject* parent);
    ~ObjectsData() override;

    QJsonArray objects() const;
    Source source() const;
    QString model() const;
    QString modelDescriptor() const;
    bool enabled() const;

    // The detection records as the image painter draws them.
    static QJsonArray toJson(const std::vector<wq::Object>& objects);

    Q_INVOKABLE void control(bool enable);
    Q_INVOKABLE void updateCNNSource();

signals:
    void objectsChanged(QJsonArray objects);
    void sourceChanged(Source source);
    void modelChanged(QString model);
    void modelDescriptorChanged(QString modelDescriptor);
    void enabledChanged(bool enabled);

public slots:
    void setObjects(QJsonArray objects);
    void setSource(Source source);
    void setModel(QString model);
    void setModelDescriptor(QString modelDescriptor);
    void setEnabled(bool enabled);

private slots:
    void updateCNNModel();

private:
    void registerHandler();
    void unregisterHandler();
    void sendDescriptor();

    // What the SDK thread's handler reaches this object through: cleared under its lock before
    // the object goes, as the SDK does not wait for a handler that is running when it is removed.
    struct HandlerTarget {
        std::mutex mutex;
        ObjectsData* object = nullptr;
    };

    std::shared_ptr<wq::ObjectDetector> m_detector;
    std::shared_ptr<HandlerTarget> m_target;
    QJsonArray m_objects;
    Source m_source = None;
    QString m_model;
    QString m_modelDescriptor;
    int m_callbackId = -1;
    bool m_enabled = false;
};
