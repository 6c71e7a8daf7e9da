#!/bin/sh
# Runs inside the guest: every scenario folder under /job/scenarios, one after the other, with
# 32-bit Wine. A folder holds setup.sh (puts the game, the module and the stand-ins in place
# from /job/bin), options (the game's command line) and the files the scenario starts with.
# Everything the run leaves there, but the programs, is copied back for the checks.
export WINEPREFIX=/root/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

start_wine() {
  wineserver -p
  # The prefix's services, started now and detached, so no game run waits for them.
  wine cmd.exe /c exit >/dev/null 2>&1 </dev/null
}

# Runs the game in the current folder; writes exit-code (the game's status, or "cut-off"
# when it had not ended 10 s after writing its complete report, or "timeout").
run_game() {
  limit=$(cat limit 2>/dev/null || echo 400)
  # shellcheck disable=SC2046
  wine game.exe $(cat options) >wine.log 2>&1 </dev/null &
  pid=$!
  ticks=0 after=0
  while kill -0 "$pid" 2>/dev/null; do
    if grep -q '^exit=' report.txt 2>/dev/null; then
      after=$((after + 1))
      [ "$after" -ge 100 ] && break
    fi
    ticks=$((ticks + 1))
    [ "$ticks" -ge $((limit * 10)) ] && break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    if [ "$after" -ge 100 ]; then echo cut-off >exit-code; else echo timeout >exit-code; fi
    kill -9 "$pid" 2>/dev/null
    wineserver -k
    wineserver -w
    start_wine
  else
    wait "$pid"
    echo $? >exit-code
  fi
}

start_wine
for dir in /job/scenarios/*/; do
  name=$(basename "$dir")
  work=/tmp/scenarios/$name
  mkdir -p "$work"
  cp -r "$dir." "$work/"
  began=$(date +%s)
  (cd "$work" && sh ./setup.sh && run_game)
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
