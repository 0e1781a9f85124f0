// Vertex attributes of three floats per vertex (stride 12, offset 0) over a Qt 3D buffer, and the
// vertex count a byte array of such vertices can hold.
#pragma once

#include <QByteArray>
#include <QString>
#include <Qt3DRender/QAttribute>
#include <Qt3DRender/QBuffer>

#include <algorithm>

inline constexpr int kVec3Bytes = 3 * static_cast<int>(sizeof(float));

inline Qt3DRender::QAttribute* makeVec3Attribute(Qt3DRender::QBuffer* buffer, const QString& name,
                                                 Qt3DCore::QNode* parent) {
    auto* attribute = new Qt3DRender::QAttribute(parent);
    attribute->setName(name);
    attribute->setAttributeType(Qt3DRender::QAttribute::VertexAttribute);
    attribute->setVertexBaseType(Qt3DRender::QAttribute::Float);
    attribute->setVertexSize(3);
    attribute->setByteStride(kVec3Bytes);
    attribute->setByteOffset(0);
    attribute->setBuffer(buffer);
    return attribute;
}

// The count a cloud's `size` may claim, never past the vertices its uploaded bytes hold.
inline int clampedVertexCount(int size, int bytes) { return std::max(0, std::min(size, bytes / kVec3Bytes)); }
