#include "transport/vsc/src/platform/tof_data_path.h"

#include <atomic>

namespace FqSlam::platform {

TofDataPath::~TofDataPath() = default;

namespace {

class UnavailableTofDataPath final : public TofDataPath {
public:
    bool create(TofDataPathHandle* handle, const int32_t*, const std::string&, const uint8_t*, std::size_t,
                TofDataPathError* error) override {
        if (handle != nullptr) {
            *handle = nullptr;
        }
        return fail(error);
    }
    bool set_completement_embedded_property_state(TofDataPathHandle, int32_t, TofDataPathError* e) override { return fail(e); }
    bool set_filtering(TofDataPathHandle, int32_t, TofDataPathError* e) override { return fail(e); }
    bool set_console_log_property_state(TofDataPathHandle, int32_t, TofDataPathError* e) override { return fail(e); }
    bool set_int16_depth_calculation(TofDataPathHandle, int32_t, TofDataPathError* e) override { return fail(e); }
    bool set_float_depth_calculation(TofDataPathHandle, int32_t, TofDataPathError* e) override { return fail(e); }
    bool set_confidence_filtering(TofDataPathHandle, int32_t, TofDataPathError* e) override { return fail(e); }
    bool set_transformation_mode(TofDataPathHandle, int32_t, TofDataPathError* e) override { return fail(e); }
    bool set_uid_confirm_state(TofDataPathHandle, int32_t, TofDataPathError* e) override { return fail(e); }
    bool configure(TofDataPathHandle, int32_t, TofDataPathError* e, std::vector<uint8_t>, bool) override { return fail(e); }
    bool process(TofDataPathHandle, const uint8_t*, std::size_t, const uint8_t*, std::size_t, TofDataPathOutput** output,
                 TofDataPathError* e) override {
        *output = nullptr;
        return fail(e);
    }
    bool mix_mode_process(TofDataPathHandle, const uint8_t*, std::size_t, uint8_t, TofDataPathOutput** output,
                          TofDataPathError* e) override {
        *output = nullptr;
        return fail(e);
    }
    bool destroy(TofDataPathHandle, TofDataPathError* e) override { return fail(e); }

private:
    static bool fail(TofDataPathError* error) {
        if (error != nullptr) {
            error->message = "no ToF data-path processor on this platform";
        }
        return false;
    }
};

std::atomic<TofDataPath*> g_installed{nullptr};

}  // namespace

TofDataPath& unavailableTofDataPath() {
    static UnavailableTofDataPath processor;
    return processor;
}

TofDataPath& tofDataPath() {
    TofDataPath* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : unavailableTofDataPath();
}

void setTofDataPath(TofDataPath* processor) { g_installed.store(processor, std::memory_order_release); }

}  // namespace FqSlam::platform
