#!/usr/bin/env bash
# Checks the include rules of the native layout (docs/architecture.md):
#   core                    includes nothing of ours outside core
#   shell, net, formats     include the ground below them and no subsystem
#   library, account, ai, listening, windows   (the subsystems) include the
#                           ground, and another subsystem only through the
#                           public headers listed below
#   app                     includes everything
# and that only the shell's *.gtk.cpp / *.x11.cpp / *.secret.cpp files, its
# private backend headers (shell/*.gtk.h) and shell/platform/linux/ see GTK,
# WebKit, GDK, X11 or libsecret.
# Prints every forbidden include and exits 1 when there is one.
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"
cd "$src"

# What each area may include besides itself.
declare -A allowed=(
  [core]=""
  [shell]="core"
  [net]="core"
  [formats]="core"
  [ai]="core shell net formats"
  [library]="core shell net formats ai"
  [account]="core shell net formats windows"
  [listening]="core shell net formats library"
  [windows]="core shell net formats ai"
  [app]="core shell net formats ai library account listening windows"
)
subsystems=" ai library account listening windows "

# A subsystem's public headers: what other subsystems may include of it.
# windows stops the screen watch when it hides the Ask window; account's
# sign-out puts the windows away and lays out the docked row; listening
# reads the documents into the session's instructions.
public_headers=" library/documents/resume_db.h library/documents/document_context.h ai/chat/chat_commands.h ai/chat/chat_stream.h ai/chat/vision_body.h ai/vision/screen_watch_state.h windows/dock_state.h windows/overlay_memory.h windows/docking.h windows/visibility.h "

failures=0
fail() { echo "layout: $1"; failures=$((failures + 1)); }

while IFS= read -r file; do
  area="${file%%/*}"
  [ "$area" = "$file" ] && continue  # main.cpp
  case "$file" in
    *.gtk.cpp | *.x11.cpp | *.secret.cpp | shell/*.gtk.h | shell/platform/linux/*) toolkit_ok=1 ;;
    *) toolkit_ok=0 ;;
  esac
  while IFS= read -r line; do
    header="${line#*\"}"
    header="${header%%\"*}"
    target="${header%%/*}"
    [ "$target" = "$area" ] && continue
    [ -z "${allowed[$area]+set}" ] && { fail "$file: unknown area $area"; continue; }
    if [[ " ${allowed[$area]} " != *" $target "* ]]; then
      [ -e "$header" ] && fail "$file includes $header ($area may not include $target)"
      continue
    fi
    if [[ "$subsystems" == *" $area "* && "$subsystems" == *" $target "* && "$public_headers" != *" $header "* ]]; then
      fail "$file includes $header, which is not a public header of $target"
    fi
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
  if [ "$toolkit_ok" = 0 ] &&
    grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(gtk/|gdk/|webkit|X11/|libsecret/|glib)' "$file"; then
    fail "$file includes a toolkit header outside the shell's backend"
  fi
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's|^\./||' | sort)

if [ "$failures" -gt 0 ]; then
  echo "layout: $failures forbidden include(s)"
  exit 1
fi
echo "layout: every include follows the rules"
