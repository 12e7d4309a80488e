# Sourced by the product tests once they run on their virtual display: a scratch user profile of
# their own (the installer writes into the known folders, the registry stand-in and the runtime
# folder of whoever runs it) and a window manager, without which minimise and maximise do nothing.
#
#   start_scratch_profile NAME     sets `work` (the profile's folder) and `wm` (openbox's pid)
start_scratch_profile() {
  work=$(mktemp -d "/tmp/$1.XXXXXX")
  export HOME="$work/home"
  export XDG_DATA_HOME="$HOME/.local/share" XDG_DESKTOP_DIR="$HOME/Desktop" XDG_RUNTIME_DIR="$work/run"
  export APPDATA="$HOME/AppData/Roaming"
  mkdir -p "$XDG_DATA_HOME" "$XDG_DESKTOP_DIR" "$XDG_RUNTIME_DIR" "$APPDATA"
  chmod 700 "$XDG_RUNTIME_DIR"
  export NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1
  openbox >/dev/null 2>&1 &
  wm=$!
}
