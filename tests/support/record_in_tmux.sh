#!/bin/bash
# Records what real programs write to a terminal, and the screen tmux showed for it.
#
#   [ONLY=NAME] tests/support/record_in_tmux.sh [OUTDIR]     (default: tests/testdata/recordings)
#
# Each program runs as the command of a detached 100 x 30 tmux pane on a private server
# (-f /dev/null: no user configuration, TERM as tmux sets it). pipe-pane saves every byte the
# program writes to NAME.out from its first byte on, capture-pane -p saves the screen tmux made
# of those bytes to NAME.screen, and NAME.cursor holds the cursor's column and row (from 0).
# Sessions (vim, less, htop after a prelude of shell output) also save the screen and cursor
# while the program runs, to NAME.during.screen and NAME.during.cursor, with NAME.during.bytes
# holding how many bytes had been written by then; NAME.screen is then the screen after it quit.
# The resize recording saves NAME.resize: the byte offset, the new columns and rows.
# ls, git_log and vim also keep NAME.attrs: capture-pane -e -N, the screen with each cell's colours
# and attributes as SGR sequences, trailing blanks kept.
# ONLY=attributes makes only the NAME.attrs files again, replaying the NAME.out already recorded
# into a fresh pane, so that the recordings themselves stay as they are.
# ONLY=sessions records only the sessions and the resize (the others show this machine's state).
# The directory tree, the text file and the git repository they show are made afresh in a
# temporary directory, with fixed names, contents and dates.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/../testdata/recordings}
mkdir -p "$out"
out=$(cd "$out" && pwd)

cols=100
rows=30
work=$(mktemp -d "${TMPDIR:-/tmp}/wendlow-record-XXXXXX")
socket="wendlow-record-$$"
cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The same environment for every program: C.UTF-8, no user settings for ls, less, git or vim; TERM is
# added inside the pane, as tmux set it there.
base_env=("PATH=/usr/local/bin:/usr/bin:/bin" "HOME=$work/home" "LANG=C.UTF-8" "LC_ALL=C.UTF-8"
          "GIT_CONFIG_NOSYSTEM=1" "LESSHISTFILE=-" "TZ=UTC")
mkdir -p "$work/home"

make_tree() {
    local root=$work/tree
    mkdir -p "$root/src/parser" "$root/docs" "$root/bin" "$root/empty dir"
    printf 'int main() { return 0; }\n' > "$root/src/main.cpp"
    printf 'struct Parser {};\n' > "$root/src/parser/parser.h"
    printf 'void parse();\n' > "$root/src/parser/parser.cpp"
    printf '# Notes\n' > "$root/docs/README.md"
    printf 'notes\n' > "$root/docs/notes.txt"
    printf '#!/bin/sh\necho run\n' > "$root/bin/run.sh"
    chmod 755 "$root/bin/run.sh"
    printf 'data' > "$root/archive.tar.gz"
    printf 'image' > "$root/picture.png"
    ln -s src/main.cpp "$root/main-link"
    ln -s does-not-exist "$root/broken-link"
}

make_text_file() {
    local file=$work/lines.txt
    : > "$file"
    for i in $(seq 1 60); do
        printf 'line %02d: the quick brown fox jumps over the lazy dog, caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 %d\n' "$i" $((i * i)) >> "$file"
    done
}

make_repo() {
    local repo=$work/repo
    mkdir -p "$repo"
    local n=0
    # git with the fixed identity, and author and commit dates of day $n of January 2024.
    git_at() {
        local date
        date=$(printf '2024-01-%02dT12:00:00Z' "$n")
        env -i "${base_env[@]}" "GIT_AUTHOR_NAME=Ada Example" "GIT_AUTHOR_EMAIL=ada@example.com" \
            "GIT_COMMITTER_NAME=Ada Example" "GIT_COMMITTER_EMAIL=ada@example.com" \
            "GIT_AUTHOR_DATE=$date" "GIT_COMMITTER_DATE=$date" git -C "$repo" "$@"
    }
    commit() {
        n=$((n + 1))
        echo "$2" >> "$repo/$1"
        git_at add "$1"
        git_at commit -q -m "$2"
    }
    git_at init -q -b main
    commit file.txt "Start the file"
    commit file.txt "Add a second line"
    git_at checkout -q -b feature
    commit file.txt "Feature: first step"
    commit file.txt "Feature: second step"
    git_at checkout -q main
    commit other.txt "Main: unrelated change"
    n=$((n + 1))
    git_at merge -q --no-ff -m "Merge branch 'feature'" feature
    commit file.txt "After the merge"
}

# Waits until the pane's screen has not changed for a while (the program has drawn and waits).
wait_quiet() {
    local previous="" current stable=0
    for _ in $(seq 1 100); do
        sleep 0.1
        current=$(tmux -L "$socket" capture-pane -p -t rec)
        if [[ "$current" == "$previous" ]]; then
            stable=$((stable + 1))
            [[ $stable -ge 5 ]] && return 0
        else
            stable=0
            previous=$current
        fi
    done
}

# start_pane NAME SCRIPT: a fresh pane that runs the shell SCRIPT, recording from its first byte.
start_pane() {
    local name=$1 script=$2
    local go=$work/$name.go
    tmux -L "$socket" -f /dev/null new-session -d -s rec -x "$cols" -y "$rows" -c "$work" \
        "while [ ! -e $go ]; do sleep 0.02; done; $script"
    tmux -L "$socket" pipe-pane -o -t rec "cat > $(printf '%q' "$out/$name.out")"
    touch "$go"
}

# send_keys KEYS: the tmux key names one at a time, each once the screen is quiet.
send_keys() {
    local key
    for key in $1; do
        tmux -L "$socket" send-keys -t rec "$key"
        wait_quiet
    done
}

# wait_done NAME: until the pane's command has ended.
wait_done() {
    for _ in $(seq 1 200); do [[ -e $work/$1.done ]] && break; sleep 0.05; done
    [[ -e $work/$1.done ]] || { echo "record_in_tmux: $1 did not finish" >&2; exit 1; }
}

# save_screen FILE: the screen tmux shows to FILE.screen, its cursor to FILE.cursor.
save_screen() {
    tmux -L "$socket" capture-pane -p -t rec > "$1.screen"
    tmux -L "$socket" display-message -p -t rec '#{cursor_x} #{cursor_y}' > "$1.cursor"
}

# save_attributes FILE: the screen with its colours and attributes to FILE.attrs.
save_attributes() {
    tmux -L "$socket" capture-pane -p -e -N -t rec > "$1.attrs"
}

stop_pane() {
    tmux -L "$socket" pipe-pane -t rec
    tmux -L "$socket" kill-server
    sleep 0.2
}

# The pane command that runs COMMAND... in the recording environment and then waits quietly.
program_script() {
    local name=$1
    shift
    echo "env -i TERM=\"\$TERM\" $(printf '%q ' "$@"); touch $work/$name.done; exec sleep 600"
}

# record NAME EXITS KEYS COMMAND...: runs COMMAND in a fresh pane, recording from its first byte.
# EXITS=1: the program ends by itself (the pane then waits without writing anything);
# EXITS=0: it stays (vim, less), gets the tmux key names in KEYS one at a time, each once the
# screen is quiet, so that it scrolls and redraws, and is captured once its screen is quiet.
# With ONLY=NAME in the environment only that recording is made again.
record() {
    local name=$1 exits=$2 keys=$3
    [[ -z ${ONLY:-} || $name == "$ONLY" ]] || return 0
    shift 3
    start_pane "$name" "$(program_script "$name" "$@")"
    if [[ $exits == 1 ]]; then
        wait_done "$name"
        sleep 0.3
    else
        wait_quiet
        send_keys "$keys"
    fi
    save_screen "$out/$name"
    case $name in ls | git_log | vim) save_attributes "$out/$name" ;; esac
    stop_pane
    echo "$name: $(stat -c %s "$out/$name.out") bytes recorded"
}

# replay NAME: NAME.out written again into a fresh pane; its screen must be the recorded one.
replay() {
    local name=$1
    tmux -L "$socket" -f /dev/null new-session -d -s rec -x "$cols" -y "$rows" -c "$work" \
        "stty -echo; cat $(printf '%q' "$out/$name.out"); touch $work/$name.done; exec sleep 600"
    wait_done "$name"
    wait_quiet
    tmux -L "$socket" capture-pane -p -t rec | cmp -s - "$out/$name.screen" ||
        { echo "record_in_tmux: $name replays to another screen" >&2; exit 1; }
    save_attributes "$out/$name"
    stop_pane
    echo "$name: attributes saved"
}

# The shell output before a session's program starts: enough lines to fill the screen and
# leave some in the scrollback, one of them longer than a row.
prelude='for i in $(seq 1 45); do printf "prelude %02d: output of an earlier command\\n" "$i"; done; printf "%0250d\\n" 0'

# session NAME KEYS QUIT COMMAND...: the prelude, then COMMAND in the same pane; KEYS are sent
# while it runs (each once the screen is quiet), the screen is saved, then QUIT ends it.
session() {
    local name=$1 keys=$2 quit=$3
    shift 3
    start_pane "$name" "$prelude; $(program_script "$name" "$@")"
    wait_quiet
    send_keys "$keys"
    save_screen "$out/$name.during"
    stat -c %s "$out/$name.out" > "$out/$name.during.bytes"
    for key in $quit; do tmux -L "$socket" send-keys -t rec "$key"; done
    wait_done "$name"
    wait_quiet
    save_screen "$out/$name"
    stop_pane
    echo "$name: $(cat "$out/$name.during.bytes") bytes while running, $(stat -c %s "$out/$name.out") in all"
}

# resized NAME NEWCOLS NEWROWS: long wrapped lines, then an idle program while tmux resizes the
# pane; the screen is saved after the resize.
resized() {
    local name=$1 new_cols=$2 new_rows=$3
    start_pane "$name" "$prelude; for i in 1 2 3; do printf \"%0230d\\n\" \$i; done; printf 'idle> '; exec sleep 600"
    wait_quiet
    echo "$(stat -c %s "$out/$name.out") $new_cols $new_rows" > "$out/$name.resize"
    tmux -L "$socket" resize-window -t rec -x "$new_cols" -y "$new_rows"
    wait_quiet
    save_screen "$out/$name"
    stop_pane
    echo "$name: resized after $(cut -d' ' -f1 "$out/$name.resize") bytes"
}

make_tree
make_text_file
make_repo
cd "$work"

if [[ ${ONLY:-} == attributes ]]; then
    for name in ls git_log vim; do replay "$name"; done
    exit 0
fi

if [[ ${ONLY:-} == sessions ]]; then
    session vim_session "C-d j" ":q Enter" "${base_env[@]}" vim -u DEFAULTS -i NONE -n lines.txt
    session less_session "Space" "q" "${base_env[@]}" less lines.txt
    session htop_session "" "q" "${base_env[@]}" htop -d 100
    resized resize_idle 60 20
    exit 0
fi

# vim and less scroll down half a screen and back up by lines, which they draw with scrolling
# regions, line insertion and reverse index.
record ls 1 "" "${base_env[@]}" ls --color=always -R tree
# Every file name as an OSC 8 link to its file:// URL.
record ls_hyperlink 1 "" "${base_env[@]}" ls --hyperlink=always -R tree
record git_log 1 "" "${base_env[@]}" git -C repo --no-pager log --graph --color --decorate
record vim 0 "C-d C-y C-y j j" "${base_env[@]}" vim -u DEFAULTS -i NONE -n lines.txt
record less 0 "Space k k" "${base_env[@]}" less lines.txt
record top 1 "" "${base_env[@]}" top -b -n 1 -w "$cols"
session vim_session "C-d j" ":q Enter" "${base_env[@]}" vim -u DEFAULTS -i NONE -n lines.txt
session less_session "Space" "q" "${base_env[@]}" less lines.txt
session htop_session "" "q" "${base_env[@]}" htop -d 100
resized resize_idle 60 20
