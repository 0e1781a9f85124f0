// Application hooks of feature detection: functions the application registers for the library to
// call, held in process-wide slots that share one mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

// Smooths a width x height 8-bit image in place (the width is also the row stride). Called from
// the detectors' threads, so it must tolerate concurrent calls on different buffers.
using ApplyBlurFunction = std::function<void(std::uint8_t* pixels, int width, int height)>;

// The one mutex of every detection hook slot: a getter copies its slot and a setter exchanges it
// while holding it. It is a leaf lock; no hook is called with it held.
std::mutex& detection_hooks_mutex();

// Stores the smoothing function once: a second call returns false, logs the ERROR line
// "ApplyBlurFunctor is already defined" and keeps the first function.
bool set_apply_blur_function(ApplyBlurFunction function);
// A copy of the smoothing slot; empty when nothing was set.
ApplyBlurFunction get_apply_blur_function();
