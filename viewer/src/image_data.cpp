#include "viewer/src/image_data.h"

ImageData::ImageData(QObject* parent) : QObject(parent) {}
ImageData::~ImageData() = default;

int ImageData::width() const { return m_width; }
void ImageData::setWidth(int) {}
int ImageData::height() const { return m_height; }
void ImageData::setHeight(int) {}
QVector<QPoint> ImageData::points() const { return m_points; }
void ImageData::set(int, int, std::shared_ptr<const unsigned char>, int) {}
void ImageData::set(int, int, std::shared_ptr<const unsigned char>, int, QVector<QPoint>) {}
void ImageData::setPoints(QVector<QPoint>) {}
void ImageData::setViewerSize(int, int) {}
