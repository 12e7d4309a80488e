#!/usr/bin/env bash
# The Windows build under Wine, with symbolic links made from the Linux side (a Windows program
# cannot make them under Wine) and with paths past 260 characters: nothing is written, removed or
# created through a link (the run's log included), and long paths install and unpack.
#
#   wine_links_test.sh WORKDIR FIXTURES EMULATOR VENTREL_CALL.exe
# The installed application's folder names come from the build's identity (VENTREL_APP_* set by
# ctest).
set -uo pipefail
: "${VENTREL_APP_FOLDER:?run through ctest}" "${VENTREL_APP_RELEASE_FOLDER:?}" "${VENTREL_APP_EXECUTABLE:?}"
work=$1 fixtures=$2
shift 2
run=("$@")
win() { echo "Z:${1//\//\\}"; }

rm -rf "$work"
mkdir -p "$work"
cd "$work"
failures=0
fail() {
  echo "FAIL $*"
  failures=$((failures + 1))
}
# A folder outside every destination, with files that must survive.
make_outside() {
  rm -rf outside
  mkdir -p outside/sub
  echo keep >outside/keep.txt
  echo keep >outside/sub/deep.txt
}
check_outside() {
  local what=$1
  if [ "$(find outside | LC_ALL=C sort | tr '\n' ' ')" != "outside outside/keep.txt outside/sub outside/sub/deep.txt " ] ||
    [ "$(cat outside/keep.txt outside/sub/deep.txt)" != "$(printf 'keep\nkeep')" ]; then
    fail "$what: the folder outside changed: $(find outside | tr '\n' ' ')"
    return 1
  fi
}
tar_xz() {  # ARCHIVE.tar.xz SOURCE_FOLDER ENTRY...
  local archive=$1 source=$2
  shift 2
  tar -C "$source" --format=gnu -cf - "$@" | xz -T1 >"$archive"
}

# --- perform_install over an old version that is, or holds, links -----------------------------
apps="$work/apps"
"${run[@]}" perform_install "{\"installPath\":\"$(win "$apps" | sed 's/\\/\\\\/g')\"}" >install.out ||
  fail "a first install: $(cat install.out)"
release="$apps/$VENTREL_APP_FOLDER/$VENTREL_APP_RELEASE_FOLDER"
for case in release-is-a-link links-inside-release; do
  make_outside
  rm -rf "$release"
  if [ $case = release-is-a-link ]; then
    ln -s "$work/outside" "$release"
  else
    mkdir -p "$release"
    echo old >"$release/old.dll"
    ln -s "$work/outside" "$release/folder-link"
    ln -s "$work/outside/keep.txt" "$release/file-link"
  fi
  "${run[@]}" perform_install "{\"installPath\":\"$(win "$apps" | sed 's/\\/\\\\/g')\"}" >install.out
  # Wine cannot move or remove a link without moving or removing what it points to. A Release that
  # is a link stops the install before anything moves; links inside a real Release move with it,
  # and the new version installs while the old one, which cannot be removed, stays set aside.
  if [ $case = release-is-a-link ]; then
    grep -q '^error "无法清理旧版本: ' install.out || fail "perform_install, $case: $(cat install.out)"
  else
    grep -q '^ok ' install.out && ls -d "$apps"/tovani/Release.ventrel*/*/Release/folder-link >/dev/null 2>&1 ||
      fail "perform_install, $case: $(cat install.out)"
  fi
  check_outside "perform_install, $case" && echo "ok   perform_install, $case: $(cat install.out)"
  rm -rf "$release" "$apps"/tovani/Release.ventrel*
done

# --- unpacking into a destination that holds links -----------------------------------------------
mkdir -p src/Release src/lnk/a/b/c
echo new >src/Release/quillo.exe
echo new >src/Release/d.dll
tar_xz files.tar.xz src Release/quillo.exe Release/d.dll
tar_xz folders.tar.xz src lnk/a/b/c/

make_outside
rm -rf dest && mkdir -p dest/Release
ln -s "$work/outside/keep.txt" dest/Release/quillo.exe
if "${run[@]}" --unpack "$(win "$work/files.tar.xz")" "$(win "$work/dest")" 2>err.txt ||
  ! grep -q 'for entry Release/quillo.exe' err.txt; then
  fail "--unpack over a file link: $(cat err.txt)"
else
  check_outside "--unpack over a file link" && echo "ok   --unpack over a file link: $(cat err.txt)"
fi

make_outside
rm -rf dest && mkdir -p dest/Release
ln -s "$work/outside/nothing-here" dest/Release/d.dll
# Wine shows no trace of a link to nothing, but creating the file would create its target.
if "${run[@]}" --unpack "$(win "$work/files.tar.xz")" "$(win "$work/dest")" 2>err.txt ||
  ! grep -q 'for entry Release/d.dll' err.txt; then
  fail "--unpack over a dangling file link: $(cat err.txt)"
else
  check_outside "--unpack over a dangling file link" && echo "ok   --unpack over a dangling file link: $(cat err.txt)"
fi

make_outside
rm -rf dest && mkdir -p dest
ln -s "$work/outside" dest/lnk
if "${run[@]}" --unpack "$(win "$work/folders.tar.xz")" "$(win "$work/dest")" 2>err.txt; then
  fail "--unpack through a folder link succeeded"
elif ! grep -q 'entry lnk/a/b/c/' err.txt; then
  fail "--unpack through a folder link: the error does not name the entry: $(cat err.txt)"
else
  check_outside "--unpack through a folder link" && echo "ok   --unpack through a folder link: $(cat err.txt)"
fi

# --- the run's log: a link planted at its name ------------------------------------------------------
# Wine takes TMP from its registry, not from Linux; a Windows program started by another keeps the
# value that one gave it.
emulator=${run[0]} call_exe=${run[1]}
for case in file dangling; do
  make_outside
  rm -rf temp && mkdir temp
  target="$work/outside/keep.txt"
  [ $case = dangling ] && target="$work/outside/nothing-here"
  ln -s "$target" temp/ventrel-setup.log
  "$emulator" cmd /c "set TMP=$(win "$work/temp")&& $(win "$call_exe") get_default_install_path" >log.out 2>&1
  # The link is left alone (Wine cannot move one without its target) and the run writes its own.
  logs=$(grep -l '  ventrel-call ' temp/ventrel-setup*.log 2>/dev/null | tr '\n' ' ')
  if ! check_outside "the log's name holding a $case link"; then
    :
  elif [ "$(readlink temp/ventrel-setup.log)" != "$target" ] || [ -z "$logs" ] || [ -e "$work/outside/nothing-here" ]; then
    fail "the log's name holding a $case link: $(ls -l temp | tr '\n' ' ') $(cat log.out)"
  else
    echo "ok   the log's name holding a $case link: the run wrote $logs"
  fi
done

# --- paths past 260 characters -------------------------------------------------------------------
long="$work/long"
for c in a b c d; do long="$long/$(printf "$c%.0s" {1..60})"; done
mkdir -p "$long"
deep="Release/data/$(printf 'x%.0s' {1..80})/$(printf 'y%.0s' {1..40})"
mkdir -p "src/$deep"
echo deep >"src/$deep/resource.json"
tar_xz deep.tar.xz src "$deep/resource.json" Release/quillo.exe
if ! "${run[@]}" --unpack "$(win "$work/deep.tar.xz")" "$(win "$long/dest")" 2>err.txt; then
  fail "--unpack into a long folder: $(cat err.txt)"
elif [ "$(cat "$long/dest/$deep/resource.json")" != deep ]; then
  fail "--unpack into a long folder: the file is missing"
else
  echo "ok   --unpack to a path of $(($(win "$long/dest/$deep/resource.json" | wc -c) - 1)) characters"
fi
"${run[@]}" perform_install "{\"installPath\":\"$(win "$long" | sed 's/\\/\\\\/g')\"}" >install.out
longest=$(find "$long/$VENTREL_APP_FOLDER" -type f | awk '{ print length($0) }' | sort -n | tail -1)
if ! grep -q '^ok ' install.out || [ ! -f "$long/$VENTREL_APP_FOLDER/$VENTREL_APP_RELEASE_FOLDER/$VENTREL_APP_EXECUTABLE" ]; then
  fail "perform_install into a long folder: $(cat install.out)"
else
  echo "ok   perform_install into a long folder (longest path $((longest + 2)) characters)"
fi
# Other readers' archives with long names, beneath the long folder: the same files as bsdtar's
# (which also makes the links they hold).
files() { (cd "$1" && find . -type f -exec sha1sum {} + | LC_ALL=C sort); }
for fixture in go-pax go-ustar go-gnu-long-nul go-trailing-slash; do
  xz -T1 -c "$fixtures/$fixture.tar" >"$fixture.tar.xz"
  rm -rf "$long/$fixture" theirs && mkdir theirs
  bsdtar -xf "$fixtures/$fixture.tar" -C theirs 2>/dev/null
  if ! "${run[@]}" --unpack "$(win "$work/$fixture.tar.xz")" "$(win "$long/$fixture")" 2>err.txt; then
    fail "$fixture beneath a long folder: $(cat err.txt)"
  elif ! diff <(files theirs) <(files "$long/$fixture") >/dev/null; then
    fail "$fixture beneath a long folder: the files differ from bsdtar's"
  else
    echo "ok   $fixture beneath a long folder"
  fi
done

[ $failures -eq 0 ] || { echo "$failures failed"; exit 1; }
