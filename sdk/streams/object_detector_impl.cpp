/*
 * Receives detections and raw network output from the device's VSC channel and hands them to user
 * callbacks in the SDK's types. Each of the two kinds has its own channel subscription, made when
 * a user callback is registered and ended when the last one is removed. If the descriptor asks for
 * 3-D boxes, the first detection sets up camera callbacks that keep the newest depth and colour
 * image, and later detections are lifted with those images, the calibrations and the SLAM poses.
 * The shared State carries all this, and the camera callbacks hold it only weakly. A second
 * detector class merely keeps a model path and a callback list, and its start and stop return
 * false.
 */
#include "sdk/streams/object_detector_impl.h"

#include "sdk/core/device_clock.h"
#include "sdk/core/device_driver.h"
#include "sdk/core/device_impl.h"
#include "sdk/core/logger.h"
#include "sdk/core/signature.h"
#include "transport/vsc/include/vsc.h"

#include <wq/color_camera.h>
#include <wq/hand_lifting.h>
#include <wq/projection.h>
#include <wq/slam.h>
#include <wq/time_server.h>

#include <exception>
#include <iostream>
#include <string>
#include <utility>

namespace wq {

namespace {
// Bounds for the depth found at the box centre; both end values are accepted.
constexpr double kMinBoxDepth = 0.2;
constexpr double kMaxBoxDepth = 5.0;
}  // namespace

// Kept in a shared_ptr apart from the detector, so a camera callback that outlives the detector
// finds an expired weak pointer instead of a dangling one. Each mutex guards its own group of
// fields.
struct ObjectDetectorImpl::State {
    std::shared_ptr<DeviceDriver> driver;
    std::shared_ptr<TimeServer> timeServer;
    std::string serialNumber;

    CallbackMap<const std::vector<Object>&> objectCallbacks;
    std::mutex objectRegistration;  // first callback → connect, last removed → disconnect
    // Read and replaced under objectRegistration only, so two simultaneous first registrations
    // cannot connect twice.
    detail::VscSubscription objectSubscription;
    CallbackMap<const std::shared_ptr<CnnRawWrapper>&> rawCallbacks;
    std::mutex rawRegistration;
    detail::VscSubscription rawSubscription;

    // The image holders; written on the frame threads, copied by the object converter.
    std::mutex depthMutex;
    // Points to a const image: the converter copies the pointer under the lock and then reads the
    // image without it, even if a newer frame replaces the pointer meanwhile.
    std::shared_ptr<const DepthImage> latestDepth;
    std::mutex colorMutex;
    std::shared_ptr<const ColorImage> latestColor;

    // The 3-D box set-up runs once; the holders it made are removed by the destructor.
    std::atomic<bool> boxSetUpTried{false};
    // Becomes true only once both camera callbacks are registered. Tried without done means that
    // the set-up failed, or is still running, and no box is lifted.
    std::atomic<bool> boxSetUpDone{false};
    std::mutex holdersMutex;  // guards what follows; the set-up runs under it
    bool closed = false;      // the detector is gone: a set-up still running adds nothing
    // Weak, so the detector does not keep the cameras alive.
    std::weak_ptr<TofCamera> tofCamera;
    // -1 stands for no callback registered; the destructor removes only ids from 0 up.
    int depthCallbackId = -1;
    std::weak_ptr<ColorCamera> colorCamera;
    int colorCallbackId = -1;

    // Object converter only.
    std::vector<Calibration> colorCalibrations;
    std::vector<Calibration> tofCalibrations;
    // Set with the first missing calibration and not reset, so that error appears once per
    // detector.
    bool calibrationErrorLogged = false;
    std::weak_ptr<State> selfForSetUp;  // the holders hold the state weakly through this

    void onObjects(const std::vector<FqSlam::object>& detections);
    void onRaw(const FqSlam::cnn_raw_wrapper& raw);
    void setUpBoxes(const std::shared_ptr<State>& self);
    void liftBox(Object& object, const ObjectDescriptor& descriptor);
};

namespace {

ObjectDescriptor toDescriptor(const FqSlam::object_descriptor& d) {
    ObjectDescriptor descriptor;
    descriptor.type = d.type;
    descriptor.classes = d.classes;
    descriptor.threshold = d.threshold;
    descriptor.flipStereo = d.flip_stereo;
    descriptor.flipRgb = d.flip_rgb;
    descriptor.flipTof = d.flip_tof;
    descriptor.enable3dBbox = d.enable_3dbbox;
    descriptor.priorBboxZ = d.prior_bbox_z;
    return descriptor;
}

Object toObject(const FqSlam::object& detection) {
    Object object;
    object.shape = detection.shape;
    object.classIndex = detection.typeID;
    object.type = detection.type;
    object.x = detection.x;
    object.y = detection.y;
    object.width = detection.width;
    object.height = detection.height;
    object.confidence = detection.confidence;
    object.keypoints.reserve(detection.keypoints.size());
    // Only x and y are taken from the channel, so the third coordinate is filled with -1.
    for (const auto& keypoint : detection.keypoints) object.keypoints.push_back({keypoint.x, keypoint.y, -1.0});
    return object;
}

}  // namespace

// Finds one depth for the box centre and uses it for all four corners, then appends eight points
// to the keypoints: a front and a back point per corner, in the frame that colorFrame maps to. On
// false the object is unchanged.
bool func2dBboxTo3dBbox(Object& object, double boxDepth, const Transform& colorFrame, const Transform& /*tofFrame*/,
                        const PolynomialDistortionCameraModel& colorModel,
                        const PolynomialDistortionCameraModel& tofModel, const Transform& colorExtrinsic,
                        const Transform& tofExtrinsic, const Pose& colorPose, const Pose& tofPose,
                        const DepthImage& depth) {
    // A box at (100, 50) that is 40 wide and 20 high has its centre at (120, 60).
    const std::vector<std::array<double, 2>> centre{{object.x + object.width / 2, object.y + object.height / 2}};
    const auto lifted = slow2dTo3dHand(centre, colorModel, colorExtrinsic, tofModel, tofExtrinsic, colorPose, tofPose, depth);
    // The fourth element of the single result serves as the depth. Without exactly one result the
    // depth is 0, which the next check refuses.
    const double d = lifted.size() == 1 ? lifted[0][3] : 0.0;
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused too.
    if (!(d >= kMinBoxDepth && d <= kMaxBoxDepth)) return false;
    // This order fixes the order of the output: the left edge's two corners first, then the right
    // edge's, each with the smaller y first.
    const std::array<std::array<double, 2>, 4> corners{{{object.x, object.y},
                                                         {object.x, object.y + object.height},
                                                         {object.x + object.width, object.y},
                                                         {object.x + object.width, object.y + object.height}}};
    // Collected apart from the object, so a corner that fails in raytrace does not leave it with
    // half a box.
    std::vector<Object::keypoint> added;
    for (const auto& corner : corners) {
        std::array<double, 3> ray{};
        if (!raytrace(colorModel, corner, ray)) return false;
        // With d = 2 and boxDepth = 0.3, a ray of (0.1, -0.05, 1) gives the front point (0.2,
        // -0.1, 2) and the back point (0.2, -0.1, 2.3), both before the frame is applied.
        const std::array<double, 3> p{ray[0] * d, ray[1] * d, ray[2] * d};
        const std::array<double, 3> front = colorFrame * p;
        // The box depth is added to z before the transform, so the box extends along the colour
        // camera's z axis and not along an axis of the target frame.
        const std::array<double, 3> back = colorFrame * std::array<double, 3>{p[0], p[1], p[2] + boxDepth};
        // Front and back alternate: corner i adds its front point at 2i and its back point at 2i +
        // 1, counted from the first added point.
        added.push_back({front[0], front[1], front[2]});
        added.push_back({back[0], back[1], back[2]});
    }
    object.keypoints.insert(object.keypoints.end(), added.begin(), added.end());
    return true;
}

// Called at most once per State. Since the destructor takes the same mutex, either the set-up ends
// first and its callbacks are removed, or it sees closed and registers nothing.
void ObjectDetectorImpl::State::setUpBoxes(const std::shared_ptr<State>& self) {
    const auto& logger = log::getLogger();
    std::lock_guard lock(holdersMutex);
    if (closed) return;
    try {
        const std::shared_ptr<DeviceImpl> device = driver ? driver->deviceImpl() : nullptr;
        const std::shared_ptr<TofCamera> tof = device ? device->tofCamera() : nullptr;
        const std::shared_ptr<ColorCamera> color = device ? device->colorCamera() : nullptr;
        // Returning here leaves boxSetUpDone false, and as the attempt is already marked, this
        // detector goes on delivering its objects without 3-D boxes.
        if (!tof || !color) {
            logger->error("3-D boxes need a colour and a ToF camera");
            return;
        }
        // The device cannot be null here, because a ToF camera was obtained from it. A SLAM
        // failure is logged but does not end the set-up; without poses liftBox leaves the objects
        // as they are.
        if (const std::shared_ptr<Slam> slam = device->slam()) {
            if (!slam->start()) logger->error("3-D boxes: SLAM did not start");
        } else {
            logger->error("3-D boxes: the device has no SLAM object");
        }
        if (!tof->start()) logger->error("3-D boxes: the ToF camera did not start");
        // The callbacks stored in the cameras must not own the State, or they would keep it alive
        // after the detector is gone.
        const std::weak_ptr<State> weak = self;
        // Camera and id are stored before the colour part begins, so if that part throws, the
        // destructor can still remove the depth callback.
        tofCamera = tof;
        depthCallbackId = tof->registerCallback([weak](const DepthImage& image) {
            // Other image types are passed over, so they cannot displace the latest usable depth
            // image.
            if (image.type != DepthImage::Type::Depth_16 && image.type != DepthImage::Type::Depth_32) return;
            const auto state = weak.lock();
            if (!state) return;
            log::getLogger()->trace("2dbboxto3dbbox get tof image");
            // The copy is made before the lock is taken; the mutex is then held only to exchange
            // the pointer.
            auto copy = std::make_shared<const DepthImage>(image);
            std::lock_guard imageLock(state->depthMutex);
            state->latestDepth = std::move(copy);
        });
        // The colour camera is not started here, unlike the ToF camera. Until one of its images
        // arrives, liftBox returns early.
        colorCamera = color;
        colorCallbackId = color->registerCallback([weak](const ColorImage& image) {
            const auto state = weak.lock();
            if (!state) return;
            log::getLogger()->trace("2dbboxto3dbbox get rgb image");
            auto copy = std::make_shared<const ColorImage>(image);
            std::lock_guard imageLock(state->colorMutex);
            state->latestColor = std::move(copy);
        });
        boxSetUpDone = true;
    } catch (const std::exception& e) {
        // Caught here so that the exception does not travel back into the channel's callback; the
        // current detections are still delivered.
        logger->error("3-D box set-up failed: {}", e.what());
    }
}

// Adds the 3-D corners to one object if images, calibrations, poses, a matching colour model and a
// depth for its class are all at hand. If one is missing, it returns with the object unchanged.
void ObjectDetectorImpl::State::liftBox(Object& object, const ObjectDescriptor& descriptor) {
    std::shared_ptr<const DepthImage> depth;
    std::shared_ptr<const ColorImage> color;
    {
        // The two images are fetched under separate locks and need not belong to the same moment;
        // the pose lookup below uses each image's own timestamp to allow for that.
        std::lock_guard lock(depthMutex);
        depth = latestDepth;
    }
    {
        std::lock_guard lock(colorMutex);
        color = latestColor;
    }
    // The box must end within the colour image: at a width of 640, x = 600 with a width of 40
    // passes and a width of 41 does not. Only objects of shape 0 are lifted.
    if (!depth || !color || color->width == 0 || color->height == 0 ||
        object.x + object.width > static_cast<double>(color->width) ||
        object.y + object.height > static_cast<double>(color->height) || object.shape != 0) {
        return;
    }
    const auto& logger = log::getLogger();
    const std::shared_ptr<DeviceImpl> device = driver ? driver->deviceImpl() : nullptr;
    if (const auto camera = device ? device->colorCamera() : nullptr) {
        // Read again for each object, so a changed calibration is picked up. Without the camera
        // the list from an earlier call stays in use.
        colorCalibrations = camera->calibration();
    } else {
        logger->error("Can NOT get RGB calibration");
    }
    if (const auto camera = device ? device->tofCamera() : nullptr) {
        tofCalibrations = camera->calibration();
    } else {
        logger->error("Can NOT get TOF calibration");
    }
    // Names the first gap, RGB before TOF. The ToF side must also have a camera model, because
    // pdcm[0] is read below; an empty colour model list is caught later, when no model matches.
    const char* missing = colorCalibrations.empty() ? "RGB" : (tofCalibrations.empty() || tofCalibrations[0].pdcm.empty()) ? "TOF" : nullptr;
    if (missing) {
        if (!calibrationErrorLogged) logger->error("3-D box: no {} calibration", missing);
        calibrationErrorLogged = true;
        return;
    }
    const std::shared_ptr<Slam> slam = device ? device->slam() : nullptr;
    Pose tofPose;
    Pose colorPose;
    // Both poses must be known, each at the time its image was taken, since device and objects may
    // have moved between the two frames.
    if (!slam || !slam->getPoseAt(tofPose, depth->hostTimestamp) || !slam->getPoseAt(colorPose, color->hostTimestamp)) {
        return;
    }
    const Transform tofExtrinsic = tofCalibrations[0].pose;
    const Transform colorExtrinsic = colorCalibrations[0].pose;
    // The extrinsic stands on the right, so a point passes through the camera's mounting first and
    // then through the pose.
    const Transform tofFrame = static_cast<const Transform&>(tofPose) * tofExtrinsic;
    const Transform colorFrame = static_cast<const Transform&>(colorPose) * colorExtrinsic;
    const PolynomialDistortionCameraModel& tofModel = tofCalibrations[0].pdcm[0];
    const PolynomialDistortionCameraModel* colorModel = nullptr;
    for (const auto& model : colorCalibrations[0].pdcm) {
        // The model is chosen by image height alone: an image 720 high needs a model with h = 720.
        // If several match, the last one wins; if none does, the object stays 2-D.
        if (model.h == static_cast<int>(color->height)) colorModel = &model;
    }
    if (!colorModel) return;
    // The sign is tested before the cast, which would turn a negative index into a huge one. Class
    // 3 needs at least four entries, and a depth of 0 or less turns lifting off for that class.
    if (object.classIndex >= 0 && static_cast<std::size_t>(object.classIndex) < descriptor.priorBboxZ.size() &&
        descriptor.priorBboxZ[static_cast<std::size_t>(object.classIndex)] > 0) {
        if (!func2dBboxTo3dBbox(object, descriptor.priorBboxZ[static_cast<std::size_t>(object.classIndex)], colorFrame,
                                tofFrame, *colorModel, tofModel, colorExtrinsic, tofExtrinsic, colorPose, tofPose,
                                *depth)) {
            // A failed lift empties the whole list, including the 2-D keypoints from the
            // detection. The early returns above, in contrast, keep them.
            object.keypoints.clear();
        }
        logger->trace("2dbboxto3dbbox keypoint size is {}", object.keypoints.size());
    }
}

void ObjectDetectorImpl::State::onObjects(const std::vector<FqSlam::object>& detections) {
    std::vector<Object> objects;
    objects.reserve(detections.size());
    const auto vsc = driver ? driver->vsc() : nullptr;
    for (const auto& detection : detections) {
        Object object = toObject(detection);
        // Fetched anew for each detection, so a descriptor that changes midway applies from the
        // next object on. Without a channel the default descriptor is used.
        const ObjectDescriptor descriptor = vsc ? toDescriptor(vsc->getObjectDetectionDescriptor()) : ObjectDescriptor{};
        if (descriptor.enable3dBbox) {
            // The exchange lets exactly one caller do the set-up, even with concurrent deliveries.
            // The detection that triggers it is passed on unlifted; the next one, even in the same
            // list, may already reach liftBox.
            if (!boxSetUpTried.exchange(true)) {
                setUpBoxes(selfForSetUp.lock());
            } else if (boxSetUpDone) {
                liftBox(object, descriptor);
            }
        }
        objects.push_back(std::move(object));
    }
    // An empty detection list is sent as well, so callbacks also hear when nothing was found.
    if (objectCallbacks.hasRegistered()) objectCallbacks.sendSignal(objects);
}

void ObjectDetectorImpl::State::onRaw(const FqSlam::cnn_raw_wrapper& raw) {
    // Refusing sizes of 0 and below here keeps a negative size from becoming a huge unsigned one
    // in the conversion below.
    if (!raw.data || raw.dataSize <= 0) return;
    auto wrapper = std::make_shared<CnnRawWrapper>();
    // The new pointer shares ownership with raw.data and only views it as bytes. Nothing is
    // copied, and the buffer lives as long as a callback keeps the wrapper.
    wrapper->data = std::shared_ptr<const std::uint8_t>(raw.data, reinterpret_cast<const std::uint8_t*>(raw.data.get()));
    // The channel counts floats and the wrapper counts bytes: 1000 values become 4000.
    wrapper->dataSize = static_cast<std::uint32_t>(raw.dataSize) * sizeof(float);
    wrapper->edgeTimestampUs = static_cast<std::int64_t>(raw.deviceTimestamp);
    if (timeServer) {
        const std::int64_t host = timeServer->newSensorData(serialNumber, "frame", wrapper->edgeTimestampUs,
                                                            static_cast<std::int64_t>(raw.hostTimestamp),
                                                            detail::kDeviceClockPeriodUs);
        // Converted from microseconds to seconds; without an answer from the time server the field
        // keeps its default.
        if (host != TimeServer::kNoTime) wrapper->hostTimestamp = static_cast<double>(host) * 1e-6;
    }
    if (rawCallbacks.hasRegistered()) rawCallbacks.sendSignal(wrapper);
}

ObjectDetectorImpl::ObjectDetectorImpl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)), m_state(std::make_shared<State>()) {
    m_state->driver = m_driver;
    m_state->timeServer = getTimeServer();
    if (m_driver) m_state->serialNumber = m_driver->serialNumber();
    // Set once the State is owned by its shared_ptr. It has to be weak, since a strong pointer to
    // itself would never let the State go.
    m_state->selfForSetUp = m_state;
}

// Weak pointers to the detector have expired by now, so a channel delivery that still arrives is
// ignored. The subscriptions end first and the camera callbacks after them.
ObjectDetectorImpl::~ObjectDetectorImpl() {
    State& state = *m_state;
    detail::VscSubscription objects;
    {
        std::lock_guard lock(state.objectRegistration);
        // Taken out under the lock but unregistered after it is released, so the call into the
        // channel does not run with the registration mutex held.
        objects = state.objectSubscription.take();
    }
    if (const auto vsc = objects.vsc.lock(); vsc && objects.made()) vsc->unregisterObjectCallback(objects.id);
    detail::VscSubscription raw;
    {
        std::lock_guard lock(state.rawRegistration);
        raw = state.rawSubscription.take();
    }
    if (const auto vsc = raw.vsc.lock(); vsc && raw.made()) vsc->unregisterCNNRawWrapperCallback(raw.id);
    std::lock_guard lock(state.holdersMutex);
    // Set under the same mutex as the set-up, before the callbacks are removed, so none can be
    // added afterwards.
    state.closed = true;
    if (const auto tof = state.tofCamera.lock(); tof && state.depthCallbackId >= 0) {
        tof->unregisterCallback(state.depthCallbackId);
    }
    if (const auto color = state.colorCamera.lock(); color && state.colorCallbackId >= 0) {
        color->unregisterCallback(state.colorCallbackId);
    }
    state.depthCallbackId = state.colorCallbackId = -1;
}

bool ObjectDetectorImpl::start() {
    log::getLogger()->debug("Start CNN.");
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    // Switches only the streaming; callbacks are registered separately, before or after. Without a
    // channel the result is false.
    return vsc && vsc->startCnnStreaming();
}

bool ObjectDetectorImpl::stop() {
    log::getLogger()->debug("Stop CNN.");
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc && vsc->stopCnnStreaming();
}

bool ObjectDetectorImpl::setDescriptor(const std::string& path) {
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc && vsc->setObjectDetectionDescriptor(path);
}

bool ObjectDetectorImpl::setModel(const std::string& path) {
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc && vsc->setObjectDetectionModel(path);
}

namespace {

struct SourcePair {
    ObjectDetector::Source sdk;
    FqSlam::VSC::ObjectDetectionSource channel;
};
// Both directions of the conversion search this one table, so a new source needs one entry. None
// has no entry and therefore no channel value.
constexpr SourcePair kSources[] = {
    {ObjectDetector::Left, FqSlam::VSC::LEFT},
    {ObjectDetector::Right, FqSlam::VSC::RIGHT},
    {ObjectDetector::RGB, FqSlam::VSC::RGB},
    {ObjectDetector::TOF, FqSlam::VSC::TOF},
};

}  // namespace

std::optional<std::int32_t> channelObjectSource(ObjectDetector::Source source) {
    for (const SourcePair& pair : kSources) {
        if (pair.sdk == source) return pair.channel;
    }
    return std::nullopt;
}

ObjectDetector::Source sdkObjectSource(std::int32_t channelSource) {
    for (const SourcePair& pair : kSources) {
        if (pair.channel == channelSource) return pair.sdk;
    }
    // A channel value outside the table is reported as None.
    return ObjectDetector::None;
}

bool ObjectDetectorImpl::setSource(const Source& source) {
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    if (!vsc) return false;
    const auto channel = channelObjectSource(source);
    // A source without a channel value is refused before anything is sent, so the device keeps its
    // current one.
    if (!channel) {
        log::getLogger()->warn("Object detection source {} has no camera of the device", static_cast<int>(source));
        return false;
    }
    return vsc->setObjectDetectionSource(static_cast<FqSlam::VSC::ObjectDetectionSource>(*channel));
}

ObjectDetector::Source ObjectDetectorImpl::getSource() const {
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc ? sdkObjectSource(vsc->getObjectDetectionSource()) : None;
}

ObjectDescriptor ObjectDetectorImpl::getDescriptor() const {
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    return vsc ? toDescriptor(vsc->getObjectDetectionDescriptor()) : ObjectDescriptor{};
}

int ObjectDetectorImpl::registerCallback(std::function<void(const std::vector<Object>&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    State& state = *m_state;
    std::lock_guard lock(state.objectRegistration);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    // Without a channel the callback is still stored below, and the next registration tries to
    // connect again.
    if (!state.objectSubscription.made() && vsc) {
        detail::VscSubscription made = detail::VscSubscription::on(vsc);
        // Works only while a shared_ptr owns the detector; otherwise the weak pointer is empty and
        // no detection is delivered.
        std::weak_ptr<ObjectDetectorImpl> weak = weak_from_this();
        made.id = vsc->registerObjectCallback([weak, active = made.active](std::vector<FqSlam::object> detections) {
            // A delivery is dropped when the flag is off or the detector is gone. The locked owner
            // keeps the detector alive until onObjects returns.
            if (!active->load()) return;
            if (const auto owner = weak.lock()) owner->m_state->onObjects(detections);
        });
        // A failed connection is not stored, so the next registration makes a new attempt.
        if (made.made()) state.objectSubscription = std::move(made);
    }
    return state.objectCallbacks.registerCallback(std::move(callback));
}

bool ObjectDetectorImpl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    State& state = *m_state;
    std::lock_guard lock(state.objectRegistration);
    // An unknown id returns here and leaves the subscription alone.
    if (!state.objectCallbacks.unregisterCallback(id)) return false;
    if (!state.objectCallbacks.hasRegistered()) {
        const detail::VscSubscription ending = state.objectSubscription.take();
        if (const auto vsc = ending.vsc.lock(); vsc && ending.made()) vsc->unregisterObjectCallback(ending.id);
    }
    return true;
}

// Follows the same steps as registerCallback but with its own mutex, subscription and list, so raw
// output and objects can be connected independently of each other.
int ObjectDetectorImpl::registerCnnRawCallback(std::function<void(const std::shared_ptr<CnnRawWrapper>&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    State& state = *m_state;
    std::lock_guard lock(state.rawRegistration);
    const auto vsc = m_driver ? m_driver->vsc() : nullptr;
    if (!state.rawSubscription.made() && vsc) {
        detail::VscSubscription made = detail::VscSubscription::on(vsc);
        std::weak_ptr<ObjectDetectorImpl> weak = weak_from_this();
        made.id = vsc->registerCNNRawWrapperCallback(
            [weak, active = made.active](std::shared_ptr<const FqSlam::cnn_raw_wrapper> raw) {
                // The null test is needed because the wrapper is dereferenced on the next line.
                if (!active->load() || !raw) return;
                if (const auto owner = weak.lock()) owner->m_state->onRaw(*raw);
            });
        if (made.made()) state.rawSubscription = std::move(made);
    }
    return state.rawCallbacks.registerCallback(std::move(callback));
}

bool ObjectDetectorImpl::unregisterCnnRawCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    State& state = *m_state;
    std::lock_guard lock(state.rawRegistration);
    if (!state.rawCallbacks.unregisterCallback(id)) return false;
    if (!state.rawCallbacks.hasRegistered()) {
        const detail::VscSubscription ending = state.rawSubscription.take();
        if (const auto vsc = ending.vsc.lock(); vsc && ending.made()) vsc->unregisterCNNRawWrapperCallback(ending.id);
    }
    return true;
}

// ---- the RKNN3588 detector ----------------------------------------------------------------------

ObjectDetectorRKNN3588Impl::ObjectDetectorRKNN3588Impl(std::shared_ptr<DeviceDriver> driver)
    : m_driver(std::move(driver)) {}

ObjectDetectorRKNN3588Impl::~ObjectDetectorRKNN3588Impl() { std::cout << "~ObjectDetectorRKNN3588Impl" << std::endl; }

bool ObjectDetectorRKNN3588Impl::start() { return false; }

bool ObjectDetectorRKNN3588Impl::stop() {
    logSignature(__PRETTY_FUNCTION__);
    return false;
}

// Only remembers the path; true does not mean that a model was found or loaded there.
bool ObjectDetectorRKNN3588Impl::setModel(const std::string& path) {
    m_modelPath = path;
    return true;
}

int ObjectDetectorRKNN3588Impl::registerCallback(std::function<void(const std::vector<Det2dObject>&)> callback) {
    logSignature(__PRETTY_FUNCTION__);
    return m_callbacks.registerCallback(std::move(callback));
}

bool ObjectDetectorRKNN3588Impl::unregisterCallback(int id) {
    logSignature(__PRETTY_FUNCTION__);
    // Stays false when the list is empty, and otherwise takes the list's own answer for the id.
    bool result = false;
    if (m_callbacks.hasRegistered()) result = m_callbacks.unregisterCallback(id);
    log::getLogger()->info("sdk objdetectorr rknn3588 unregisterCallback result = {}", result);
    return result;
}

}  // namespace wq
