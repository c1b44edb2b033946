#!/usr/bin/env bash
# Installs what building and testing need, with apt-get, when something is missing.
set -euo pipefail
pkgs=(
  cmake ninja-build g++ make pkg-config python3
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-powerpc-linux-gnu qemu-user
  libevent-dev libpcre3-dev libfuse-dev fuse libcurl4-openssl-dev libiw-dev libmodbus-dev
  iproute2 procps
  socat
  nettle-dev tshark busybox iperf3 nftables
  openssl python3-pyftpdlib python3-aiosmtpd dovecot-imapd dovecot-pop3d e2fsprogs
  snmpd snmp
  ppp udhcpc udhcpd
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
