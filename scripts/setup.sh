#!/bin/bash
# Installs what building, testing and the demo of quibrel need (Debian, as root).
# Returns at once when every package is already installed.
set -euo pipefail

PACKAGES=(cmake g++ make googletest libgtest-dev g++-mingw-w64-x86-64-posix
  g++-mingw-w64-i686-posix wine64 wine32:i386 tmux python3 util-linux mount e2fsprogs strace gdb
  clang libclang-rt-dev hyperfine mawk perl icoutils unzip osslsigncode openssl softhsm2 bindfs
  libengine-pkcs11-openssl)

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  as_root=(sudo)
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# wine32, Wine's 32-bit support for the 32-bit Windows build, is a package of the i386
# architecture.
"${as_root[@]}" dpkg --add-architecture i386
"${as_root[@]}" apt-get update
"${as_root[@]}" apt-get install -y "${missing[@]}" </dev/null
