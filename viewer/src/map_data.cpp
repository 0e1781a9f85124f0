#include "viewer/src/map_data.h"

MapData::MapData(QObject* parent) : QObject(parent) {}
MapData::~MapData() = default;

PointCloud* MapData::pointCloud() const { return m_pointCloud; }
QJsonArray MapData::poses() const { return m_poses; }
int MapData::pointCount() const { return m_pointCount; }
int MapData::keyframeCount() const { return m_keyframeCount; }
void MapData::setPoses(QJsonArray) {}
void MapData::setPointCount(int) {}
void MapData::setKeyframeCount(int) {}
