#!/bin/sh
# Fails when one of the given programs loads Qt Gui or Qt Widgets: the command-line tools and the
# tests of the layers below the interface must run without a display.
# Usage: scripts/check-layer-links.sh PROGRAM...
status=0
for program in "$@"; do
    if [ ! -x "$program" ]; then
        echo "not a program: $program" >&2
        status=1
        continue
    fi
    drawing=$(ldd "$program" | grep -E 'libQt6(Gui|Widgets|OpenGL|PdfWidgets|Pdf)\.so' || true)
    if [ -n "$drawing" ]; then
        echo "$program loads drawing libraries:" >&2
        echo "$drawing" >&2
        status=1
    else
        echo "$program: no Qt Gui or Widgets"
    fi
done
exit $status
