// The external pose stream: samples of an external positioning source pushed by the
// application.
#pragma once

#include <wq/external_stream.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace wq {

class DeviceDriver;

class ExternalStreamImpl : public ExternalStream {
public:
    explicit ExternalStreamImpl(std::shared_ptr<DeviceDriver> driver);
    ~ExternalStreamImpl() override;

    bool start() override;
    bool stop() override;
    int registerCallback(std::function<void(const Pose&)> callback) override;
    bool unregisterCallback(int id) override;

    // Feed one sample (with or without a pose) into the stream on the caller's thread.
    void pushExternalData(ExternalData& data);
    void pushExternalData(ExternalData& data, Pose& pose);

private:
    std::shared_ptr<DeviceDriver> m_driver;
};

}  // namespace wq
