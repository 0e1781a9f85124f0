// The camera interface's defaults: a camera that does not offer an operation throws the SDK's
// "Not implemented" pointer.
#include <wq/camera.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace wq::test {
namespace {

// A camera that overrides nothing.
class BareCamera : public Camera {};

TEST(CameraDefaults, EveryOperationACameraDoesNotOfferThrowsNotImplemented) {
    BareCamera camera;
    const std::vector<std::pair<const char*, std::function<void()>>> rows = {
        {"calibration", [&] { camera.calibration(); }},
        {"setResolution", [&] { camera.setResolution(1); }},
        {"setFramerate", [&] { camera.setFramerate(30.f); }},
        {"setExposure", [&] { camera.setExposure(1, 2, 3.f); }},
        {"setBrightness", [&] { camera.setBrightness(4); }},
    };
    for (const auto& [name, call] : rows) {
        try {
            call();
            ADD_FAILURE() << name << " did not throw";
        } catch (std::logic_error* error) {
            std::unique_ptr<std::logic_error> owned(error);
            EXPECT_EQ(std::string(owned->what()), "Not implemented") << name;
        }
    }
}

}  // namespace
}  // namespace wq::test
