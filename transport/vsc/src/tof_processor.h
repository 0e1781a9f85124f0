// The ToF processor slot of one VSC engine: the data-path processor's handle with the set-up it is
// created with, the create, destroy, process and filter operations around the processor's calls,
// and the clockwise rotation of its images.
#pragma once

#include "transport/vsc/src/platform/tof_data_path.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace FqSlam {

// Turns `columns` × `rows` values at `image` 90° clockwise in place (the result has `columns` rows
// of `rows` values), through `scratch`, which grows to the image and is reused.
void rotateClockwise(uint16_t* image, int32_t columns, int32_t rows, std::vector<uint16_t>& scratch);

// Failures print on the standard error stream. Only the engine's publisher thread calls the
// operations; the destructor destroys a remaining processor.
class TofProcessor {
public:
    explicit TofProcessor(platform::TofDataPath& path) : m_path(path) {}
    ~TofProcessor();
    TofProcessor(const TofProcessor&) = delete;
    TofProcessor& operator=(const TofProcessor&) = delete;

    // Keeps a copy of the calibration and creates and configures the processor; false (and no
    // processor) when any call fails or a processor already exists.
    bool toflib_api_create(int32_t softwareId, int32_t uid, const uint8_t* calibration, std::size_t size,
                           const std::string& text);
    // False when there was no processor or the processor refused; the handle is cleared either way.
    bool toflib_api_destroy();
    // The frame as the processor's second input.
    platform::TofDataPathOutput* toflib_api_process(const uint8_t* data, std::size_t size);
    // As toflib_api_process, then both images turned clockwise in the output's own buffers.
    // `rows` and `columns` receive the processor's dimensions (before the rotation).
    platform::TofDataPathOutput* toflib_api_process_rotated(const uint8_t* data, std::size_t size, int32_t* rows,
                                                            int32_t* columns);
    // The frame as the processor's first input.
    platform::TofDataPathOutput* toflib_api_process_first(const uint8_t* data, std::size_t size);
    platform::TofDataPathOutput* toflib_api_mix_mode_process(const uint8_t* data, std::size_t size, uint8_t subMode);
    // Kept for every later create, with the filter flag set.
    void toflib_api_set_filter(const uint8_t* bytes, std::size_t count);

    bool created() const { return m_handle != nullptr; }

private:
    bool createAndConfigure(const std::string& text);
    platform::TofDataPathOutput* process(const uint8_t* first, std::size_t firstSize, const uint8_t* second,
                                         std::size_t secondSize);

    platform::TofDataPath& m_path;
    platform::TofDataPathHandle m_handle = nullptr;
    int32_t m_software_id = 0;
    std::vector<uint8_t> m_calibration;
    int32_t m_uid = 0;
    std::vector<uint8_t> m_filter;
    bool m_filter_flag = false;
    std::vector<uint16_t> m_rotation;  // grows to the largest rotated image
};

// The output's geometry error ("ToF output CxR does not match D depth and I IR values"), or empty
// when columns and rows are positive and both counts equal their product.
std::string tofOutputMismatch(const platform::TofDataPathOutput& output);

}  // namespace FqSlam
