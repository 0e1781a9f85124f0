// A ToF data-path processor that records every call with its arguments, fails chosen calls on
// demand, and answers the processing calls with a scripted output or the stand-in's.
#pragma once

#include "transport/vsc/src/platform/tof_data_path.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace wq::test {

// Installs a data-path processor for the life of the object (make it before the engine).
class ScopedTofDataPath {
public:
    explicit ScopedTofDataPath(FqSlam::platform::TofDataPath& path) { FqSlam::platform::setTofDataPath(&path); }
    ~ScopedTofDataPath() { FqSlam::platform::setTofDataPath(nullptr); }
    ScopedTofDataPath(const ScopedTofDataPath&) = delete;
    ScopedTofDataPath& operator=(const ScopedTofDataPath&) = delete;
};

class RecordingTofDataPath final : public FqSlam::platform::TofDataPath {
public:
    using Bytes = std::vector<uint8_t>;
    using Handle = FqSlam::platform::TofDataPathHandle;
    using Output = FqSlam::platform::TofDataPathOutput;

    // In the order of the interface; the eight setters are SetX.
    enum class Call {
        Create,
        SetCompletementEmbedded,
        SetFiltering,
        SetConsoleLog,
        SetInt16Depth,
        SetFloatDepth,
        SetConfidenceFiltering,
        SetTransformationMode,
        SetUidConfirm,
        Configure,
        Process,
        MixModeProcess,
        Destroy,
    };

    struct Record {
        Call call = Call::Create;
        Handle handle = nullptr;  // the handle passed (create: the one made, null on failure)
        int32_t softwareId = 0;   // create, read through its address
        std::string text;         // create
        Bytes calibration;        // create
        int32_t value = 0;        // setters
        int32_t uid = 0;          // configure
        Bytes filter;             // configure
        bool filterFlag = false;  // configure
        Bytes first;              // process (the first input), mix mode (the data)
        bool firstGiven = false;
        Bytes second;             // process
        bool secondGiven = false;
        uint8_t subMode = 0;      // mix mode
    };

    // standIn: forward every call to standInTofDataPath() after recording it (its handles, its
    // output); else handles are counters and the processing calls answer with the scripted output.
    explicit RecordingTofDataPath(bool standIn = false) : m_stand_in(standIn) {}

    std::vector<Record> records() const;
    std::vector<Call> calls() const;
    void clear();

    // The next `times` calls of `call` fail with `message` (create makes no handle; destroy still
    // releases it).
    void fail(Call call, int times, std::string message);

    // Answer of the processing calls when not forwarding: a copy of these images on every call
    // (the glue may rotate them in place). The counts are the vectors' sizes unless set here.
    void setOutput(int32_t columns, int32_t rows, std::vector<uint16_t> depth, std::vector<uint16_t> ir);
    void setOutputCounts(uint64_t depthCount, uint64_t irCount);

    // Handles made and not destroyed.
    int liveHandles() const;

    bool create(Handle* handle, const int32_t* softwareId, const std::string& text, const uint8_t* calibration,
                std::size_t calibrationSize, FqSlam::platform::TofDataPathError* error) override;
    bool set_completement_embedded_property_state(Handle h, int32_t v, FqSlam::platform::TofDataPathError* e) override;
    bool set_filtering(Handle h, int32_t v, FqSlam::platform::TofDataPathError* e) override;
    bool set_console_log_property_state(Handle h, int32_t v, FqSlam::platform::TofDataPathError* e) override;
    bool set_int16_depth_calculation(Handle h, int32_t v, FqSlam::platform::TofDataPathError* e) override;
    bool set_float_depth_calculation(Handle h, int32_t v, FqSlam::platform::TofDataPathError* e) override;
    bool set_confidence_filtering(Handle h, int32_t v, FqSlam::platform::TofDataPathError* e) override;
    bool set_transformation_mode(Handle h, int32_t v, FqSlam::platform::TofDataPathError* e) override;
    bool set_uid_confirm_state(Handle h, int32_t v, FqSlam::platform::TofDataPathError* e) override;
    bool configure(Handle h, int32_t uid, FqSlam::platform::TofDataPathError* e, std::vector<uint8_t> filter,
                   bool filterFlag) override;
    bool process(Handle h, const uint8_t* first, std::size_t firstSize, const uint8_t* second, std::size_t secondSize,
                 Output** output, FqSlam::platform::TofDataPathError* e) override;
    bool mix_mode_process(Handle h, const uint8_t* data, std::size_t size, uint8_t subMode, Output** output,
                          FqSlam::platform::TofDataPathError* e) override;
    bool destroy(Handle h, FqSlam::platform::TofDataPathError* e) override;

private:
    // Records `record`; true when the call is to fail (with the error filled).
    bool note(Record record, FqSlam::platform::TofDataPathError* error);
    bool setter(Call call, Handle h, int32_t value, FqSlam::platform::TofDataPathError* e);
    bool scripted(Output** output);

    const bool m_stand_in;
    mutable std::mutex m_mutex;
    std::vector<Record> m_records;
    std::map<Call, std::pair<int, std::string>> m_failures;
    uintptr_t m_next_handle = 0x1000;
    int m_live_handles = 0;
    int32_t m_columns = 0;
    int32_t m_rows = 0;
    std::vector<uint16_t> m_depth, m_ir;
    std::vector<uint16_t> m_depth_out, m_ir_out;
    uint64_t m_depth_count = 0, m_ir_count = 0;
    Output m_output;
};

}  // namespace wq::test
