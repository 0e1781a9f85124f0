// Processor load of the host as the SLAM library reports it: no load is measured on this
// platform, so the figure is always 0.
#pragma once

// Always 0.0.
inline float get_cpu_percentage_load_on_last_minute() { return 0.0f; }
