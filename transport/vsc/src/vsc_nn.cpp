// The neural-network set-up of the VSC channel: storing a descriptor, selecting the network's input
// camera and uploading model files to the device as blobs over bulk OUT. Progress and errors go to
// the standard streams, as for the rest of the neural-network code.
#include "transport/platform/clock.h"
#include "transport/platform/usb_backend.h"
#include "transport/vsc/include/vsc.h"
#include "transport/vsc/src/vsc_private.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>

namespace FqSlam {

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kBlobChunk = 1048576;
constexpr std::size_t kBlobHeader = 16;
constexpr std::size_t kMaxBlobs = 4;

// Names separated by runs of white space; text that begins with white space gives an empty first
// name (the upload then stops there), trailing white space gives nothing.
std::vector<std::string> splitNames(const std::string& text) {
    auto space = [&](std::size_t i) { return std::isspace(static_cast<unsigned char>(text[i])) != 0; };
    std::vector<std::string> names;
    if (!text.empty() && space(0)) {
        names.emplace_back();
    }
    std::size_t i = 0;
    while (true) {
        while (i < text.size() && space(i)) {
            ++i;
        }
        if (i == text.size()) {
            return names;
        }
        const std::size_t start = i;
        while (i < text.size() && !space(i)) {
            ++i;
        }
        names.push_back(text.substr(start, i - start));
    }
}

template <typename T>
void put(uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

std::shared_ptr<const CNNModelDescriptor> VSC_Private::cnnDescriptor() const {
    std::lock_guard lock(m_cnn_descriptor_mutex);
    if (!m_cnn_descriptor) {
        static const auto kDefault = std::make_shared<const CNNModelDescriptor>();
        return kDefault;
    }
    return m_cnn_descriptor;
}

bool VSC_Private::setCNNDescriptor(const std::string& path) {
    auto descriptor = std::make_shared<const CNNModelDescriptor>(parseCNNDescriptor(path));
    if (descriptor->version < 0) {
        std::cerr << "Failed to parse CNN descriptor" << std::endl;
        return false;
    }
    std::cout << *descriptor << std::endl;
    {
        std::lock_guard lock(m_cnn_descriptor_mutex);
        m_cnn_descriptor = descriptor;
    }
    if (!descriptor->source.empty()) {
        std::string source = descriptor->source;
        std::transform(source.begin(), source.end(), source.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        int selected = m_cnn_source;
        if (source == "left") {
            selected = VSC::LEFT;
        } else if (source == "right") {
            selected = VSC::RIGHT;
        } else if (source == "rgb") {
            selected = VSC::RGB;
        } else if (source == "tof") {
            selected = VSC::TOF;
        } else {
            std::cerr << "Unknown source: '" << descriptor->source << "'" << std::endl;
        }
        setObjectDetectionSource(static_cast<VSC::ObjectDetectionSource>(selected));
    }
    if (!descriptor->model.empty()) {
        sendBlob(descriptor->model);
    } else {
        std::cerr << "No model in this description" << std::endl;
    }
    return true;
}

bool VSC_Private::sendBlob(const std::string& paths) {
    const std::vector<std::string> names = splitNames(paths);
    uint32_t request[2] = {static_cast<uint32_t>(m_cnn_source.load()), 1};
    sendControl(true, CNN_INDEX, reinterpret_cast<uint8_t*>(request), sizeof request);

    const std::size_t count = std::min(names.size(), kMaxBlobs);
    std::printf("blob number: %d\r\n", static_cast<int>(count));
    std::fflush(stdout);
    bool allSent = true;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& name = names[i];
        uint64_t size = 0;
        {
            std::ifstream probe(name, std::ios::binary | std::ios::ate);
            if (!probe) {
                std::cerr << "File not found '" << name << "'" << std::endl;
                return false;
            }
            const auto end = probe.tellg();
            size = end > 0 ? static_cast<uint64_t>(end) : 0;
        }
        // N travels as a u32 and the whole blob must fit one send.
        if (size == 0 || size > std::numeric_limits<uint32_t>::max() - kBlobHeader) {
            std::cerr << "Invalid model '" << name << "'" << std::endl;
            return false;
        }
        std::cout << "Set model '" << name << "'" << std::endl;

        std::ifstream file(name, std::ios::binary);
        if (!file) {
            std::cerr << "Failed to open model file" << std::endl;
            return false;
        }
        std::unique_ptr<uint8_t[]> blob;
        try {
            blob = std::make_unique<uint8_t[]>(size + kBlobHeader);
        } catch (const std::bad_alloc&) {
            std::cerr << "Invalid model '" << name << "'" << std::endl;
            return false;
        }
        blob[0] = 9;
        blob[1] = static_cast<uint8_t>(count);
        put(blob.get() + 2, static_cast<uint16_t>(i));
        put(blob.get() + 4, static_cast<uint32_t>(size));
        put(blob.get() + 8, uint32_t{111});
        put(blob.get() + 12, uint32_t{0xFFFF});
        file.read(reinterpret_cast<char*>(blob.get() + kBlobHeader), static_cast<std::streamsize>(size));
        if (static_cast<uint64_t>(file.gcount()) != size) {
            std::cerr << "Invalid model '" << name << "'" << std::endl;
            return false;
        }
        if (!sendBlobData(blob.get(), size + kBlobHeader)) {
            std::cerr << "Error sending blob!" << std::endl;
            allSent = false;
        }
        m_clock.sleep_for(5ms);
    }
    return allSent;
}

bool VSC_Private::sendBlobData(const uint8_t* bytes, std::size_t count) {
    if (bytes == nullptr) {
        return false;
    }
    std::lock_guard lock(m_control_mutex);
    std::size_t sent = 0;
    while (sent < count) {
        const int chunk = static_cast<int>(std::min(kBlobChunk, count - sent));
        int moved = 0;
        const int code = m_usb.bulk_transfer(m_handle, kBulkOut, const_cast<uint8_t*>(bytes + sent), chunk, &moved,
                                             kBulkTimeout_ms);
        if (code < 0 || moved != chunk) {
            std::printf("[%s] vsc transfer fails %d, actual len[%d], expect len[%d], over [%d]\r\n", "sendBlobData",
                        code, moved, static_cast<int>(count), static_cast<int>(sent));
            std::fflush(stdout);
            return false;
        }
        sent += static_cast<std::size_t>(chunk);
    }
    return true;
}

// ---- facade --------------------------------------------------------------------------------------

bool VSC::setObjectDetectionDescriptor(const std::string& path) { return m_engine->setCNNDescriptor(path); }

bool VSC::setObjectDetectionModel(const std::string& path) { return m_engine->sendBlob(path); }

object_descriptor VSC::getObjectDetectionDescriptor() const {
    return toObjectDescriptor(*m_engine->cnnDescriptor());
}

}  // namespace FqSlam
