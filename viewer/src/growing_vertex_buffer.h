// `GrowingVertexBuffer`: a Qt 3D vertex buffer whose allocation runs ahead of the vertices it
// holds, so that appended or changed vertices travel to the renderer as one range.
#pragma once

#include <QByteArray>

namespace Qt3DRender {
class QBuffer;
}  // namespace Qt3DRender

class GrowingVertexBuffer {
public:
    // What the latest upload sent: the whole allocation, or `bytes` bytes at `offsetBytes`.
    struct Upload {
        bool whole = false;
        int offsetBytes = 0;
        int bytes = 0;
    };

    // The buffer stays owned by its Qt 3D parent.
    explicit GrowingVertexBuffer(Qt3DRender::QBuffer* buffer);

    // The buffer becomes exactly `bytes`, with no room to grow: for producers that replace
    // everything at once.
    void setExactly(const QByteArray& bytes);
    // The buffer becomes `bytes` followed by zeroed room for half as many again (at least 16 KiB),
    // so that the next appends are ranges.
    void setWithRoom(const QByteArray& bytes);
    // Whether bytes [0, usedBytes) lie inside the allocation.
    bool fits(int usedBytes) const;
    // Sends `bytes` to `offsetBytes`, which must fit (`fits(offsetBytes + bytes.size())`);
    // returns false and sends nothing otherwise.
    bool write(int offsetBytes, const QByteArray& bytes);

    int capacityBytes() const { return m_capacityBytes; }
    const Upload& lastUpload() const { return m_last; }

private:
    Qt3DRender::QBuffer* m_buffer;
    int m_capacityBytes = 0;
    Upload m_last;
};
