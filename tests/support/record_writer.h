// Writers of recordings for the replay tests: the SDK recording format's writers of the EuRoC
// converter, under the tests' namespace.
#pragma once

#include "tools/euroc2rec/record_writer.h"

namespace wq::test {
using namespace wq::recording;
}  // namespace wq::test
