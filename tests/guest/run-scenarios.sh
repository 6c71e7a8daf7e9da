#!/bin/sh
# Runs inside the guest: every scenario folder under /job/scenarios, one after the other, with
# 32-bit Wine. A folder holds setup.sh (puts the game, the module and the stand-ins in place
# from /job/bin), options (the game's command line) and the files the scenario starts with.
# A folder may also hold after.sh, run in it once the game has ended. Everything the run leaves
# there, but the programs, is copied back for the checks.
export WINEPREFIX=/root/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

start_wine() {
  wineserver -p
  # The prefix's services, started now and detached, so no game run waits for them.
  wine cmd.exe /c exit >/dev/null 2>&1 </dev/null
}

# Runs the game in the current folder; writes exit-code (the game's status, or "cut-off"
# when it had not ended 10 s after writing its complete report, or "timeout" when it ran past
# the scenario's limit). Both count seconds of wall clock.
run_game() {
  limit=$(cat limit 2>/dev/null || echo 900)
  # shellcheck disable=SC2046
  wine game.exe $(cat options) >wine.log 2>&1 </dev/null &
  pid=$!
  deadline=$(($(date +%s) + limit)) reported=
  while kill -0 "$pid" 2>/dev/null; do
    now=$(date +%s)
    [ -z "$reported" ] && grep -q '^exit=' report.txt 2>/dev/null && reported=$now
    [ -n "$reported" ] && [ $((now - reported)) -ge 10 ] && break
    [ "$now" -ge "$deadline" ] && break
    sleep 0.5
  done
  if kill -0 "$pid" 2>/dev/null; then
    if [ -n "$reported" ]; then echo cut-off >exit-code; else echo timeout >exit-code; fi
    kill -9 "$pid" 2>/dev/null
    wineserver -k
    wineserver -w
    start_wine
  else
    wait "$pid"
    echo $? >exit-code
  fi
}

# The host's services the job may use (/job/forwards: one port a line) answer at 10.0.2.100
# (scripts/guest/lib.sh); programs here reach them on loopback at the same port, as the
# module and the engine expect them.
start_relays() {
  [ -f /job/forwards ] || return 0
  while read -r port; do
    socat "TCP4-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" "TCP4:10.0.2.100:$port" </dev/null >/dev/null 2>&1 &
  done </job/forwards
}

start_relays
start_wine
for dir in /job/scenarios/*/; do
  name=$(basename "$dir")
  work=/tmp/scenarios/$name
  mkdir -p "$work"
  cp -r "$dir." "$work/"
  began=$(date +%s)
  (cd "$work" && sh ./setup.sh && run_game && if [ -f after.sh ]; then sh ./after.sh; fi)
  echo $(($(date +%s) - began)) >"$work/seconds"
  echo "scenario $name: exit $(cat "$work/exit-code") after $(cat "$work/seconds") s"
  for file in "$work"/*; do
    case "$file" in
      *.exe | *.asi | *.dll | */cef) ;;
      *) cp -r "$file" "$dir" ;;
    esac
  done
done
wineserver -k
wineserver -w
