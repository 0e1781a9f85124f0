/*
 * Drives one data-path processor through its life: creating it with a copied calibration, setting
 * properties and configuring it, feeding it frames, and destroying it. The handle is the shared
 * state: it is null whenever no processor exists, and create, destroy and the destructor all
 * decide by it. Frames go in as the first or second input, and the output comes back as a pointer
 * to the processor's own record, or null after a failure is reported. Filter bytes have to be
 * stored before the create that should use them, because they are passed on only while
 * configuring.
 */
#include "transport/vsc/src/tof_processor.h"

#include "transport/vsc/src/vsc_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>

namespace FqSlam {

namespace log = wq::vsc::log;

// A 3 × 2 image 1 2 3 / 4 5 6 becomes 4 1 / 5 2 / 6 3. The turn needs a second buffer because the
// result has a different row length, so writing straight into the image would overwrite values not
// yet read.
void rotateClockwise(uint16_t* image, int32_t columns, int32_t rows, std::vector<uint16_t>& scratch) {
    const std::size_t c = static_cast<std::size_t>(columns);
    const std::size_t r = static_cast<std::size_t>(rows);
    // The buffer never shrinks, so after a larger image it holds more than c * r values; the copy
    // at the end therefore counts c * r and not the buffer's size.
    if (scratch.size() < c * r) {
        scratch.resize(c * r);
    }
    // Row j of the result is source column j read bottom to top: out(j, r - 1 - i) = in(i, j). In
    // tiles, so that reads and writes both stay within a few cache lines.
    constexpr std::size_t kTile = 32;
    uint16_t* out = scratch.data();
    for (std::size_t i0 = 0; i0 < r; i0 += kTile) {
        const std::size_t i1 = std::min(r, i0 + kTile);
        for (std::size_t j0 = 0; j0 < c; j0 += kTile) {
            const std::size_t j1 = std::min(c, j0 + kTile);
            for (std::size_t j = j0; j < j1; ++j) {
                // Points at the last value of result row j, and each source row i then steps back
                // by i. With r = 2 and j = 1 this is slot 3: source row 0 lands in slot 3 and
                // source row 1 in slot 2.
                uint16_t* row = out + j * r + (r - 1);
                for (std::size_t i = i0; i < i1; ++i) {
                    row[-static_cast<std::ptrdiff_t>(i)] = image[i * c + j];
                }
            }
        }
    }
    std::copy(scratch.data(), scratch.data() + c * r, image);
}

// The product is taken in 64 bits, so two large 32-bit dimensions cannot wrap into a matching
// count. A zero or negative dimension gives 0 pixels, which is a mismatch even when both counts
// are 0. The division by 2 is for the two bytes of each value.
std::string tofOutputMismatch(const platform::TofDataPathOutput& output) {
    const uint64_t pixels = output.columns > 0 && output.rows > 0
                                ? static_cast<uint64_t>(output.columns) * static_cast<uint64_t>(output.rows)
                                : 0;
    // A record holds at most 2^32 - 1 bytes.
    if (pixels != 0 && pixels <= UINT32_MAX / 2 && output.depthCount == pixels && output.irCount == pixels && output.depth != nullptr &&
        output.ir != nullptr) {
        return {};
    }
    return fmt::format("ToF output {}x{} does not match {} depth and {} IR values", output.columns, output.rows,
                       output.depthCount, output.irCount);
}

namespace {

// The output when its geometry holds, else null with the mismatch logged.
platform::TofDataPathOutput* checked(platform::TofDataPathOutput* output) {
    // Nothing is logged here, since process has already reported the missing output.
    if (output == nullptr) {
        return nullptr;
    }
    if (const std::string mismatch = tofOutputMismatch(*output); !mismatch.empty()) {
        log::error("{}", mismatch);
        return nullptr;
    }
    return output;
}

}  // namespace

TofProcessor::~TofProcessor() {
    if (m_handle != nullptr) {
        toflib_api_destroy();
    }
}

bool TofProcessor::toflib_api_create(int32_t softwareId, int32_t uid, const uint8_t* calibration, std::size_t size,
                                     const std::string& text) {
    m_software_id = softwareId;
    m_uid = uid;
    if (calibration == nullptr || size == 0) {
        std::cerr << "online processor could not initialize calibration data " << std::endl;
        return false;
    }
    // The processor is given a pointer into this member, not the caller's buffer, so the caller
    // may free its bytes after the call.
    m_calibration.assign(calibration, calibration + size);
    if (m_handle != nullptr || !createAndConfigure(text)) {
        std::cerr << "online processor setup failed." << std::endl;
        return false;
    }
    return true;
}

bool TofProcessor::createAndConfigure(const std::string& text) {
    platform::TofDataPathError error;
    // The message is printed before the clean-up, and destroy gets its own error object, so the
    // reason shown is that of the call that failed. Returning false lets each failing step end
    // with a single return.
    const auto fail = [&](const char* text) {
        std::cerr << text << error.message << std::endl;
        if (m_handle != nullptr) {
            platform::TofDataPathError ignored;
            m_path.destroy(m_handle, &ignored);
        }
        m_handle = nullptr;
        return false;
    };
    if (!m_path.create(&m_handle, &m_software_id, text, m_calibration.data(), m_calibration.size(), &error)) {
        return fail("Failed to create processor: ");
    }
    using Setter = bool (platform::TofDataPath::*)(platform::TofDataPathHandle, int32_t, platform::TofDataPathError*);
    struct Property {
        Setter set;
        int32_t value;
        const char* failure;
    };
    // Each row pairs a setter with its value and the text for its failure. The rows run in order,
    // the first refusal destroys the new processor, and configure is reached only when all have
    // succeeded.
    static constexpr Property properties[] = {
        {&platform::TofDataPath::set_completement_embedded_property_state, 0,
         "Failed to set completement embedded property state: "},
        {&platform::TofDataPath::set_filtering, 1, "Failed to configure processor: "},
        {&platform::TofDataPath::set_console_log_property_state, 0, "Failed to configure processor: "},
        {&platform::TofDataPath::set_int16_depth_calculation, 1, "Failed to set output int16_t depth property state: "},
        {&platform::TofDataPath::set_float_depth_calculation, 1, "Failed to set output float depth property state: "},
        {&platform::TofDataPath::set_confidence_filtering, 1,
         "Failed to set output filtered confidence property state: "},
        {&platform::TofDataPath::set_transformation_mode, 0, "Failed to set transfomation mode: "},
        {&platform::TofDataPath::set_uid_confirm_state, 1, "Failed to set uid confirm state: "},
    };
    for (const Property& property : properties) {
        if (!(m_path.*property.set)(m_handle, property.value, &error)) {
            return fail(property.failure);
        }
    }
    // The filter and its flag go in on each create, so a filter set once also applies after a
    // destroy and a new create.
    if (!m_path.configure(m_handle, m_uid, &error, m_filter, m_filter_flag)) {
        return fail("Failed to configure processor: ");
    }
    return true;
}

bool TofProcessor::toflib_api_destroy() {
    if (m_handle == nullptr) {
        return false;
    }
    platform::TofDataPathError error;
    const bool destroyed = m_path.destroy(m_handle, &error);
    // Cleared even when the processor refused, so a second destroy does not reuse the handle and a
    // new create is possible.
    m_handle = nullptr;
    if (!destroyed) {
        std::cerr << "Failed to destroy processor: " << error.message << std::endl;
    }
    return destroyed;
}

platform::TofDataPathOutput* TofProcessor::process(const uint8_t* first, std::size_t firstSize, const uint8_t* second,
                                                   std::size_t secondSize) {
    platform::TofDataPathError error;
    platform::TofDataPathOutput* output = nullptr;
    // A call that succeeds but leaves the output null counts as a failure too, so callers need
    // only one null test.
    if (!m_path.process(m_handle, first, firstSize, second, secondSize, &output, &error) || output == nullptr) {
        std::cerr << "Failed to apply depth processing: " << error.message << std::endl;
        return nullptr;
    }
    return output;
}

platform::TofDataPathOutput* TofProcessor::toflib_api_process(const uint8_t* data, std::size_t size) {
    return checked(process(nullptr, 0, data, size));
}

// The output is returned without the geometry comparison that toflib_api_process makes.
platform::TofDataPathOutput* TofProcessor::toflib_api_process_first(const uint8_t* data, std::size_t size) {
    return process(data, size, nullptr, 0);
}

platform::TofDataPathOutput* TofProcessor::toflib_api_process_rotated(const uint8_t* data, std::size_t size,
                                                                      int32_t* rows, int32_t* columns) {
    platform::TofDataPathOutput* output = toflib_api_process(data, size);
    if (output == nullptr) {
        return nullptr;
    }
    *rows = output->rows;
    *columns = output->columns;
    // The geometry check has already passed, so both buffers hold columns × rows values. The
    // output's own columns and rows stay as they were: 640 × 480 still reads so, though the images
    // now have 640 rows of 480 values.
    rotateClockwise(output->depth, output->columns, output->rows, m_rotation);
    rotateClockwise(output->ir, output->columns, output->rows, m_rotation);
    return output;
}

platform::TofDataPathOutput* TofProcessor::toflib_api_mix_mode_process(const uint8_t* data, std::size_t size,
                                                                       uint8_t subMode) {
    platform::TofDataPathError error;
    platform::TofDataPathOutput* output = nullptr;
    if (!m_path.mix_mode_process(m_handle, data, size, subMode, &output, &error) || output == nullptr) {
        std::cerr << "Failed to apply depth_process processing: " << error.message << std::endl;
        return nullptr;
    }
    return checked(output);
}

void TofProcessor::toflib_api_set_filter(const uint8_t* bytes, std::size_t count) {
    // Replaces an earlier filter. A processor that already exists is not reconfigured; the bytes
    // reach it at the next create.
    m_filter.assign(bytes, bytes + count);
    m_filter_flag = true;
    std::cout << "sonytof set filter json file success!!!\n";
}

}  // namespace FqSlam
