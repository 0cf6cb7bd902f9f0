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
  # Wait until the daemon owns the Secret Service name, so no client starts a second one.
  for _ in $(seq 1 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      export KAVEL_KEYRING_UP=1
      break
    fi
    sleep 0.05
  done
fi
