#include "tests/support/recording_tof_data_path.h"

namespace wq::test {

using FqSlam::platform::standInTofDataPath;
using FqSlam::platform::TofDataPathError;

namespace {

// A null pointer gives empty bytes whatever the size, which looks the same as an empty input; the
// firstGiven and secondGiven flags of the record tell the two apart.
RecordingTofDataPath::Bytes copyOf(const uint8_t* data, std::size_t size) {
    return data != nullptr ? RecordingTofDataPath::Bytes(data, data + size) : RecordingTofDataPath::Bytes{};
}

RecordingTofDataPath::Record recordOf(RecordingTofDataPath::Call call, RecordingTofDataPath::Handle handle) {
    RecordingTofDataPath::Record record;
    record.call = call;
    record.handle = handle;
    return record;
}

}  // namespace

std::vector<RecordingTofDataPath::Record> RecordingTofDataPath::records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<RecordingTofDataPath::Call> RecordingTofDataPath::calls() const {
    std::lock_guard lock(m_mutex);
    std::vector<Call> calls;
    for (const Record& r : m_records) {
        calls.push_back(r.call);
    }
    return calls;
}

// Drops only the records: pending failures, the scripted output and the live handle count stay as
// they are.
void RecordingTofDataPath::clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

// A second call for the same kind replaces the remaining count and message rather than adding to
// them; zero times cancels a pending failure.
void RecordingTofDataPath::fail(Call call, int times, std::string message) {
    std::lock_guard lock(m_mutex);
    m_failures[call] = {times, std::move(message)};
}

void RecordingTofDataPath::setOutput(int32_t columns, int32_t rows, std::vector<uint16_t> depth,
                                     std::vector<uint16_t> ir) {
    std::lock_guard lock(m_mutex);
    m_columns = columns;
    m_rows = rows;
    // The sizes are read before the vectors are moved from. They also overwrite counts set
    // earlier, so setOutputCounts() has an effect only when called after setOutput().
    m_depth_count = depth.size();
    m_ir_count = ir.size();
    m_depth = std::move(depth);
    m_ir = std::move(ir);
}

// Changes the reported counts alone; the image buffers keep their length.
void RecordingTofDataPath::setOutputCounts(uint64_t depthCount, uint64_t irCount) {
    std::lock_guard lock(m_mutex);
    m_depth_count = depthCount;
    m_ir_count = irCount;
}

int RecordingTofDataPath::liveHandles() const {
    std::lock_guard lock(m_mutex);
    return m_live_handles;
}

// The record is kept even when the call fails. After fail(call, 2, message) the next two such
// calls return true and lower the count to 0; the third finds 0 and returns false. The entry stays
// in the map with its count used up.
bool RecordingTofDataPath::note(Record record, TofDataPathError* error) {
    std::lock_guard lock(m_mutex);
    // Read before the record is moved into the list.
    const Call call = record.call;
    m_records.push_back(std::move(record));
    auto failure = m_failures.find(call);
    if (failure == m_failures.end() || failure->second.first <= 0) {
        return false;
    }
    --failure->second.first;
    if (error != nullptr) {
        error->message = failure->second.second;
    }
    return true;
}

bool RecordingTofDataPath::create(Handle* handle, const int32_t* softwareId, const std::string& text,
                                  const uint8_t* calibration, std::size_t calibrationSize, TofDataPathError* error) {
    Record record = recordOf(Call::Create, nullptr);
    record.softwareId = softwareId != nullptr ? *softwareId : 0;
    record.text = text;
    record.calibration = copyOf(calibration, calibrationSize);
    const std::size_t at = [&] {
        std::lock_guard lock(m_mutex);
        return m_records.size();
    }();
    if (note(std::move(record), error)) {
        return false;
    }
    // A failure here returns before the handle is counted, so liveHandles() stays unchanged and
    // the record keeps its null handle.
    if (m_stand_in && !standInTofDataPath().create(handle, softwareId, text, calibration, calibrationSize, error)) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    // The counter starts at 0x1000, so the first handle is 0x1000 and the next 0x1001: distinct
    // and not null, which destroy() needs to count them back down.
    if (!m_stand_in) {
        *handle = reinterpret_cast<Handle>(m_next_handle++);
    }
    m_records[at].handle = *handle;
    ++m_live_handles;
    return true;
}

bool RecordingTofDataPath::setter(Call call, Handle h, int32_t value, TofDataPathError* e) {
    Record record = recordOf(call, h);
    record.value = value;
    return !note(std::move(record), e);
}

#define WQ_RECORDING_SETTER(member, call)                                                     \
    bool RecordingTofDataPath::member(Handle h, int32_t v, TofDataPathError* e) {            \
        return setter(call, h, v, e) && (!m_stand_in || standInTofDataPath().member(h, v, e)); \
    }
WQ_RECORDING_SETTER(set_completement_embedded_property_state, Call::SetCompletementEmbedded)
WQ_RECORDING_SETTER(set_filtering, Call::SetFiltering)
WQ_RECORDING_SETTER(set_console_log_property_state, Call::SetConsoleLog)
WQ_RECORDING_SETTER(set_int16_depth_calculation, Call::SetInt16Depth)
WQ_RECORDING_SETTER(set_float_depth_calculation, Call::SetFloatDepth)
WQ_RECORDING_SETTER(set_confidence_filtering, Call::SetConfidenceFiltering)
WQ_RECORDING_SETTER(set_transformation_mode, Call::SetTransformationMode)
WQ_RECORDING_SETTER(set_uid_confirm_state, Call::SetUidConfirm)
#undef WQ_RECORDING_SETTER

bool RecordingTofDataPath::configure(Handle h, int32_t uid, TofDataPathError* e, std::vector<uint8_t> filter,
                                     bool filterFlag) {
    Record record = recordOf(Call::Configure, h);
    record.uid = uid;
    // Copied, not moved, because the filter may still have to be forwarded below.
    record.filter = filter;
    record.filterFlag = filterFlag;
    if (note(std::move(record), e)) {
        return false;
    }
    return !m_stand_in || standInTofDataPath().configure(h, uid, e, std::move(filter), filterFlag);
}

// The copies are made before their data pointers are taken, since assigning to the vectors may
// reallocate them. All handles share this one output, so a result holds only until the next
// scripted processing call overwrites it.
bool RecordingTofDataPath::scripted(Output** output) {
    std::lock_guard lock(m_mutex);
    m_depth_out = m_depth;
    m_ir_out = m_ir;
    m_output = Output{m_columns, m_rows, m_ir_out.data(), m_ir_count, m_depth_out.data(), m_depth_count};
    *output = &m_output;
    return true;
}

// The output is cleared first, so a scripted failure leaves the caller with null instead of an
// earlier result.
bool RecordingTofDataPath::process(Handle h, const uint8_t* first, std::size_t firstSize, const uint8_t* second,
                                   std::size_t secondSize, Output** output, TofDataPathError* e) {
    *output = nullptr;
    Record record = recordOf(Call::Process, h);
    record.first = copyOf(first, firstSize);
    record.firstGiven = first != nullptr;
    record.second = copyOf(second, secondSize);
    record.secondGiven = second != nullptr;
    if (note(std::move(record), e)) {
        return false;
    }
    return m_stand_in ? standInTofDataPath().process(h, first, firstSize, second, secondSize, output, e)
                      : scripted(output);
}

// The single input is recorded as the first one; the second stays empty and marked as not given.
bool RecordingTofDataPath::mix_mode_process(Handle h, const uint8_t* data, std::size_t size, uint8_t subMode,
                                            Output** output, TofDataPathError* e) {
    *output = nullptr;
    Record record = recordOf(Call::MixModeProcess, h);
    record.first = copyOf(data, size);
    record.firstGiven = data != nullptr;
    record.subMode = subMode;
    if (note(std::move(record), e)) {
        return false;
    }
    return m_stand_in ? standInTofDataPath().mix_mode_process(h, data, size, subMode, output, e) : scripted(output);
}

bool RecordingTofDataPath::destroy(Handle h, TofDataPathError* e) {
    const bool failing = note(recordOf(Call::Destroy, h), e);
    bool destroyed = true;
    if (m_stand_in) {
        TofDataPathError ignored;
        destroyed = standInTofDataPath().destroy(h, failing ? &ignored : e);
    }
    // Destroying null is recorded but leaves the count alone, as no create was counted for it.
    if (h != nullptr) {
        std::lock_guard lock(m_mutex);
        --m_live_handles;
    }
    return destroyed && !failing;
}

}  // namespace wq::test
