#!/bin/bash
# A stand-in for cloudflared. It records its arguments and process id beside itself ("$0.args",
# "$0.pid"), then follows the plan in "$0.plan", one step per line:
#   say TEXT       TEXT and a newline on standard error
#   long N         N bytes of "x" on standard error, no newline
#   sleep SECONDS
#   exit STATUS
#   close          closes standard error
#   orphan         starts a background sleep of its own and records its process id in "$0.orphan"
#   wait           sleeps until it is killed
printf '%s\n' "$@" > "$0.args"
echo $$ > "$0.pid"
while IFS= read -r step; do
  case "$step" in
    say\ *) printf '%s\n' "${step#say }" >&2 ;;
    long\ *) head -c "${step#long }" /dev/zero | tr '\0' x >&2 ;;
    sleep\ *) sleep "${step#sleep }" ;;
    exit\ *) exit "${step#exit }" ;;
    close) exec 2>&- ;;
    orphan) sleep 1000 </dev/null >/dev/null 2>&1 & echo $! > "$0.orphan" ;;
    wait) exec sleep 1000 ;;
  esac
done < "$0.plan"
exec sleep 1000
