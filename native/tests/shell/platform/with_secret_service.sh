#!/usr/bin/env bash
# Runs a test program against a Secret Service of its own: a private D-Bus
# session, an unlocked gnome-keyring and a temporary HOME, so the user's own
# keyring is never touched. Without gnome-keyring the program still runs, and
# its keychain cases skip themselves (KIRU_TEST_SECRET_SERVICE unset).
set -euo pipefail

if ! command -v gnome-keyring-daemon >/dev/null 2>&1 || ! command -v dbus-run-session >/dev/null 2>&1; then
  unset KIRU_TEST_SECRET_SERVICE
  exec "$@"
fi

home="$(mktemp -d)"
# The desktop portal the program's session may start mounts its document
# store under the runtime folder; that mount can outlive the session by a
# moment, so it is let go first, and tidying up never decides the result.
cleanup() {
  local status=$?
  fusermount3 -u -z "$home/run/doc" 2>/dev/null || fusermount -u -z "$home/run/doc" 2>/dev/null || true
  rm -rf "$home" 2>/dev/null || true
  exit "$status"
}
trap cleanup EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -p -m 700 "$home/run"
export XDG_RUNTIME_DIR="$home/run"

dbus-run-session -- bash -c '
  set -e
  vars="$(echo -n test-password | gnome-keyring-daemon --unlock --components=secrets)"
  if [ -n "$vars" ]; then export $vars; fi
  export KIRU_TEST_SECRET_SERVICE=1
  "$@"
' bash "$@"
