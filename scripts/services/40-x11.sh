# An X server for the desktop tests: Xvfb on a display number it picks itself (-displayfd, so
# parallel runs never collide), with openbox as the window manager (it keeps the EWMH properties:
# _NET_ACTIVE_WINDOW, _NET_WM_PID). Exports DISPLAY. Both can take long to start on a busy
# machine, so this waits up to 60 s for each. Under CI (see kavel_under_ci) an X server or window manager
# that does not come up fails the run; elsewhere the desktop tests skip without it.
if [ -z "${KAVEL_X11_UP:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  kavel_x11_dir="$(mktemp -d "${TMPDIR:-/tmp}/kavel-x11.XXXXXX")"
  mkfifo "$kavel_x11_dir/displayfd"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$kavel_x11_dir/displayfd" >/dev/null 2>&1 &
  kavel_on_exit "kill $!; rm -rf '$kavel_x11_dir'"
  kavel_display_number=""
  read -r -t 60 kavel_display_number <"$kavel_x11_dir/displayfd" || true
  if [ -n "$kavel_display_number" ]; then
    export DISPLAY=":$kavel_display_number"
    openbox --sm-disable >/dev/null 2>&1 &
    kavel_on_exit "kill $!"
    # Ready once the window manager has announced itself on the root window.
    kavel_wm_deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$kavel_wm_deadline" ]; do
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        export KAVEL_X11_UP=1
        break
      fi
      sleep 0.05
    done
  fi
  if [ -z "${KAVEL_X11_UP:-}" ] && kavel_under_ci; then
    echo "scripts/services/40-x11.sh: the test X server (Xvfb with openbox) did not come up within 60 s" >&2
    return 1
  fi
fi
