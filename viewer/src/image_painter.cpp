#include "viewer/src/image_painter.h"

ImagePainter::ImagePainter(QQuickItem* parent) : QQuickPaintedItem(parent) {}
ImagePainter::~ImagePainter() = default;

void ImagePainter::paint(QPainter*) {}

QObject* ImagePainter::source() const { return m_source; }
int ImagePainter::sourceWidth() const { return m_sourceWidth; }
int ImagePainter::sourceHeight() const { return m_sourceHeight; }
bool ImagePainter::horizontalFlip() const { return m_horizontalFlip; }
bool ImagePainter::verticalFlip() const { return m_verticalFlip; }
ImagePainter::ImageType ImagePainter::type() const { return m_type; }
QJsonArray ImagePainter::objects() const { return m_objects; }
double ImagePainter::fps() const { return m_fps; }
bool ImagePainter::showPoints() const { return m_showPoints; }
float ImagePainter::maxDistance() const { return m_maxDistance; }
float ImagePainter::minDistance() const { return m_minDistance; }
bool ImagePainter::colorize() const { return m_colorize; }
QPointF ImagePainter::topLeftPoint() const { return m_topLeftPoint; }
double ImagePainter::imageRation() const { return m_imageRation; }
int ImagePainter::colorIndex() const { return m_colorIndex; }
void ImagePainter::setColorIndex(int) {}
QObject* ImagePainter::tofData() const { return m_tofData; }
void ImagePainter::setTofData(QObject*) {}
QObject* ImagePainter::sgbmData() const { return m_sgbmData; }
void ImagePainter::setSgbmData(QObject*) {}
bool ImagePainter::CNNRunning() const { return m_CNNRunning; }
void ImagePainter::setCNNRunning(bool) {}

void ImagePainter::updateAll() {}
void ImagePainter::setSourceHeight(int) {}
void ImagePainter::setSourceWidth(int) {}
void ImagePainter::setType(ImageType) {}
void ImagePainter::setObjects(QJsonArray) {}
void ImagePainter::setHorizontalFlip(bool) {}
void ImagePainter::setVerticalFlip(bool) {}
void ImagePainter::setSource(QObject*) {}
void ImagePainter::setShowPoints(bool) {}
void ImagePainter::setMaxDistance(float) {}
void ImagePainter::setMinDistance(float) {}
void ImagePainter::setColorize(bool) {}
void ImagePainter::setTopLeftPoint(QPointF) {}
