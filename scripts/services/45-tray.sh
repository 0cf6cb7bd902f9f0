# A system-tray host on the test X server (trayer), so tray icons of the desktop tests have a
# place to dock. Ready once its window exists (up to 15 s: trayer starts slowly on a busy machine).
if [ -n "${KAVEL_X11_UP:-}" ] && [ -z "${KAVEL_TRAY_UP:-}" ] && command -v trayer >/dev/null 2>&1; then
  trayer --edge top --align right --widthtype pixel --width 200 --heighttype pixel --height 24 >/dev/null 2>&1 &
  kavel_on_exit "kill $!"
  for _ in $(seq 1 300); do
    if xwininfo -root -tree 2>/dev/null | grep -qi 'panel'; then
      export KAVEL_TRAY_UP=1
      break
    fi
    sleep 0.05
  done
fi
