#!/usr/bin/env bash
# Builds the Windows installer twice from clean clones of one commit, in two different folders,
# and checks that ventrel-setup.exe, its payload, its third-party notices and its SBOM come out byte
# for byte the same, and the size table of its build report too.
#
#   bash scripts/reproducible.sh [COMMIT]      (default: HEAD; uncommitted changes take no part)
#
# Only the installer's targets are built, without a compiler cache, with every processor. The
# clones live under build/reproducible/ and are removed when the builds match; kept otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")
work=$repo/build/reproducible
jobs=$(nproc)

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "reproducible: building commit ${commit:0:12}; uncommitted changes are not part of it"
fi
if [ ! -d deps/src/xz ] || [ ! -d deps/src/brotli ]; then
  echo "reproducible: deps/src is missing; run scripts/setup.sh first" >&2
  exit 1
fi

# Folders of different names and depths, so that a path recorded anywhere shows up as a difference.
trees=("$work/one/ventrel" "$work/the-second-build/src/v")
rm -rf "$work"

build() {  # build TREE TZ copy|link
  local tree=$1 tz=$2 deps=$3 log
  git clone -q --shared --no-checkout "$repo" "$tree"
  git -C "$tree" -c advice.detachedHead=false checkout -q --detach "$commit"
  mkdir -p "$tree/deps"
  # The dependency sources inside the tree in one build and outside it (a link) in the other.
  if [ "$deps" = copy ]; then cp -a deps/src "$tree/deps/src"; else ln -s "$repo/deps/src" "$tree/deps/src"; fi
  log="$tree.log"
  # The second build also runs in another time zone and locale.
  if ! (cd "$tree" &&
        env -u CMAKE_C_COMPILER_LAUNCHER -u CMAKE_CXX_COMPILER_LAUNCHER -u CCACHE_DIR -u CCACHE_BASEDIR \
            -u VENTREL_SIGN_CERT -u VENTREL_SIGN_PASSWORD_FILE -u VENTREL_SIGN_TIMESTAMP_URL \
            TZ="$tz" LC_ALL=C.UTF-8 \
            sh -c "cmake --preset windows && cmake --build --preset windows -j $jobs --target ventrel-setup") \
        >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "reproducible: the build in $tree failed (log: $log)" >&2
    exit 1
  fi
}

started=$SECONDS
build "${trees[0]}" UTC copy
build "${trees[1]}" Pacific/Kiritimati link
echo "== reproducible: built twice in $((SECONDS - started)) s"

differ=0
for file in ventrel-setup.exe payload/payload.tar.xz ventrel-setup.notices.txt ventrel-setup.cdx.json; do
  a=${trees[0]}/build/windows/$file b=${trees[1]}/build/windows/$file
  if cmp -s "$a" "$b"; then
    echo "same      $file  $(sha256sum "$a" | cut -c1-64)  $(stat -c %s "$a") bytes"
  else
    differ=1
    echo "DIFFERENT $file: $(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes differ, first: $(cmp "$a" "$b" 2>&1 | head -n1)"
  fi
done
# The build report names its own folders, so only its figures are compared: the size table.
size_table() { python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))["size_by_component"]))' "$1"; }
if [ "$(size_table "${trees[0]}/build/windows/ventrel-setup.report.json")" = \
     "$(size_table "${trees[1]}/build/windows/ventrel-setup.report.json")" ]; then
  echo "same      ventrel-setup.report.json size_by_component"
else
  differ=1
  echo "DIFFERENT ventrel-setup.report.json size_by_component"
fi
if [ $differ = 1 ]; then
  echo "reproducible: the two builds differ; both are kept under $work" >&2
  exit 1
fi
rm -rf "$work"
echo "== reproducible: ventrel-setup.exe, its payload, notices, SBOM and size table are the same in both builds"
