#!/bin/sh
# "Just me" benchmark: time from the connect page's use_this_computer to the main window's
# page loaded on this computer's server (the fixture server package, run by the real Bun),
# from an empty data folder and with the installed copy ready, beside Bun's own share.
# Usage: bench/this_computer.sh [--rounds N] [--binary build/norv]
exec /usr/bin/python3 -B "$(dirname "$0")/this_computer/this_computer.py" "$@"
