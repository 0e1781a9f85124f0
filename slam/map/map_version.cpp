/*
 * Creates, stamps, packs and prints the header at the front of a map file. For writing, its bytes
 * are laid over a vector of w::Range records; for reading, the first record is tested for the
 * magic words and the bytes are laid back over a fresh header. A w::Range is four 64-bit words, so
 * pose, camera, first and end of record 0 coincide with the two magic words, version and size.
 * Identifiers come from one process-wide generator behind a mutex.
 */
#include "slam/map/map_version.h"

#include "slam/impl/log/logger.h"
#include "slam/impl/time/clock.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>
#include <ostream>
#include <random>
#include <sstream>

namespace {

std::uint64_t stamp_date() { return static_cast<std::uint64_t>(w::now_us()); }

// Low 32 bits of the wall clock in 100 ns units since 1970: differs between runs, which is all
// an identifier label needs.
std::uint32_t wall_clock_seed() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // One second and 500 ns give 10000000 + 5 = 10000005 ticks; the cast below then drops
    // everything above bit 31.
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(ts.tv_sec) * 10000000ULL + static_cast<std::uint64_t>(ts.tv_nsec) / 100ULL;
    return static_cast<std::uint32_t>(ticks);
}

}  // namespace

MapUuid make_uuid() {
    static std::mutex mutex;
    static std::mt19937 generator;
    static bool seeded = false;
    std::lock_guard<std::mutex> lock(mutex);
    // Seeding happens on the first call only, under the lock, so later calls continue the sequence
    // instead of restarting it.
    if (!seeded) {
        generator.seed(wall_clock_seed());
        seeded = true;
    }
    // Two 32-bit draws per word, the first forming the high half.
    auto draw = [] {
        const std::uint64_t high = generator();
        const std::uint64_t low = generator();
        return (high << 32) | low;
    };
    MapUuid uuid;
    uuid[0] = draw();
    uuid[1] = draw();
    return uuid;
}

MapVersion::MapVersion() : uuid(make_uuid()), date(stamp_date()) {}

MapVersion MapVersion::get_empty() {
    // The date stamped by the constructor survives, so an empty header is not all zero.
    MapVersion header;
    header.magic = {0, 0};
    header.version = 0;
    header.size = 0;
    header.uuid = make_uuid();
    return header;
}

void MapVersion::set_version(int descriptor_kind) {
    version = kLayoutVersion;
    size = kByteSize;
    uuid = make_uuid();
    device = 0;
    reserved_word = 0;
    date = stamp_date();
    // Going through int64 keeps the sign: kind -1 is stored as sixty-four one bits.
    descriptor = static_cast<std::uint64_t>(static_cast<std::int64_t>(descriptor_kind));
    precision = 0;
    quality = 0;
    reserved.fill(0);
}

std::vector<w::Range> map_version_to_range(const MapVersion& header) {
    if (header.version == 0) FQ_LOG(fq::log::ERROR) << "Saving a non versionned map";
    std::vector<w::Range> ranges(kMapVersionRanges);
    static_assert(sizeof(w::Range) * kMapVersionRanges >= sizeof(MapVersion));
    std::memcpy(static_cast<void*>(ranges.data()), &header, sizeof(MapVersion));
    return ranges;
}

bool ranges_contain_version(const std::vector<w::Range>& ranges) {
    const bool versioned =
        !ranges.empty() && ranges[0].pose == MapVersion::kMagic0 && ranges[0].camera == MapVersion::kMagic1;
    FQ_LOG(fq::log::DEBUG) << " The map is versionned : " << (versioned ? "true" : "false");
    return versioned;
}

MapVersion ranges_to_map_version(const std::vector<w::Range>& ranges) {
    MapVersion header;
    if (ranges.empty()) return header;
    const std::uint64_t claimed = ranges[0].end;
    FQ_LOG(fq::log::DEBUG) << " Loading map version " << ranges[0].first << " with size " << claimed;
    if (claimed > MapVersion::kByteSize)
        FQ_LOG(fq::log::WARNING) << "Map header size " << claimed << " above 600, reading 600 bytes";
    const std::size_t available = ranges.size() * sizeof(w::Range);
    // Fields beyond n keep the constructor's values. A claimed size of 600 held in only two
    // records gives n = 64, which stops just before date; a claimed size of 0 copies nothing and
    // returns version 2 with a new identifier.
    const std::size_t n = static_cast<std::size_t>(
        std::min<std::uint64_t>({claimed, MapVersion::kByteSize, static_cast<std::uint64_t>(available)}));
    std::memcpy(static_cast<void*>(&header), ranges.data(), n);
    if (fq::log::is_enabled(fq::log::DEBUG)) {
        std::ostringstream text;
        text << header;
        FQ_LOG(fq::log::DEBUG) << "Loaded :\n" << text.str();
    }
    return header;
}

// The remainder is taken before the sum: {5, 10000003} gives 5 + 3 = 8. Different identifiers can
// share a short form.
std::uint64_t short_uuid(const MapUuid& uuid) { return uuid[0] + uuid[1] % 10000000ULL; }

std::ostream& operator<<(std::ostream& os, const MapUuid& uuid) { return os << short_uuid(uuid); }

std::ostream& operator<<(std::ostream& os, const MapVersion& header) {
    os << " Version        : " << header.version << '\n';
    os << " Version size   : " << header.size << '\n';
    os << " UUID           : " << short_uuid(header.uuid) << '\n';
    os << " Device         : " << header.device << '\n';
    os << " Date           : " << header.date << '\n';
    os << " Descriptor     : " << header.descriptor << '\n';
    os << " Precision      : " << header.precision << '\n';
    os << " Quality        : " << header.quality << '\n';
    os << " Reserved       : " << 64 << '\n';
    return os;
}
