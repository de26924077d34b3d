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
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
