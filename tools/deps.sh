#!/usr/bin/env bash
# Makes sure the Debian packages for a task are there: "build" (Morvane itself), "test"
# (its tests), "lint" (the format and clang-tidy checks), "cross" (the cross build of
# Morvane.exe), "windows" (that and Wine to test it), "installer" (the Windows installer's
# tools), "package" (the Debian package and its checks) or "bench" (the peers the benchmark
# measures against). As root it installs what is missing; otherwise it names it.
set -euo pipefail

case ${1:-build} in
  build) packages=(cmake g++ make libssl-dev liburing-dev pkg-config) ;;
  test) packages=(libgtest-dev libgmock-dev googletest util-linux) ;;
  lint) packages=(clang-format clang-tidy) ;;
  cross) packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64) ;;
  windows) packages=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 wine64) ;;
  # wixl writes the MSI; msitools reads it back and mends what wixl cannot write.
  installer) packages=(wixl msitools) ;;
  # dpkg-dev's dpkg-shlibdeps computes the package's dependencies, which CPack finds with
  # file; python3 draws the icons; debootstrap makes the base system the package is installed
  # into.
  package) packages=(dpkg-dev file fakeroot lintian desktop-file-utils mandoc debootstrap python3) ;;
  bench) packages=(fdupes jdupes rdfind duff rmlint time coreutils findutils) ;;
  *) echo "usage: $0 build|test|lint|cross|windows|installer|package|bench" >&2; exit 2 ;;
esac
# The FUSE drives that the tests mount (an NTFS drive, a stacked folder), which only root
# may mount: for anyone else those tests skip, and the packages are not asked for.
if [ "${1:-build}" = test ] && [ "$(id -u)" -eq 0 ]; then packages+=(ntfs-3g bindfs); fi
# The tests and the benchmark are driven by Python, which a minimal Debian lacks.
case ${1:-build} in test | bench) command -v python3 >/dev/null 2>&1 || packages+=(python3) ;; esac

if ! command -v dpkg-query >/dev/null 2>&1; then
  echo "Not a Debian system: make sure these (or their equivalents) are installed: ${packages[*]}" >&2
  exit 0
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
