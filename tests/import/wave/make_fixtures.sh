#!/bin/sh
# Writes the WAVE fixtures of the import tests with sox and sox's own text
# dump of each (<name>.dat: time, then one column per channel scaled to
# -1..1, i.e. sample / 32768 for 16 bits and (byte - 128) / 128 for 8 bits).
# Run: sh make_fixtures.sh
set -e
sox -n -r 8000 -c 2 -b 16 -e signed-integer --comment "trial sound" stereo16.wav synth 0.01 sine 440 sine 660 vol 0.9
sox -n -r 8000 -c 1 -b 8 -e unsigned-integer mono8.wav synth 0.01 sawtooth 300
for f in stereo16 mono8; do sox $f.wav -t dat $f.dat; done
