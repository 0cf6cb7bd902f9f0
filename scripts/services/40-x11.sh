# An X server for the desktop tests: Xvfb on a display number it picks itself (-displayfd, so
# parallel runs never collide), with openbox as the window manager (it keeps the EWMH properties:
# _NET_ACTIVE_WINDOW, _NET_WM_PID). Exports DISPLAY and XAUTHORITY. Both can take long to start on
# a busy machine, so this waits up to 60 s for each. Under CI (see kavel_under_ci) an X server or
# window manager that does not come up fails the run; elsewhere the desktop tests skip without it.
#
# The server admits only the clients of this run: it is started with an authorization file holding a
# fresh MIT-MAGIC-COOKIE-1, and only this run's environment names the file (XAUTHORITY). A display
# number is reused as soon as another X server of the machine lets it go, and clients still pointed
# at that number (a screenshot tool, a window probe) would otherwise reach this server, grab it and
# stall the run's window manager and tray host, or type into the programs under test.
if [ -z "${KAVEL_X11_UP:-}" ] && command -v Xvfb >/dev/null 2>&1; then
  kavel_x11_dir="$(mktemp -d "${TMPDIR:-/tmp}/kavel-x11.XXXXXX")"
  kavel_on_exit "rm -rf '$kavel_x11_dir'"
  chmod 700 "$kavel_x11_dir"
  mkfifo "$kavel_x11_dir/displayfd"
  # The server reads every cookie of its file whatever display the entry names, so the cookie is
  # written before the number is known; the clients' file gets its entry once Xvfb has said it.
  kavel_x11_cookie="$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  if [ "${#kavel_x11_cookie}" -ne 32 ]; then
    echo "scripts/services/40-x11.sh: no cookie for the test X server could be read from /dev/urandom" >&2
    return 1
  fi
  install -m 600 /dev/null "$kavel_x11_dir/server.auth"
  install -m 600 /dev/null "$kavel_x11_dir/client.auth"
  xauth -q -f "$kavel_x11_dir/server.auth" add :0 MIT-MAGIC-COOKIE-1 "$kavel_x11_cookie"
  kavel_display_number=""
  # Two X servers starting at once may pick the same free display: the one that loses ends without
  # a number, and is started again.
  for _ in 1 2 3; do
    Xvfb -displayfd 3 -auth "$kavel_x11_dir/server.auth" -screen 0 1280x800x24 -nolisten tcp \
      3>"$kavel_x11_dir/displayfd" >/dev/null 2>&1 &
    kavel_on_exit "kill $!"
    read -r -t 60 kavel_display_number <"$kavel_x11_dir/displayfd" || true
    [ -n "$kavel_display_number" ] && break
  done
  if [ -n "$kavel_display_number" ]; then
    export DISPLAY=":$kavel_display_number"
    xauth -q -f "$kavel_x11_dir/client.auth" add "$DISPLAY" MIT-MAGIC-COOKIE-1 "$kavel_x11_cookie"
    export XAUTHORITY="$kavel_x11_dir/client.auth"
    # Ready once the window manager has announced itself on the root window; one that ended early
    # (seen on a busy machine) is started again.
    kavel_wm_pid=""
    kavel_wm_deadline=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$kavel_wm_deadline" ]; do
      if [ -z "$kavel_wm_pid" ] || ! kill -0 "$kavel_wm_pid" 2>/dev/null; then
        openbox --sm-disable >/dev/null 2>&1 &
        kavel_wm_pid=$!
        kavel_on_exit "kill $kavel_wm_pid"
      fi
      if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        export KAVEL_X11_UP=1
        break
      fi
      sleep 0.05
    done
  fi
  if [ -z "${KAVEL_X11_UP:-}" ] && kavel_under_ci; then
    if [ -z "$kavel_display_number" ]; then
      echo "scripts/services/40-x11.sh: the test X server (Xvfb) did not start, three times" >&2
    else
      echo "scripts/services/40-x11.sh: openbox did not announce itself on display :$kavel_display_number within 60 s" >&2
    fi
    return 1
  fi
fi
