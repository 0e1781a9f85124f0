/*
 * Keeps the most recent positions of a path as packed float triples, ready for upload as vertices.
 * The live path is the window from m_begin to m_end in m_storage; dropping old points only
 * advances m_begin, and compaction later reclaims the space. m_generation changes whenever stored
 * vertices are discarded or moved, so earlier offsets no longer hold.
 */
#include "viewer/src/trajectory.h"

#include "viewer/src/vec3_attribute.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
// Compacting moves the kept path to the front; below this many dropped vertices it is not worth
// a whole upload.
constexpr int kMinimumDroppedToCompact = 1024;
}  // namespace

Trajectory::Trajectory(QObject* parent) : QObject(parent) {}

int Trajectory::count() const { return m_end - m_begin; }
int Trajectory::limit() const { return m_limit; }

void Trajectory::append(const QVector3D& position) {
    if (m_limit <= 0) return;
    const int before = count();
    // Byte offsets are computed in int, so the path starts over before they could overflow.
    if (m_end >= std::numeric_limits<int>::max() / kVec3Bytes) clear();
    const float p[3] = {position.x(), position.y(), position.z()};
    m_storage.append(reinterpret_cast<const char*>(p), kVec3Bytes);
    ++m_end;
    if (count() > m_limit) ++m_begin;
    compactIfWorthIt();
    // At the limit one point enters and one leaves, so no signal is sent.
    if (count() != before) emit countChanged(count());
}

void Trajectory::clear() {
    const int before = count();
    m_storage.clear();
    m_begin = 0;
    m_end = 0;
    ++m_generation;
    if (before != 0) emit countChanged(0);
}

void Trajectory::setLimit(int limit) {
    if (limit == m_limit) return;
    m_limit = limit;
    const int before = count();
    dropTo(std::max(0, limit));
    emit limitChanged(limit);
    if (count() != before) emit countChanged(count());
}

QByteArray Trajectory::path() const { return m_storage.mid(m_begin * kVec3Bytes, count() * kVec3Bytes); }

void Trajectory::dropTo(int keep) {
    if (count() > keep) m_begin = m_end - keep;
    compactIfWorthIt();
}

void Trajectory::compactIfWorthIt() {
    // Waiting until the dropped part is at least as long as the kept one spreads the copying cost:
    // a limit of 3000 compacts after 3000 drops, a limit of 100 after 1024.
    if (m_begin < kMinimumDroppedToCompact || m_begin < count()) return;
    const int n = count();
    std::memmove(m_storage.data(), m_storage.constData() + m_begin * kVec3Bytes, static_cast<std::size_t>(n) * kVec3Bytes);
    m_storage.resize(n * kVec3Bytes);
    m_begin = 0;
    m_end = n;
    ++m_generation;
}
