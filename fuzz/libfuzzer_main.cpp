// libFuzzer main of every fuzz target (built with -DWQ_FUZZ=ON, see scripts/fuzz.sh).
#include "fuzz/fuzz_entry.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wq::fuzz::prepare();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wq::fuzz::runInput(data, size);
    return 0;
}
