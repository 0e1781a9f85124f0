// The entry of one fuzz target: a set-up run once per process and the run of one input. Each
// target defines both in its own *_entry.cpp; the libFuzzer main (libfuzzer_main.cpp) and the
// corpus replay (corpus_replay_main.cpp) drive the same entry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace wq::fuzz {

// Turns the logging of the libraries the target reaches off and makes what every input shares.
void prepare();

// One input through the target's parser. A refusal (false, an empty result, a logged drop, a
// std::runtime_error where the parser's interface throws it) returns normally. A broken invariant (a
// round trip that changes the content, an accepted input that fails validation) calls finding();
// any other exception leaves the function, which libFuzzer and the replay both report.
void runInput(const std::uint8_t* data, std::size_t size);

// Reports a broken invariant on standard error and aborts.
[[noreturn]] void finding(const char* what);

}  // namespace wq::fuzz
