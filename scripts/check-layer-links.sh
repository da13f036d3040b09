#!/bin/sh
# Fails when one of the given programs loads Qt Gui or Qt Widgets: the command-line tools and the
# tests of the layers below the interface must run without a display. With --allow-gui the
# programs may load Qt Gui (they draw fonts or write PDF files) but still no Qt Widgets.
# Usage: scripts/check-layer-links.sh [--allow-gui] PROGRAM...
forbidden='libQt6(Gui|Widgets|OpenGL|PdfWidgets|Pdf)\.so'
allowed='no Qt Gui or Widgets'
if [ "$1" = "--allow-gui" ]; then
    shift
    forbidden='libQt6(Widgets|OpenGLWidgets|PdfWidgets|PrintSupport|SvgWidgets)\.so'
    allowed='no Qt Widgets'
fi
status=0
for program in "$@"; do
    if [ ! -x "$program" ]; then
        echo "not a program: $program" >&2
        status=1
        continue
    fi
    drawing=$(ldd "$program" | grep -E "$forbidden" || true)
    if [ -n "$drawing" ]; then
        echo "$program loads libraries it must not:" >&2
        echo "$drawing" >&2
        status=1
    else
        echo "$program: $allowed"
    fi
done
exit $status
