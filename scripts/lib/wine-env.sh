# Sourced by the scripts that run Windows programs: an own wine prefix under the build
# directory, an Xvfb display, and a persistent wineserver, all stopped again on exit.
# Usage: orv_wine_start BUILD_DIR DISPLAY_NUMBER
orv_wine_start() {
  local build=$1 display=$2
  export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export DISPLAY=":$display"
  if ! [ -e "/tmp/.X11-unix/X$display" ]; then
    Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    ORV_XVFB_PID=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  fi
  if [ ! -f "$WINEPREFIX/.ready" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
    touch "$WINEPREFIX/.ready"
  fi
  wineserver -p
  # Start the prefix's services now, detached from any pipe: they inherit the standard
  # output of the Wine program that starts them and would keep a reader (ctest) waiting.
  wine cmd.exe /c exit >/dev/null 2>&1 </dev/null || true
  trap orv_wine_stop EXIT
}
orv_wine_stop() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "${ORV_XVFB_PID:-}" ]; then kill "$ORV_XVFB_PID" 2>/dev/null || true; wait "$ORV_XVFB_PID" 2>/dev/null || true; fi
}
