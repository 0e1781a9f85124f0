// libFuzzer target of the map readers (built with -DWQ_FUZZ=ON, see scripts/fuzz.sh).
#include "fuzz/map_reader_entry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wq::fuzz::silence_map_logging();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wq::fuzz::run_map_reader_input(data, size);
    return 0;
}
