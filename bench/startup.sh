#!/bin/sh
# Start-up benchmark of the client against WebKitGTK's MiniBrowser on a private Xvfb desktop:
# time from process start to the test web app's load report, and idle resident memory.
# Usage: bench/startup.sh [--rounds N] [--binary build/norv] [--idle SECONDS]
exec /usr/bin/python3 -B "$(dirname "$0")/startup/startup.py" "$@"
