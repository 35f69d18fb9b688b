#!/usr/bin/env bash
# Runs the bash completions of quorvel-notifications-center and of quorvel-notifications on a
# table of command lines each and compares what they offer. Arguments: the bash-completion main
# script, the completion file of quorvel-notifications-center, that of quorvel-notifications.
set -u
export LC_ALL=C
source "$1" || exit 1
source "$2" || exit 1
source "$3" || exit 1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
touch "$scratch/bin/agent" "$scratch/bin/another"

failures=0
cases=0
# The program whose command lines `check` completes, and its completion function.
program=quorvel-notifications-center
complete_function=_quorvel_notifications_center
# check EXPECTED WORD...: completes the last word of the command line made of the words.
check() {
    local expected=$1
    shift
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    # As bash splits a line: "=" is a word of its own, with no blank on either side.
    COMP_LINE=${COMP_WORDS[0]}
    local i
    for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
        if [[ ${COMP_WORDS[i]} == = || ${COMP_WORDS[i - 1]} == = ]]; then
            COMP_LINE+=${COMP_WORDS[i]}
        else
            COMP_LINE+=" ${COMP_WORDS[i]}"
        fi
    done
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$complete_function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local actual
    actual=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    actual=${actual% }
    ((cases++))
    if [[ $actual != "$expected" ]]; then
        echo "FAIL: $program $*: expected [$expected], got [$actual]"
        ((failures++))
    fi
}

check "--help --version add click help reset serve set-authorization set-prompt-answer show" ""
check "serve set-authorization set-prompt-answer show" s
check "--help --version" --
check "" --version ""
check "not-determined" set-authorization n
check "authorized denied not-determined provisional" set-authorization ""
check "" set-authorization denied ""
check "allow deny never" set-prompt-answer ""
check "--at --body --deep-link --help --title" add x --
check "--deep-link" add x --d
check "--at --body --deep-link --help --title" add --
check "" add x --at ""
check "" add x --title ""
check "" add x --title "--"
check "--agent --help" click quorvel.a --
check "$scratch/bin/agent $scratch/bin/another" click quorvel.a --agent "$scratch/bin/a"
check "$scratch/bin/agent" click --agent "$scratch/bin/ag"
check "$scratch/bin/another" click quorvel.a --agent = "$scratch/bin/an"
check "" add x --title = ""
check "" add x --at = 2026
check "--help" show --
check "--help" reset -
check "" show ""
check "click" help cl
check "" help click ""

program=quorvel-notifications
complete_function=_quorvel_notifications
check "--diagnose --help --version clear request status synchronize" ""
check "--diagnose" --d
check "--json" --diagnose ""
check "" --diagnose --json ""
check "" --help ""
check "$scratch/bin/agent $scratch/bin/another" synchronize "$scratch/bin/a"
check "$scratch/bin/agent" status in "$scratch/bin/ag"
check "$scratch/bin/another" clear in out "$scratch/bin/an"
check "" clear in out launcher ""

echo "$((cases - failures)) passed, $failures failed"
((failures == 0))
