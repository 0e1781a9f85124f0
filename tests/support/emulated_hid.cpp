/*
 * Plays the device side of a HID connection for tests: a report written by the code under test is
 * matched by its leading bytes, turned into a reply and kept until an input-report read fetches
 * it. Each device on the emulated bus has a face holding its settings, stored memory, prepared
 * replies, faults and call log, and open handles refer to it by device id. Interrupt reports take
 * a separate path, from a queue filled by the test to the timed read. One mutex guards all of this
 * state, and one condition variable joins the test's threads with the readers.
 */
#include "tests/support/emulated_hid.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace wq::test {

namespace {

// The size test comes first because std::equal would otherwise read past the end of a shorter
// command. An empty prefix matches every command, which holds for prepared replies and faults too.
bool startsWith(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& prefix) {
    return prefix.size() <= bytes.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// Gives each reply the full report length with zeros after the header, so that later code can fill
// in fixed positions without growing the vector.
std::vector<uint8_t> report(std::initializer_list<uint8_t> header) {
    std::vector<uint8_t> bytes(header);
    bytes.resize(EmulatedHid::kReportLength, 0);
    return bytes;
}

}  // namespace

// ---- edge channel ------------------------------------------------------------------------------
namespace {

// Writes the low byte first: 0x12345678 at position 3 becomes 78 56 34 12 in bytes 3 to 6. The
// reply must already reach at + 4 bytes.
void putU32(std::vector<uint8_t>& reply, std::size_t at, uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        reply[at + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The edge queries' replies; none for any other command.
std::optional<std::vector<uint8_t>> edgeAnswer(const EmulatedEdgeAnswers& edge, const std::vector<uint8_t>& command) {
    // Byte 3 normally repeats the command's third byte. A test that sets tagByte replaces it in
    // every tagged reply, to see how the reader takes a mismatch.
    const auto tagged = [&](std::initializer_list<uint8_t> header, uint8_t tag) {
        std::vector<uint8_t> reply = report(header);
        reply[3] = edge.tagByte.value_or(tag);
        return reply;
    };
    if (startsWith(command, {0xDE, 0x6C, 0x02})) {
        std::vector<uint8_t> reply = tagged({0x01, 0xDE, 0x6C}, 2);
        reply[4] = edge.imuCalibResult;
        return reply;
    }
    if (startsWith(command, {0xDE, 0x6C, 0x04})) {
        std::vector<uint8_t> reply = tagged({0x01, 0xDE, 0x6C}, 4);
        reply[4] = edge.imuCalibVersion;
        std::copy(edge.imuCalib.begin(), edge.imuCalib.end(), reply.begin() + 5);
        return reply;
    }
    if (startsWith(command, {0xDE, 0x78})) {
        std::vector<uint8_t> reply = report({0x01, 0xDE, 0x78});
        std::copy(edge.temperature.begin(), edge.temperature.end(), reply.begin() + 3);
        return reply;
    }
    // The text starts at byte 4 and byte 3 stays zero. Text that does not fit in the report is cut
    // off, and shorter text is followed by the zeros of the padding.
    if (startsWith(command, {0xDE, 0x56})) {
        std::vector<uint8_t> reply = report({0x01, 0xDE, 0x56});
        const std::string& text = edge.bootloaderVersion;
        std::copy_n(text.begin(), std::min(text.size(), EmulatedHid::kReportLength - 4), reply.begin() + 4);
        return reply;
    }
    // Two queries share one reply shape, a 32-bit value in bytes 3 to 6; the first command byte
    // selects which value is sent.
    if (startsWith(command, {0xFE, 0x26}) || startsWith(command, {0x71, 0x83})) {
        std::vector<uint8_t> reply = report({0x01, command[0], command[1]});
        putU32(reply, 3, command[0] == 0xFE ? edge.timeBase : edge.lastRecordTimestamp);
        return reply;
    }
    if (startsWith(command, {0xFE, 0x01})) {
        std::vector<uint8_t> reply = report({0x01, 0xFE, 0x01});
        std::copy(edge.i2cData.begin(), edge.i2cData.end(), reply.begin() + 3);
        return reply;
    }
    if (startsWith(command, {0xBF, 0x9B, 0x02})) {
        std::vector<uint8_t> reply = tagged({0x01, 0xBF, 0x9B}, 2);
        std::copy(edge.imuAccuracy.begin(), edge.imuAccuracy.end(), reply.begin() + 4);
        return reply;
    }
    // An empty result tells answer() that this was no edge query, so it goes on to its plain
    // acknowledgement.
    return std::nullopt;
}

}  // namespace

// The answers are read when a command is written, so a reply already waiting to be fetched keeps
// the old values.
void EmulatedHid::setEdgeAnswers(DeviceId id, const EmulatedEdgeAnswers& answers) {
    std::lock_guard lock(m_mutex);
    face(id).spec.edge = answers;
}
// ---- end of edge channel ---------------------------------------------------------------------

EmulatedHid::EmulatedHid(EmulatedUsbBus& bus) : m_bus(bus) {}

// A handle still open at this point fails the running test without stopping it, so every leaked
// handle gets its own message.
EmulatedHid::~EmulatedHid() {
    std::lock_guard lock(m_mutex);
    for (const auto& handle : m_handles) {
        EXPECT_FALSE(handle->open) << "HID interface of emulated device " << handle->id << " left open";
    }
}

// Joins the port chain with dots: bus 1 with ports 2 and 3 gives /dev/hidraw-emulated-1-2.3. The
// same place on the bus therefore yields the same path.
std::string EmulatedHid::portPath(uint8_t bus, const std::vector<uint8_t>& ports) {
    std::string path = "/dev/hidraw-emulated-" + std::to_string(bus) + "-";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        path += (i ? "." : "") + std::to_string(ports[i]);
    }
    return path;
}

// ---- the test's side -------------------------------------------------------------------------

EmulatedHid::DeviceId EmulatedHid::plug(const EmulatedDeviceSpec& usb, const EmulatedHidSpec& hid) {
    std::lock_guard lock(m_mutex);
    // The face exists before the device shows up, so whoever sees the plug finds its interface.
    Face face;
    face.spec = hid;
    if (face.spec.path.empty()) {
        face.spec.path = portPath(usb.bus, usb.ports);
    }
    // The id exists only once the bus has taken the device. Because the mutex is held until the
    // face is stored, enumerate() and open_path() on another thread cannot see one without the
    // other.
    const DeviceId id = m_bus.plug(usb);
    m_faces[id] = std::move(face);
    return id;
}

// Replaces the whole face when the device already has one, so its call log, faults, prepared
// replies and stored memory start afresh.
void EmulatedHid::addInterface(DeviceId id, const EmulatedHidSpec& hid) {
    std::lock_guard lock(m_mutex);
    const EmulatedDeviceSpec usb = m_bus.spec(id);
    Face face;
    face.spec = hid;
    if (face.spec.path.empty()) {
        face.spec.path = portPath(usb.bus, usb.ports);
    }
    m_faces[id] = std::move(face);
}

// Returns a new id, which the test must use from here on. The settings, the flash images and the
// fisheye block move to the new face, as memory that survives a power cycle; prepared replies,
// faults, queued reports and the call log do not.
EmulatedHid::DeviceId EmulatedHid::replug(DeviceId id) {
    std::lock_guard lock(m_mutex);
    Face old = face(id);
    // Read before the unplug, so that the device comes back with the same bus, ports and USB
    // identity.
    const EmulatedDeviceSpec usb = m_bus.spec(id);
    if (m_bus.isPlugged(id)) {
        m_bus.unplug(id);
    }
    Face fresh;
    fresh.spec = old.spec;
    fresh.flash = old.flash;
    fresh.fisheyeBlock = old.fisheyeBlock;
    const DeviceId added = m_bus.plug(usb);
    // The old face stays under the old id. Handles opened on it then fail because that id is no
    // longer plugged, and its call log can still be read.
    m_faces[added] = std::move(fresh);
    m_interruptsChanged.notify_all();  // a waiting read on the old interface fails at once
    return added;
}

std::string EmulatedHid::path(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    return face(id).spec.path;
}

// Takes effect with the next command, since the reply is built during the write and not during the
// read.
void EmulatedHid::setUuid(DeviceId id, const std::string& uuid) {
    std::lock_guard lock(m_mutex);
    face(id).spec.uuid = uuid;
}

void EmulatedHid::setVersionText(DeviceId id, const std::string& text) {
    std::lock_guard lock(m_mutex);
    face(id).spec.versionText = text;
}

void EmulatedHid::setConfigBlock(DeviceId id, const std::array<uint8_t, 48>& block) {
    std::lock_guard lock(m_mutex);
    face(id).spec.configBlock = block;
}

// Shows the block as the device now holds it, including one stored by the 1B 97 command, so a test
// can check what was written.
std::array<uint8_t, 48> EmulatedHid::configBlock(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    return face(id).spec.configBlock;
}

void EmulatedHid::setFeatures(DeviceId id, uint8_t code, uint32_t word) {
    std::lock_guard lock(m_mutex);
    face(id).spec.featureCode = code;
    face(id).spec.featureWord = word;
}

// Answers any command that begins with these bytes, ahead of the built-in protocol. Prefixes are
// tried in the order they were added and the first match wins, so add a longer prefix before a
// shorter one that covers it.
void EmulatedHid::setReply(DeviceId id, const std::vector<uint8_t>& command, const std::vector<uint8_t>& reply) {
    std::lock_guard lock(m_mutex);
    std::vector<uint8_t> padded = reply;
    // Padding to the full length matters because the faults in get_input_report() change fixed
    // positions of the reply.
    padded.resize(std::max(padded.size(), kReportLength), 0);
    face(id).replies.emplace_back(command, std::move(padded));
}

// A new list for the same command replaces the earlier one and starts at its first reply; an empty
// list just removes it.
void EmulatedHid::setReplies(DeviceId id, const std::vector<uint8_t>& command,
                             const std::vector<std::vector<uint8_t>>& replies) {
    std::lock_guard lock(m_mutex);
    Face::ReplySequence sequence{command, replies, 0};
    for (auto& reply : sequence.replies) reply.resize(std::max(reply.size(), kReportLength), 0);
    auto& sequences = face(id).sequences;
    sequences.erase(std::remove_if(sequences.begin(), sequences.end(),
                                   [&](const Face::ReplySequence& s) { return s.prefix == command; }),
                    sequences.end());
    // An empty sequence must not be stored: answer() computes size() - 1 to find the last reply,
    // which would wrap around at zero.
    if (!sequence.replies.empty()) sequences.push_back(std::move(sequence));
}

// A positive count makes the fault strike that many times, a negative count makes it strike
// without end, and zero removes it. An earlier setting for the same command and fault is dropped
// first, so counts do not add up.
void EmulatedHid::fail(DeviceId id, const std::vector<uint8_t>& command, HidFault fault, int times) {
    std::lock_guard lock(m_mutex);
    auto& knobs = face(id).knobs;
    knobs.erase(std::remove_if(knobs.begin(), knobs.end(),
                               [&](const Knob& k) { return k.command == command && k.fault == fault; }),
                knobs.end());
    if (times != 0) {
        knobs.push_back({command, fault, times});
    }
}

void EmulatedHid::inject(DeviceId id, const std::vector<uint8_t>& report) { inject(id, std::vector<std::vector<uint8_t>>{report}); }

// All reports are queued under one lock, so a reader finds the whole batch in order. Waking the
// readers after the lock is released lets them take it at once.
void EmulatedHid::inject(DeviceId id, const std::vector<std::vector<uint8_t>>& reports) {
    {
        std::lock_guard lock(m_mutex);
        Face& target = face(id);
        for (const auto& report : reports) {
            target.interrupts.push_back(report);
        }
    }
    m_interruptsChanged.notify_all();
}

// Does not count a report that a reader has taken and is still handling; waitReportsConsumed()
// covers that case.
std::size_t EmulatedHid::queuedReports(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    return face(id).interrupts.size();
}

// Returns true once the queue is empty and the reader has come back for more, and false when
// nothing has moved for the whole time-out.
bool EmulatedHid::waitReportsConsumed(DeviceId id, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough. After the third report is taken pops is 3, but idleAfterPops
    // stays at 2 until the reader calls read_timeout() again, which shows that the third has been
    // handled.
    const auto consumed = [&] {
        const Face& target = face(id);
        return target.interrupts.empty() && target.idleAfterPops == target.pops;
    };
    // The sum is compared only for a difference, so any new call or taken report counts as
    // movement.
    const auto progress = [&] { return face(id).pops + face(id).calls.size(); };
    // The time-out bounds a stall, not the work: a report may start a long exchange (a capped log
    // download is 10,000 of them), which a sanitizer build on a loaded machine runs slowly but
    // steadily. Each report taken or call made restarts it.
    const auto poll = std::min<std::chrono::milliseconds>(timeout, std::chrono::milliseconds(100));
    auto seen = progress();
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Ordinary calls do not signal the condition variable, so the loop wakes at least every 100 ms
    // to look for movement. With a time-out of 2000 ms, movement noticed at 1900 ms shifts the
    // deadline to 3900 ms.
    while (!m_interruptsChanged.wait_for(lock, poll, consumed)) {
        const auto now = std::chrono::steady_clock::now();
        if (progress() != seen) {
            seen = progress();
            deadline = now + timeout;
        } else if (now >= deadline) {
            return false;
        }
    }
    return true;
}

// Caps how long read_timeout() blocks, whatever its caller asks for. A read that is already
// waiting keeps the deadline it worked out on entry.
void EmulatedHid::setIdleReadWait(std::chrono::milliseconds wait) {
    std::lock_guard lock(m_mutex);
    m_idleReadWait = wait;
}

void EmulatedHid::setDeviceLog(DeviceId id, const std::vector<std::string>& texts) {
    std::lock_guard lock(m_mutex);
    face(id).logTexts = texts;
    face(id).logNext = 0;
}

// Makes the k-th log read from now fail, counting from 1. The reads before and after it succeed,
// and k = 0 fails none because the counter is raised before it is compared.
void EmulatedHid::failDeviceLogRead(DeviceId id, int k) {
    std::lock_guard lock(m_mutex);
    face(id).logReads = 0;
    face(id).failLogReadAt = k;
}

// ---- bookkeeping -----------------------------------------------------------------------------

std::vector<HidCall> EmulatedHid::calls(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    return face(id).calls;
}

// Gives whole reports with the report id in front, and includes writes that failed.
std::vector<std::vector<uint8_t>> EmulatedHid::writes(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::vector<uint8_t>> result;
    for (const HidCall& call : face(id).calls) {
        if (call.kind == HidCall::Write) {
            result.push_back(call.bytes);
        }
    }
    return result;
}

// Clears the log alone; remaining fault counts, sequence positions and queued reports stay as they
// are.
void EmulatedHid::clearCalls(DeviceId id) {
    std::lock_guard lock(m_mutex);
    face(id).calls.clear();
}

int EmulatedHid::openCount() const {
    std::lock_guard lock(m_mutex);
    // Closed handles remain in the list, so its size would not give the number that are open.
    return static_cast<int>(std::count_if(m_handles.begin(), m_handles.end(), [](const auto& h) { return h->open; }));
}

// ---- internals -------------------------------------------------------------------------------

EmulatedHid::Face& EmulatedHid::face(DeviceId id) {
    // The caller must hold m_mutex, as for the other internal helpers. An unknown id throws
    // instead of creating a face, so a wrong id in a test shows up at once.
    auto it = m_faces.find(id);
    if (it == m_faces.end()) {
        throw std::out_of_range("emulated device " + std::to_string(id) + " has no HID interface");
    }
    return it->second;
}

// The cast only shares the lookup, which does not change the map.
const EmulatedHid::Face& EmulatedHid::face(DeviceId id) const { return const_cast<EmulatedHid*>(this)->face(id); }

// Finds the handle by comparing addresses, so a foreign pointer is never dereferenced. Closed
// handles are kept, which lets use after close be told from an unknown pointer and stops a new
// handle from getting an old address.
EmulatedHid::Handle* EmulatedHid::handle(hid_device* device, const char* call) {
    for (auto& candidate : m_handles) {
        if (reinterpret_cast<hid_device*>(candidate.get()) == device) {
            if (!candidate->open) {
                ADD_FAILURE() << call << ": HID interface used after close";
                return nullptr;
            }
            return candidate.get();
        }
    }
    ADD_FAILURE() << call << ": unknown HID device " << static_cast<void*>(device);
    return nullptr;
}

// Looks through plugged devices only, because a replugged device leaves an old face with the same
// path behind. Zero stands for no match, and the callers rely on it.
EmulatedHid::DeviceId EmulatedHid::pluggedWithPath(const std::string& path) const {
    for (DeviceId id : m_bus.pluggedDevices()) {
        auto it = m_faces.find(id);
        if (it != m_faces.end() && it->second.spec.path == path) {
            return id;
        }
    }
    return 0;
}

// Spends one use of the first fault that matches. A knob set for 2 strikes twice and then stays in
// the list at 0 without effect; a negative count is not lowered. Calling this has a side effect,
// so the callers' order of conditions matters.
bool EmulatedHid::fire(Face& device, const std::vector<uint8_t>& command, HidFault fault) {
    for (Knob& knob : device.knobs) {
        if (knob.fault == fault && knob.remaining != 0 && startsWith(command, knob.command)) {
            if (knob.remaining > 0) {
                --knob.remaining;
            }
            return true;
        }
    }
    return false;
}

// The device's side of the protocol. `written` is the whole report, byte 0 the report id.
std::optional<std::vector<uint8_t>> EmulatedHid::answer(Face& device, const std::vector<uint8_t>& written) {
    // Without report id 2 and at least one command byte there is no reply, and the next
    // get_input_report() returns -1.
    if (written.size() < 2 || written[0] != 0x02) {
        return std::nullopt;
    }
    const std::vector<uint8_t> command(written.begin() + 1, written.end());
    for (auto& sequence : device.sequences) {
        if (startsWith(command, sequence.prefix)) {
            // The last reply repeats once the sequence runs out: with three replies, five commands
            // get numbers 0, 1, 2, 2 and 2.
            const std::size_t k = std::min(sequence.next, sequence.replies.size() - 1);
            ++sequence.next;
            return sequence.replies[k];
        }
    }
    for (const auto& [prefix, reply] : device.replies) {
        if (startsWith(command, prefix)) {
            return reply;
        }
    }
    // The block transfers are sequences: any other command starts them over.
    if (startsWith(command, {0xCA, 0x12}) || startsWith(command, {0xCA, 0x11})) {
        return answerBlock(device, command);
    }
    // Commands answered by a prepared sequence or reply return earlier, so they leave a block
    // transfer where it was.
    device.blockReadNext = 0;
    device.blockWriteNext = 0;
    // The length test guarantees the parameter byte that answerFlash() reads without checking.
    if (command.size() >= 4 && (startsWith(command, {0xFD, 0x66, 0x02}) || startsWith(command, {0xFD, 0x66, 0x01}))) {
        return answerFlash(device, command);
    }
    const EmulatedHidSpec& spec = device.spec;
    // The write succeeds, but no reply is left to fetch.
    if (startsWith(command, {0x55, 0xAA, 0x09})) {
        return std::nullopt;
    }
    if (startsWith(command, {0xFD, 0x66, 0x00, 0x02})) {
        std::vector<uint8_t> reply = report({0x01, 0xFD, 0x66, 0x00, 0x02});
        const std::size_t n = std::min(spec.uuid.size(), kReportLength - 5);
        std::memcpy(reply.data() + 5, spec.uuid.data(), n);
        return reply;
    }
    if (startsWith(command, {0x1C, 0x99})) {
        std::vector<uint8_t> reply = report({0x01, 0x1C, 0x99});
        reply[3] = static_cast<uint8_t>(std::min<std::size_t>(spec.versionText.size(), 255));
        std::memcpy(reply.data() + 4, spec.versionText.data(), std::min(spec.versionText.size(), kReportLength - 4));
        return reply;
    }
    if (startsWith(command, {0x1B, 0x98})) {
        std::vector<uint8_t> reply = report({0x01, 0x1B, 0x98});
        std::copy(spec.configBlock.begin(), spec.configBlock.end(), reply.begin() + 3);
        return reply;
    }
    // Stores up to 48 bytes that follow the report id and the two command bytes. A shorter command
    // leaves the rest of the block zero instead of keeping the old contents.
    if (startsWith(command, {0x1B, 0x97})) {
        std::array<uint8_t, 48> block{};
        const std::size_t available = written.size() > 3 ? std::min<std::size_t>(written.size() - 3, 48) : 0;
        std::copy_n(written.begin() + 3, available, block.begin());
        device.spec.configBlock = block;
        return report({0x01, 0x1B, 0x97});
    }
    if (startsWith(command, {0xFE, 0x55, 0x04})) {
        std::vector<uint8_t> reply = report({0x01, 0xFE, 0x20});
        // Each query hands out the next text, with the number of bytes actually copied in byte 3.
        // When the list is used up, that byte stays zero.
        if (device.logNext < device.logTexts.size()) {
            const std::string& text = device.logTexts[device.logNext++];
            const std::size_t n = std::min(text.size(), kReportLength - 4);
            reply[3] = static_cast<uint8_t>(n);
            std::memcpy(reply.data() + 4, text.data(), n);
        }
        return reply;
    }
    if (startsWith(command, {0xDE, 0x62, 0x01})) {
        // The word goes out low byte first after the code: 0x01020304 is sent as 04 03 02 01.
        const uint32_t w = spec.featureWord;
        return report({0x01, 0xDE, 0x62, spec.featureCode, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                       static_cast<uint8_t>(w >> 16), static_cast<uint8_t>(w >> 24)});
    }
    if (auto edge = edgeAnswer(spec.edge, command)) {
        return edge;
    }
    // Any other command is acknowledged by echoing its first two bytes, with zero for a missing
    // second byte.
    return report({0x01, command[0], command.size() > 1 ? command[1] : uint8_t{0}});
}

std::size_t EmulatedHid::flashSize(uint8_t parameter) {
    switch (parameter) {
    case 17:
        return 5 * kFlashPacketBytes;
    case 18:
        return 4 * kFlashPacketBytes;
    case 19:
        return 9 * kFlashPacketBytes;
    case kFlashArea:
        return kFlashAreaBytes;
    default:
        return kFlashParamBytes;
    }
}

// Creates the image on first use and fills it with zeros up to its nominal size. A larger image is
// left alone, so data written beyond that size is kept.
std::vector<uint8_t>& EmulatedHid::flashImage(Face& device, uint8_t parameter) {
    std::vector<uint8_t>& image = device.flash[parameter];
    if (image.size() < flashSize(parameter)) {
        image.resize(flashSize(parameter), 0);
    }
    return image;
}

// `command` is FD 66 <direction> <parameter> ..., the bytes after the report id.
std::optional<std::vector<uint8_t>> EmulatedHid::answerFlash(Face& device, const std::vector<uint8_t>& command) {
    // Direction 1 writes and direction 2 reads; answer() lets no other value through to here.
    const bool write = command[2] == 0x01;
    const uint8_t parameter = command[3];
    if (parameter == kFlashArea) {
        return answerFlashArea(device, command);
    }
    std::vector<uint8_t>& image = flashImage(device, parameter);
    const bool packets = parameter == 17 || parameter == 18 || parameter == 19;
    std::vector<uint8_t> reply = report({0x01, 0xFD, 0x66, command[2], parameter});
    // Payload in the command (0-based after the report id) and in the reply (after the id).
    const std::size_t commandData = packets ? 5 : 4;
    // The reply's data starts one byte later than the command's because the reply still carries
    // its report id.
    const std::size_t replyData = packets ? 6 : 5;
    const std::size_t length = packets ? kFlashPacketBytes : kFlashParamBytes;
    std::size_t offset = 0;
    if (packets) {
        const uint8_t index = command.size() > 4 ? command[4] : 0;
        reply[5] = index;
        offset = kFlashPacketBytes * index;
        // This write is counted and acknowledged but not stored; storing it would stretch the
        // image to sixteen packets.
        if (write && parameter == 19 && index == 0x0F) {
            ++device.closingPackets;
            return reply;
        }
    }
    if (write) {
        // A refused write leaves the image untouched and shows 0xFF where the reply normally
        // repeats the direction.
        if (fire(device, command, HidFault::RefuseWrite)) {
            reply[3] = 0xFF;
            return reply;
        }
        // A packet index past the nominal size extends the image: parameter 18 starts with four
        // packets, and writing index 4 makes it five.
        if (image.size() < offset + length) {
            image.resize(offset + length, 0);
        }
        for (std::size_t i = 0; i < length; ++i) {
            image[offset + i] = commandData + i < command.size() ? command[commandData + i] : 0;
        }
        return reply;
    }
    // Reading past the end of the image gives zeros, because the reply was zero-filled at the
    // start.
    for (std::size_t i = 0; i < length && offset + i < image.size(); ++i) {
        reply[replyData + i] = image[offset + i];
    }
    return reply;
}

// `command` is FD 66 <direction> 20 <index> [data], the bytes after the report id.
std::vector<uint8_t> EmulatedHid::answerFlashArea(Face& device, const std::vector<uint8_t>& command) {
    const bool write = command[2] == 0x01;
    // A missing index becomes -1, so the range check below handles it together with indexes that
    // are too large.
    const int index = command.size() > 4 ? command[4] : -1;
    std::vector<uint8_t> image = flashImage(device, kFlashArea);
    std::vector<uint8_t> reply = report({0x01, 0xFD, 0x66, command[2], kFlashArea});
    if (index < 0 || index >= kFlashAreaPackets) {
        return reply;  // no packet of the area: the header alone
    }
    const std::size_t offset = kFlashAreaPacketBytes * static_cast<std::size_t>(index);
    // The last packet is cut to what is left of the area, which keeps both copy loops inside the
    // image.
    const std::size_t length = std::min(kFlashAreaPacketBytes, kFlashAreaBytes - offset);
    constexpr std::size_t kCommandData = 5;
    constexpr std::size_t kReplyData = 6;
    if (write) {
        if (fire(device, command, HidFault::RefuseWrite)) {
            reply[3] = 0xFF;
            return reply;
        }
        // The write has to go through this reference; image above is a copy, and changes to it
        // would be lost.
        std::vector<uint8_t>& stored = flashImage(device, kFlashArea);
        for (std::size_t i = 0; i < length; ++i) {
            stored[offset + i] = kCommandData + i < command.size() ? command[kCommandData + i] : 0;
        }
        // The last packet carries one more byte directly after its data. It is kept apart from the
        // image, and is zero if the command ends before it.
        if (index == kFlashAreaPackets - 1) {
            const std::size_t at = kCommandData + length;
            device.flashAreaCheckByte = at < command.size() ? command[at] : uint8_t{0};
        }
        return reply;
    }
    // Only a successful read reports the index here; replies to writes in this area leave the byte
    // zero.
    reply[5] = static_cast<uint8_t>(index);
    std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), length, reply.begin() + kReplyData);
    return reply;
}

std::vector<uint8_t> EmulatedHid::answerBlock(Face& device, const std::vector<uint8_t>& command) {
    // Packets carry no index, so their order alone decides where they go. Three writes fill bytes
    // 0-59, 60-119 and 120-155, with the bounds check ending the third after 36 bytes, and a
    // fourth starts again at 0.
    if (command[1] == 0x11) {
        const std::size_t offset = 60 * static_cast<std::size_t>(device.blockWriteNext);
        for (std::size_t i = 0; i < 60 && offset + i < device.fisheyeBlock.size(); ++i) {
            device.fisheyeBlock[offset + i] = 2 + i < command.size() ? command[2 + i] : 0;
        }
        device.blockWriteNext = (device.blockWriteNext + 1) % 3;
        return report({0x01, 0xCA, 0x11});
    }
    const int k = device.blockReadNext;
    // A read cycle has four replies: one without block data, then the three parts of the block.
    device.blockReadNext = (k + 1) % 4;
    std::vector<uint8_t> reply = report({0x01, 0xCA, 0x12});
    if (k == 0) {
        // The pattern covers the header as well (the first bytes are 5A 7F), so a reader that
        // checks or uses this first reply will notice.
        if (device.garbageFirstBlockReply) {
            for (std::size_t i = 0; i < reply.size(); ++i) {
                reply[i] = static_cast<uint8_t>(0x5A ^ (i * 37));
            }
        }
        return reply;
    }
    // Works on a copy, so the mirrored signs appear in the replies while fisheyeBlock() still
    // returns the stored values.
    std::array<uint8_t, 156> block = device.fisheyeBlock;
    if (device.mirrorCamera2) {
        for (int f : {19, 22, 25}) {  // column 0 of camera 2's rotation: the sign bits
            // Float f fills bytes 4f to 4f + 3 with its sign in the last one, so for f = 19
            // flipping the top bit of byte 79 negates the value.
            block[4 * f + 3] ^= 0x80;
        }
    }
    const std::size_t offset = 60 * static_cast<std::size_t>(k - 1);
    // For k = 3 the offset is 120 and 36 bytes remain; the rest of that reply stays zero.
    const std::size_t count = std::min<std::size_t>(60, block.size() - offset);
    std::copy_n(block.begin() + offset, count, reply.begin() + 3);
    return reply;
}

void EmulatedHid::setFlash(DeviceId id, uint8_t parameter, const std::vector<uint8_t>& bytes) {
    std::lock_guard lock(m_mutex);
    std::vector<uint8_t> image = bytes;
    // Short input is padded with zeros to the nominal size and longer input is kept whole.
    image.resize(std::max(image.size(), flashSize(parameter)), 0);
    face(id).flash[parameter] = std::move(image);
}

std::optional<uint8_t> EmulatedHid::flashAreaCheckByte(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    return face(id).flashAreaCheckByte;
}

std::vector<uint8_t> EmulatedHid::flash(DeviceId id, uint8_t parameter) const {
    std::lock_guard lock(m_mutex);
    const Face& device = face(id);
    auto it = device.flash.find(parameter);
    // A parameter that was never touched reads as zeros of its nominal size, and asking for it
    // does not create an image.
    return it != device.flash.end() ? it->second : std::vector<uint8_t>(flashSize(parameter), 0);
}

void EmulatedHid::setFisheyeBlock(DeviceId id, const std::array<uint8_t, 156>& block) {
    std::lock_guard lock(m_mutex);
    face(id).fisheyeBlock = block;
}

std::array<uint8_t, 156> EmulatedHid::fisheyeBlock(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    return face(id).fisheyeBlock;
}

void EmulatedHid::setGarbageFirstBlockReply(DeviceId id, bool garbage) {
    std::lock_guard lock(m_mutex);
    face(id).garbageFirstBlockReply = garbage;
}

void EmulatedHid::setMirrorCamera2(DeviceId id, bool mirror) {
    std::lock_guard lock(m_mutex);
    face(id).mirrorCamera2 = mirror;
}

int EmulatedHid::closingPackets(DeviceId id) const {
    std::lock_guard lock(m_mutex);
    return face(id).closingPackets;
}

// ---- HidBackend --------------------------------------------------------------------------------

std::vector<FqSlam::platform::HidDeviceInfo> EmulatedHid::enumerate(uint16_t vendorId, uint16_t productId) {
    std::lock_guard lock(m_mutex);
    std::vector<FqSlam::platform::HidDeviceInfo> entries;
    for (DeviceId id : m_bus.pluggedDevices()) {
        auto it = m_faces.find(id);
        if (it == m_faces.end()) {
            continue;
        }
        const EmulatedDeviceSpec usb = m_bus.spec(id);
        // A vendor or product id of zero matches any device, as in hidapi.
        if ((vendorId && vendorId != usb.vendorId) || (productId && productId != usb.productId)) {
            continue;
        }
        const EmulatedHidSpec& spec = it->second.spec;
        entries.push_back({spec.path, usb.vendorId, usb.productId, spec.serialNumber, spec.interfaceNumber});
    }
    return entries;
}

hid_device* EmulatedHid::open_path(const char* path) {
    std::lock_guard lock(m_mutex);
    // A null path, an unknown path and the path of an unplugged device all end as id 0 and give a
    // null handle.
    const DeviceId id = path ? pluggedWithPath(path) : 0;
    if (id == 0) {
        return nullptr;
    }
    face(id).calls.push_back({HidCall::Open, {}, 0});
    auto opened = std::make_unique<Handle>();
    opened->id = id;
    m_handles.push_back(std::move(opened));
    // The address of the handle object serves as the opaque device pointer. It stays valid while
    // the list grows because the list holds owning pointers and not the objects themselves.
    return reinterpret_cast<hid_device*>(m_handles.back().get());
}

int EmulatedHid::write(hid_device* device, const unsigned char* data, std::size_t length) {
    // The lock is released when writeLocked() returns; yielding while holding it would keep other
    // threads from getting in between.
    const int result = writeLocked(device, data, length);
    // The device takes a moment to answer: let other threads run between a command and its
    // reply, as a real exchange does, so that unserialised exchanges show.
    std::this_thread::yield();
    return result;
}

int EmulatedHid::writeLocked(hid_device* device, const unsigned char* data, std::size_t length) {
    std::lock_guard lock(m_mutex);
    Handle* open = handle(device, "write");
    if (!open) {
        return -1;
    }
    Face& target = face(open->id);
    const std::vector<uint8_t> written(data, data + length);
    // A write of one byte or none gives an empty command; the size test avoids stepping past the
    // end of an empty buffer.
    const std::vector<uint8_t> command(written.size() > 1 ? written.begin() + 1 : written.end(), written.end());
    int result = static_cast<int>(length);
    // The plug test comes first, so a write to an absent device does not use up a WriteFails
    // count. A failed write leaves the previous command and reply in place.
    if (!m_bus.isPlugged(open->id) || fire(target, command, HidFault::WriteFails)) {
        result = -1;
    } else {
        target.lastCommand = command;
        target.reply = answer(target, written);
    }
    target.calls.push_back({HidCall::Write, written, result});
    // The write itself reports success and is logged before the device vanishes, so the caller
    // meets the loss on its next call.
    if (result >= 0 && fire(target, command, HidFault::UnplugAfterWrite)) {
        m_bus.unplug(open->id);
    }
    return result;
}

int EmulatedHid::get_input_report(hid_device* device, unsigned char* data, std::size_t length) {
    std::lock_guard lock(m_mutex);
    Handle* open = handle(device, "get_input_report");
    if (!open) {
        return -1;
    }
    Face& target = face(open->id);
    int result = -1;
    std::vector<uint8_t> returned;
    bool logReadFails = false;
    if (startsWith(target.lastCommand, {0xFE, 0x55, 0x04})) {
        // Counts every attempt to fetch a log reply, even one that fails for another reason.
        logReadFails = ++target.logReads == target.failLogReadAt;
    }
    // The caller must put report id 1 in the first byte of the buffer. The fault is tested last,
    // so NoReply is spent only when a reply would really have been delivered.
    if (m_bus.isPlugged(open->id) && length > 0 && data[0] == 0x01 && target.reply && !logReadFails &&
        !fire(target, target.lastCommand, HidFault::NoReply)) {
        // The faults change a copy, so fetching the same reply again starts from the intact bytes.
        // Several faults can strike the same read, each using up its own count.
        returned = *target.reply;
        if (fire(target, target.lastCommand, HidFault::WrongHeader)) {
            returned[1] = static_cast<uint8_t>(~returned[1]);
        }
        if (fire(target, target.lastCommand, HidFault::WrongParameter)) {
            ++returned[4];
        }
        if (fire(target, target.lastCommand, HidFault::WrongIndex)) {
            ++returned[5];
        }
        if (fire(target, target.lastCommand, HidFault::CorruptData)) {
            returned[10] ^= 0x01;
        }
        std::size_t count = std::min(length, kReportLength);
        if (fire(target, target.lastCommand, HidFault::ShortReply)) {
            count = std::min<std::size_t>(count, 8);
        }
        // Cut before logging, so the call log holds exactly the bytes the caller received.
        returned.resize(count);
        std::memcpy(data, returned.data(), count);
        result = static_cast<int>(count);
    }
    target.calls.push_back({HidCall::GetInputReport, returned, result, length});
    return result;
}

int EmulatedHid::read_timeout(hid_device* device, unsigned char* data, std::size_t length, int milliseconds) {
    std::unique_lock lock(m_mutex);
    // A negative time-out counts as zero, and the idle limit shortens a long one.
    const auto deadline = std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(
                                                                  std::chrono::milliseconds(std::max(milliseconds, 0)),
                                                                  m_idleReadWait);
    bool waited = false;
    while (true) {
        // Looked up again on every pass, because the wait releases the mutex and the handle may be
        // closed or the device unplugged meanwhile.
        Handle* open = handle(device, "read_timeout");
        if (!open) {
            return -1;
        }
        Face& target = face(open->id);
        if (!m_bus.isPlugged(open->id)) {
            target.calls.push_back({HidCall::ReadTimeout, {}, -1});
            return -1;
        }
        if (!target.interrupts.empty()) {
            std::vector<uint8_t> report = std::move(target.interrupts.front());
            target.interrupts.pop_front();
            ++target.pops;
            // A report longer than the buffer is cut, and its remainder is lost with it.
            const std::size_t count = std::min(length, report.size());
            std::memcpy(data, report.data(), count);
            report.resize(count);
            target.calls.push_back({HidCall::ReadTimeout, report, static_cast<int>(count)});
            m_interruptsChanged.notify_all();
            return static_cast<int>(count);
        }
        if (!waited) {
            // The reader is back waiting: everything it read before has been handled.
            target.idleAfterPops = target.pops;
            m_interruptsChanged.notify_all();
        }
        // After the deadline the loop makes one more pass, so a report or an unplug that came in
        // at the last moment is still seen before 0 is returned.
        if (waited || std::chrono::steady_clock::now() >= deadline) {
            target.calls.push_back({HidCall::ReadTimeout, {}, 0});
            return 0;
        }
        m_interruptsChanged.wait_until(lock, deadline);
        waited = std::chrono::steady_clock::now() >= deadline;
    }
}

void EmulatedHid::close(hid_device* device) {
    std::lock_guard lock(m_mutex);
    if (Handle* open = handle(device, "close")) {
        // The handle is marked and not removed, so a second close or a later read fails the test.
        open->open = false;
        face(open->id).calls.push_back({HidCall::Close, {}, 0});
    }
}

std::optional<FqSlam::platform::UsbLocation> EmulatedHid::location(const char* path) {
    std::lock_guard lock(m_mutex);
    const DeviceId id = path ? pluggedWithPath(path) : 0;
    // Besides an absent device, a face with locationKnown off gives no location, so a test can
    // exercise a path that cannot be traced to a port.
    if (id == 0 || !face(id).spec.locationKnown) {
        return std::nullopt;
    }
    const EmulatedDeviceSpec usb = m_bus.spec(id);
    return FqSlam::platform::UsbLocation{usb.bus, usb.ports};
}

}  // namespace wq::test
