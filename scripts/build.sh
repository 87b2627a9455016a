#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine (as root), builds, and then either starts
# the program ("run") or runs the tests ("test").
set -euo pipefail
mode=${1:-run}
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
case "$mode" in
  run|test) ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac

packages=(build-essential cmake pkg-config qt6-base-dev libgl-dev
          liblzma-dev libbzip3-dev libarchive-dev 7zip zpaq xz-utils zstd time
          fonts-dejavu-core libdivsufsort-dev
          libflac-dev sound-icons
          zlib1g-dev libbz2-dev libjxl-dev libssl-dev gzip python-matplotlib-data
          desktop-file-utils clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
case "$mode" in
  # The window (and its command-line twin) need only themselves and the
  # archiver in res/, not the tests.
  run)  cmake --build build -j "$jobs" --target zembrick zembrick-cli res_arc
        exec build/bin/zembrick ;;
  test) cmake --build build -j "$jobs"
        cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$jobs" ;;
esac
