#!/bin/sh
# Recording CPU benchmark: the client's processor time per minute of a recorded call (both
# capture streams open, parts uploading to the fake service) beside its idle time in the
# same run, on a private Xvfb desktop with a private PulseAudio server.
# recording_cpu/pill-pulse-opacity-1.png and -0.35.png show the call pill at the two ends of
# its pulse, 0.8 s apart, as a reference for its look.
# Usage: bench/recording_cpu.sh [--seconds 60] [--binary build/norv]
exec /usr/bin/python3 -B "$(dirname "$0")/recording_cpu/recording_cpu.py" "$@"
