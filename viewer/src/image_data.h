// `ImageData`: the guarded frame holder a stream model writes on an SDK thread and an
// `ImagePainter` draws on the GUI thread.
#pragma once

#include <QObject>
#include <QPoint>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ImageData : public QObject {
    Q_OBJECT
    Q_PROPERTY(int width READ width WRITE setWidth NOTIFY widthChanged)
    Q_PROPERTY(int height READ height WRITE setHeight NOTIFY heightChanged)
    Q_PROPERTY(QVector<QPoint> points READ points WRITE setPoints NOTIFY pointsChanged)

public:
    enum Type { Gray = 0, Color = 1, YUYV = 2, YUV420p = 3, JPEG = 4, Float = 5, Short = 6, IR = 7 };
    Q_ENUM(Type)

    // Everything a reader needs of one frame, taken together under the frame lock. The buffer
    // pointer keeps the producer's pixels alive while a picture built over them is in use.
    struct Frame {
        int width = 0;
        int height = 0;
        Type type = Gray;
        int dataSize = 0;
        std::shared_ptr<const unsigned char> data;
        // Number of the frame: 1 for the first one stored, one more for each after it; 0 before any.
        std::uint64_t generation = 0;
    };

    explicit ImageData(QObject* parent = nullptr);
    ~ImageData() override;

    int width() const;
    void setWidth(int width);
    int height() const;
    void setHeight(int height);
    QVector<QPoint> points() const;

    Frame frame() const;
    Type type() const;
    // Format of the frames that follow; producers set it once or with every frame.
    void setType(Type type);
    int viewWidth() const;
    int viewHeight() const;

    // Frame generations, for measuring how many stored frames reach the screen. A painter records
    // each frame it draws; frames replaced before any painter drew them are never counted.
    std::uint64_t generation() const;
    // Records that the frame of `generation` was drawn. True when it is newer than every frame
    // recorded before, which then counts as one more painted frame.
    bool markPainted(std::uint64_t generation);
    std::uint64_t paintedGeneration() const;
    // Distinct frames drawn at least once: generation() minus this is the frames never drawn.
    std::uint64_t paintedFrames() const;

signals:
    void widthChanged(int width);
    void heightChanged(int height);
    // Emitted with the frame lock held: receivers must be connected queued.
    void update();
    void pointsChanged(QVector<QPoint> points);

public slots:
    void set(int width, int height, std::shared_ptr<const unsigned char> data, int dataSize);
    void set(int width, int height, std::shared_ptr<const unsigned char> data, int dataSize,
             QVector<QPoint> points);
    void setPoints(QVector<QPoint> points);
    void setViewerSize(int w, int h);

private:
    // Stores the frame and announces it; the caller holds m_frameMutex.
    void storeFrameLocked(int width, int height, std::shared_ptr<const unsigned char> data, int dataSize,
                          const QVector<QPoint>* points);

    // m_frameMutex may be held while m_pointsMutex is taken, never the other way round.
    // Width and height are also read lock-free, so that a receiver running inline on the
    // producer's thread may read them while the frame lock is held.
    mutable std::mutex m_frameMutex;
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    Type m_type = Gray;
    std::shared_ptr<const unsigned char> m_data;
    int m_dataSize = 0;
    // Written under m_frameMutex, read lock-free by generation().
    std::atomic<std::uint64_t> m_generation{0};
    // Painters may draw on the scene graph's render thread.
    std::atomic<std::uint64_t> m_paintedGeneration{0};
    std::atomic<std::uint64_t> m_paintedFrames{0};

    mutable std::mutex m_pointsMutex;
    QVector<QPoint> m_points;

    int m_viewWidth = 640;
    int m_viewHeight = 400;
};
