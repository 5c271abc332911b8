#!/bin/sh
# Idle CPU benchmark: the client's processor time while its main window is hidden and its
# live session is open on the fake service, on a private Xvfb desktop.
# Usage: bench/idle_cpu.sh [--seconds 60] [--binary build/norv] [--shown]
exec /usr/bin/python3 -B "$(dirname "$0")/idle_cpu/idle_cpu.py" "$@"
