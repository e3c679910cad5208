#!/bin/sh
# Writes the desktop entry for the program at PROGRAM from TEMPLATE into OUT (atomically).
# The program's path is quoted as desktop entries require, so a path with blanks or quotes
# still launches it.
# Usage: desktop-entry.sh TEMPLATE PROGRAM OUT
set -eu
template=$1 program=$2 out=$3
# Inside the quotes, ", `, $ and \ take a backslash; the entry's own string escaping then
# doubles every backslash. The sed replacement needs &, | and \ escaped once more.
quoted=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g')
exec_value="\"$quoted\""
replacement=$(printf '%s' "$exec_value" | sed -e 's/[\\&|]/\\&/g')
tryexec=$(printf '%s' "$program" | sed -e 's/\\/\\\\/g' -e 's/[\\&|]/\\&/g')
sed -e "s|@MORVA_EXEC@|$replacement|g" -e "s|@MORVA_TRYEXEC@|$tryexec|g" "$template" > "$out.tmp"
mv "$out.tmp" "$out"
