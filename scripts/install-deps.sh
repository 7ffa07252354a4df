#!/usr/bin/env bash
# Installs every package that building, testing, fuzzing and benchmarking need
# (Debian 12). Runs apt-get through sudo when not root.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  cmake ninja-build g++ make clang libclang-rt-14-dev binutils \
  googletest libgtest-dev libgmock-dev libbenchmark-dev \
  lighttpd valgrind ca-certificates
