# Shell integration for nushell, loaded by `use vessa *`: marks prompts, input and output for the terminal.
export-env {
    let features = ($env.VESSA_SHELL_FEATURES? | default "" | split row ",")
    let cursor = if ("cursor:blink" in $features) { "\e[5 q" } else if ("cursor:steady" in $features) { "\e[6 q" } else { "" }
    let pre_prompt = {||
        let code = ($env.LAST_EXIT_CODE? | default 0)
        mut out = $"\e]133;D;($code)\a\e]133;A\a"
        if ("path" in $features) {
            $out = $out + $"\e]7;file://(sys host | get hostname)($env.PWD | url encode)\a"
        }
        if ("title" in $features) {
            $out = $out + $"\e]2;($env.PWD)\a"
        }
        print -n ($out + $cursor)
    }
    let pre_execution = {||
        print -n $"\e]133;C\a(if $cursor != '' { "\e[0 q" } else { '' })"
    }
    $env.config = ($env.config? | default {})
    $env.config.hooks = ($env.config.hooks? | default {})
    $env.config.hooks.pre_prompt = ($env.config.hooks.pre_prompt? | default [] | append $pre_prompt)
    $env.config.hooks.pre_execution = ($env.config.hooks.pre_execution? | default [] | append $pre_execution)
}
