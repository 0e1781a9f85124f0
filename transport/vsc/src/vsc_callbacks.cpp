// Callback registration of the VSC facade: identifiers per stream kind under one mutex, and slots
// that keep a throwing callback from ending the publisher's pass.
#include "transport/vsc/include/vsc.h"

#include "transport/vsc/src/vsc_callback_ids.h"
#include "transport/vsc/src/vsc_log.h"
#include "transport/vsc/src/vsc_private.h"

#include <exception>

namespace FqSlam {

namespace log = wq::vsc::log;

namespace {

template <typename Arg>
int connect(std::mutex& mutex, boost::signals2::signal<void(Arg)>& signal, VscCallbackKind& kind,
            std::function<void(Arg)> callback) {
    if (!callback) {
        log::error("VSC callback not registered: empty function");
        return -1;
    }
    auto slot = [callback = std::move(callback)](Arg value) {
        try {
            callback(std::move(value));
        } catch (const std::exception& error) {
            log::error("VSC callback failed: {}", error.what());
        } catch (...) {
            log::error("VSC callback failed: {}", "unknown exception");
        }
    };
    std::lock_guard lock(mutex);
    const int id = ++kind.counter;
    kind.connections.emplace(id, wq::connectGated(signal, std::function<void(Arg)>(std::move(slot))));
    return id;
}

// Returns once no call of the callback runs on the publisher (at once when called from it).
bool disconnect(std::mutex& mutex, VscCallbackKind& kind, int id) {
    wq::GatedConnection removed;
    {
        std::lock_guard lock(mutex);
        const auto found = kind.connections.find(id);
        if (found == kind.connections.end()) {
            return false;
        }
        removed = std::move(found->second);
        kind.connections.erase(found);
    }
    removed.release();
    return true;
}

}  // namespace

#define WQ_VSC_CALLBACK_KIND(Name, Type, signal, kind)                                                  \
    int VSC::register##Name##Callback(Type callback) {                                                \
        return connect(m_callbackMutex, m_engine->signal, m_callbacks->kind, std::move(callback));   \
    }                                                                                                 \
    bool VSC::unregister##Name##Callback(int id) { return disconnect(m_callbackMutex, m_callbacks->kind, id); }

WQ_VSC_CALLBACK_KIND(Tof, TofCallback, m_tof_signal, tof)
WQ_VSC_CALLBACK_KIND(Rgb, RgbCallback, m_rgb_signal, rgb)
WQ_VSC_CALLBACK_KIND(Rgb2, RgbCallback, m_rgb2_signal, rgb2)
WQ_VSC_CALLBACK_KIND(Stereo, StereoCallback, m_stereo_signal, stereo)
WQ_VSC_CALLBACK_KIND(StereoB, StereoCallback, m_stereo_b_signal, stereoB)
WQ_VSC_CALLBACK_KIND(StereoAntiDistortion, StereoCallback, m_stereo_undistorted_signal, stereoUndistorted)
WQ_VSC_CALLBACK_KIND(Eyetracking, EyetrackingCallback, m_eyetracking_signal, eyetracking)
WQ_VSC_CALLBACK_KIND(Audio, AudioCallback, m_audio_signal, audio)
WQ_VSC_CALLBACK_KIND(StereoDepth, StereoDepthCallback, m_sgbm_signal, stereoDepth)
WQ_VSC_CALLBACK_KIND(Object, ObjectCallback, m_cnn_signal, object)
WQ_VSC_CALLBACK_KIND(CNNRawWrapper, CnnRawCallback, m_cnn_raw_signal, cnnRaw)
WQ_VSC_CALLBACK_KIND(Thermal, ThermalCallback, m_thermal_signal, thermal)
WQ_VSC_CALLBACK_KIND(EdgeLoc, EdgeLocCallback, m_edge_loc_signal, edgeLoc)

#undef WQ_VSC_CALLBACK_KIND

}  // namespace FqSlam
