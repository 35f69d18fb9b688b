#!/usr/bin/env bash
# Checks that each manual page renders without a warning: mandoc's lint where mandoc is
# installed, and groff with every warning on where groff is. Arguments: the pages.
set -u
status=0
for page in "$@"; do
    if command -v mandoc >/dev/null; then
        if ! mandoc -Tlint -W warning "$page"; then
            echo "FAIL: mandoc finds faults in $page"
            status=1
        fi
    fi
    if command -v groff >/dev/null; then
        warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1)
        if [[ -n $warnings ]]; then
            printf 'FAIL: groff warns about %s:\n%s\n' "$page" "$warnings"
            status=1
        fi
    fi
done
exit $status
