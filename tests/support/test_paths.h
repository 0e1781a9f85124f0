// Folders of the test data, fixed when the build is configured: WQ_TEST_DATA_DIR (tests/data),
// WQ_SHARED_DATA_DIR (the larger shared data sets) and WQ_BUILD_DIR (the build tree, holding the
// synthetic sequences of wq_synth_sequence under synth/). Included into every test translation unit.
#pragma once

// The paths live in one generated translation unit per build, not on the compile command line, so
// the test units of two checkouts in different folders compile identically (and ccache serves one
// from the other).
extern "C" const char* wq_test_data_dir();
extern "C" const char* wq_shared_data_dir();
extern "C" const char* wq_build_dir();

#define WQ_TEST_DATA_DIR (::wq_test_data_dir())
#define WQ_SHARED_DATA_DIR (::wq_shared_data_dir())
#define WQ_BUILD_DIR (::wq_build_dir())
