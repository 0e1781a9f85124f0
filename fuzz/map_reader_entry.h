// The map readers' fuzz entry: one input through the session reader and the archive reader, with
// a round trip for inputs the session reader accepts. Shared by the libFuzzer target and the
// corpus replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wq::fuzz {

// A std::runtime_error of a reader is a refusal and returns normally. A broken invariant (a map
// accepted that fails validation, a round trip that changes the map) aborts; any other exception
// leaves the function, which libFuzzer and the replay both report.
void run_map_reader_input(const std::uint8_t* data, std::size_t size);

// Turns the library's console and file logging off.
void silence_map_logging();

}  // namespace wq::fuzz
