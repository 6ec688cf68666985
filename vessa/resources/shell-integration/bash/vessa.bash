# Shell integration for bash. The terminal starts bash in POSIX mode with ENV naming this file, the one
# start-up file such a bash reads; it leaves POSIX mode, reads the files bash would have read, and marks
# prompts, input and output for the terminal.

if [ -n "${VESSA_BASH_INJECT-}" ] && [ -z "${__vessa_loaded-}" ]; then
    builtin set +o posix
    __vessa_loaded=1

    # ENV was only borrowed.
    if [ -n "${VESSA_BASH_ENV+x}" ]; then
        builtin export ENV="$VESSA_BASH_ENV"
    else
        builtin unset ENV
    fi
    # HISTFILE was exported only so this bash would keep its usual history file.
    if [ "${VESSA_BASH_UNEXPORT_HISTFILE-}" = 1 ]; then
        builtin export -n HISTFILE
    fi
    __vessa_inject=" $VESSA_BASH_INJECT "
    __vessa_rcfile="${VESSA_BASH_RCFILE-}"
    builtin unset VESSA_BASH_INJECT VESSA_BASH_ENV VESSA_BASH_RCFILE VESSA_BASH_UNEXPORT_HISTFILE

    if builtin shopt -q login_shell; then
        if [[ "$__vessa_inject" != *" --noprofile "* ]]; then
            [ -r /etc/profile ] && builtin source /etc/profile
            for __vessa_file in "$HOME/.bash_profile" "$HOME/.bash_login" "$HOME/.profile"; do
                if [ -r "$__vessa_file" ]; then
                    builtin source "$__vessa_file"
                    break
                fi
            done
        fi
    elif [[ "$__vessa_inject" != *" --norc "* ]]; then
        if [ -n "$__vessa_rcfile" ]; then
            # The word came from the command line unexpanded.
            [[ "$__vessa_rcfile" == "~/"* ]] && __vessa_rcfile="$HOME/${__vessa_rcfile#"~/"}"
            [ -r "$__vessa_rcfile" ] && builtin source "$__vessa_rcfile"
        else
            [ -r /etc/bash.bashrc ] && builtin source /etc/bash.bashrc
            [ -r "$HOME/.bashrc" ] && builtin source "$HOME/.bashrc"
        fi
    fi
    builtin unset __vessa_inject __vessa_rcfile __vessa_file

    __vessa_features=",${VESSA_SHELL_FEATURES-},"
    # After a resize readline redraws only the prompt's last line, so the terminal is asked to clear only
    # the cursor's row: the lines of a longer prompt above it stay where they are.
    __vessa_mark_prompt=$'\e]133;A;redraw=last\a'
    __vessa_mark_input=$'\e]133;B\a'
    __vessa_cursor=""
    if [[ "$__vessa_features" == *",cursor:blink,"* ]]; then
        __vessa_cursor=$'\e[5 q'
    elif [[ "$__vessa_features" == *",cursor:steady,"* ]]; then
        __vessa_cursor=$'\e[6 q'
    fi

    __vessa_url_path() {
        builtin local LC_ALL=C path="$1" out="" char index
        for ((index = 0; index < ${#path}; index++)); do
            char="${path:index:1}"
            case "$char" in
                [A-Za-z0-9/._~-]) out+="$char" ;;
                *) builtin printf -v char '%%%02X' "'$char"; out+="$char" ;;
            esac
        done
        builtin printf '%s' "$out"
    }

    # First in PROMPT_COMMAND, so $? is still the command's status.
    __vessa_precmd() {
        builtin local status="$?"
        if [ -n "${__vessa_ran-}" ]; then
            builtin printf '\e]133;D;%s\a' "$status"
        fi
        __vessa_ran=""
        if [[ "$__vessa_features" == *",path,"* ]]; then
            builtin printf '\e]7;file://%s%s\a' "${HOSTNAME-}" "$(__vessa_url_path "$PWD")"
        fi
        if [[ "$__vessa_features" == *",title,"* ]]; then
            builtin printf '\e]2;%s\a' "${PWD/#"$HOME"/\~}"
        fi
        return "$status"
    }

    # Last in PROMPT_COMMAND, after anything that rebuilt PS1. The prompt's start is also written here, outside
    # readline: in a terminal one row high and narrower than the prompt (a pane before its first layout)
    # readline draws none of PS1, its marks included, and the terminal would take the idle shell for a
    # running command. The marks inside PS1 stay, for readline's redraws after a resize.
    __vessa_prompt_marks() {
        if [[ "$PS1" != *"$__vessa_mark_prompt"* ]]; then
            PS1="\[$__vessa_mark_prompt\]$PS1\[$__vessa_mark_input${__vessa_cursor}\]"
        fi
        builtin printf '%s' "$__vessa_mark_prompt"
    }

    # PS0 is shown once a command line was read, before it runs; the subscript sets the flag in this shell
    # and expands to nothing.
    __vessa_cursor_reset=""
    [ -n "$__vessa_cursor" ] && __vessa_cursor_reset=$'\e[0 q'
    PS0="${PS0-}"$'\e]133;C\a'"$__vessa_cursor_reset"'${__vessa_empty[__vessa_ran=1]}'

    if [[ "$(builtin declare -p PROMPT_COMMAND 2>/dev/null)" == "declare -a"* ]]; then
        PROMPT_COMMAND=(__vessa_precmd "${PROMPT_COMMAND[@]}" __vessa_prompt_marks)
    else
        PROMPT_COMMAND="__vessa_precmd${PROMPT_COMMAND:+; $PROMPT_COMMAND}; __vessa_prompt_marks"
    fi
fi
