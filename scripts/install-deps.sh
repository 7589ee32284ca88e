#!/usr/bin/env bash
# Installs the Debian 12 packages Velmarin's build, tests and benchmarks need, when missing.
# Run as root (or with sudo available). Safe to run again: installed packages are skipped.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  clang libclang-rt-14-dev libfuzzer-14-dev
  libjpeg62-turbo-dev libpng-dev libtiff-dev zlib1g-dev liblcms2-dev libheif-dev libwebp-dev libavif-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev nlohmann-json3-dev parallel
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libjpeg-turbo-progs libgif-dev python3 python3-pil imagemagick libvips-tools libimage-exiftool-perl
  libheif-examples webp libavif-bin
  time xvfb xauth xdotool
  slurm-wlm munge
  dpkg-dev file lintian appstream man-db groff-base
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  # Packages with services (slurmctld, munge) would start them during the install, and
  # slurmctld fails to start without a cluster's config. Nothing here needs a running
  # service (the tests start their own), so services are held back for the install.
  held=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod 755 /usr/sbin/policy-rc.d
    held=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
  if [ -n "$held" ]; then $SUDO rm -f /usr/sbin/policy-rc.d; fi
  if [ "$status" -ne 0 ]; then exit "$status"; fi
fi
