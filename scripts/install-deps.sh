#!/usr/bin/env bash
# Installs the Debian 12 packages one command of the project needs:
#   scripts/install-deps.sh replay        wqslam-replay and wq-euroc2rec (scripts/run-euroc.sh)
#   scripts/install-deps.sh deliverables  every deliverable: the libraries, the viewer and the tools
#                                         (scripts/build.sh), and what the viewer loads when it runs
#   scripts/install-deps.sh tests         the deliverables, the test, benchmark and fuzzing tools and
#                                         the tests' references (scripts/test.sh, scripts/bench.sh,
#                                         scripts/fuzz.sh, .ci/run); also the default
# Each set holds the one before it. --list prints the set's packages instead of installing them.
# Idempotent and quiet when everything is present; never downloads anything but Debian packages.
set -euo pipefail

# The compiler, the build tools and the libraries that wqslam, the SDK with its transports,
# wqslam-replay and wq-euroc2rec compile against (of OpenCV only the modules they use: Debian's
# whole OpenCV pulls in VTK and Qt).
REPLAY=(
  build-essential cmake ninja-build pkg-config ccache
  libeigen3-dev libboost-dev libflann-dev liblz4-dev libapriltag-dev libcereal-dev
  libspdlog-dev libfmt-dev rapidjson-dev libflatbuffers-dev flatbuffers-compiler
  libusb-1.0-0-dev libhidapi-dev libmsgpack-cxx-dev linux-libc-dev
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libyaml-cpp-dev
)
# The viewer: Qt with the QML modules it loads at run time, OpenCV's video and image modules (the
# whole of Debian's OpenCV with its CMake package), FFmpeg's scaler.
DELIVERABLES=(
  qtbase5-dev qtdeclarative5-dev qt3d5-dev qtquickcontrols2-5-dev
  qttools5-dev qttools5-dev-tools libopencv-dev
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
  qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-templates2
  qml-module-qtquick-extras qml-module-qtquick-particles2 qml-module-qtqml-models2
  qml-module-qt-labs-settings qml-module-qt-labs-platform qml-module-qtgraphicaleffects
  qml-module-qtquick-scene3d qml-module-qt3d
  libavutil-dev libswscale-dev
)
# GoogleTest, Google Benchmark, the tests' references (Ceres, VTK, OpenGV, Open3D, CGAL, OpenCV's
# contributed modules), the viewer tests' display (Xvfb) and QML test module, the
# compile-time budget's timer, clang with its sanitizer runtimes for the fuzz targets, and Python
# with NumPy and OpenCV for the test runner and the synthetic sequences.
TESTS=(
  libgtest-dev libgmock-dev libbenchmark-dev libceres-dev libvtk9-dev libopengv-dev
  libopen3d-dev libcgal-dev libopencv-contrib-dev
  xvfb xauth qml-module-qttest
  time
  clang libclang-rt-14-dev
  python3 python3-numpy python3-opencv
)

set_name=tests
list=0
for arg in "$@"; do
  case $arg in
    replay|deliverables|tests) set_name=$arg ;;
    --list) list=1 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install-deps: unknown set '$arg' (replay, deliverables or tests)" >&2; exit 2 ;;
  esac
done
PACKAGES=("${REPLAY[@]}")
case $set_name in
  deliverables) PACKAGES+=("${DELIVERABLES[@]}") ;;
  tests) PACKAGES+=("${DELIVERABLES[@]}" "${TESTS[@]}") ;;
esac
if [ $list = 1 ]; then
  printf '%s\n' "${PACKAGES[@]}"
  exit 0
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${#missing[@]} package(s) of the $set_name set: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
