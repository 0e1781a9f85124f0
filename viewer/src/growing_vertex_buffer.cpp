/*
 * Tracks the size of a Qt 3D buffer's allocation so that callers can choose between a full upload
 * and a partial one. The set methods replace the allocation; write() changes a range within it and
 * refuses anything outside.
 */
#include "viewer/src/growing_vertex_buffer.h"

#include <Qt3DRender/QBuffer>

#include <QDebug>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
constexpr int kMinimumRoomBytes = 16 * 1024;
}  // namespace

GrowingVertexBuffer::GrowingVertexBuffer(Qt3DRender::QBuffer* buffer) : m_buffer(buffer) {}

void GrowingVertexBuffer::setExactly(const QByteArray& bytes) {
    m_buffer->setData(bytes);
    m_capacityBytes = bytes.size();
    m_last = Upload{true, 0, bytes.size()};
}

void GrowingVertexBuffer::setWithRoom(const QByteArray& bytes) {
    // Small contents get the fixed room, large ones the half: 10000 bytes reserve 26384, 100000
    // reserve 150000. The sums are 64-bit, and contents above the cap in the next line are stored
    // without room.
    const qint64 wanted = std::max<qint64>(qint64(bytes.size()) + bytes.size() / 2, qint64(bytes.size()) + kMinimumRoomBytes);
    const int capacity = static_cast<int>(std::min<qint64>(wanted, std::numeric_limits<int>::max() / 2));
    if (capacity < bytes.size()) {
        setExactly(bytes);
        return;
    }
    QByteArray data(capacity, Qt::Uninitialized);
    std::memcpy(data.data(), bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::memset(data.data() + bytes.size(), 0, static_cast<std::size_t>(capacity - bytes.size()));
    m_buffer->setData(data);
    m_capacityBytes = capacity;
    m_last = Upload{true, 0, capacity};
}

bool GrowingVertexBuffer::fits(int usedBytes) const { return usedBytes >= 0 && usedBytes <= m_capacityBytes; }

bool GrowingVertexBuffer::write(int offsetBytes, const QByteArray& bytes) {
    if (offsetBytes < 0 || qint64(offsetBytes) + bytes.size() > m_capacityBytes) {
        qWarning() << "Vertex range of" << bytes.size() << "bytes at" << offsetBytes << "lies outside the"
                   << m_capacityBytes << "byte buffer";
        return false;
    }
    // An empty write succeeds without an upload, so lastUpload() keeps describing the previous
    // one.
    if (bytes.isEmpty()) return true;
    m_buffer->updateData(offsetBytes, bytes);
    m_last = Upload{false, offsetBytes, bytes.size()};
    return true;
}
