#!/usr/bin/env bash
# Fetches the Debian source packages of the third-party C libraries that the
# UEFI target build compiles itself (zlib, cJSON) into third_party/src/.
#
#   scripts/fetch-third-party.sh          fetch what is missing (idempotent)
#
# The host build links Debian's binary packages (zlib1g-dev, libcjson-dev)
# and does not need this. Sources come from the same Debian archive and suites
# as the machine's binary packages: a deb-src twin of each "Types: deb" entry
# of /etc/apt/sources.list.d/debian.sources is added when missing.
# If the sources are already unpacked nothing touches the network.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=third_party/src
PACKAGES=(zlib cjson)
# Binary package whose source version the target build should match, so the
# host and the target compile against the same release.
declare -A HOST_PACKAGE=([zlib]=zlib1g-dev [cjson]=libcjson-dev)

log() { printf '== %s\n' "$*" >&2; }

have_sources() {   # package -> 0 when an unpacked source tree exists
  local link="$SRC/$1"
  [ -d "$link" ] && [ -f "$link/debian/changelog" ]
}

missing=()
for p in "${PACKAGES[@]}"; do
  have_sources "$p" || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo

add_deb_src() {
  local deb=/etc/apt/sources.list.d/debian.sources
  local twin=/etc/apt/sources.list.d/debian-src.sources
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list; then
    return 1   # already there, nothing changed
  fi
  [ -f "$deb" ] || { log "no $deb to derive a deb-src entry from"; return 1; }
  log "adding deb-src entries ($twin)"
  sed 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/' "$deb" | $sudo tee "$twin" >/dev/null
  return 0
}

for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { log "$tool is missing (install dpkg-dev)"; exit 1; }
done

add_deb_src || true
# Update unless the source indices are already present.
if ! ls /var/lib/apt/lists/*_source_Sources* >/dev/null 2>&1; then
  log "apt-get update"
  $sudo apt-get update -qq
fi

mkdir -p "$SRC"
for p in "${missing[@]}"; do
  log "fetching the Debian source package '$p'"
  tmp=$(mktemp -d "$SRC/.fetch-$p.XXXXXX")
  want=$(dpkg-query -W -f='${source:Version}' "${HOST_PACKAGE[$p]}" 2>/dev/null || true)
  ok=0
  if [ -n "$want" ] && (cd "$tmp" && apt-get source -qq "$p=$want" >/dev/null 2>&1); then
    ok=1
  else
    [ -n "$want" ] && log "version $want of '$p' not available, trying the newest"
    rm -rf "${tmp:?}"/*
    (cd "$tmp" && apt-get source -qq "$p" >/dev/null) && ok=1
  fi
  if ((ok == 0)); then
    rm -rf "$tmp"
    log "apt-get source $p failed"
    exit 1
  fi
  dir=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d | head -n1)
  [ -n "$dir" ] || { rm -rf "$tmp"; log "no source tree for $p"; exit 1; }
  rm -rf "$SRC/$p"
  mv "$dir" "$SRC/$p"
  # Keep the upstream version next to the tree for the build.
  basename "$dir" > "$SRC/$p/.kro-source-dir"
  rm -rf "$tmp"
done
log "third-party sources ready in $SRC/"
