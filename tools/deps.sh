#!/usr/bin/env bash
# Makes sure the Debian packages for building (deps.sh build) or for building and testing
# (deps.sh test) are there. As root it installs what is missing; otherwise it names it.
set -euo pipefail

profile=${1:-build}
commands=(cmake g++ make)
packages=(cmake g++ make)
libraries=(libssl-dev)
if [ "$profile" = test ]; then
  commands+=(python3 setpriv)
  packages+=(python3 util-linux)
  libraries+=(libgtest-dev libgmock-dev)
fi

missing=()
for i in "${!commands[@]}"; do
  command -v "${commands[$i]}" >/dev/null 2>&1 || missing+=("${packages[$i]}")
done
if command -v dpkg-query >/dev/null 2>&1; then
  for package in "${libraries[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
      missing+=("$package")
  done
fi
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null 2>&1; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
