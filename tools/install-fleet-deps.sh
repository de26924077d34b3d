#!/usr/bin/env bash
# Installs what the fleet rollout suite (tests/fleet) needs on Debian 12 on top of
# tools/install-deps.sh: ansible-core and ansible-lint for the role, sshd and
# socat for the test hosts, signify-openbsd for signatures. Idempotent; runs apt-get only when something is missing.
set -euo pipefail
packages=(ansible-core ansible-lint openssh-server openssh-client socat iproute2 binutils signify-openbsd)
. "$(dirname "$0")/apt-ensure.sh"
apt_ensure --no-install-recommends -- "${packages[@]}"
