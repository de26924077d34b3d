#!/usr/bin/env bash
# Installs what the fleet rollout suite (tests/fleet) needs on Debian 12 on top of
# tools/install-deps.sh: ansible-core and ansible-lint for the role, sshd and
# socat for the test hosts, signify-openbsd for signatures. Idempotent; runs apt-get only when something is missing.
set -euo pipefail
packages=(ansible-core ansible-lint openssh-server openssh-client socat iproute2 binutils signify-openbsd)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
