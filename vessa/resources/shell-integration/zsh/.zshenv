# Shell integration for zsh. The terminal points ZDOTDIR here; this file gives the user's ZDOTDIR back
# (zsh reads the rest of the user's start-up files from it), reads the user's .zshenv and, in an
# interactive shell, loads the integration.

if [[ -n "${VESSA_ZSH_ZDOTDIR+x}" ]]; then
    builtin export ZDOTDIR="$VESSA_ZSH_ZDOTDIR"
    builtin unset VESSA_ZSH_ZDOTDIR
else
    builtin unset ZDOTDIR
fi

typeset -g __vessa_integration="${${(%):-%x}:A:h}/vessa-integration"
if [[ -r "${ZDOTDIR-$HOME}/.zshenv" ]]; then
    builtin source "${ZDOTDIR-$HOME}/.zshenv"
fi
if [[ -o interactive && -r "$__vessa_integration" ]]; then
    builtin source "$__vessa_integration"
fi
builtin unset __vessa_integration
