# A system-tray host on the test X server (trayer), so tray icons of the desktop tests have a
# place to dock. Ready once its window exists; trayer can take long to start on a busy machine, so
# this waits up to 60 s (and starts it again, up to three times, should it end meanwhile). Under
# CI (see kavel_under_ci) a tray host that is missing or does not come up fails the run; elsewhere the tests
# that need it wait for it themselves a while, then skip.
if [ -n "${KAVEL_X11_UP:-}" ] && [ -z "${KAVEL_TRAY_UP:-}" ]; then
  if command -v trayer >/dev/null 2>&1; then
    kavel_trayer_starts=0
    kavel_start_trayer() {
      kavel_trayer_starts=$((kavel_trayer_starts + 1))
      trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 >/dev/null 2>&1 &
      kavel_trayer_pid=$!
      kavel_on_exit "kill $kavel_trayer_pid"
    }
    kavel_start_trayer
    export KAVEL_TRAY_STARTED=1
    kavel_tray_deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$kavel_tray_deadline" ]; do
      if xwininfo -root -tree 2>/dev/null | grep -q '"panel"'; then
        export KAVEL_TRAY_UP=1
        break
      fi
      if ! kill -0 "$kavel_trayer_pid" 2>/dev/null; then
        [ "$kavel_trayer_starts" -ge 3 ] && break
        kavel_start_trayer
      fi
      sleep 0.05
    done
  fi
  if [ -z "${KAVEL_TRAY_UP:-}" ] && kavel_under_ci; then
    if ! command -v trayer >/dev/null 2>&1; then
      echo "scripts/services/45-tray.sh: no tray host: trayer is not installed" >&2
    else
      echo "scripts/services/45-tray.sh: no tray host (trayer) came up on the test X server: its \"panel\" window did not appear on display $DISPLAY within 60 s ($kavel_trayer_starts starts)" >&2
    fi
    return 1
  fi
fi
