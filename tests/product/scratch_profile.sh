# shellcheck shell=bash
# Sourced by the window tests once they run on their virtual display (display.sh): a scratch user
# profile of their own (the installer writes into the known folders, the registry stand-in and the
# runtime folder, where the application's pipe lives, of whoever runs it) and a window manager,
# without which minimise and maximise do nothing.
#
#   start_scratch_profile NAME   sets `work` (the profile's folder) and `wm` (openbox's pid) and
#                                returns once the window manager runs
#   stop_scratch_profile         ends the window manager, removes the profile unless
#                                VENTREL_E2E_KEEP=1 (then says where it is)
start_scratch_profile() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  export HOME="$work/home"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_DESKTOP_DIR="$HOME/Desktop" XDG_RUNTIME_DIR="$work/run"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
  export APPDATA="$HOME/AppData/Roaming"
  mkdir -p "$XDG_DATA_HOME" "$XDG_DESKTOP_DIR" "$XDG_RUNTIME_DIR" "$APPDATA"
  chmod 700 "$XDG_RUNTIME_DIR"
  export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  openbox >/dev/null 2>&1 &
  wm=$!
  wait_until 120 window_manager_running || {
    echo "FAIL: the window manager did not start ($(kill -0 "$wm" 2>/dev/null && echo it runs || echo it ended))" >&2
    [ -s "$HOME/.cache/openbox/openbox.log" ] && sed 's/^/openbox: /' "$HOME/.cache/openbox/openbox.log" >&2
    return 1
  }
}

stop_scratch_profile() {
  if [ -n "${wm:-}" ]; then kill "$wm" 2>/dev/null || true; fi
  wm=""
  [ -n "${work:-}" ] || return 0
  if [ "${VENTREL_E2E_KEEP:-0}" = 1 ]; then
    echo "scratch profile kept in $work"
  else
    rm -rf "$work"
  fi
}
