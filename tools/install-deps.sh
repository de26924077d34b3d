#!/usr/bin/env bash
# Installs what building, testing and the demonstration need on Debian 12.
# Idempotent; runs apt-get only when something is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config libgtest-dev
  libxml2-dev libarchive-dev libzstd-dev libbz2-dev zlib1g-dev liblzma-dev nettle-dev libgmp-dev uuid-dev nlohmann-json3-dev libdeflate-dev
  clang-format libxml2-utils zip unzip libarchive-tools p7zip-full fastjar dmidecode python3 python3-jsonschema util-linux file busybox-static
  dosfstools mtools libseccomp-dev signify-openbsd
)
. "$(dirname "$0")/apt-ensure.sh"
apt_ensure -- "${packages[@]}"
