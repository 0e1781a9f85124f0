#!/usr/bin/env bash
# Runs check_binding.sh on a small tree holding one wrong-way include per rule next to allowed
# ones, and compares what it reports line by line.
set -euo pipefail

check=${1:?usage: check_binding_test.sh <check_binding.sh> <scratch folder>}
tree=${2:?usage: check_binding_test.sh <check_binding.sh> <scratch folder>}
rm -rf "$tree"
mkdir -p "$tree"/{slam_api/include/fq,slam_api/src,slam/config,slam/map,slam/core,slam/impl/log,slam/impl/time,common/log,transport/usb/src,transport/hid/src,transport/uvc/src,transport/platform,sdk/core,sdk/include/wq,viewer}

put() { printf '%s\n' "${@:2}" > "$tree/$1"; }
put slam/config/a.h '#include "slam/config/b.h"' '#include <Eigen/Core>' '#include "transport/usb/include/usb.h"' \
    '#include "../../common/log/x.h"'
put slam/map/map_file.cpp '#include "slam/map/map_file.h"' '#include "slam_api/include/fq/slam_types.h"' \
    '#include "slam_api/src/api_conversions.h"' '#include "../../slam_api/src/slam_algo.h"'
# Two circles between the engine's folders (config -> map -> config; core -> impl/log -> impl/time ->
# core) beside a folder include that closes none (map -> core).
put slam/config/c.h '#include "slam/map/objects.h"'
put slam/map/objects.h '#include "slam/config/a.h"' '#include "slam/core/x.h"'
put slam/core/x.h '#include "slam/impl/log/y.h"'
put slam/impl/log/y.h '#include "slam/impl/time/z.h"'
put slam/impl/time/z.h '#include "slam/core/x.h"'
put slam_api/src/slam_algo.cpp '#include "slam_api/src/slam_algo.h"' '#include "slam/map/map_file.h"'
put slam_api/include/fq/slam.h '#include "slam_types.h"' '#include <vector>' '#include "slam/config/a.h"' \
    '#include <Eigen/Core>' '#include "../../src/slam_algo.h"'
put common/log/x.h '#include <string>' '#  include "sdk/core/logger.h"'
put transport/usb/src/usb.cpp '#include "usb_log.h"' '#include "transport/platform/clock.h"' \
    '#include "transport/hid/include/hid.h"' '#include <wq/pose.h>' '#include "slam/config/a.h"'
put transport/hid/src/hid.cpp '#include "transport/usb/include/usb.h"' '#include "common/log/x.h"' \
    '#include "transport/usb/src/usb_private.h"' '#include "../../usb/src/usb_log.h"'
put transport/uvc/src/uvc.cpp '#include "transport/hid/include/hid.h"' '#include "transport/usb/include/usb.h"' \
    '#include "transport/common/include/stereo.h"'
put transport/hid/src/hid_packets.cpp '#include "transport/common/include/stereo.h"' \
    '#include "transport/common/include/callback_gate.h"'
put transport/platform/clock.cpp '#include "transport/platform/clock.h"' '#include "transport/usb/include/usb.h"'
put sdk/core/device.cpp '#include "sdk/core/logger.h"' '#include "transport/hid/include/hid.h"' '#include "slam/config/a.h"'
put viewer/main.cpp '#include <wq/pose.h>' '#include "wq/version.h"' '#include "sdk/core/logger.h"' \
    '#include "viewer/src/tools.h"' '#include "transport/hid/include/hid.h"' '#include <fq/slam.h>' \
    '#include "common/log/x.h"' '#include <QObject>'

expected="common/log/x.h:2: \"sdk/core/logger.h\": common/ includes nothing of the libraries above it
slam/config/a.h:3: \"transport/usb/include/usb.h\": the SLAM library includes nothing of the transports, the SDK or common/
slam/config/a.h:4: \"../../common/log/x.h\": the SLAM library includes nothing of the transports, the SDK or common/
slam/config/c.h:1: \"slam/map/objects.h\": the SLAM engine's folders include each other in a circle: config -> map -> config
slam/core/x.h:1: \"slam/impl/log/y.h\": the SLAM engine's folders include each other in a circle: core -> impl/log -> impl/time -> core
slam/map/map_file.cpp:3: \"slam_api/src/api_conversions.h\": the SLAM engine (slam/) includes nothing of its session (slam_api/src/)
slam/map/map_file.cpp:4: \"../../slam_api/src/slam_algo.h\": the SLAM engine (slam/) includes nothing of its session (slam_api/src/)
slam_api/include/fq/slam.h:3: \"slam/config/a.h\": a public SLAM header includes only slam_api/include/ and the standard library
slam_api/include/fq/slam.h:4: <Eigen/Core>: a public SLAM header includes only slam_api/include/ and the standard library
slam_api/include/fq/slam.h:5: \"../../src/slam_algo.h\": a public SLAM header includes only slam_api/include/ and the standard library
transport/hid/src/hid.cpp:3: \"transport/usb/src/usb_private.h\": a transport library includes no other transport's private folder (src/)
transport/hid/src/hid.cpp:4: \"../../usb/src/usb_log.h\": a transport library includes no other transport's private folder (src/)
transport/hid/src/hid_packets.cpp:1: \"transport/common/include/stereo.h\": transport/hid does not link transport/common
transport/platform/clock.cpp:2: \"transport/usb/include/usb.h\": transport/platform does not link transport/usb
transport/usb/src/usb.cpp:3: \"transport/hid/include/hid.h\": transport/usb does not link transport/hid
transport/usb/src/usb.cpp:4: <wq/pose.h>: a transport library includes nothing of the SDK
transport/usb/src/usb.cpp:5: \"slam/config/a.h\": a transport library includes nothing of the SLAM library
viewer/main.cpp:3: \"sdk/core/logger.h\": only the SDK includes its internals; use the public <wq/...> headers
viewer/main.cpp:5: \"transport/hid/include/hid.h\": the viewer includes only the public SDK headers <wq/...>
viewer/main.cpp:6: <fq/slam.h>: the viewer includes only the public SDK headers <wq/...>
viewer/main.cpp:7: \"common/log/x.h\": the viewer includes only the public SDK headers <wq/...>
21 include(s) break the Binding of the libraries"

status=0
actual=$(bash "$check" "$tree") || status=$?
if [[ $status -ne 1 ]]; then
  echo "check_binding.sh exited with $status instead of 1"
  exit 1
fi
sorted=$(printf '%s\n' "$actual" | grep -v 'break the Binding' | LC_ALL=C sort; printf '%s\n' "$actual" | grep 'break the Binding')
if [[ $sorted != "$expected" ]]; then
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$sorted") || true
  exit 1
fi
rm -rf "$tree"
echo "check_binding.sh reports every wrong-way include of the sample tree and nothing else"
