#!/usr/bin/env bash
# A whole user session of Zorvale on a real X server: the program from a normal build with the
# Standex library in its "Plug-ins" folder, real Qt windows and dialogs, real key presses and
# clicks (xdotool). Every step waits for its window by title; a step that fails leaves a
# screenshot of the screen and the program's log in the output folder and names itself.
#
#   tests/e2e/session.sh <folder holding Zorvale and Plug-ins/> [output folder]
#
# Needs Xvfb, xdotool, xmodmap, xclip and ImageMagick's import (tools/setup.sh installs them).
# ZV_E2E_SHOTS=1 also saves a screenshot after every step, to look at what was driven.
set -uo pipefail
# Texts are UTF-8 for bash, grep and xdotool's title expressions alike.
export LC_ALL=C.UTF-8
unset LANGUAGE

here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/fixture

if (($# < 1)); then
  echo "usage: $0 <program folder> [output folder]" >&2
  exit 2
fi
bin_dir=$(cd "$1" && pwd) || exit 2
out_dir=${2:-$PWD/e2e-output}
mkdir -p "$out_dir" && out_dir=$(cd "$out_dir" && pwd) || exit 2
rm -f "$out_dir"/*.png "$out_dir"/*.log "$out_dir"/*.out "$out_dir"/registry.ini

for tool in Xvfb xdotool xmodmap xclip import; do
  if ! command -v "$tool" >/dev/null; then
    echo "e2e: $tool is missing (run tools/setup.sh)" >&2
    exit 77  # skipped
  fi
done
[ -x "$bin_dir/Zorvale" ] || { echo "e2e: no Zorvale in $bin_dir" >&2; exit 2; }
[ -f "$bin_dir/Plug-ins/Standex.so" ] || { echo "e2e: no Plug-ins/Standex.so in $bin_dir" >&2; exit 2; }

# ---------------------------------------------------------------------------------------------
# The session's own world: an empty home, XDG folders, a copy of the program folder (the program
# writes its log beside itself), a folder for albums and exports.

work=$(mktemp -d "${TMPDIR:-/tmp}/zv-e2e.XXXXXX")
xvfb_pid=
app_pid=
step_no=0
step_name="start-up"
session_start=$SECONDS
budget=120    # the whole session must end within two minutes
lifetime=300  # no process of the session outlives this, whatever happens to the script

cleanup() {
  local rc=$?
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
  fi
  if [ -n "$xvfb_pid" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$work"/{home,config,data,state,cache,runtime,albums,export,cwd,images}
chmod 700 "$work/runtime"
# Hard links where the build folder is on the same file system, else a copy.
cp -al "$bin_dir" "$work/bin" 2>/dev/null || { rm -rf "$work/bin"; cp -a "$bin_dir" "$work/bin"; }
rm -f "$work/bin/Zorvale.log"
registry="$work/config/Varnel Studio/registry.ini"

# Fails once the session has run longer than its budget; every wait checks it.
check_budget() {
  ((SECONDS - session_start <= budget)) || fail "the session ran longer than ${budget}s"
}

log() { printf '[%3ds] %s\n' "$((SECONDS - session_start))" "$*"; }

save_evidence() {
  local tag=$1
  [ -n "${DISPLAY:-}" ] && import -window root "$out_dir/$tag.png" 2>/dev/null
  [ -f "$work/bin/Zorvale.log" ] && cp "$work/bin/Zorvale.log" "$out_dir/Zorvale.log"
  [ -f "$work/zorvale.out" ] && cp "$work/zorvale.out" "$out_dir/zorvale.out"
  [ -f "$registry" ] && cp "$registry" "$out_dir/registry.ini"
}

fail() {
  echo "e2e: step $step_no ($step_name) failed: $*" >&2
  if [ -n "${DISPLAY:-}" ]; then
    echo "e2e: windows on the screen:" >&2
    xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | sed 's/^/e2e:   /' >&2
  fi
  save_evidence "failure-step$step_no"
  echo "e2e: screenshot and program log are in $out_dir" >&2
  exit 1
}

step() {
  [ "${ZV_E2E_SHOTS:-0}" = 1 ] && ((step_no > 0)) && save_evidence "step$step_no"
  step_no=$((step_no + 1))
  step_name=$1
  log "step $step_no: $step_name"
}

# A window title as an anchored regular expression (xdotool matches extended expressions).
title_re() { printf '^%s$' "$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|/]/\\&/g')"; }

# Waits (bounded) for a visible window whose title matches the expression and gives it the input
# focus; its id is left in $win. Without a window manager nobody else focuses new windows.
win=
wait_window() {
  local re=$1 what=${2:-$1} limit=${3:-20}
  check_budget
  win=$(timeout "$limit" xdotool search --sync --onlyvisible --name "$re" 2>/dev/null | head -n 1)
  [ -n "$win" ] || fail "window \"$what\" did not appear within ${limit}s"
  timeout 5 xdotool windowfocus --sync "$win" 2>/dev/null || fail "window \"$what\" did not take the focus"
  if [ "${ZV_E2E_SHOTS:-0}" = 1 ]; then
    shot_no=$((shot_no + 1))
    import -window root "$out_dir/$(printf 'shot%02d-step%d' "$shot_no" "$step_no").png" 2>/dev/null
  fi
}
shot_no=0

# Waits (bounded) until no visible window matches the expression.
wait_gone() {
  local re=$1 what=${2:-$1} limit=${3:-20} end=$((SECONDS + ${3:-20}))
  while xdotool search --onlyvisible --name "$re" >/dev/null 2>&1; do
    ((SECONDS < end)) || fail "window \"$what\" still open after ${limit}s"
    check_budget
    sleep 0.1
  done
}

# Waits (bounded) until the program has ended.
wait_exit() {
  local limit=${1:-20} end=$((SECONDS + ${1:-20}))
  while kill -0 "$app_pid" 2>/dev/null; do
    ((SECONDS < end)) || fail "the program did not end within ${limit}s"
    check_budget
    sleep 0.1
  done
  wait "$app_pid"
  local rc=$?
  app_pid=
  ((rc == 0)) || fail "the program ended with status $rc"
}

# Every character of the session's texts that is not ASCII gets a key of its own before the
# program starts: xdotool would otherwise remap one spare key for each such character while the
# program reads the key map, and characters typed in a row can then get lost.
declare -A key_of=()
prepare_keymap() {
  local chars c free=() i=0
  chars=$(printf '%s' "$*" | grep -o '[^ -~]' | sort -u)
  mapfile -t free < <(xmodmap -pke | awk 'NF == 3 && $2 > 8 { print $2 }')
  while IFS= read -r c; do
    [ -n "$c" ] || continue
    ((i < ${#free[@]})) || fail "too few free key codes for the session's characters"
    local hex
    hex=$(printf '%s' "$c" | iconv -f UTF-8 -t UTF-32BE | od -An -tx1 | tr -d ' \n' | sed 's/^0*//')
    xmodmap -e "keycode ${free[$i]} = U$hex U$hex" || fail "cannot map a key for $c"
    key_of[$c]=U$hex
    i=$((i + 1))
  done <<<"$chars"
}

# Types text into the focused window: ASCII through the keyboard map, other characters through
# the keys prepared for them.
type_text() {
  local text=$1 run= c
  while IFS= read -r -n 1 c; do
    if [[ $c == [\ -~] ]]; then
      run+=$c
    else
      [ -n "$run" ] && { xdotool type --delay 15 -- "$run" || fail "typing failed"; run=; }
      [ -n "${key_of[$c]:-}" ] || fail "no key prepared for $c"
      xdotool key "${key_of[$c]}" || fail "typing failed"
    fi
  done < <(printf '%s' "$text")
  [ -n "$run" ] && { xdotool type --delay 15 -- "$run" || fail "typing failed"; }
  return 0
}

key() { xdotool key --delay 30 "$@" || fail "key $* failed"; }

# Copies the text of the focused control (select all, copy) into $copied: the way a user reads a
# figure out of a window. A marker put on the clipboard first shows when the copy has arrived.
copied=
copy_focused_text() {
  local marker="zv-e2e-marker-$RANDOM" end=$((SECONDS + 10))
  printf '%s' "$marker" | xclip -selection clipboard -i 2>/dev/null
  key ctrl+a ctrl+c
  while :; do
    copied=$(timeout 2 xclip -selection clipboard -o 2>/dev/null) || copied=$marker
    [ "$copied" != "$marker" ] && break
    ((SECONDS < end)) || fail "nothing was copied from the focused control"
    sleep 0.1
  done
}

# Starts the program with the session's environment and nothing else of the caller's.
start_program() {
  (cd "$work/cwd" && exec env -i \
    PATH=/usr/local/bin:/usr/bin:/bin \
    HOME="$work/home" \
    XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state" \
    XDG_CACHE_HOME="$work/cache" XDG_RUNTIME_DIR="$work/runtime" \
    DISPLAY="$DISPLAY" LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb \
    timeout "$lifetime" "$work/bin/Zorvale" "$@" >>"$work/zorvale.out" 2>&1) &
  app_pid=$!
}

# A value of the settings file: the section's line "name"=...
setting() {
  ZV_SEC="[$1]" ZV_KEY="\"$2\"=" awk '
    $0 == ENVIRON["ZV_SEC"] { on = 1; next }
    /^\[/ { on = 0 }
    on && index($0, ENVIRON["ZV_KEY"]) == 1 { print substr($0, length(ENVIRON["ZV_KEY"]) + 1); exit }' "$registry"
}

# ---------------------------------------------------------------------------------------------
# The X server, on a display number of its own choosing.

step "X server"
# -noreset keeps the prepared keys when the program's connection closes between its two runs; the
# time limit ends the server even when this script is killed without a chance to clean up.
timeout "$lifetime" Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
end=$((SECONDS + 15))
until [ -s "$work/display" ]; do
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  ((SECONDS < end)) || fail "Xvfb gave no display number within 15s"
  sleep 0.05
done
export DISPLAY=:$(head -n 1 "$work/display")

album="$work/albums/我的相册.zvf"
settings_key='Software\Varnel Studio\QEN\Zorvale'
prepare_keymap "$album"

# ---------------------------------------------------------------------------------------------
step "welcome window, new album named in the save dialog"
start_program
wait_window "$(title_re '欢迎')" "欢迎" 30
key Return  # "新文件" is chosen at first
wait_window '^Save As$' "Save As"
key ctrl+a
type_text "$album"
key Return
main_re=$(title_re "QEN - Zorvale - $album")
wait_window "$main_re" "QEN - Zorvale - $album"
[ -f "$album" ] || fail "the album file was not created"
[ "$(head -c 4 "$album")" = VQZV ] || fail "the new album does not begin with its signature"

# ---------------------------------------------------------------------------------------------
step "quit through the menu"
key alt+f x  # 文件(&F), 退出(&x)
wait_exit 20
[ -f "$registry" ] || fail "no settings file was written"

# ---------------------------------------------------------------------------------------------
step "start again with the album on the command line"
start_program "$album"
wait_window "$main_re" "QEN - Zorvale - $album" 30

# ---------------------------------------------------------------------------------------------
step "file properties: the program's own verify"
key alt+f p  # 文件(&F), 文件属性(&P)
wait_window "$(title_re '文件属性')" "文件属性"
# The figures are read-only edits; the focus starts on the first one and Tab walks the window
# in the order it was built: categories, photos, OK, file size, free size, verify.
copy_focused_text
[ "$copied" = 0 ] || fail "the properties show $copied categories"
key Tab
copy_focused_text
[ "$copied" = 0 ] || fail "the properties show $copied photos"
key Tab Tab
copy_focused_text
[ "$copied" = "$(stat -c %s "$album") 字节" ] || fail "the properties show the file size \"$copied\""
key Tab Tab space  # 文件校验
wait_window "$(title_re '小提示')" "小提示"
key Return
wait_window "$(title_re '信息')" "信息 (校验完成。)"
key Return
wait_window "$(title_re '文件属性')" "文件属性"
key Tab  # from the verify button to the count of bad photos, then the count left out
copy_focused_text
bad=$copied
key Tab
copy_focused_text
skipped=$copied
[ "$bad/$skipped" = 0/0 ] || fail "the verify counts $bad bad photos and $skipped left out"
key Escape
wait_gone "$(title_re '文件属性')" "文件属性"

# ---------------------------------------------------------------------------------------------
step "quit; the settings hold the layout and the recent list"
wait_window "$main_re" "QEN - Zorvale - $album"
key alt+f x
wait_exit 20
recent0=$(setting "$settings_key\\RecentFiles" 0)
[ "$recent0" = "\"$album\"" ] || fail "the recent list does not begin with the album (it holds $recent0)"
winw=$(setting "$settings_key" WinW)
[[ $winw == dword:* ]] && ((16#${winw#dword:} > 0)) || fail "the settings hold no window layout (WinW $winw)"

check_budget
log "session passed in $((SECONDS - session_start))s"
save_evidence session-end
