# Lets `use vessa *` (given to nu on its command line by the terminal) find the module beside this file's
# directory tree.
if ($env.VESSA_SHELL_INTEGRATION_XDG_DIR? | is-not-empty) {
    $env.NU_LIB_DIRS = ($env.NU_LIB_DIRS? | default [] | append ($env.VESSA_SHELL_INTEGRATION_XDG_DIR | path join nushell))
}
