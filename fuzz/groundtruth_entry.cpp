// The replay's ground-truth reader (a EuRoC state_groundtruth_estimate0/data.csv) on a time base
// near the start of the nanosecond range and on one near its end. A refusal names the file; an
// accepted track has finite positions at strictly increasing times.
#include "fuzz/fuzz_entry.h"
#include "fuzz/fuzz_support.h"

#include "ate.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace wq::fuzz {

void prepare() { silenceStandardStreams(); }

void runInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = writeScratchFile("data.csv", data, size);
    for (const std::int64_t t0_ns : {std::int64_t(1403715273262142976), std::numeric_limits<std::int64_t>::max()}) {
        replay::PositionTrack truth;
        std::string error;
        if (!replay::read_groundtruth(file, t0_ns, truth, error)) {
            if (error.find(file) == std::string::npos) finding("a refusal that does not name the file");
            continue;
        }
        if (truth.t.empty() || truth.t.size() != truth.p.size()) finding("an accepted track without matching rows");
        for (std::size_t i = 0; i < truth.t.size(); ++i) {
            if (!std::isfinite(truth.t[i]) || !truth.p[i].allFinite()) finding("an accepted row that is not finite");
            if (i > 0 && !(truth.t[i] > truth.t[i - 1])) finding("accepted rows out of time order");
        }
    }
}

}  // namespace wq::fuzz
