#!/usr/bin/env bash
# Makes a Debian 12 machine ready to build oru. Safe to run any number of times:
# packages already present are not reinstalled and the DuckDB library is only
# fetched when the verified copy is missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  build-essential cmake ninja-build pkg-config
  libeigen3-dev libboost-math-dev nlohmann-json3-dev libfmt-dev
  libpcre2-dev libutf8proc-dev libb2-dev libpcg-cpp-dev libcpp-httplib-dev
  libreadstat-dev libgtest-dev libgmock-dev libbenchmark-dev
  ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm may come with a Node.js that is not Debian's; only ask for it when absent.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# DuckDB: only the prebuilt shared library of the pinned npm package is used.
duck_dir="$here/.deps/duckdb"
duck_pkg="@duckdb/node-bindings-linux-x64@1.4.4-r.1"
duck_sha="1ef33048e12235115ac0d277a0aaccbb560e33248144f488b5ac005cd9ba81b5"
have_sha=""
[ -f "$duck_dir/libduckdb.so" ] && have_sha=$(sha256sum "$duck_dir/libduckdb.so" | cut -d' ' -f1)
if [ "$have_sha" != "$duck_sha" ]; then
  echo "setup: fetching $duck_pkg"
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent "$duck_pkg" >/dev/null)
  tar -xzf "$tmp"/*.tgz -C "$tmp" package/libduckdb.so
  got=$(sha256sum "$tmp/package/libduckdb.so" | cut -d' ' -f1)
  if [ "$got" != "$duck_sha" ]; then
    echo "setup: libduckdb.so checksum mismatch (got $got)" >&2
    exit 1
  fi
  mkdir -p "$duck_dir"
  mv "$tmp/package/libduckdb.so" "$duck_dir/libduckdb.so.tmp"
  mv "$duck_dir/libduckdb.so.tmp" "$duck_dir/libduckdb.so"
fi
