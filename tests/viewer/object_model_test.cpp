// The QML interface of the viewer's 31 classes, read back through the meta-object system: for
// each class its base and its own properties (type, name, access, notify signal), signals, slots
// and invokable methods (access, result, argument types and names, in declaration order) and
// enumerations, against the table of the interface; and the parts of it that QML relies on.
#include "viewer/src/abstract_data.h"
#include "viewer/src/abstract_image_data.h"
#include "viewer/src/camera_device.h"
#include "viewer/src/camera_listener.h"
#include "viewer/src/fisheye_data.h"
#include "viewer/src/image_data.h"
#include "viewer/src/image_painter.h"
#include "viewer/src/imu_axis_data.h"
#include "viewer/src/imu_data.h"
#include "viewer/src/map_data.h"
#include "viewer/src/objects_data.h"
#include "viewer/src/orientation_data.h"
#include "viewer/src/planes_data.h"
#include "viewer/src/point_cloud.h"
#include "viewer/src/point_cloud_color.h"
#include "viewer/src/point_cloud_color_geometry.h"
#include "viewer/src/point_cloud_geometry.h"
#include "viewer/src/position_data.h"
#include "viewer/src/rgb_data.h"
#include "viewer/src/rgbd_data.h"
#include "viewer/src/sgbm_data.h"
#include "viewer/src/slam_data.h"
#include "viewer/src/stereo_data.h"
#include "viewer/src/tof3d_data.h"
#include "viewer/src/tof_data.h"
#include "viewer/src/tof_ir_data.h"
#include "viewer/src/tools.h"
#include "viewer/src/trajectory.h"
#include "viewer/src/trajectory_geometry.h"
#include "viewer/src/translate_controller.h"
#include "viewer/src/work_thread.h"
#include "tests/viewer/qt_messages.h"
#include "viewer/src/viewer_app.h"

#include <gtest/gtest.h>

#include <QMetaEnum>
#include <QMetaMethod>
#include <QMetaObject>
#include <QMetaProperty>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QRegularExpression>

#include <string>

namespace wq::test {
namespace {

// One row of the interface table: which class to read and what the reading must give. The test
// walks the rows without making an object of any of these classes, since the static meta-object
// already holds the names, types and access flags. A member added to, removed from or moved within
// one of these headers needs the same change in its row, at the same place.
struct ClassInterface {
    // Points at the class's static meta-object, which lives as long as the program; the row does
    // not own it. Its className() also labels the failures of this row.
    const QMetaObject* meta;
    // The direct base alone, spelled as className() returns it, so with its namespace where it has
    // one, as in "Qt3DRender::QGeometry". Members of the base are not repeated in the row: they
    // belong to the base's own row, if it has one.
    const char* base;
    // One line per member: "property <type> <name> r|rw <notify signal>",
    // "signal <result> <name>(<type> <argument>, ...)", "slot|method <access> <result> <name>(...)",
    // "enum <name> <key>=<value> ...".
    const char* members;
};

// Transcribed from the interface table, class by class.
const ClassInterface kInterfaces[] = {
    {&::CameraListener::staticMetaObject, "QObject", R"(property QList<QObject*> cameras r camerasChanged
signal void camerasChanged(QList<QObject*> cameras)
slot public void listen()
slot public void setDevices(std::map<std::string,std::shared_ptr<wq::Device> > newDevices)
method public void run())"},
    {&::WorkThread::staticMetaObject, "QThread", R"(signal void resultReady(std::map<std::string,std::shared_ptr<wq::Device> > d))"},
    {&::CameraDevice::staticMetaObject, "QObject", R"(property QString uuid r uuidChanged
property QString version r versionChanged
property QJsonObject info r infoChanged
property ImuData* imu r imuChanged
property StereoData* stereo r stereoChanged
property RgbData* rgb r rgbChanged
property TofData* tof r tofChanged
property SgbmData* sgbm r sgbmChanged
property SlamData* edge r edgeChanged
property SlamData* slam r slamChanged
property ObjectsData* objects r objectsChanged
property Tof3dData* tof3d r tof3dChanged
property PlanesData* planes r planesChanged
property PlanesData* edgePlanes r edgePlanesChanged
property MapData* map r mapChanged
property RgbdData* rgbd r rgbdChanged
property TofIrData* tofIr r tofIrChanged
property bool recording rw recordingChanged
property bool recordingSlam rw recordingSlamChanged
property bool downSample rw downSampleChanged
property bool fisheyeSwitch rw fisheyeSwitchChanged
property bool afRGB rw afRGBChanged
property bool rgb2 rw rgb2Changed
signal void uuidChanged(QString uuid)
signal void imuChanged(ImuData* imu)
signal void stereoChanged(StereoData* stereo)
signal void rgbChanged(RgbData* rgb)
signal void tofChanged(TofData* tof)
signal void sgbmChanged(SgbmData* sgbm)
signal void slamChanged(SlamData* slam)
signal void edgeChanged(SlamData* edge)
signal void objectsChanged(ObjectsData* objects)
signal void versionChanged(QString version)
signal void tof3dChanged(Tof3dData* tof3d)
signal void planesChanged(PlanesData* planes)
signal void edgePlanesChanged(PlanesData* planes)
signal void mapChanged(MapData* map)
signal void recordingChanged(bool recording)
signal void recordingSlamChanged(bool recordingSlam)
signal void infoChanged(QJsonObject info)
signal void rgbdChanged(RgbdData* rgbd)
signal void downSampleChanged()
signal void savePcd(QString path)
signal void fisheyeSwitchChanged()
signal void tofIrChanged(TofIrData* tofIr)
signal void afRGBChanged()
signal void rgb2Changed()
slot public QString saveImages(QString objectName)
slot public QString setRecording(bool recording)
slot public QString setRecordingSlam(bool recordingSlam)
slot public bool enableSync(bool isSync)
method public QString sendHid(QString msg)
method public QString getGlassLog())"},
    {&::TranslateController::staticMetaObject, "QObject", R"(method public void loadLanguage(Language lan)
enum Language English=0 Chinese=1 Japanese=2 French=3)"},
    {&::Tools::staticMetaObject, "QObject", R"(method public QQuaternion inverted(QQuaternion q)
method public QVector3D rotatedVector(QQuaternion q, QVector3D v)
method public QMatrix4x4 apply(QVector3D translation, QQuaternion rotation)
method public QVector3D mapVector(QMatrix4x4 m, QVector3D v)
method public QString filename(QUrl url)
method public QString filepath(QUrl url)
method public QString folder(QUrl url)
method public QUrl folderUrl(QUrl url)
method public bool fileExists(QUrl url)
method public void copyToClipboard(QString text)
method public bool openUrl(QUrl url)
method public void clearEvents())"},
    {&::AbstractData::staticMetaObject, "QObject", R"(property bool recording rw recordingChanged
property double dataFrameRate r dataFrameRateChanged
property double dataFrameRate2 rw dataFrameRate2Changed
property QString recordPath rw recordPathChanged
signal void dataFrameRateChanged(double dataFrameRate)
signal void recordPathChanged(QString recordPath)
signal void recordingChanged(bool recording)
signal void dataFrameRate2Changed()
slot protected void tick()
slot protected void tick2()
slot public void setRecordPath(QString recordPath)
slot public void setRecording(bool recording)
slot public void write(QString line))"},
    {&::AbstractImageData::staticMetaObject, "AbstractData", R"(property int sourceWidth rw sourceWidthChanged
property int sourceHeight rw sourceHeightChanged
property ImageData* image r imageChanged
signal void recordingChanged(bool recording)
signal void sourceWidthChanged(int sourceWidth)
signal void sourceHeightChanged(int sourceHeight)
signal void imageChanged(ImageData* image)
slot public void setRecording(bool recording)
slot public void setSourceWidth(int sourceWidth)
slot public void setSourceHeight(int sourceHeight)
slot public bool save(QString path))"},
    {&::ImageData::staticMetaObject, "QObject", R"(property int width rw widthChanged
property int height rw heightChanged
property QVector<QPoint> points rw pointsChanged
signal void widthChanged(int width)
signal void heightChanged(int height)
signal void update()
signal void pointsChanged(QVector<QPoint> points)
slot public void set(int width, int height, std::shared_ptr<const unsigned char> data, int dataSize)
slot public void set(int width, int height, std::shared_ptr<const unsigned char> data, int dataSize, QVector<QPoint> points)
slot public void setPoints(QVector<QPoint> points)
slot public void setViewerSize(int w, int h)
enum Type Gray=0 Color=1 YUYV=2 YUV420p=3 JPEG=4 Float=5 Short=6 IR=7)"},
    {&::ImagePainter::staticMetaObject, "QQuickPaintedItem", R"(property QObject* source rw sourceChanged
property int sourceWidth rw sourceWidthChanged
property int sourceHeight rw sourceHeightChanged
property bool horizontalFlip rw horizontalFlipChanged
property bool verticalFlip rw verticalFlipChanged
property ImageType type r typeChanged
property QJsonArray objects rw objectsChanged
property double fps r fpsChanged
property bool showPoints rw showPointsChanged
property float maxDistance rw maxDistanceChanged
property float minDistance rw minDistanceChanged
property bool colorize rw colorizeChanged
property QPointF topLeftPoint rw topLeftPointChanged
property double imageRation r imageRationChanged
property int colorIndex rw colorIndexChanged
property QObject* tofData rw tofDataChanged
property QObject* sgbmData rw sgbmDataChanged
property bool CNNRunning rw CNNRunningChanged
signal void typeChanged(ImageType type)
signal void sourceHeightChanged(int sourceHeight)
signal void sourceWidthChanged(int sourceWidth)
signal void objectsChanged(QJsonArray objects)
signal void horizontalFlipChanged(bool horizontalFlip)
signal void verticalFlipChanged(bool verticalFlip)
signal void sourceChanged(QObject* source)
signal void fpsChanged(double fps)
signal void showPointsChanged(bool showPoints)
signal void maxDistanceChanged(float maxDistance)
signal void minDistanceChanged(float minDistance)
signal void colorizeChanged(bool colorize)
signal void topLeftPointChanged(QPointF topLeftPoint)
signal void imageRationChanged(double ration)
signal void colorIndexChanged()
signal void tofDataChanged()
signal void sgbmDataChanged()
signal void CNNRunningChanged()
slot public void updateAll()
slot public void setSourceHeight(int sourceHeight)
slot public void setSourceWidth(int sourceWidth)
slot public void setType(ImageType type)
slot public void setObjects(QJsonArray objects)
slot public void setHorizontalFlip(bool horizontalFlip)
slot public void setVerticalFlip(bool verticalFlip)
slot public void setSource(QObject* source)
slot public void setShowPoints(bool showPoints)
slot public void setMaxDistance(float maxDistance)
slot public void setMinDistance(float minDistance)
slot public void setColorize(bool colorize)
slot public void setTopLeftPoint(QPointF topLeftPoint)
enum ImageType Gray=0 Color=1 YUYV=2 YUV420p=3 JPEG=4 Float=5 Short=6 IR=7)"},
    {&::ImuData::staticMetaObject, "AbstractData", R"(property ImuAxisData* accel r accelChanged
property ImuAxisData* gyro r gyroChanged
property ImuAxisData* magn r magnChanged
property int mode rw modeChanged
property int offset rw offsetChanged
signal void accelChanged(ImuAxisData* accel)
signal void gyroChanged(ImuAxisData* gyro)
signal void magnChanged(ImuAxisData* magn)
signal void offsetChanged(int offset)
signal void modeChanged(int mode)
slot public void setOffset(int offset)
slot public void setMode(int mode)
method public void control(bool enable))"},
    {&::ImuAxisData::staticMetaObject, "QObject", R"(property double x r xChanged
property double y r yChanged
property double z r zChanged
property QVector3D vector rw vectorChanged
signal void xChanged(double x)
signal void yChanged(double y)
signal void zChanged(double z)
signal void vectorChanged(QVector3D vector)
slot public void setX(double x)
slot public void setY(double y)
slot public void setZ(double z)
slot public void set(double x, double y, double z)
slot public void setVector(QVector3D vector))"},
    {&::StereoData::staticMetaObject, "QObject", R"(property int gain rw gainChanged
property int brightness rw brightnessChanged
property bool autoExposure rw autoExposureChanged
property int mode rw modeChanged
property int count rw countChanged
property int dataFrameRate r dataFrameRateChanged
property int width r widthChanged
property int height r heightChanged
signal void gainChanged(int gain)
signal void brightnessChanged(int brightness)
signal void autoExposureChanged(bool autoExposure)
signal void modeChanged(int mode)
signal int countChanged(int count)
signal void dataFrameRateChanged(int frameRate)
signal void widthChanged(int width)
signal void heightChanged(int height)
signal void resetSgbm()
slot public void setGain(int gain)
slot public void setBrightness(int brightness)
slot public void setAutoExposure(bool autoExposure)
slot public void setFeFrameRate(float frameRate)
slot public void setMode(int mode)
slot public int count()
slot public void setFrameRate(int frameRate)
method public QObject* image(Image img)
method public int dataFrameRate()
method public bool setResolution(int resolutionMode)
method public void control(bool enable)
method public void registerFisheyeCameras(bool enable)
method public void setViewSize(int w, int h)
enum Image Left=0 Right=1 UpLeft=0 UpRight=1 BottomLeft=2 BottomRight=3)"},
    {&::FisheyeData::staticMetaObject, "AbstractImageData", R"()"},
    {&::RgbData::staticMetaObject, "AbstractImageData", R"(property ImageData* image r imageChanged
property ImageData* image2 rw image2Changed
property int framerate rw framerateChanged
property int mode rw modeChanged
property int resolution rw resolutionChanged
property bool isEnable r isEnableChanged
property bool isEnable2 rw isEnable2Changed
signal void imageChanged(ImageData* image)
signal void framerateChanged(int framerate)
signal void modeChanged(int mode)
signal void resolutionChanged(int resolution)
signal void isEnableChanged(bool isEnable)
signal void rgbRunning(int v)
signal void isEnable2Changed()
signal void image2Changed()
slot public void setFramerate(int framerate)
slot public void setMode(int mode)
slot public void setResolution(int resolution)
slot public bool isRunning()
slot public bool save(QString path)
slot public bool startOrStop(bool isStart)
method public void control(bool enable, int camIndex)
method public void control(bool enable)
method public void setViewSize(int w, int h)
method public void setView2Size(int w, int h)
method public void setRGBMode(int mode)
method public void setRGBDistance(int distance))"},
    {&::RgbdData::staticMetaObject, "AbstractImageData", R"(property ImageData* image r imageChanged
property bool enable r enableChanged
signal void TofControl(bool isStart)
signal void imageChanged(ImageData* image)
signal void RgbControl(bool isStart)
signal void enableChanged(bool isEnable)
slot public void reset()
slot public void setEnable(int v)
method public bool control(bool isStart)
method public void setViewSize(int w, int h))"},
    {&::TofData::staticMetaObject, "AbstractImageData", R"(property ImageData* image r imageChanged
property int framerate rw framerateChanged
property double maxDistance rw maxDistanceChanged
property double minDistance rw minDistanceChanged
property double mode rw modeChanged
property double frequency rw frequencyChanged
property double fps rw fpsChanged
property double resolution rw resolutionChanged
property bool pixelShow rw pixelShowChanged
property int depth r depthChanged
property int centerAvgPx r centerAvgPxChanged
property int manufacturer rw manufacturerChanged
signal void imageChanged(ImageData* image)
signal void framerateChanged(int framerate)
signal void maxDistanceChanged(double distance)
signal void minDistanceChanged(double distance)
signal void modeChanged(int mode)
signal void frequencyChanged(int frequency)
signal void fpsChanged(int fps)
signal void resolutionChanged(int resolution)
signal void tofRunning(int v)
signal void pixelShowChanged(bool isShow)
signal void depthChanged(int depth)
signal void centerAvgPxChanged(int centerAvgPx)
signal void manufacturerChanged()
slot public void setFramerate(int framerate)
slot public void setMaxDistance(double maxDistance)
slot public void setMinDistance(double minDistance)
slot public int mode()
slot public int frequency()
slot public int resolution()
slot public int fps()
slot public void setMode(int mode)
slot public void setFrequency(int frequency)
slot public void setResolution(int resolution)
slot public void setFps(int fps)
slot public bool startOrStop(bool isStart)
slot public void savePcd(QString path)
method public void control(bool enable)
method public bool isEnable()
method public bool setDistanceMode(int distanceMode)
method public bool setLibWorkMode(int workMode)
method public bool RefreshSonyTofSetting()
method public void setX(int x)
method public void setY(int y)
method public void setViewSize(int w, int h)
method public void setCenterAvgX(int x)
method public void setCenterAvgY(int y)
method public void setCenterAvgWidth(int centerAvgWidth)
method public void setCenterAvgHeight(int centerAvgHeight)
method public void setEnableCenterAvgPx(bool isCenterAvgPx)
method public void setTofIrGamma(double gamma))"},
    {&::TofIrData::staticMetaObject, "AbstractImageData", R"(property ImageData* image r imageChanged
property int manufacturer rw manufacturerChanged
signal void manufacturerChanged()
signal void imageChanged(ImageData* image)
method public void control(bool enable)
method public void setViewSize(int w, int h))"},
    {&::SgbmData::staticMetaObject, "QObject", R"(property ImageData* image r imageChanged
property int depth r depthChanged
property int frameRate r frameRateChanged
property int centerAvgPx r centerAvgPxChanged
property bool pixelShow rw pixelShowChanged
property int width r widthChanged
property int height r heightChanged
property bool isEnable r isEnableChanged
property int viewWidth r viewWidthChanged
property int viewHeight r viewHeightChanged
property int resolution rw resolutionChanged
property int colorIndex rw colorIndexChanged
signal void imageChanged(ImageData* image)
signal void depthChanged(int depth)
signal void xChanged(int x)
signal void yChanged(int y)
signal void holeSizeChanged(int holeSize)
signal void holeMaxChanged(int holeMax)
signal void holeMinChanged(int holeMin)
signal void frameRateChanged(int frameRate)
signal void maxDistanceChanged(int maxDistance)
signal void minDistanceChanged(int minDistance)
signal void centerAvgPxChanged(int centerAvgPx)
signal void centerAvgWidthChanged(int centerAvgWidth)
signal void centerAvgHeightChanged(int centerAvgHeight)
signal void pixelShowChanged(bool isShow)
signal void widthChanged(int width)
signal void heightChanged(int height)
signal void isEnableChanged(bool isEnable)
signal void viewWidthChanged(int viewWidth)
signal void viewHeightChanged(int viweHeight)
signal void resolutionChanged()
signal void colorIndexChanged()
slot public void reset()
method public void setSource(QString string)
method public void setEnableDewarp(bool enable)
method public void setZoomFactor(float zoom_factor)
method public void setBaseline(float baseline)
method public void setFOV(float fov)
method public void setMaxDisparity(uchar max_disparity)
method public void setDepth(bool isDepth)
method public void setMaxDistance(int maxDistance)
method public void setMinDistance(int minDistance)
method public void setEnableFillHoles(bool isFillHoles)
method public void setEnableCenterAvgPx(bool isCenterAvgPx)
method public void setX(int x)
method public void setY(int y)
method public void setHoleSize(int holeSize)
method public void setHoleMin(int holeMin)
method public void setHoleMax(int holeMax)
method public void setCenterAvgWidth(int centerAvgWidth)
method public void setCenterAvgHeight(int centerAvgHeight)
method public void control(bool enable)
method public void setViewSize(int w, int h)
method public void setCenterAvgX(int x)
method public void setCenterAvgY(int y)
method public bool setSgbmResolution(int resolution))"},
    {&::SlamData::staticMetaObject, "AbstractData", R"(property PositionData* position r positionChanged
property OrientationData* orientation r orientationChanged
property QMatrix4x4 matrix r matrixChanged
property int status r statusChanged
property double confidence r confidenceChanged
property bool enabled rw enabledChanged
property int prediction rw predictionChanged
property bool lost r lostChanged
property double distance r distanceChanged
property int localizedPercent rw localizedPercentChanged
signal void positionChanged(PositionData* position)
signal void orientationChanged(OrientationData* orientation)
signal void statusChanged(int status)
signal void confidenceChanged(double confidence)
signal void matrixChanged(QMatrix4x4 matrix)
signal void enabledChanged(bool enabled)
signal void predictionChanged(int prediction)
signal void lostChanged(bool lost)
signal void distanceChanged(double distance)
signal void loopClosureFinished()
signal void sessionRestarted()
signal void localizedPercentChanged()
slot public void setStatus(int status)
slot public void setConfidence(double confidence)
slot public void reset()
slot public bool pause()
slot public bool resume()
slot public void setMatrix(QMatrix4x4 matrix)
slot public void setEnabled(bool enabled)
slot public void setPrediction(int prediction)
slot public void setLost(bool lost)
slot public void loopClosure()
slot public void visualOdometry()
slot public bool loadMap(QString filepath)
slot public bool loadMap()
method public void control(bool enable)
method public QString getMapPath()
method public void setOnlineLoopClosure(bool enable))"},
    {&::PositionData::staticMetaObject, "QObject", R"(property double x r xChanged
property double y r yChanged
property double z r zChanged
property QVector3D vector r vectorChanged
signal void xChanged(double x)
signal void yChanged(double y)
signal void zChanged(double z)
signal void vectorChanged(QVector3D vector)
slot public void setX(double x)
slot public void setY(double y)
slot public void setZ(double z)
slot public void set(double x, double y, double z)
slot public void setVector(QVector3D vector))"},
    {&::OrientationData::staticMetaObject, "QObject", R"(property QMatrix3x3 matrix r matrixChanged
property QQuaternion quaternion r quaternionChanged
property QVector3D viewVector rw viewVectorChanged
property double roll rw rollChanged
property double pitch rw pitchChanged
property double yaw rw yawChanged
signal void matrixChanged(QMatrix3x3 matrix)
signal void quaternionChanged(QQuaternion quaternion)
signal void viewVectorChanged(QVector3D viewVector)
signal void rollChanged(double roll)
signal void pitchChanged(double pitch)
signal void yawChanged(double yaw)
slot public void setMatrix(QMatrix3x3 matrix)
slot public QVector3D viewCenter(QVector3D position, QVector3D orientation))"},
    {&::ObjectsData::staticMetaObject, "QObject", R"(property QJsonArray objects r objectsChanged
property Source source rw sourceChanged
property QString model rw modelChanged
property QString modelDescriptor rw modelDescriptorChanged
property bool enabled rw enabledChanged
signal void objectsChanged(QJsonArray objects)
signal void sourceChanged(Source source)
signal void modelChanged(QString model)
signal void modelDescriptorChanged(QString modelDescriptor)
signal void enabledChanged(bool enabled)
slot public void setObjects(QJsonArray objects)
slot public void setSource(Source source)
slot public void setModel(QString model)
slot public void setModelDescriptor(QString modelDescriptor)
slot public void setEnabled(bool enabled)
slot private void updateCNNModel()
method public void control(bool enable)
method public void updateCNNSource()
enum Source None=0 Left=1 Right=2 RGB=3 TOF=4 SGBM=5
enum Shape BoundingBox=0 Human=1)"},
    {&::PlanesData::staticMetaObject, "QObject", R"(property QJsonArray stereoPlanes r stereoPlanesChanged
property QJsonArray tofPlanes r tofPlanesChanged
signal void tofPlanesChanged(QJsonArray tofPlanes)
signal void stereoPlanesChanged(QJsonArray stereoPlanes)
slot public void setTofPlanes(QJsonArray tofPlanes)
slot public void setStereoPlanes(QJsonArray stereoPlanes)
slot public bool clearTofPlanes()
slot public bool clearStereoPlanes())"},
    {&::MapData::staticMetaObject, "QObject", R"(property PointCloud* pointCloud r pointCloudChanged
property QJsonArray poses rw posesChanged
property int pointCount r pointCountChanged
property int keyframeCount r keyframeCountChanged
signal void pointCloudChanged(PointCloud* pointCloud)
signal void posesChanged(QJsonArray poses)
signal void pointCountChanged(int pointCount)
signal void keyframeCountChanged(int keyframeCount)
slot public void setPoses(QJsonArray poses)
slot public void setPointCount(int pointCount)
slot public void setKeyframeCount(int keyframeCount))"},
    {&::Tof3dData::staticMetaObject, "QObject", R"(property bool colorize rw colorizeChanged
property PointCloudColor* pointCloud r pointCloudChanged
property Source source rw sourceChanged
property double distance rw distanceChanged
property bool rgbAvailable r rgbAvailableChanged
signal void colorizeChanged(bool colorize)
signal void pointCloudChanged(PointCloudColor* pointCloud)
signal void sourceChanged(Source source)
signal void distanceChanged(double distance)
signal void rgbAvailableChanged(bool rgbAvailable)
slot public void setColorize(bool colorize)
slot public void setSource(Source source)
slot public void setDistance(double distance)
slot public void setRgbAvailable(bool rgbAvailable)
method public void control(bool enable)
enum Source SLAM=0 EDGE=1)"},
    {&::PointCloud::staticMetaObject, "QObject", R"(property int size rw sizeChanged
property QByteArray points rw pointsChanged
signal void update()
signal void sizeChanged(int size)
signal void pointsChanged(QByteArray points)
slot public void setSize(int size)
slot public void setPoints(QByteArray points))"},
    {&::PointCloudColor::staticMetaObject, "QObject", R"(property int size rw sizeChanged
property QByteArray points rw pointsChanged
property QByteArray colors rw colorsChanged
signal void update()
signal void sizeChanged(int size)
signal void pointsChanged(QByteArray points)
signal void colorsChanged(QByteArray colors)
slot public void setSize(int size)
slot public void setPoints(QByteArray points)
slot public void setColors(QByteArray colors))"},
    {&::PointCloudGeometry::staticMetaObject, "Qt3DRender::QGeometry", R"(property PointCloud* pointCloud rw pointCloudChanged
signal void pointCloudChanged(PointCloud* pointCloud)
slot public void setPointCloud(PointCloud* pointCloud)
slot private void updateAttributes())"},
    {&::PointCloudColorGeometry::staticMetaObject, "Qt3DRender::QGeometry", R"(property PointCloudColor* pointCloud rw pointCloudChanged
signal void pointCloudChanged(PointCloudColor* pointCloud)
slot public void setPointCloud(PointCloudColor* pointCloud)
slot private void updateAttributes())"},
    {&::Trajectory::staticMetaObject, "QObject", R"(property int count r countChanged
property int limit rw limitChanged
signal void countChanged(int count)
signal void limitChanged(int limit)
signal void update()
slot public void setLimit(int limit)
method public void append(QVector3D position)
method public void clear())"},
    {&::TrajectoryGeometry::staticMetaObject, "Qt3DRender::QGeometry", R"(property Trajectory* trajectory rw trajectoryChanged
signal void trajectoryChanged(Trajectory* trajectory)
slot public void setTrajectory(Trajectory* trajectory))"},
};

// Gives the access word used in slot and method lines. Signal lines carry no such word, because Qt
// makes signals public.
const char* accessName(QMetaMethod::Access access) {
    switch (access) {
    // Non-public slots are part of the table too: updateAttributes of the two point cloud
    // geometries is listed as private, and tick and tick2 of AbstractData as protected.
    case QMetaMethod::Private: return "private";
    case QMetaMethod::Protected: return "protected";
    // Covers QMetaMethod::Public, the one value of the enumeration left over, and gives the
    // function a result on every path.
    default: return "public";
    }
}

// "QString saveImages(QString objectName)" with the argument types normalised as Qt stores them.
std::string normaliseSignature(const std::string& line) {
    // Cuts a call into what precedes the name, the name, and the text between the outer brackets.
    // The first group is lazy, so the name takes the whole word before the bracket; the third is
    // greedy and runs to the last closing bracket. normaliseLine has already taken off the result
    // type, so for its calls the first group is empty: "setGain(int gain)" gives "", "setGain" and
    // "int gain".
    const QRegularExpression call(QStringLiteral("^(.*?)(\\w+)\\((.*)\\)$"));
    const auto match = call.match(QString::fromStdString(line));
    // A line that is not a call goes back as it came. Nothing is reported here; such a line then
    // shows up as a difference when the two lists are compared.
    if (!match.hasMatch()) {
        return line;
    }
    QStringList arguments;
    const QString list = match.captured(3).trimmed();
    // A call without arguments must leave the list empty. Without this check the append after the
    // loop would add one empty piece, and "updateAll()" would come out as "updateAll( )", which no
    // line read from the meta-object equals.
    if (!list.isEmpty()) {
        // Split at the commas outside template brackets.
        int depth = 0;
        QString piece;
        // Goes through the text one character at a time and counts open angle brackets. For
        // "std::map<std::string,std::shared_ptr<wq::Device> > newDevices" the comma is met at
        // depth 1, so it stays inside the piece and the result is one argument. For "int w, int h"
        // the comma is met at depth 0 and splits the text in two.
        for (const QChar c : list) {
            // The two bracket tests change the depth but do not consume the character: it goes on
            // to the last branch below and is kept in the piece, so the type stays whole.
            if (c == QLatin1Char('<')) ++depth;
            if (c == QLatin1Char('>')) --depth;
            if (c == QLatin1Char(',') && depth == 0) {
                // The blank after a separating comma would otherwise lead the next piece. Trimming
                // removes it, so that the last blank of a piece is the one between type and name.
                arguments.append(piece.trimmed());
                piece.clear();
            } else {
                piece += c;
            }
        }
        // The last argument has no comma after it, so it is still in the piece when the loop ends
        // and has to be added here. For a single argument this is the one append that happens.
        arguments.append(piece.trimmed());
    }
    QStringList normalised;
    for (const QString& argument : arguments) {
        // The name is what follows the last blank, because a type may hold blanks itself:
        // "std::shared_ptr<const unsigned char> data" splits into "std::shared_ptr<const unsigned
        // char>" and "data". An argument in the table therefore needs a name. With a bare "int"
        // the search gives -1, both halves become the whole text, and the result is "int int".
        const int blank = argument.lastIndexOf(QLatin1Char(' '));
        const QString type = argument.left(blank);
        const QString name = argument.mid(blank + 1);
        // Just the type passes through Qt's normaliser, which settles blanks and similar spelling,
        // so the table can write a type as a header would and still equal the stored form. The
        // name is kept letter for letter, which makes a renamed argument fail the comparison.
        normalised.append(QString::fromLatin1(QMetaObject::normalizedType(type.toLatin1().constData())) +
                          QLatin1Char(' ') + name);
    }
    // Puts the call together again with ", " between the arguments, the same separator that
    // actualLines uses. The two must stay alike, since the finished lines are compared as plain
    // text.
    return (match.captured(1) + match.captured(2) + QLatin1Char('(') + normalised.join(QStringLiteral(", ")) +
            QLatin1Char(')'))
        .toStdString();
}

// Brings one table line into the exact text that actualLines builds for the same member. The first
// word decides how the rest is cut, because the type stands in a different place in each kind of
// line.
std::string normaliseLine(const std::string& line) {
    // Splits at single blanks and keeps empty words, so the table must have exactly one blank
    // between words and none at the start of a line. A leading blank would make the first word
    // empty, no branch below would take the line, and it would go back without normalised types.
    const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '));
    if (words.value(0) == QLatin1String("property")) {
        // The type may hold blanks ("std::map<...> >" does not occur here); it is words 1..n-3.
        const QString type = words.mid(1, words.size() - 4).join(QLatin1Char(' '));
        return ("property " + QString::fromLatin1(QMetaObject::normalizedType(type.toLatin1().constData())) + ' ' +
                words.mid(words.size() - 3).join(QLatin1Char(' ')))
            .toStdString();
    }
    if (words.value(0) == QLatin1String("signal")) {
        // Skips the seven characters of "signal ", leaving the result and the call: "signal int
        // countChanged(int count)" becomes "int countChanged(int count)".
        const QString rest = QString::fromStdString(line).mid(7);
        // The result type ends at the first blank, so it must not contain one itself. The results
        // in the table, such as void and int, keep to this. The call after it may hold blanks and
        // is passed on uncut.
        const int blank = rest.indexOf(QLatin1Char(' '));
        return "signal " + std::string(QMetaObject::normalizedType(rest.left(blank).toLatin1().constData())) + ' ' +
               normaliseSignature(rest.mid(blank + 1).toStdString());
    }
    if (words.value(0) == QLatin1String("slot") || words.value(0) == QLatin1String("method")) {
        // The first three words are kind, access and result; the rest is the call, joined again
        // with the blanks the split took out. A blank inside an argument type thus survives, while
        // the result type has to be a single word, as "QVector3D" or "QObject*" is.
        const QString rest = words.mid(3).join(QLatin1Char(' '));
        // The access word is copied and not checked, so a wrong one shows up as a difference in
        // the comparison. The second and third words are read by index, which means a slot or
        // method line needs at least three words.
        return (words[0] + ' ' + words[1] + ' ').toStdString() +
               QMetaObject::normalizedType(words[2].toLatin1().constData()).toStdString() + ' ' +
               normaliseSignature(rest.toStdString());
    }
    // Enumeration lines come through here unchanged: names and numbers have no type to normalise.
    // In the table they must therefore have exactly the form that actualLines writes, "Name=value"
    // with single blanks between the keys.
    return line;
}

// Turns the text of one row into the list the test compares, one entry per line and in the order
// written. The order is kept on purpose, as it stands for the order of declaration.
std::vector<std::string> expectedLines(const char* members) {
    std::vector<std::string> lines;
    // Dropping empty parts matters for FisheyeData, which adds no members: splitting its empty
    // text would otherwise give one empty line, and the comparison with an empty list would fail.
    // It also lets a row end in a line break without harm.
    for (const QString& line : QString::fromUtf8(members).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        lines.push_back(normaliseLine(line.toStdString()));
    }
    return lines;
}

// The class's own members as the meta-object system holds them, in the order of expectedLines:
// properties, then methods (signals, slots, invokables as moc lists them), then enumerations; the
// lines are re-ordered into the table's order of kinds below.
std::vector<std::string> actualLines(const QMetaObject* meta) {
    // Five lists, one for each kind of line, joined at the end in the table's order. Within a list
    // the order of the meta-object is kept, so the comparison still notices two signals that
    // change places, while the relative place of a signal and a slot in the header does not
    // matter.
    std::vector<std::string> properties;
    std::vector<std::string> signalLines;
    std::vector<std::string> slotLines;
    std::vector<std::string> methodLines;
    std::vector<std::string> enumLines;
    // The count includes inherited properties and the offset is the index of the first one of this
    // class, so the loop sees its own alone. The recording property of AbstractData is thus absent
    // from the AbstractImageData row, while image appears again under RgbData because that class
    // declares it anew.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        // The type name is taken as Qt stores it, already normalised, which is why the table side
        // runs through the normaliser and this side does not.
        properties.push_back(std::string("property ") + p.typeName() + ' ' + p.name() + ' ' +
                             (p.isWritable() ? "rw" : "r") + ' ' +
                             (p.hasNotifySignal() ? p.notifySignal().name().toStdString() : "-"));
    }
    // Signals, slots and invokables share one index range, again starting at the class's own first
    // entry. Each overload is an entry of its own, as with control(bool enable, int camIndex) and
    // control(bool enable) of RgbData. moc also makes a separate entry for a call that leaves out
    // a default argument, and such entries are not filtered out, so they need their line in the
    // table too.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod m = meta->method(i);
        QStringList arguments;
        const auto types = m.parameterTypes();
        const auto names = m.parameterNames();
        for (int k = 0; k < types.size(); ++k) {
            // Builds "type name" as normaliseSignature does. value() gives an empty text when
            // there is no name at that index, so an argument that lost its name in the header
            // reads as "int " and differs from the table.
            arguments.append(QString::fromLatin1(types[k]) + QLatin1Char(' ') + QString::fromLatin1(names.value(k)));
        }
        const std::string call = m.name().toStdString() + '(' + arguments.join(QStringLiteral(", ")).toStdString() + ')';
        switch (m.methodType()) {
        // typeName() is the result type, which signals have too: countChanged of StereoData is
        // listed with int, not void.
        case QMetaMethod::Signal: signalLines.push_back(std::string("signal ") + m.typeName() + ' ' + call); break;
        case QMetaMethod::Slot:
            slotLines.push_back(std::string("slot ") + accessName(m.access()) + ' ' + m.typeName() + ' ' + call);
            break;
        // Takes the entries that are neither signal nor slot, which here are the methods marked
        // Q_INVOKABLE. Turning a slot into an invokable therefore moves its line to another list
        // and fails the comparison, although QML could still call it.
        default:
            methodLines.push_back(std::string("method ") + accessName(m.access()) + ' ' + m.typeName() + ' ' + call);
            break;
        }
    }
    // Lists the enumerations known to the meta-object system and declared in this class. A plain
    // C++ enumeration that was not registered with Q_ENUM or the like does not appear, and QML
    // could not use its keys by name either.
    for (int i = meta->enumeratorOffset(); i < meta->enumeratorCount(); ++i) {
        const QMetaEnum e = meta->enumerator(i);
        std::string line = std::string("enum ") + e.name();
        for (int k = 0; k < e.keyCount(); ++k) {
            // Reads keys and values by index, so keys that share a number are both kept: Image of
            // StereoData gives "Left=0 Right=1 UpLeft=0 UpRight=1" and so on. Looking names up by
            // value would return one key for 0 and lose the other. The number is written out
            // because a key inserted in the middle would silently renumber those after it.
            line += std::string(" ") + e.key(k) + '=' + std::to_string(e.value(k));
        }
        enumLines.push_back(line);
    }
    // The order of these inserts is the order of the kinds in each row of the table. Changing it
    // here would mean reordering the rows as well.
    std::vector<std::string> all = properties;
    all.insert(all.end(), signalLines.begin(), signalLines.end());
    all.insert(all.end(), slotLines.begin(), slotLines.end());
    all.insert(all.end(), methodLines.begin(), methodLines.end());
    all.insert(all.end(), enumLines.begin(), enumLines.end());
    return all;
}

// The table lists, per class, properties, signals, slots, invokables and enumerations in that
// order, as moc does.
TEST(ObjectModelTest, EachClassHasExactlyItsQmlInterface) {
    // Guards the table itself: the loop below checks just the rows that exist, so a row lost by
    // accident would otherwise pass unnoticed. Adding or removing a class means changing this
    // number too. A wrong count does not stop the test, and the rows are still compared.
    EXPECT_EQ(std::size(kInterfaces), 31u);
    for (const ClassInterface& entry : kInterfaces) {
        // The checks below sit on the same lines for each row, so the class name is attached to a
        // failure to tell which of them it belongs to. The trace ends with each turn of the loop.
        SCOPED_TRACE(entry.meta->className());
        // Has to be fatal, because the next line reads the name through this pointer. It ends the
        // whole test, so the rows after it are not compared, whereas the checks that follow let
        // the loop go on to the next class.
        ASSERT_NE(entry.meta->superClass(), nullptr);
        // Compares the characters of the two names, not their addresses. The base matters because
        // it decides which members a class inherits, and those are not in its own row.
        EXPECT_STREQ(entry.meta->superClass()->className(), entry.base);
        const std::vector<std::string> expected = expectedLines(entry.members);
        const std::vector<std::string> actual = actualLines(entry.meta);
        // Compares whole lists, so a missing, an extra, a changed and a moved member each fail.
        // Both lists are printed on failure, with the text read from the meta-object first.
        EXPECT_EQ(actual, expected);
    }
}

}  // namespace
}  // namespace wq::test

namespace wq::test {
namespace {

// QML reads a signal's arguments by their names, stream objects of the device are read-only and
// its switches writable.
TEST(ObjectModelTest, QmlSeesArgumentNamesAndAccess) {
    viewer::registerQmlTypes();
    QQmlEngine engine;
    // The objects are local and have no parent. They are declared after the engine and before the
    // expressions, so on leaving the test the expressions go first, then the painter and the
    // camera, and the engine last.
    CameraDevice camera(nullptr, nullptr);
    ImagePainter painter;
    // Makes the object known to the expressions below under this name. The context stores a
    // pointer and does not take ownership, so the object must outlive its use in these scripts.
    engine.rootContext()->setContextProperty(QStringLiteral("camera"), &camera);
    engine.rootContext()->setContextProperty(QStringLiteral("painter"), &painter);

    // The script connects a function to the signal, emits the signal itself with 2.5 and ends with
    // the variable, whose value becomes the result of the expression. The function runs during the
    // emission, so no event loop is needed. If it never ran, the result would stay at -1. The
    // value arrives by position; the spelling of the argument name is held by the interface table.
    QQmlExpression ration(engine.rootContext(), nullptr,
                          QStringLiteral("var got = -1;"
                                         "painter.imageRationChanged.connect(function(ration) { got = ration; });"
                                         "painter.imageRationChanged(2.5); got"));
    // This check also runs the expression, so it has to come before the one for an error:
    // hasError() tells about the last evaluation, and before it there is none. If the script
    // throws, the result converts to 0 and this check fails as well, with the error text following
    // from the next one.
    EXPECT_DOUBLE_EQ(ration.evaluate().toDouble(), 2.5);
    EXPECT_FALSE(ration.hasError()) << ration.error().toString().toStdString();

    // The imu property has no setter, which is the "r" in its row, so the assignment must throw.
    // What the evaluation returns is of no interest and is dropped; the error it leaves behind is
    // what gets checked.
    QQmlExpression readOnly(engine.rootContext(), nullptr, QStringLiteral("camera.imu = null"));
    readOnly.evaluate();
    // Fatal, since the text of the error means something just when there is one.
    ASSERT_TRUE(readOnly.hasError());
    // A misspelt object or a broken script would raise an error too, so the reason is checked as
    // well. The words come from Qt's own message, and the test depends on them.
    EXPECT_TRUE(readOnly.error().description().contains(QStringLiteral("read-only")))
        << readOnly.error().toString().toStdString();

    // The counterpart to the case above: recording is listed as "rw", so the same kind of
    // assignment has to go through to the setter.
    QQmlExpression writable(engine.rootContext(), nullptr, QStringLiteral("camera.recording = true"));
    writable.evaluate();
    EXPECT_FALSE(writable.hasError()) << writable.error().toString().toStdString();
    // An assignment in the script yields its right-hand side whatever the setter does, so the
    // result of the expression would prove nothing. The state is read back through the C++ getter
    // instead. This also requires the setter to take effect on a camera built with two null
    // arguments.
    EXPECT_TRUE(camera.recording());
}

}  // namespace
}  // namespace wq::test
