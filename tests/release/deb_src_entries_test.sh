#!/usr/bin/env bash
# scripts/deb-src-entries.sh over sample apt configurations: each case is a set of source files
# and the deb-src entries expected from them (or the failure expected).
#
# usage: deb_src_entries_test.sh SCRIPT
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# case NAME EXPECTED_EXIT EXPECTED_OUTPUT, with the apt folder's files already written.
check() {
  local name=$1 want_status=$2 want=$3 got status
  got=$(bash "$script" --apt-dir "$work/apt" --codename bookworm 2>"$work/stderr")
  status=$?
  if [ "$status" != "$want_status" ] || [ "$got" != "$want" ]; then
    echo "FAIL $name: exit $status (want $want_status)"
    diff <(printf '%s\n' "$want") <(printf '%s\n' "$got")
    cat "$work/stderr"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
  rm -rf "$work/apt"
}
apt() { mkdir -p "$work/apt/sources.list.d"; cat > "$work/apt/$1"; }

# Debian 12's own form: deb822, binary entries only, a third-party archive beside them.
apt sources.list.d/debian.sources <<'SRC'
Types: deb
# http://snapshot.debian.org/archive/debian/20250520T000000Z
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
apt sources.list.d/nodesource.sources <<'SRC'
Types: deb
URIs: https://deb.nodesource.com/node_20.x
Suites: nodistro
Components: main
Signed-By: /etc/apt/keyrings/nodesource.gpg
SRC
check "deb822, as Debian 12 installs it" 0 "Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"

# A company mirror in the one-line form, with options, comments and a deb-src line of its own
# (ignored: entries come from binary lines only); a Docker entry (no main) is left out.
apt sources.list <<'SRC'
# company mirror
deb [arch=amd64 signed-by=/usr/share/keyrings/acme-mirror.gpg] https://mirror.acme.example/debian bookworm main contrib
deb-src https://elsewhere.example/debian bookworm main
  deb	http://mirror.acme.example/debian-security bookworm-security main   # security
#deb http://deb.debian.org/debian bookworm main
SRC
apt sources.list.d/docker.list <<'SRC'
deb [signed-by=/etc/apt/keyrings/docker.gpg] https://download.docker.com/linux/debian bookworm stable
SRC
check "one-line company mirror" 0 "Types: deb-src
URIs: https://mirror.acme.example/debian
Suites: bookworm
Components: main contrib
Signed-By: /usr/share/keyrings/acme-mirror.gpg

Types: deb-src
URIs: http://mirror.acme.example/debian-security
Suites: bookworm-security
Components: main"

# deb822 with both types, several URIs, a disabled stanza, another release's suite left out, an
# inline key carried over line by line, and the same archive in both forms written once.
apt sources.list.d/mirror.sources <<'SRC'
Types: deb deb-src
URIs: http://a.example/debian http://b.example/debian
Suites: bullseye bookworm
Components: main non-free-firmware
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----

Types: deb
URIs: http://disabled.example/debian
Suites: bookworm
Components: main
Enabled: no

Types: deb
URIs: http://c.example/debian
Suites: bookworm-backports
Components: main
SRC
apt sources.list <<'SRC'
deb http://c.example/debian bookworm-backports main
SRC
check "deb822 with inline key, disabled and duplicate entries" 0 "Types: deb-src
URIs: http://c.example/debian
Suites: bookworm-backports
Components: main

Types: deb-src
URIs: http://a.example/debian http://b.example/debian
Suites: bookworm
Components: main non-free-firmware
Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mQINBGPL0BUBEADmW5NdOOHwPIJlgPu6JDcKw/NZJPR8lsD3K87ZM18gzyQZJD+w
 -----END PGP PUBLIC KEY BLOCK-----"

# Nothing from Debian: only deb-src lines, a third-party archive, commented-out entries.
apt sources.list <<'SRC'
#deb http://deb.debian.org/debian bookworm main
deb-src http://deb.debian.org/debian bookworm main
deb https://packages.example.com/repo stable main
SRC
check "no Debian source" 1 ""
grep -q "no Debian package source is configured for bookworm" "$work/stderr" ||
  { echo "FAIL no Debian source: message was: $(cat "$work/stderr")"; failures=$((failures + 1)); }

mkdir -p "$work/apt"
check "empty apt folder" 1 ""

[ $failures = 0 ] || { echo "$failures case(s) failed"; exit 1; }
