#!/usr/bin/env bash
# Installs what the build and the tests need when it is missing (Debian).
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
[ -f /usr/include/sqlite3.h ] || need+=(libsqlite3-dev)
command -v python3 >/dev/null || need+=(python3)
command -v clang++ >/dev/null || need+=(clang)
command -v pkg-config >/dev/null || need+=(pkg-config)
command -v clang-format >/dev/null || need+=(clang-format)
# the DOS build's test machine, and the hash of the page stores
command -v dosbox >/dev/null || need+=(dosbox)
# the second DOS test machine: FreeDOS booted in qemu from a FAT disk image
command -v qemu-system-i386 >/dev/null || need+=(qemu-system-x86)
command -v mcopy >/dev/null || need+=(mtools)
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
# libFuzzer and the sanitizer runtimes of clang
ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-14-dev)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
fi
