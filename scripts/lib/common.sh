# SPDX-License-Identifier: MIT
# Sourced by every script: installing Debian packages and starting Xvfb.
#
#   source "$(dirname "$0")/lib/common.sh"
#   install_packages cmake libpng-dev ...   # only those missing; waits for apt
#   start_xvfb 1920x1080x24                 # sets DISPLAY and XVFB_PID
#   stop_xvfb
#
# The package groups below name what each command needs, so that each
# installs only that: `install_packages "${BMP_BUILD_PACKAGES[@]}"`.

# Building the showcase, bmp2png, make_samples and xshot. The showcase's
# window is Xlib's, with MIT-SHM (libXext) and RandR.
BMP_BUILD_PACKAGES=(build-essential cmake pkg-config libpng-dev libdeflate-dev libx11-dev libxext-dev libxrandr-dev)
# The SDL2 window back end (-DBMP_DISPLAY=sdl), which the test command also
# builds and runs, and the benchmarks' SDL2 peer.
BMP_SDL_PACKAGES=(libsdl2-dev)
# The test suites: GoogleTest, Google Benchmark (the test build compiles the
# benchmarks too), the X servers and tools the end-to-end tests drive,
# Valgrind for the corpus memcheck, clang for the fuzz targets, and dpkg-dev
# (dpkg-shlibdeps) and file for the Debian package check.
BMP_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool x11-utils valgrind clang
                   libclang-rt-14-dev dpkg-dev file)
# Running the showcase without a display.
BMP_XVFB_PACKAGES=(xvfb xauth xdotool)
# The JavaScript package: the decoder built to WebAssembly with Debian's
# emscripten, and Debian's Chromium for the page's test (driven from npm's
# playwright-core, which downloads no browser of its own). Node and npm come
# from Debian too when the machine has none.
BMP_JS_PACKAGES=(emscripten)
BMP_JS_TEST_PACKAGES=(chromium)
BMP_NODE_PACKAGES=(nodejs npm)

# How long an apt run waits for another one (another shell, unattended
# upgrades) to let go of the dpkg and lists locks.
BMP_APT_LOCK_SECONDS=${BMP_APT_LOCK_SECONDS:-900}

bmp_as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    sudo "$@"
  fi
}

# apt-get with a wait on the locks. DPkg::Lock::Timeout covers the dpkg
# frontend lock; `apt-get update` takes the lists lock, which that option
# does not wait for on Debian 12's apt, so a refusal naming a lock is retried
# until the same deadline.
bmp_apt_get() {
  local deadline=$((SECONDS + BMP_APT_LOCK_SECONDS))
  local log status
  log=$(mktemp)
  while :; do
    status=0
    DEBIAN_FRONTEND=noninteractive bmp_as_root apt-get -o DPkg::Lock::Timeout="$BMP_APT_LOCK_SECONDS" "$@" \
      2>"$log" || status=$?
    cat "$log" >&2
    if [ "$status" -eq 0 ]; then
      rm -f "$log"
      return 0
    fi
    if ! grep -qiE 'could not get lock|unable to lock|is another process using it' "$log" ||
       [ "$SECONDS" -ge "$deadline" ]; then
      rm -f "$log"
      return 1
    fi
    echo "apt is busy in another process; trying again in 10 s" >&2
    sleep 10
  done
}

# Installs the named packages that are not installed yet; says nothing when
# all are there.
install_packages() {
  local missing=() package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  bmp_apt_get update -q
  bmp_apt_get install -y -q --no-install-recommends "${missing[@]}"
}

# Starts Xvfb with one screen of the given geometry (default 1920x1080x24) on
# a display number it picks itself, and returns once it accepts clients.
# Sets DISPLAY (exported) and XVFB_PID; the caller stops it with stop_xvfb,
# typically from an EXIT trap.
start_xvfb() {
  local geometry=${1:-1920x1080x24}
  local number_file
  number_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$number_file" >/dev/null 2>&1 &
  XVFB_PID=$!
  local _
  for _ in $(seq 100); do
    [ -s "$number_file" ] && break
    sleep 0.1
  done
  if [ ! -s "$number_file" ]; then
    rm -f "$number_file"
    echo "Xvfb did not start" >&2
    stop_xvfb
    return 1
  fi
  export DISPLAY=":$(head -n1 "$number_file")"
  rm -f "$number_file"
}

stop_xvfb() {
  if [ -n "${XVFB_PID:-}" ]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
  XVFB_PID=""
}
