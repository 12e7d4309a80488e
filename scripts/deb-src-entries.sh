#!/usr/bin/env bash
# Prints the deb-src entries (deb822 form) that match the machine's configured Debian package
# sources: the same URIs, suites, components and Signed-By as its `deb` entries, so that a
# machine behind a company mirror fetches source packages from that mirror too.
#
#   deb-src-entries.sh [--apt-dir DIR] [--codename NAME]
#
# Reads DIR/sources.list and DIR/sources.list.d/*.list (one-line form) and *.sources (deb822
# form); DIR defaults to /etc/apt, NAME to VERSION_CODENAME in /etc/os-release. A Debian source is
# a binary entry for a suite of this release (NAME, NAME-updates, NAME-security, ...) with the
# `main` component; others (third-party archives) are left out. Exits 1 with a message when
# there is none.
set -euo pipefail

apt_dir=/etc/apt codename=''
while [ $# -gt 0 ]; do
  case "$1" in
    --apt-dir) apt_dir=$2; shift 2 ;;
    --codename) codename=$2; shift 2 ;;
    *) echo "usage: deb-src-entries.sh [--apt-dir DIR] [--codename NAME]" >&2; exit 2 ;;
  esac
done
if [ -z "$codename" ] && [ -r /etc/os-release ]; then
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
fi
if [ -z "$codename" ]; then
  echo "deb-src-entries.sh: cannot tell which Debian release this is (no VERSION_CODENAME in /etc/os-release)" >&2
  exit 1
fi

list_files=() deb822_files=()
[ -f "$apt_dir/sources.list" ] && list_files+=("$apt_dir/sources.list")
shopt -s nullglob
for f in "$apt_dir"/sources.list.d/*.list; do list_files+=("$f"); done
for f in "$apt_dir"/sources.list.d/*.sources; do deb822_files+=("$f"); done
shopt -u nullglob

# One-line entries first, then deb822 stanzas; the same entry seen twice is written once.
entries=$(
  {
    if [ ${#list_files[@]} -gt 0 ]; then
      awk -v codename="$codename" -f - "${list_files[@]}" <<'AWK'
function debian_suite(suite) { return suite == codename || index(suite, codename "-") == 1 || index(suite, codename "/") == 1 }
{
  sub(/#.*/, "")
  if ($1 != "deb") next
  line = $0
  sub(/^[ \t]*deb[ \t]+/, "", line)
  signed_by = ""
  if (substr(line, 1, 1) == "[") {
    end = index(line, "]")
    if (end == 0) next
    n = split(substr(line, 2, end - 2), options, /[ \t]+/)
    for (i = 1; i <= n; i++) if (options[i] ~ /^signed-by=/) signed_by = substr(options[i], 11)
    line = substr(line, end + 1)
  }
  n = split(line, field, /[ \t]+/)
  k = 0
  for (i = 1; i <= n; i++) if (field[i] != "") word[++k] = field[i]
  if (k < 3 || !debian_suite(word[2])) next
  components = ""; has_main = 0
  for (i = 3; i <= k; i++) { components = components (i > 3 ? " " : "") word[i]; if (word[i] == "main") has_main = 1 }
  if (!has_main) next
  printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", word[1], word[2], components
  if (signed_by != "") printf "Signed-By: %s\n", signed_by
  printf "\n"
}
AWK
    fi
    if [ ${#deb822_files[@]} -gt 0 ]; then
      for f in "${deb822_files[@]}"; do
        awk -v codename="$codename" -f - "$f" <<'AWK'
function debian_suite(suite) { return suite == codename || index(suite, codename "-") == 1 || index(suite, codename "/") == 1 }
function flush(   n, i, list, suites, has_deb, has_main) {
  if (seen) {
    has_deb = 0; has_main = 0; suites = ""
    n = split(value["types"], list, /[ \t]+/)
    for (i = 1; i <= n; i++) if (list[i] == "deb") has_deb = 1
    n = split(value["components"], list, /[ \t]+/)
    for (i = 1; i <= n; i++) if (list[i] == "main") has_main = 1
    n = split(value["suites"], list, /[ \t]+/)
    for (i = 1; i <= n; i++) if (list[i] != "" && debian_suite(list[i])) suites = suites (suites == "" ? "" : " ") list[i]
    if (has_deb && has_main && suites != "" && tolower(value["enabled"]) != "no" && value["uris"] != "") {
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n", value["uris"], suites, value["components"]
      if (signed_by != "") printf "Signed-By:%s\n", signed_by
      printf "\n"
    }
  }
  delete value; signed_by = ""; seen = 0; key = ""
}
/^#/ { next }
/^[ \t]*$/ { flush(); next }
/^[ \t]/ {
  # A continuation line: only Signed-By (an inline key) is carried over line by line.
  if (key == "signed-by") signed_by = signed_by "\n" $0
  else if (key != "") value[key] = value[key] " " $0
  next
}
{
  colon = index($0, ":")
  if (colon == 0) next
  key = tolower(substr($0, 1, colon - 1))
  text = substr($0, colon + 1)
  if (key == "signed-by") signed_by = text
  sub(/^[ \t]+/, "", text); sub(/[ \t]+$/, "", text)
  value[key] = text
  seen = 1
}
END { flush() }
AWK
      done
    fi
  } | awk 'BEGIN { RS = ""; ORS = "\n\n" } !seen[$0]++'
)

if [ -z "$entries" ]; then
  echo "no Debian package source is configured for $codename: found no 'deb' entry with a $codename suite and the main component in $apt_dir/sources.list or $apt_dir/sources.list.d/ (*.list, *.sources)" >&2
  exit 1
fi
printf '%s\n' "$entries"
