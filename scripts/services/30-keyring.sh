# A Secret Service for the keyring tests: gnome-keyring with only its secrets component, its login
# keyring created and unlocked with a throw-away password, inside the private session bus (libsecret
# finds it there). The keyrings live in a fresh folder per run.
if [ -z "${KAVEL_KEYRING_UP:-}" ] && command -v gnome-keyring-daemon >/dev/null 2>&1; then
  KAVEL_KEYRING_DIR="$(mktemp -d "${TMPDIR:-/tmp}/kavel-keyring.XXXXXX")"
  export KAVEL_KEYRING_DIR KAVEL_KEYRING_PASSWORD=kavel-test
  export XDG_DATA_HOME="$KAVEL_KEYRING_DIR/data"
  mkdir -p "$XDG_DATA_HOME/keyrings"
  printf '%s' "$KAVEL_KEYRING_PASSWORD" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$KAVEL_KEYRING_DIR/daemon.log" 2>&1 &
  kavel_on_exit "kill $!; rm -rf '$KAVEL_KEYRING_DIR'"
  # Ready once the daemon owns the Secret Service name, so no client starts a second one; a busy
  # machine can take long, so up to 60 s. Under CI a keyring that does not come up fails the run;
  # elsewhere the keyring tests skip without it.
  kavel_keyring_deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$kavel_keyring_deadline" ]; do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      export KAVEL_KEYRING_UP=1
      break
    fi
    sleep 0.05
  done
  if [ -z "${KAVEL_KEYRING_UP:-}" ] && kavel_under_ci; then
    echo "scripts/services/30-keyring.sh: gnome-keyring-daemon did not own org.freedesktop.secrets on the session bus within 60 s (log: $KAVEL_KEYRING_DIR/daemon.log)" >&2
    tail -n 20 "$KAVEL_KEYRING_DIR/daemon.log" >&2 2>/dev/null || true
    return 1
  fi
fi
