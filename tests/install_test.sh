#!/bin/sh
# Installs the current build into a temporary prefix with cmake --install and
# runs the installed binaries: an event and a permission round trip against a
# temporary spool directory, the doctor's report on that spool, the
# checker's version, and the manual pages in their place.
# Usage: install_test.sh CMAKE BUILD_DIR BINDIR MANDIR [LAUNCHER...]
# A launcher (a cross build's emulator and its arguments) runs the binary.
set -eu
cmake_command=$1
build=$2
bindir=$3
mandir=$4
shift 4

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

"$cmake_command" --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
  fail "cmake --install failed: $(cat "$work/install.log")"
hook="$work/prefix/$bindir/zel-hook"
[ -x "$hook" ] || fail "no executable at $hook"
page="$work/prefix/$mandir/man1/zel-hook.1"
[ -f "$page" ] || fail "no manual page at $page"
grep -q '^\.TH ZEL-HOOK 1' "$page" || fail "$page is not the zel-hook page"
doctor="$work/prefix/$bindir/zel-hook-doctor"
[ -x "$doctor" ] || fail "no executable at $doctor"
doctor_page="$work/prefix/$mandir/man1/zel-hook-doctor.1"
[ -f "$doctor_page" ] || fail "no manual page at $doctor_page"
grep -q '^\.TH ZEL-HOOK-DOCTOR 1' "$doctor_page" || fail "$doctor_page is not the doctor's page"
checker="$work/prefix/$bindir/zel-companion-check"
[ -x "$checker" ] || fail "no executable at $checker"
grep -q '^\.TH ZEL-COMPANION-CHECK 1' "$work/prefix/$mandir/man1/zel-companion-check.1" ||
  fail "no zel-companion-check page"

mkdir -m 700 "$work/attention.hooks"
spool="$work/attention.hooks"
export ZEL_ATTENTION_FILE="$work/attention.marker"

# An event: exactly the envelope, mode 0600, nothing on either output.
payload='{"tool_use_id":"install-1","n":1}'
printf '%s' "$payload" | "$@" "$hook" event Stop >"$work/out" 2>"$work/err" ||
  fail "event exited with status $?"
[ ! -s "$work/out" ] && [ ! -s "$work/err" ] || fail "event wrote output"
event="$spool/evt-Stop-install-1.json"
[ -f "$event" ] || fail "no event file: $(ls -A "$spool")"
time=$(sed -n 's/^{"zel":1,"t":\([1-9][0-9]*\),"p":.*/\1/p' "$event")
[ -n "$time" ] || fail "event file does not start with the envelope: $(cat "$event")"
printf '{"zel":1,"t":%s,"p":%s}' "$time" "$payload" >"$work/expected"
cmp -s "$event" "$work/expected" || fail "event file differs: $(cat "$event")"
case $(ls -l "$event") in
-rw-------*) ;;
*) fail "event file mode: $(ls -l "$event")" ;;
esac

# A permission request whose response is already waiting: relayed byte for
# byte, and the request file left in place.
printf 'allow\nno newline at end' >"$spool/res-install-2.json"
printf '{"tool_name":"Bash","tool_use_id":"install-2"}' |
  "$@" "$hook" permission --wait 10 >"$work/out" 2>"$work/err" ||
  fail "permission exited with status $?"
[ ! -s "$work/err" ] || fail "permission wrote to standard error"
cmp -s "$work/out" "$spool/res-install-2.json" || fail "response not relayed: $(cat "$work/out")"
[ -f "$spool/req-install-2.json" ] || fail "no request file"

# The doctor on that spool: it would relay the event; the response lies
# beside its request, a round trip in its grace: a note.
printf '%s' "$payload" | "$@" "$doctor" event Stop >"$work/out" 2>"$work/err" ||
  fail "the doctor exited with status $? on a usable spool: $(cat "$work/out")"
[ ! -s "$work/err" ] || fail "the doctor wrote to standard error"
grep -q '^zel-hook event Stop would publish evt-Stop-install-1.json$' "$work/out" ||
  fail "the doctor's verdict: $(cat "$work/out")"
grep -q '^note    response-answered: ' "$work/out" || fail "no response-answered: $(cat "$work/out")"
"$@" "$doctor" --version >"$work/out" || fail "doctor --version exited with status $?"
grep -qx 'zel-hook-doctor [0-9][0-9.]*' "$work/out" || fail "doctor --version: $(cat "$work/out")"
"$@" "$checker" --version >"$work/out" || fail "zel-companion-check --version exited with status $?"
grep -qx 'zel-companion-check [0-9][0-9.]*' "$work/out" || fail "checker --version: $(cat "$work/out")"
echo "install test: $hook, $doctor, $checker and their pages work"
