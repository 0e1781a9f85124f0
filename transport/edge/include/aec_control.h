// `FqSlam::AECControl`: the cameras' automatic exposure control (or a manual exposure) of an
// edge device, kept as a setting set and re-sent whole on every change.
#pragma once

#include "transport/edge/include/hid_channel_slot.h"

#include <memory>
#include <mutex>

namespace FqSlam {

class Edge;

// Request 02 E3 22, then (automatic) 00 00, brightness 1 and 2 × 40/255, maximum integration
// time × 10, damping × 50, or (manual) 01 00, gain × 256 and exposure time × 256 as 16 bits LE;
// every value truncated toward zero, then its low byte (low 16 bits). Without a channel every
// command returns false and sends nothing. An `Edge` creates one and hands it its channel.
class AECControl {
public:
    virtual ~AECControl();
    AECControl(const AECControl&) = delete;
    AECControl& operator=(const AECControl&) = delete;

    // Sends the request built from these values; on success stores all seven. True when the
    // request was written (its reply is read and discarded).
    bool configure(bool enabled, int brightness1, int brightness2, float damping, float maxIntegrationTime,
                   float exposureTime, float gain);
    bool configure();  // the stored values
    bool enable();     // automatic exposure with the stored rest
    bool disable();    // manual exposure with the stored rest
    // Each setter clamps to its range, then configures with the stored rest.
    bool setTartgetBrightness(int brightness1, int brightness2);  // 0..255 each
    bool setDampingFactor(float damping);                          // 0..1
    bool setMaxIntegrationTime(float time);                        // 0..25.5
    bool setManualExposureTime(float time);                        // 0..65.792
    bool setManualExposureGain(float gain);                        // 0..24

protected:
    AECControl() = default;

private:
    friend class Edge;
    struct Settings {
        bool enabled = true;
        int brightness1 = 71;
        int brightness2 = 71;
        float damping = 0.5f;
        float maxIntegrationTime = 5.0f;
        float exposureTime = 2.56f;
        float gain = 11.0f;
    };

    void setChannel(std::shared_ptr<HID> channel) { m_channel.set(std::move(channel)); }
    Settings settings() const;
    bool configure(const Settings& settings);

    HidChannelSlot m_channel;
    mutable std::mutex m_settingsMutex;
    Settings m_settings;
};

}  // namespace FqSlam
