#!/bin/sh
# Gathers what helps to tell why Kestovar misbehaves, for a report: versions,
# the filter program's state and recent log lines. It only reads; the result
# is shown and kept in a file of its own.
set -u
bundle=$(cd "$(dirname "$0")/../.." && pwd)
out=$(mktemp "${TMPDIR:-/tmp}/kestovar-diagnostics.XXXXXX") || exit 1
{
    echo "Kestovar diagnostics, $(date -u)"
    uname -a
    grep -A1 -E 'CFBundle(ShortVersionString|Version)<' "$bundle/Contents/Info.plist"
    dpkg-query -W kestovar 2>&1
    echo "--- filter program"
    ls -l "${KESTOVAR_RUNTIME_DIR:-${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/kestovar}" /run/kestovar 2>&1
    # The unit activation writes, and the package's per-user units an administrator may enable.
    systemctl --no-pager status local.kestovar.Kestovar.FilterExtension.service \
        'local.kestovar.Kestovar.FilterExtension@*' 2>&1 | head -n 60
    echo "--- recent log lines"
    journalctl --no-pager -n 2000 2>/dev/null | grep -i kestovar | tail -n 100
} >"$out" 2>&1
cat "$out"
echo
echo "Saved in $out"
printf 'Press Enter to close this window. '
read -r _
