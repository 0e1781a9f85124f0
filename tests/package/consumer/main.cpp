// A tiny application built against the installed SLAM, USB discovery, HID, UVC, edge, VSC and
// SDK libraries.
#include <fq/slam.h>
#include <transport/edge/include/edge.h>
#include <transport/edge/include/edge_config_files.h>
#include <transport/hid/include/hid.h>
#include <transport/usb/include/usb.h>
#include <transport/uvc/include/uvc.h>
#include <transport/vsc/include/vsc.h>

#include <wq/callback_map.h>
#include <wq/pose.h>
#include <wq/record.h>
#include <wq/version.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

namespace {

// The smallest device: no calibration at all.
class Device : public fq::SlamDevice {
public:
    std::shared_ptr<fq::CalibrationModels> fisheyesCalibration() override { return nullptr; }
    std::shared_ptr<fq::ImuCalibration> imuCalibration() override { return nullptr; }
};

}  // namespace

// Each library yields one flag, and its version is printed before the final test, so a failure in
// one does not hide the others. The exit status is 0 only when all seven flags hold.
int main() {
    Device device;
    bool slamOk = false;
    {
        // The inner block ends the Slam object's life before the other libraries are tried. The
        // device is declared outside it and so outlives the object built on it.
        fq::Slam slam(device);
        const std::string revision = fq::Slam::version();
        std::ostringstream printout;
        printout << fq::SlamConfiguration();
        std::cout << "wqslam " << revision << printout.str();
        // The revision must be 40 lowercase hex digits. start() has to report failure on this
        // device without calibration, and short-circuiting means it is called only when the checks
        // before it pass.
        slamOk = revision.size() == 40 && revision.find_first_not_of("0123456789abcdef") == std::string::npos &&
                 printout.str().find("Slam Configuration 1") != std::string::npos &&
                 !slam.start(fq::SlamConfiguration()) && !slam.isRunning();
    }

    const FqSlam::USB_Device empty;
    std::cout << "fqslam-usb-sdk " << FqSlam::USB::version() << "\n";
    const bool usbOk = FqSlam::USB::version() == "1.6.0-1" && empty.vendorId == -1 && !empty.handle;

    std::cout << "fqslam-hid-sdk " << FqSlam::HID::version() << "\n";
    // A two-part version string fills the first and third numbers: "1.2" equals (1, 0, 2).
    const bool hidOk = FqSlam::HID::version() == "1.7.0-1" && Version("1.2") == Version(1, 0, 2) &&
                       FqSlam::toString(FqSlam::HID::GRAYFINCH) == "GRAYFINCH";

    std::cout << "fqslam-uvc-sdk " << FqSlam::UVC::version() << "\n";
    FqSlam::stereo packet;
    packet.images[3].keypoints.push_back({1, 2, {}});
    // The sizes tested here and below confirm that the installed headers, compiled with this
    // application's settings, give the structures their expected size.
    const bool uvcOk = FqSlam::UVC::version() == "2.0.0-1" && packet.images.at(3).keypoints.front().y == 2 &&
                       sizeof(FqSlam::point_data) == 36 && FqSlam::rgb{}.codec == FqSlam::rgb::YUYV;

    std::cout << "fqslam-edge-sdk " << FqSlam::Edge::version() << "\n";
    // Built on a null device, so the time base must still be at its unset value of -1.
    FqSlam::Edge edge(nullptr);
    const bool edgeOk = FqSlam::Edge::version() == "2.0.0-1" && edge.getTimeBase() == -1 &&
                        sizeof(FqSlam::slam_config_hid_t) == 48;

    std::cout << "fqslam-vsc-sdk " << FqSlam::VSC::version() << "\n";
    const FqSlam::VSC vsc(true);  // unbound: no device, no thread
    const FqSlam::sgbm_config depth;
    const bool vscOk = std::string(FqSlam::VSC::version()) == "4.0.0-1" && sizeof(FqSlam::sgbm_config) == 82 &&
                       depth.disparity_confidence_threshold == 200 && vsc.getVscThreadId() == 0;

    wq::CallbackMap<const wq::Pose&> poses;
    double seen = 0.0;
    // The callback writes to seen by reference. Nothing waits for it afterwards, so sendSignal has
    // to run it before returning.
    poses.registerCallback([&seen](const wq::Pose& p) { seen = p.hostTimestamp; });
    poses.sendSignal(wq::Pose({0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.5, 1500000, 1.0));
    std::cout << "wqsdk " << wq::version() << '\n';
    // A recording record through the installed schema and its conversions.
    wq::Imu sample;
    sample.gyro = {0.5, 0, 0};
    sample.hostTimestamp = 2.5;
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(wq::fbs::Serialize<wq::Imu>{}(fbb, sample));
    // The order matters: GetRoot does no bounds checking of its own, so the buffer is verified
    // first and read only if that succeeds.
    const bool recordOk = wq::fbs::verifyRecord<wq::fbs::Imu>(fbb.GetBufferPointer(), fbb.GetSize()) &&
                          wq::fbs::deserialize(*flatbuffers::GetRoot<wq::fbs::Imu>(fbb.GetBufferPointer())).gyro[0] == 0.5;
    const bool sdkOk = wq::version().toString() == "3.2.0-20240905" && seen == 1.5 && recordOk;
    return slamOk && usbOk && hidOk && uvcOk && edgeOk && vscOk && sdkOk ? 0 : 1;
}
