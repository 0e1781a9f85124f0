// The map readers' fuzz entry: one input through the session reader and the archive reader, with
// a round trip for inputs the session reader accepts.
#include "fuzz/fuzz_entry.h"
#include "fuzz/slam_log.h"

#include "slam/map/map_file.h"
#include "slam/map/solution.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace wq::fuzz {

namespace {

// Bytes of the header record (count and 19 ranges): a header whose size is below 600 takes new
// defaults beyond it on every read, so only what follows it must survive the round trip.
constexpr std::size_t kHeaderRecordBytes = 8 + 19 * 32;

void check_accepted(const Solution& map) {
    try {
        validate_map_records(map);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        finding("a reader accepted a map that fails validation");
    }
}

void round_trip(Solution& map) {
    std::string written;
    try {
        written = serialize_to_string(map);
    } catch (const std::runtime_error&) {
        return;  // a camera model without flat form is readable but not writable
    }
    Solution again;
    std::stringbuf buffer(written, std::ios::in | std::ios::binary);
    try {
        parse_solution_from_buf(&buffer, again);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        finding("a written map is refused by the session reader");
    }
    const std::string rewritten = serialize_to_string(again);
    if (rewritten.size() != written.size() ||
        std::memcmp(rewritten.data() + kHeaderRecordBytes, written.data() + kHeaderRecordBytes,
                    written.size() - kHeaderRecordBytes) != 0)
        finding("a round trip through the session reader changed the map");
}

}  // namespace

void runInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // Whether the reader accepted the input into map; a std::runtime_error is a refusal.
    auto accepts = [&](void (*reader)(std::streambuf*, Solution&), Solution& map) {
        std::stringbuf buffer(bytes, std::ios::in | std::ios::binary);
        try {
            reader(&buffer, map);
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    };
    Solution session;
    if (accepts(&parse_solution_from_buf, session)) {
        check_accepted(session);
        round_trip(session);
    }
    Solution archive;
    if (accepts(&buf_to_object, archive)) check_accepted(archive);
}

void prepare() {
    silenceSlamLog();
}

}  // namespace wq::fuzz
