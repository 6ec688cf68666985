# Shell integration for fish, found through XDG_DATA_DIRS: marks prompts, input and output for the
# terminal in an interactive fish.

if set -q VESSA_SHELL_INTEGRATION_XDG_DIR
    # The directory was added only for this fish; programs it starts do not need it.
    if set -q XDG_DATA_DIRS
        set --global --export --path XDG_DATA_DIRS (string match --invert -- $VESSA_SHELL_INTEGRATION_XDG_DIR $XDG_DATA_DIRS)
    end
    set --erase VESSA_SHELL_INTEGRATION_XDG_DIR
end

if status is-interactive
    set --global __vessa_features (string split , -- "$VESSA_SHELL_FEATURES")

    function __vessa_prompt_start --on-event fish_prompt
        printf '\e]133;A\a'
        if contains -- path $__vessa_features
            printf '\e]7;file://%s%s\a' $hostname (string escape --style=url -- $PWD)
        end
        if contains -- cursor:blink $__vessa_features
            printf '\e[5 q'
        else if contains -- cursor:steady $__vessa_features
            printf '\e[6 q'
        end
        # The user's config.fish may define fish_prompt after this file ran, so it is wrapped here.
        if not functions --query __vessa_user_fish_prompt
            functions --copy fish_prompt __vessa_user_fish_prompt
            function fish_prompt
                __vessa_user_fish_prompt
                printf '\e]133;B\a'
            end
        end
    end

    function __vessa_preexec --on-event fish_preexec
        printf '\e]133;C\a'
        if contains -- cursor:blink $__vessa_features; or contains -- cursor:steady $__vessa_features
            printf '\e[0 q'
        end
    end

    function __vessa_postexec --on-event fish_postexec
        printf '\e]133;D;%s\a' $status
    end
end
