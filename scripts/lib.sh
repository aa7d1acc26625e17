# Shared by scripts/setup, scripts/run and scripts/test. Sourced, not run.
set -euo pipefail
MIRABOX_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

log() { printf '%s\n' "$*" >&2; }

# Installs every Debian package listed in scripts/packages.d that is missing.
install_packages() {
  local wanted=() missing=() p
  while read -r p; do
    [ -n "$p" ] && wanted+=("$p")
  done < <(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$MIRABOX_ROOT"/scripts/packages.d/*.txt | tr -s ' \t' '\n' | sort -u)
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  log "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get -o DPkg::Lock::Timeout=300 update -qq >&2 || true
  $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}" >&2
}

# configure_build DIR [cmake options...]: configures DIR when it has no
# build yet or was configured with other options (the options are kept in
# DIR/configure-options). Options that differ start from a new cache, so an
# option dropped from the list does not linger in the old one; what was
# compiled stays and only what the change touches is built again.
configure_build() {
  local dir="$1"; shift
  local wanted
  wanted="$(printf '%s\n' "$@")"
  if [ -f "$dir/build.ninja" ] && [ -f "$dir/configure-options" ] && [ "$(cat "$dir/configure-options")" = "$wanted" ]; then
    return 0
  fi
  rm -f "$dir/CMakeCache.txt" "$dir/configure-options"
  cmake -S "$MIRABOX_ROOT" -B "$dir" -G Ninja "$@" >&2 || return 1
  printf '%s\n' "$wanted" >"$dir/configure-options"
}
