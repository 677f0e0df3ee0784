#!/usr/bin/env bash
# Installs the system packages the build and the tests need (Debian).
# Usage: scripts/setup.sh
source "$(dirname "$0")/usage.sh" "$@"
set -euo pipefail

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
command -v python3 >/dev/null 2>&1 || need+=(python3) # The protocol fuzz
# The experience tests kill the engine at a chosen write with strace
command -v strace >/dev/null 2>&1 || need+=(strace)
dpkg -s libcurl4-openssl-dev >/dev/null 2>&1 || need+=(libcurl4-openssl-dev)
dpkg -s libgtest-dev >/dev/null 2>&1 || need+=(libgtest-dev)

if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  elif command -v sudo >/dev/null 2>&1; then
    sudo apt-get update -qq
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
  else
    echo "Please install: ${need[*]}" >&2
    exit 1
  fi
fi
