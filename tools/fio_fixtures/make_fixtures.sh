#!/bin/sh
# Rebuilds the gfortran-written fixtures of the channel tests
# (tests/data/fio/*.bin).  Needs gfortran; CI never runs it.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out="$here/../../tests/data/fio"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
gfortran "$here/records.f90" -o records
./records
gfortran -fmax-subrecord-length=4 "$here/subrecords.f90" -o subrecords
./subrecords
mkdir -p "$out"
cp sequential.bin direct.bin subrecords.bin "$out/"
