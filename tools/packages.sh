#!/usr/bin/env bash
# Installs the Debian packages that are missing: those the build needs, and
# with the argument "tests" those the tests use (the virtual display and
# the renderer the graphics tests drive; without them those tests skip).
set -euo pipefail

need=()
lean=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
command -v pkg-config >/dev/null || need+=(pkg-config)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
command -v xmllint >/dev/null || need+=(libxml2-utils)
# The graphics kit: Cairo for the hardcopy files, X11 for windows, the
# DejaVu fonts for the texts.
[ -f /usr/include/cairo/cairo.h ] || need+=(libcairo2-dev)
[ -f /usr/include/X11/Xlib.h ] || need+=(libx11-dev)
[ -d /usr/share/fonts/truetype/dejavu ] || need+=(fonts-dejavu-core)
# The elimination orderer's minimum-degree engine (SuiteSparse's CAMD).
[ -f /usr/include/suitesparse/camd.h ] || need+=(libsuitesparse-dev)
# The blocked dense kernels (BLAS-3).
pkg-config --exists openblas 2>/dev/null || need+=(libopenblas-dev)
if [ "${1:-}" = "tests" ]; then
  # The one formatter version whose layout the sources keep.
  command -v clang-format-14 >/dev/null || need+=(clang-format-14)
  command -v Xvfb >/dev/null || need+=(xvfb)
  command -v xdotool >/dev/null || need+=(xdotool)
  command -v gs >/dev/null || need+=(ghostscript)
  # Second readers of the Excel and compound files the import library writes.
  /usr/bin/python3 -c 'import xlrd' 2>/dev/null || need+=(python3-xlrd)
  /usr/bin/python3 -c 'import olefile' 2>/dev/null || need+=(python3-olefile)
  # An independent writer of a workbook large enough for the DIFAT.
  /usr/bin/python3 -c 'import xlwt' 2>/dev/null || need+=(python3-xlwt)
  command -v ssconvert >/dev/null || need+=(gnumeric)
  # A third reader of the written workbooks; its recommends (Java, fonts,
  # help) are not needed for a headless conversion.
  command -v soffice >/dev/null || lean+=(libreoffice-calc-nogui)
fi
if [ ${#need[@]} -gt 0 ] || [ ${#lean[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -q
  [ ${#need[@]} -eq 0 ] || $sudo_cmd apt-get install -y -q "${need[@]}"
  [ ${#lean[@]} -eq 0 ] || $sudo_cmd apt-get install -y -q --no-install-recommends "${lean[@]}"
fi
