#!/usr/bin/env bash
# Builds the library and the examples, then runs the main example: a check-out,
# an edit and a check-in against a small in-process site server on 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$(nproc)" --target examples
exec build/release/examples/zvsitedemo "$@"
