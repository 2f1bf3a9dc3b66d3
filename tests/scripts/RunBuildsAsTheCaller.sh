#!/usr/bin/env bash
# `sudo bash scripts/run` builds as the user who asked: every file it makes in their build folder is
# theirs, and a build folder holding another owner's files is refused before anything is built.
# Run as root with SUDO_USER naming an unprivileged account, as sudo would.
set -euo pipefail
source_dir="$1"
user=nobody
if [[ "$(id -u)" != 0 ]]; then
  echo "Skipped: acting as sudo does needs root."
  exit 77
fi
if ! runuser -u "$user" -- test -r "$source_dir/CMakeLists.txt" -a -x "$source_dir/scripts"; then
  echo "Skipped: $user cannot read the checkout at $source_dir."
  exit 77
fi
work="$(mktemp -d)"
chmod 755 "$work"
runner=
# Ends scripts/run with every process of its session (the build's as well), as Ctrl-C would.
stop_runner() {
  kill -TERM -- "-$runner" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  for _ in $(seq 300); do
    pgrep -s "$runner" >/dev/null || break
    sleep 0.1
  done
  pkill -KILL -s "$runner" 2>/dev/null || true
  runner=
}
finish() {
  [[ -z "$runner" ]] || stop_runner
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "FAILED: $*" >&2
  [[ -f "$work/log" ]] && sed 's/^/  run: /' "$work/log" >&2
  exit 1
}
# scripts/run as sudo leaves it: no display, the caller's name and id.
run() {
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    SUDO_USER="$user" SUDO_UID="$(id -u "$user")" KESTOVAR_JOBS=1 KESTOVAR_BUILD_DIR="$1" \
    bash "$source_dir/scripts/run"
}

# A build folder with a file of root's in it (as an earlier run as root left it) is refused, named, unchanged.
refused="$work/refused"
mkdir "$refused"
echo "root's" > "$refused/CMakeCache.txt"
chown "$user" "$refused"
status=0
run "$refused" > "$work/log" 2>&1 || status=$?
[[ $status == 1 ]] || fail "a build folder with a file of root's ran on (status $status)"
grep -q "$refused/CMakeCache.txt belongs to root, not to $user" "$work/log" || fail "the file of root's was not named"
[[ "$(cat "$refused/CMakeCache.txt")" == "root's" && "$(ls -A "$refused")" == CMakeCache.txt ]] ||
  fail "the refused build folder was changed"

# A new build folder in a folder of the user's: stopped once configured and building (ninja keeps its log),
# it holds only their files.
mkdir "$work/home"
chown "$user" "$work/home"
build="$work/home/build"
setsid bash -c "$(declare -f run); user=$user source_dir=$source_dir run $build" > "$work/log" 2>&1 &
runner=$!
for _ in $(seq 2400); do
  [[ -f "$build/.ninja_log" ]] && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$runner" 2>/dev/null || fail "scripts/run ended before it built anything"
[[ -f "$build/.ninja_log" ]] || fail "the build did not start in time"
stop_runner
foreign="$(find "$build" ! -user "$user" -printf '%u %p\n' | head -5)"
[[ -z "$foreign" ]] || fail "files in the build folder that are not $user's: $foreign"
echo "Passed: the refused folder was named and left alone; the new build folder holds only $user's files."
