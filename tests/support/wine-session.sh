#!/usr/bin/env bash
# One Wine session shared by a group of end-to-end tests, in the prefix of $WINEPREFIX (Wine's
# default prefix when it is not set):
#
#   wine-session.sh start   a fresh wineserver that stays up until `stop`, with the dialogs'
#                           font replacement set; Wine's shell (explorer) comes with the
#                           first program that has a window, and stays with the server
#   wine-session.sh stop    ends the session and every Windows program still in it
#
# Starting Wine is the slow part of these tests (seconds); a server that outlives each test's
# process lets every test after the first start its programs at once. The tests that share the
# session clean up what they start, and check before they begin that nothing of an earlier
# test still runs.
set -euo pipefail
export WINEDEBUG=-all
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

loader=/usr/lib/wine/wine64
if [[ ! -x $loader ]]; then loader=$(command -v wine64 || command -v wine || true); fi
if [[ -z $loader ]]; then
  echo "Wine is not installed: no session"
  exit 0
fi
server=$(dirname "$loader")/wineserver
if [[ ! -x $server ]]; then server=wineserver; fi

case ${1:-} in
  start)
    # Whatever ran in the prefix before (an earlier run, a program started by hand) ends here.
    "$server" -k >/dev/null 2>&1 || true
    "$server" -w
    # -p: the server stays when the last program ends, and with it the shell. What stays must
    # not hold the caller's output open (CTest waits for it to close).
    "$server" -p </dev/null >/dev/null 2>&1
    # The dialogs ask for "MS UI Gothic", which Wine does not carry: without a replacement the
    # Japanese texts in the screenshots would be empty boxes. IPA P Gothic is much closer to
    # that font's metrics than Noto Sans CJK, so the dialog units, and with them the controls
    # over the drawn lamps and button, come near to Windows' (not exactly: Wine measures its
    # Latin letters a little wider). Nothing that is checked depends on it.
    for font in IPAPGothic "Noto Sans CJK JP"; do
      # (grep -q would end fc-list early, and pipefail would take that for a miss.)
      if fc-list | grep "$font" >/dev/null; then
        "$loader" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "MS UI Gothic" \
          /d "$font" /f </dev/null >/dev/null 2>&1
        break
      fi
    done
    # The tests' display has no window manager. Told so, Wine does not wait, each time one of
    # the products' windows (or the publish probe's error box) is hidden or closed, for a
    # window manager to take note (2 s and more each time). Set for these programs alone: the
    # prefix may be a user's own.
    for program in KORVELANIX.EXE DRAVMINO.EXE publish-probe.exe; do
      "$loader" reg add "HKCU\\Software\\Wine\\AppDefaults\\$program\\X11 Driver" /v Managed \
        /d N /f </dev/null >/dev/null 2>&1
    done
    echo "Wine session started in ${WINEPREFIX:-the default prefix}"
    ;;
  stop)
    "$server" -k >/dev/null 2>&1 || true
    "$server" -w
    echo "Wine session in ${WINEPREFIX:-the default prefix} ended"
    ;;
  *)
    echo "usage: $0 start|stop" >&2
    exit 2
    ;;
esac
