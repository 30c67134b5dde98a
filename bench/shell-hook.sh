#!/bin/sh
# The shell hook a user might write instead: copy standard input to a
# temporary file in the spool directory, then move it into place.
dir="${ZEL_ATTENTION_FILE%.marker}.hooks"
cat >"$dir/.shell-$$.tmp" && mv "$dir/.shell-$$.tmp" "$dir/evt-shell-1.json"
