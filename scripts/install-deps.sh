#!/usr/bin/env bash
# Installs every Debian 12 package the project needs to build, test and run.
# Idempotent and quiet when everything is present; never downloads anything but Debian packages.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build time pkg-config ccache
  libeigen3-dev libboost-all-dev libflann-dev liblz4-dev libapriltag-dev libcereal-dev
  libspdlog-dev libfmt-dev rapidjson-dev libflatbuffers-dev flatbuffers-compiler
  libusb-1.0-0-dev libhidapi-dev libmsgpack-cxx-dev linux-libc-dev
  libopencv-dev libopencv-contrib-dev libyaml-cpp-dev
  qtbase5-dev qtdeclarative5-dev qt3d5-dev qtquickcontrols2-5-dev
  qttools5-dev qttools5-dev-tools
  qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
  qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-templates2
  qml-module-qtquick-extras qml-module-qtquick-particles2 qml-module-qtqml-models2
  qml-module-qt-labs-settings qml-module-qt-labs-platform qml-module-qtgraphicaleffects
  qml-module-qtquick-scene3d qml-module-qt3d qml-module-qttest xauth
  libavutil-dev libswscale-dev
  libgtest-dev libgmock-dev libbenchmark-dev libceres-dev libvtk9-dev libopengv-dev xvfb
  libopen3d-dev
  libcgal-dev
  clang libclang-rt-14-dev
  python3-numpy python3-opencv
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${#missing[@]} package(s): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
