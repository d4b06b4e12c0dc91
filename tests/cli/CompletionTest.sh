#!/usr/bin/env bash
# The bash completion of docindex, sourced into plain bash: the candidates it
# offers for command lines typed so far, and that it offers every option the
# tool's own help lists.
#
# CompletionTest.sh COMPLETION_FILE DOCINDEX
set -uo pipefail

completion=$(realpath "$1")
docindex=$(realpath "$2")
failures=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub
touch profile.idx other.idx notes.txt

# shellcheck source=/dev/null
source "$completion"
registered=$(complete -p docindex) || {
    echo "the completion does not register itself for docindex"
    exit 1
}
function=${registered#*-F }
function=${function%% *}

# The sorted candidates for a command line whose last word is being
# completed (bash has already split it at COMP_WORDBREAKS, "=" among them).
candidates() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$function" docindex "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort -u | paste -sd ' ' -
}

expect() {
    local expected=$1
    shift
    local got
    got=$(candidates "$@")
    if [[ $got != "$expected" ]]; then
        echo "$*<TAB>: expected '$expected', got '$got'"
        failures=$((failures + 1))
    fi
}

# Commands, and the tool's own options before one.
expect "build help info match verify" docindex ""
expect "match" docindex m
expect "--help --version -V -h" docindex -
# Each command's options, and no other command's.
expect "--help --json" docindex info --
expect "--files --help --manifest" docindex verify --
expect "--max-depth --max-document-size --max-expanded-size --max-expansion-ratio --max-input-size --max-memory" docindex match --max-
expect "--no-extract --no-sections --normalize" docindex build --no
expect "--explain --extract-timeout" docindex match --ex
expect "--max-depth --max-document-size --max-expanded-size --max-expansion-ratio --max-input-size" docindex build --max-
expect "--no-extract --no-manifest" docindex match --no-
expect "--help -h" docindex help -
# Names after --encoding and --normalize, also in the --option=value form.
expect "auto binary iso-8859-1 latin-1 utf-16be utf-16le utf-8 windows-1252" docindex match profile.idx --encoding ""
expect "utf-16be utf-16le" docindex build --encoding utf-16
expect "utf-16be utf-16le utf-8" docindex build --encoding = u
expect "nfkc-cf-v1 none" docindex build --normalize =
# Numbers: nothing to offer.
expect "" docindex match --top ""
expect "" docindex build -w = ""
# Index files first, then any file; an option's value is not a positional.
expect "other.idx profile.idx sub" docindex match ""
expect "other.idx profile.idx sub" docindex info ""
expect "other.idx profile.idx sub" docindex verify --files ""
expect "other.idx profile.idx sub" docindex match --top 3 --encoding = utf-8 --json ""
expect "profile.idx" docindex match --min-score 40 p
expect "notes.txt other.idx profile.idx sub" docindex match profile.idx ""
expect "notes.txt other.idx profile.idx sub" docindex match profile.idx - ""
expect "" docindex info profile.idx ""
expect "notes.txt other.idx profile.idx sub" docindex build -o ""
expect "notes.txt other.idx profile.idx sub" docindex build -o out.idx notes.txt ""
expect "notes.txt other.idx profile.idx sub" docindex verify --manifest ""
expect "notes.txt" docindex match profile.idx --json n
# Help takes one command's name.
expect "build help info match verify" docindex help ""
expect "" docindex help match ""

# Every option the tool's help lists is offered, for the tool and for each
# command.
for command in "" build match info verify; do
    options=$("$docindex" $command --help | grep -oE '^  (-[A-Za-z0-9],)?--[a-z0-9-]+' | tr ',' '\n' | tr -d ' ')
    if [[ -z $options ]]; then
        echo "docindex $command --help lists no options: its format has changed"
        failures=$((failures + 1))
        continue
    fi
    offered=" $(candidates docindex $command -) "
    for option in $options; do
        if [[ $offered != *" $option "* ]]; then
            echo "docindex $command -<TAB> does not offer $option"
            failures=$((failures + 1))
        fi
    done
done

# Every name offered is one the tool accepts.
for name in $(candidates docindex match --encoding ""); do
    refusal=$("$docindex" match --encoding "$name" missing.idx notes.txt 2>&1)
    if [[ $refusal == *"unknown name"* ]]; then
        echo "docindex refuses the encoding $name that the completion offers"
        failures=$((failures + 1))
    fi
done
for name in $(candidates docindex build --normalize ""); do
    refusal=$("$docindex" build -q -o out.idx --normalize "$name" missing 2>&1)
    if [[ $refusal == *"unknown name"* ]]; then
        echo "docindex refuses the normalisation $name that the completion offers"
        failures=$((failures + 1))
    fi
done

if ((failures > 0)); then
    echo "$failures failure(s)"
    exit 1
fi
