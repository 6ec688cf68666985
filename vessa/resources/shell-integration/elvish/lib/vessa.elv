# Shell integration for elvish, loaded by `use vessa` (found through XDG_DATA_DIRS): marks prompts,
# input and output for the terminal.

use str
use platform

# The directory was added to XDG_DATA_DIRS only for this elvish; programs it starts do not need it.
if (has-env VESSA_SHELL_INTEGRATION_XDG_DIR) {
  var dir = $E:VESSA_SHELL_INTEGRATION_XDG_DIR
  if (has-env XDG_DATA_DIRS) {
    set-env XDG_DATA_DIRS (str:join : [(each {|d| if (not-eq $d $dir) { put $d } } [(str:split : $E:XDG_DATA_DIRS)])])
  }
  unset-env VESSA_SHELL_INTEGRATION_XDG_DIR
}

var features = []
if (has-env VESSA_SHELL_FEATURES) {
  set features = [(str:split , $E:VESSA_SHELL_FEATURES)]
}
fn has-feature {|name| has-value $features $name }

var cursor = ''
if (has-feature cursor:blink) {
  set cursor = "\e[5 q"
} elif (has-feature cursor:steady) {
  set cursor = "\e[6 q"
}

fn url-path {|path|
  var out = ''
  for byte [(str:to-utf8-bytes $path)] {
    var code = (num $byte)
    var char = (str:from-codepoints $code)
    if (or (and (>= $code 0x61) (<= $code 0x7a)) (and (>= $code 0x41) (<= $code 0x5a)) (and (>= $code 0x30) (<= $code 0x39)) (has-value [/ . _ ~ -] $char)) {
      set out = $out$char
    } else {
      set out = $out'%'(str:to-upper (printf '%02x' $code))
    }
  }
  put $out
}

var status = $nil

set edit:before-readline = [$@edit:before-readline {
  if (not-eq $status $nil) {
    print "\e]133;D;"$status"\a"
  }
  set status = $nil
  print "\e]133;A\a"
  if (has-feature path) {
    print "\e]7;file://"(platform:hostname)(url-path $pwd)"\a"
  }
  if (has-feature title) {
    print "\e]2;"(tilde-abbr $pwd)"\a"
  }
  print $cursor
}]

set edit:after-readline = [$@edit:after-readline {|line|
  print "\e]133;C\a"
  if (not-eq $cursor '') {
    print "\e[0 q"
  }
}]

set edit:after-command = [$@edit:after-command {|m|
  var error = $m[error]
  if (eq $error $nil) {
    set status = 0
  } else {
    set status = 1
    try {
      set status = $error[reason][exit-status]
    } catch { }
  }
}]
