#!/bin/sh
# Removes Kestovar: its package, whose removal stops and removes the filter
# program. Runs as root: the About window starts the installed copy of this
# file through pkexec, in a terminal window.
set -u
echo "Uninstalling Kestovar..."
if dpkg-query -W -f='${Status}' kestovar 2>/dev/null | grep -q "install ok installed"; then
    if apt-get remove -y kestovar; then
        echo "Kestovar is uninstalled."
    else
        echo "Uninstalling failed: see the lines above."
    fi
else
    echo "The kestovar package is not installed: nothing to remove."
fi
printf 'Press Enter to close this window. '
read -r _
