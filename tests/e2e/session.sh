#!/usr/bin/env bash
# A whole user session of Zorvale on a real X server: the program from a normal build with the
# Standex library in its "Plug-ins" folder, real Qt windows and dialogs, real key presses and
# typing (xdotool). Every step waits for its window by title; a step that fails leaves a
# screenshot of the screen and the program's log in the output folder and names itself.
#
#   tests/e2e/session.sh <folder holding Zorvale and Plug-ins/> [output folder] [zv_e2e_tool]
#                        [a plug-in library that kills the process while it is loaded]
#
# Needs Xvfb, openbox, wmctrl, xdotool, xmodmap, xprop, xclip and ImageMagick's import and identify
# (tools/setup.sh installs them), and the session's own helper zv_e2e_tool (built beside this
# script's tests; without it the steps that need it are left out), and for its last step a
# library that crashes the start (without it that step is left out).
# The first part runs on the bare X server; from the step "window manager" on, openbox places,
# focuses and decorates the windows as on a desktop.
# ZV_E2E_SHOTS=1 also saves a screenshot after every step, to look at what was driven.
set -uo pipefail
# Texts are UTF-8 for bash, grep and xdotool's title expressions alike.
export LC_ALL=C.UTF-8
unset LANGUAGE

here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/fixture

if (($# < 1)); then
  echo "usage: $0 <program folder> [output folder] [zv_e2e_tool]" >&2
  exit 2
fi
bin_dir=$(cd "$1" && pwd) || exit 2
out_dir=${2:-$PWD/e2e-output}
tool=${3:-}
[ -z "$tool" ] || [ -x "$tool" ] || { echo "e2e: no helper $tool" >&2; exit 2; }
crash_lib=${4:-}
[ -z "$crash_lib" ] || [ -f "$crash_lib" ] || { echo "e2e: no library $crash_lib" >&2; exit 2; }
mkdir -p "$out_dir" && out_dir=$(cd "$out_dir" && pwd) || exit 2
rm -f "$out_dir"/*.png "$out_dir"/*.log "$out_dir"/*.out "$out_dir"/registry.ini

for needed in Xvfb openbox wmctrl xdotool xmodmap xprop xclip import identify djpeg; do
  if ! command -v "$needed" >/dev/null; then
    echo "e2e: $needed is missing (run tools/setup.sh)" >&2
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
wm_pid=
app_pid=
extra_pids=()
step_no=0
step_name="start-up"
session_start=$SECONDS
budget=300    # the main session must end within five minutes, on a busy machine too
lifetime=900  # no process of the session outlives this, whatever happens to the script

cleanup() {
  local rc=$? pid
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
    kill "$app_pid" 2>/dev/null
    wait "$app_pid" 2>/dev/null
  fi
  # Those of a block that runs on an X server of its own, the server last.
  for pid in "${extra_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  if [ -n "$wm_pid" ] && kill -0 "$wm_pid" 2>/dev/null; then
    kill "$wm_pid" 2>/dev/null
    wait "$wm_pid" 2>/dev/null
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

# What the screen and the program show as a step fails, into the test's own output: the windows
# (the active one and the one with the input focus marked), the program's trace of where its keys
# went (the control with the focus, each key, what a text control holds) and its log.
report_state() {
  local w active focus mark
  if [ -n "${DISPLAY:-}" ]; then
    active=$(xdotool getactivewindow 2>/dev/null)
    focus=$(xdotool getwindowfocus 2>/dev/null)
    echo "e2e: windows on the screen (* active, > input focus):" >&2
    for w in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
      mark=" "
      [ "$w" = "$active" ] && mark="*"
      [ "$w" = "$focus" ] && mark="$mark>" || mark="$mark "
      echo "e2e:  $mark $w $(xdotool getwindowname "$w" 2>/dev/null)" >&2
    done
    [ -n "$focus" ] && echo "e2e: the input focus is on window $focus ($(xdotool getwindowname "$focus" 2>/dev/null))" >&2
  fi
  if [ -f "$work/zorvale.out" ]; then
    echo "e2e: the program's trace and messages, last 40 lines:" >&2
    tail -n 40 "$work/zorvale.out" | sed 's/^/e2e: | /' >&2
  fi
  if [ -f "$work/bin/Zorvale.log" ]; then
    echo "e2e: the program's log, last 15 lines:" >&2
    tail -n 15 "$work/bin/Zorvale.log" | sed 's/^/e2e: | /' >&2
  fi
}

fail() {
  echo "e2e: step $step_no ($step_name) failed: $*" >&2
  report_state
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
  local re=$1 what=${2:-$1} limit=${3:-20} end=$((SECONDS + ${3:-20}))
  # xdotool's own --sync looks only every half second; this looks ten times as often.
  until win=$(xdotool search --onlyvisible --name "$re" 2>/dev/null | head -n 1) && [ -n "$win" ]; do
    ((SECONDS < end)) || fail "window \"$what\" did not appear within ${limit}s"
    check_budget
    sleep 0.05
  done
  timeout 5 xdotool windowfocus --sync "$win" 2>/dev/null || fail "window \"$what\" did not take the focus"
  # A window of the program's takes the keys once the program has taken it as its active window.
  program_window "$win" && program_active "$win" "$what"
  if [ "${ZV_E2E_SHOTS:-0}" = 1 ]; then
    shot_no=$((shot_no + 1))
    import -window root "$out_dir/$(printf 'shot%02d-step%d' "$shot_no" "$step_no").png" 2>/dev/null
  fi
}
shot_no=0

# The program traces where its keys go (the logging category zorvale.keys, see start_program_in)
# into its messages: the last line of a kind ("active:", "focus:", "text:"), without the kind.
# With a line number as $2, only the lines after it count.
traced() {
  local line
  line=$(tail -n "+$((${2:-0} + 1))" "$work/zorvale.out" 2>/dev/null | grep -a "^zorvale.keys: $1 " | tail -n 1)
  printf '%s' "${line#"zorvale.keys: $1 "}"
}
trace_lines() { wc -l <"$work/zorvale.out" 2>/dev/null || echo 0; }
trace_from=0  # where keys_at found the control: text_holds looks at what came after

# Whether the window with id $1 is one of the program's own.
program_window() {
  xprop -id "$1" WM_CLASS 2>/dev/null | grep -q '"Zorvale"'
}

# Waits (bounded) until the program has taken the window with id $1 ($2 names it) as its active
# one: the keys sent from then on reach that window's control.
program_active() {
  local now end=$((SECONDS + 20))
  # "active: <the window's number> <its title when it became active>"
  until now=$(traced active:) && [ "${now%% *}" = "$1" ]; do
    ((SECONDS < end)) || fail "the program did not take \"$2\" as its active window within 20s (active in the program: ${now:-none})"
    check_budget
    sleep 0.05
  done
}

# Waits (bounded) until the program's control with the focus, traced as "window title/control",
# matches the extended expression $1; $2 names it.
keys_at() {
  local now end=$((SECONDS + 20))
  local lines
  until lines=$(trace_lines) && now=$(traced focus:) && printf '%s' "$now" | grep -Eq -- "$1"; do
    ((SECONDS < end)) || fail "the keys did not come to $2 within 20s (the control with the focus: ${now:-none})"
    check_budget
    sleep 0.05
  done
  trace_from=$lines
}

# Waits (bounded) until the text control traced last, matching the extended expression $1, holds
# $2 characters: what was typed has arrived. $3 names it.
text_holds() {
  local now end=$((SECONDS + 20))
  until now=$(traced text: "$trace_from") && printf '%s' "$now" | grep -Eq -- "$1 holds $2 characters\$"; do
    ((SECONDS < end)) || fail "$3 does not hold the $2 characters typed within 20s (traced last: ${now:-nothing})"
    check_budget
    sleep 0.05
  done
}

# Waits (bounded) for a pop-up menu of the program: a visible window of its class whose only name
# is the program's (pop-ups have no title of their own). A button's mnemonic clicks the button a
# moment after the key, so the menu it opens is not there yet when the next key would follow.
wait_popup() {
  local what=$1 end=$((SECONDS + 10)) w
  while :; do
    for w in $(xdotool search --onlyvisible --classname '^Zorvale$' 2>/dev/null); do
      [ "$(xdotool getwindowname "$w" 2>/dev/null)" = Zorvale ] && return 0
    done
    ((SECONDS < end)) || fail "the menu \"$what\" did not open within 10s"
    sleep 0.05
  done
}

# Waits (bounded) until no visible window matches the expression.
wait_gone() {
  local re=$1 what=${2:-$1} limit=${3:-20} end=$((SECONDS + ${3:-20}))
  while xdotool search --onlyvisible --name "$re" >/dev/null 2>&1; do
    ((SECONDS < end)) || fail "window \"$what\" still open after ${limit}s"
    check_budget
    sleep 0.1
  done
}

# True when a window whose title matches appears within limit seconds; unlike wait_window it does
# not fail.
appears() {
  local re=$1 end=$((SECONDS + $2))
  until xdotool search --onlyvisible --name "$re" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    check_budget
    sleep 0.05
  done
}

# Waits for the main window with the given title once the progress window of a long operation
# has closed, and gives it the focus.
wait_main() {
  wait_window "$1" "${2:-$1}" 30
  wait_gone '^操作进度$' "操作进度" 30
  wait_window "$1" "${2:-$1}"
}

# Fails unless the viewer window shows a picture: the photos are colourful, the empty viewer is not.
viewer_shows_photo() {
  local id colours end=$((SECONDS + 10))
  id=$(xdotool search --onlyvisible --name "$(title_re '相片视窗')" | head -n 1)
  while :; do
    colours=$(import -window "$id" png:- 2>/dev/null | identify -format %k png:- 2>/dev/null)
    ((${colours:-0} > 2000)) && return 0
    ((SECONDS < end)) || fail "the viewer shows no photo (${colours:-no} colours)"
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
  # Key codes without symbols first, then those of multimedia keys that the session never uses.
  mapfile -t free < <(xmodmap -pke | awk 'NF == 3 && $2 > 8 { print $2 }
                                          NF > 3 && $4 ~ /^XF86/ { spare[++n] = $2 }
                                          END { for (i = 1; i <= n; i++) print spare[i] }')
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

# Drags with the left button as a hand does: pressed at ($1, $2), moved in eight steps to ($3, $4)
# and let go there a moment later. $5 and $6 name the two places for the failures.
drag_mouse() {
  local i
  xdotool mousemove --sync "$1" "$2" mousedown 1 || fail "cannot press the mouse on $5"
  for i in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $(($1 + ($3 - $1) * i / 8)) $(($2 + ($4 - $2) * i / 8))
    sleep 0.1
  done
  sleep 0.3
  xdotool mouseup 1 || fail "cannot release the mouse over $6"
}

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

# Starts the program with the environment of the folder given first (its home, settings, state
# and working folder below it) and nothing else of the caller's.
start_program_in() {
  local root=$1
  shift
  (cd "$root/cwd" && exec env -i \
    PATH=/usr/local/bin:/usr/bin:/bin \
    HOME="$root/home" \
    XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data" XDG_STATE_HOME="$root/state" \
    XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" \
    DISPLAY="$DISPLAY" LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb \
    QT_LOGGING_RULES="zorvale.keys.debug=true" \
    timeout "$lifetime" "$work/bin/Zorvale" "$@" >>"$work/zorvale.out" 2>&1) &
  app_pid=$!
}

# Starts the program with the session's environment.
start_program() {
  start_program_in "$work" "$@"
}

# Starts openbox, with its stock settings and nothing of the caller's, and waits (bounded) until it
# manages the screen. From then on it places and focuses new windows; wait_window still gives
# the window it found the focus. Starting it again while it runs does nothing.
start_window_manager() {
  [ -n "$wm_pid" ] && kill -0 "$wm_pid" 2>/dev/null && return 0
  mkdir -p "$work/wm-home"
  (exec env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$work/wm-home" XDG_CONFIG_HOME="$work/wm-home/config" \
    DISPLAY="$DISPLAY" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    timeout "$lifetime" openbox --sm-disable >"$work/openbox.log" 2>&1) &
  wm_pid=$!
  local end=$((SECONDS + 15))
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    kill -0 "$wm_pid" 2>/dev/null || fail "openbox did not start: $(cat "$work/openbox.log")"
    ((SECONDS < end)) || fail "openbox did not take the screen within 15s"
    sleep 0.05
  done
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
password='Great-Wall-8848'
cp "$fixture"/* "$work/images/"
jpegs=(长城.jpg 故宫.jpg tiantan.jpg)
bmp=hutong.bmp
note="胡同的雪景，第一张"
prepare_keymap "$album" "旅行北京" "${jpegs[*]}" "$note"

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
modified_re=$(title_re "QEN - Zorvale - $album*")

# ---------------------------------------------------------------------------------------------
step "categories 旅行 and 旅行/北京"
# A new category opens its name for editing and is the selected one, also once named: the next
# one is made below it, and the photos go into the last.
key alt+c n  # 分类(&C), 新增(&N)
keys_at '/QExpandingLineEdit$' "the new category's name"
type_text 旅行
text_holds '/QExpandingLineEdit' 2 "the new category's name"
key Return
keys_at '/tvCategory$' "the tree"
key alt+c n
keys_at '/QExpandingLineEdit$' "the new category's name"
type_text 北京
text_holds '/QExpandingLineEdit' 2 "the new category's name"
key Return
wait_window "$modified_re" "QEN - Zorvale - $album* (the album modified)"

# ---------------------------------------------------------------------------------------------
step "three JPEGs and one BMP added through 添加 and the open dialog"
size_before=$(stat -c %s "$album")
# Qt's open dialog takes the files selected in its list before names typed into its box, and
# its list shows only the files of the chosen type (JPEG at first): the BMP goes in a second run.
add_photos() {
  key alt+p a  # 相片(&P), 添加(&A)
  # Now and then, once the window manager runs, the server's keys leave Alt without effect for
  # the rest of the session (the tree still takes arrow keys, and the 相片 menu opened with the
  # mouse shows 添加 enabled): the command's own key, Ins, then opens the dialog.
  if ! appears '^Open$' 10; then
    log "Alt+P, A opened nothing: the command's own key, Ins"
    key Escape Insert
  fi
  wait_window '^Open$' "Open"
  key alt+n ctrl+a  # File &name
  type_text "$work/images/"
  key Return  # into that folder
  type_text "$1"
  key Return
  wait_gone '^Open$' "Open"
  # The album is saved after the photos have been added.
  wait_main "$main_re" "QEN - Zorvale - $album (saved after the photos were added)"
}
add_photos "$(printf '"%s" ' "${jpegs[@]}")"
add_photos "\"$bmp\""
(($(stat -c %s "$album") > size_before + 20000)) || fail "the album did not grow by the photos"

# ---------------------------------------------------------------------------------------------
step "thumbnail view"
key alt+v t h  # 查看(&V), 查看方式(&T), 缩略图(&H)

# ---------------------------------------------------------------------------------------------
step "the viewer: a note on the first photo, then the next photo"
# From the tree into the photo list, which makes its first photo current without selecting it;
# End and Home leave exactly the first photo selected. Tab comes right after the menu's command.
key Tab
keys_at '/QListView$' "the photo list"
key End Home
key Return  # the viewer for the selected photo
wait_window "$(title_re '相片视窗')" "相片视窗"
viewer_shows_photo
key ctrl+Tab Tab  # the page "属性", its note
keys_at '^相片视窗/mmNote$' "the viewer's note"
type_text "$note"
text_holds '^相片视窗/mmNote' "${#note}" "the viewer's note"
# The note's keys are its own: the next photo is selected in the photo list (the thumbnails stand
# in one row), and the note goes into the album.
wait_window "$main_re" "QEN - Zorvale - $album"
keys_at '/QListView$' "the photo list"
key Right
wait_window "$modified_re" "QEN - Zorvale - $album* (the note stored)"

# ---------------------------------------------------------------------------------------------
step "password on 旅行"
key shift+Tab Home  # back from the photo list to the tree: 旅行
key alt+c p  # 分类(&C), 设置密码(&P)
wait_window "$(title_re '小提示')" "小提示"
key Return
wait_window "$(title_re '分类密码')" "分类密码"
type_text "$password"
key Tab
type_text "$password"
key Return
# The dialog encrypts the photos before it closes; the album is saved then.
wait_gone "$(title_re '分类密码')" "分类密码" 30
wait_main "$main_re" "QEN - Zorvale - $album (saved after the password was set)"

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
step "旅行 is locked: a wrong password is refused, the right one unlocks"
key space  # selects 旅行, the tree's current category
wait_window "$(title_re '分类密码')" "分类密码 (the password question of the locked category)"
type_text "wrong-$password"
key Return
wait_window "$(title_re '错误')" "错误 (the wrong password refused)"
key Return
wait_window "$(title_re '分类密码')" "分类密码 (open again after the refusal)"
key ctrl+a
type_text "$password"
key Return
wait_gone "$(title_re '分类密码')" "分类密码" 30
wait_main "$main_re" "QEN - Zorvale - $album"
if xdotool search --onlyvisible --name "$(title_re '错误')" >/dev/null 2>&1; then
  fail "the right password was refused"
fi
key Right Down  # open 旅行, select 北京

# ---------------------------------------------------------------------------------------------
step "the note typed before is there"
key Tab End Home  # the first photo, as before
wait_window "$(title_re '相片视窗')" "相片视窗"
# The viewer comes back on the page it was left on, "属性"; its note is the first control there.
key Tab
copy_focused_text
[ "$copied" = "$note" ] || fail "the first photo's note reads \"$copied\", not \"$note\""
key ctrl+Tab  # the page "浏览": the photo, decrypted
viewer_shows_photo
wait_window "$main_re" "QEN - Zorvale - $album"
key shift+Tab  # back to the tree

# ---------------------------------------------------------------------------------------------
step "export 旅行 through Standex with an index file"
key Home  # 旅行
key alt+c e 0  # 分类(&C), 导出(&E), the first export item: Standex's local export
wait_window "$(title_re '分类/相片导出')" "分类/相片导出"
key ctrl+a  # the target folder's box has the focus
type_text "$work/export"
# Tab order: folder, browse button, page tabs, then the page: "导出前用滤镜组处理图片", "配置".
key Tab Tab Tab space Tab space
wait_window "$(title_re '创建滤镜组')" "创建滤镜组"
key alt+a  # 增加(&A): the filter menu
wait_popup "增加"
key 0  # the index filter, Standex's only filter
key alt+c  # 确定(&C)
wait_gone "$(title_re '创建滤镜组')" "创建滤镜组"
wait_window "$(title_re '分类/相片导出')" "分类/相片导出"
# Back over the check box to the page tabs, on to the third page: "生成文件", HTML.
key shift+Tab shift+Tab Right Right Tab space Tab Right
key Return  # 导出
wait_gone "$(title_re '分类/相片导出')" "分类/相片导出"
wait_window "$main_re" "QEN - Zorvale - $album"
index="$work/export/index.htm"
[ -f "$index" ] || fail "no index file index.htm in the export folder"
mapfile -t exported < <(cd "$work/export" && find . -type f ! -name 'index.*' | sort)
((${#exported[@]} == 4)) || fail "the export holds ${#exported[@]} files: ${exported[*]}"
for f in "${jpegs[@]}" "$bmp"; do
  [ -f "$work/export/旅行/北京/$f" ] || fail "旅行/北京/$f was not exported (the export holds ${exported[*]})"
done
# Every exported JPEG decodes, and the index names it with its size.
index_text=$(tr -d '\r' <"$index")
for f in "${jpegs[@]}"; do
  djpeg -pnm -outfile "$work/decoded.ppm" "$work/export/旅行/北京/$f" 2>"$work/djpeg.err" ||
    fail "the exported $f does not decode: $(cat "$work/djpeg.err")"
  read -r magic width height _ < <(head -c 20 "$work/decoded.ppm" | tr '\n' ' ')
  [ "$magic" = P6 ] || fail "the exported $f does not decode to a picture"
  found=0
  while IFS= read -r line; do
    [[ $line =~ src=\"([^\"]*)\"\ width=([0-9]+)\ height=([0-9]+) ]] || continue
    name=$(printf '%b' "${BASH_REMATCH[1]//%/\\x}")  # the link is percent-encoded
    [ "$name" = "$f" ] && [ "${BASH_REMATCH[2]}x${BASH_REMATCH[3]}" = "${width}x$height" ] && found=1
  done <<<"$index_text"
  ((found)) || fail "the index does not name $f at ${width}x$height: $index_text"
done

# ---------------------------------------------------------------------------------------------
step "file properties: the program's own verify"
key alt+f p  # 文件(&F), 文件属性(&P)
wait_window "$(title_re '文件属性')" "文件属性"
# The figures are read-only edits; the focus starts on the first one and Tab walks the window
# in the order it was built: categories, photos, OK, file size, free size, verify.
copy_focused_text
[ "$copied" = 2 ] || fail "the properties show $copied categories"
key Tab
copy_focused_text
[ "$copied" = 4 ] || fail "the properties show $copied photos"
key Tab Tab
copy_focused_text
[ "$copied" = "$(stat -c %s "$album" | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta') 字节" ] || fail "the properties show the file size \"$copied\""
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
# A number of the settings file ("name"=dword:hex), in decimal, into $num.
number() {
  local v
  v=$(setting "$settings_key" "$1")
  [[ $v == dword:* ]] || fail "the settings hold no number $1 (${v:-nothing})"
  num=$((16#${v#dword:}))
}
# The main window's rectangle and the tree's width, the viewer's rectangle and page, the view.
for name in WinW WinH TreeW PhtW PhtH; do
  number "$name"
  ((num > 0)) || fail "the settings hold $name = $num"
done
number ViewStyle
((num == 1)) || fail "the settings hold the view style $num, not thumbnails (1)"
# The first run left the viewer on "属性" and the second found it there; it ends on "浏览".
number PPage
((num == 0)) || fail "the settings hold the viewer page $num, not \"浏览\" (0)"


# =============================================================================================
# From here on under a window manager, as on a desktop.

step "window manager"
start_window_manager

# ---------------------------------------------------------------------------------------------
step "start under the window manager; 旅行 unlocked, 北京 selected"
start_program "$album"
wait_window "$main_re" "QEN - Zorvale - $album" 30
key space  # 旅行, locked
wait_window "$(title_re '分类密码')" "分类密码"
type_text "$password"
key Return
wait_gone "$(title_re '分类密码')" "分类密码" 30
wait_main "$main_re" "QEN - Zorvale - $album"
key Right Down  # 北京
photos_expected=4

# ---------------------------------------------------------------------------------------------
if [ -n "$tool" ]; then
  step "a 100 Mpx JPEG (11648 x 8736) added and shown"
  big=camera-100mpx.jpg
  XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen "$tool" jpeg "$work/images/$big" 11648 8736 || fail "cannot write $big"
  add_photos "\"$big\""
  photos_expected=$((photos_expected + 1))
  # The photo added is the one selected, and the viewer shows it; "8" fits it into the viewer.
  wait_window "$(title_re '相片视窗')" "相片视窗"
  key 8
  viewer_shows_photo
  wait_window "$main_re" "QEN - Zorvale - $album"
fi

# ---------------------------------------------------------------------------------------------
# The keyboard after a dialog and after the full-screen viewer: nothing here gives a window the
# input focus; the keys go where the window manager and the program have put it.

# Waits (bounded) until the window manager makes the window with id $1 the active one; $2 names it.
wait_active() {
  local end=$((SECONDS + 20))
  until [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; do
    ((SECONDS < end)) || fail "the window manager did not make $2 the active window within 20s"
    check_budget
    sleep 0.05
  done
}

# Waits (bounded) for the main window once a password dialog has closed and the album has been
# rewritten and saved, until the window manager shows it active; its id is left in $win.
main_back_after_dialog() {
  wait_gone "$(title_re '分类密码')" "分类密码" 60
  wait_gone '^操作进度$' "操作进度" 60
  local end=$((SECONDS + 30))
  until win=$(xdotool search --onlyvisible --name "$main_re" 2>/dev/null | head -n 1) && [ -n "$win" ]; do
    ((SECONDS < end)) || fail "the main window did not come back saved within 30s"
    check_budget
    sleep 0.05
  done
  wait_active "$win" "the main window (after $1)"
}

# 分类 → 设置密码 with keys: the tip must come, and goes with Enter; the password dialog is left
# focused. $1 says what came before.
password_command() {
  key alt+c p
  appears "$(title_re '小提示')" 20 || fail "Alt+C, P opened nothing after $1: the keys did not reach the main window"
  wait_window "$(title_re '小提示')" "小提示"
  key Return
  wait_window "$(title_re '分类密码')" "分类密码"
}

step "the password of 旅行 changed, then removed, with keys alone; the next keys open the dialog"
password2='Forbidden-City-1420'
key Up  # from 北京 to 旅行
password_command "the start"
type_text "$password"
key Tab
type_text "$password2"
key Tab
type_text "$password2"
key Return
main_back_after_dialog "the password was changed"
password_command "the password was changed"
type_text "$password2"  # old password; new and repeated ones empty: the password goes
key Return
main_back_after_dialog "the password was removed"
password_command "the password was removed"
key Escape  # the dialog of a category without a password, cancelled
wait_gone "$(title_re '分类密码')" "分类密码 (cancelled)"
main_back_after_dialog "the password dialog was cancelled"
key Down  # 北京 again

# ---------------------------------------------------------------------------------------------
step "Del asks to delete the photo after a menu opened and closed with keys, and after a box"
main_win=$(xdotool search --onlyvisible --name "$main_re" | head -n 1)
[ -n "$main_win" ] || fail "no main window"
# Del in the photo list asks; the question is answered No (Escape), and the keyboard is back.
del_asks() {
  key Delete
  appears "$(title_re '警告')" 10 || fail "Del did not ask to delete the photo $1"
  key Escape
  wait_gone "$(title_re '警告')" "警告 (the question answered No)"
  wait_active "$main_win" "the main window (after the question)"
}
# The same question answered Yes: the photo goes (the album is modified), which tells it from the
# tree's question of the same title; saved at once, as the steps after expect.
del_deletes() {
  key Delete
  appears "$(title_re '警告')" 10 || fail "Del did not ask to delete the photo $1"
  key y  # Yes
  wait_gone "$(title_re '警告')" "警告 (the question answered Yes)"
  appears "$modified_re" 10 || fail "Del $1 did not delete the photo (another control had the keys)"
  photos_expected=$((photos_expected - 1))
  wait_active "$main_win" "the main window (after the photo was deleted)"
  key ctrl+s
  wait_main "$main_re" "QEN - Zorvale - $album (saved after the photo was deleted)"
  main_win=$win
}
key Tab End Home  # into the photo list: the first photo
key alt+p Escape  # 相片(&P), closed; the menu bar holds the keys until a second Escape
del_asks "after Alt+P, Escape"
key Escape  # the menu bar gives the keys back to the list
del_asks "after Alt+P, Escape, Escape"
key alt+f p  # 文件(&F), 文件属性(&P)
wait_window "$(title_re '文件属性')" "文件属性"
key Escape
wait_gone "$(title_re '文件属性')" "文件属性"
wait_active "$main_win" "the main window (after 文件属性)"
if [ -n "$tool" ]; then del_asks "after 文件属性 from the menu"; else del_deletes "after 文件属性 from the menu"; fi

# ---------------------------------------------------------------------------------------------
if [ -n "$tool" ]; then
  # Another program: a window that prints the keys it gets, in $keys_out; its id is left in
  # $other. The window manager gives it the keyboard, as a click on it does, and the text typed
  # then reaches it.
  other_program_has_the_keyboard() {
    keys_out="$work/keys.out"
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$tool" keys >"$keys_out" 2>&1 &
    keys_pid=$!
    local end=$((SECONDS + 20))
    until other=$(xdotool search --onlyvisible --name '^zv-keys$' 2>/dev/null | head -n 1) && [ -n "$other" ]; do
      ((SECONDS < end)) || fail "the other program's window did not appear"
      sleep 0.05
    done
    timeout 10 xdotool windowactivate --sync "$other" 2>/dev/null
    wait_active "$other" "the other program's window"
    typed_reach_the_other_program "$1"
  }
  # Types $1 and waits (bounded) until the other program has printed it.
  typed_reach_the_other_program() {
    xdotool type --delay 15 "$1" || fail "typing failed"
    local end=$((SECONDS + 10))
    until grep -q "$1" "$keys_out"; do
      ((SECONDS < end)) || fail "the keys typed did not reach the other program (it got \"$(cat "$keys_out")\")"
      sleep 0.05
    done
  }
  other_program_ends() {
    kill "$keys_pid" 2>/dev/null
    wait "$keys_pid" 2>/dev/null
  }
  # Whatever the program asked of the window manager as its window went reached it before a
  # request sent now: once openbox shows this one done, the active window is what the program left.
  window_manager_caught_up() {
    local state now end
    for state in add remove; do
      wmctrl -i -r "$other" -b "$state,above" || fail "wmctrl could not reach the window manager"
      end=$((SECONDS + 10))
      while :; do
        now=remove
        xprop -id "$other" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_ABOVE && now=add
        [ "$now" = "$state" ] && break
        ((SECONDS < end)) || fail "openbox did not $state the other window's state within 10s"
        sleep 0.05
      done
    done
  }

  step "a box closed through the window manager while another program has the keyboard"
  key alt+f p  # 文件(&F), 文件属性(&P)
  wait_window "$(title_re '文件属性')" "文件属性"
  box=$win
  other_program_has_the_keyboard first
  # The box closed as a taskbar closes it: through the window manager.
  wmctrl -i -c "$box" || fail "wmctrl could not ask the window manager to close 文件属性"
  wait_gone "$(title_re '文件属性')" "文件属性 (closed through the window manager)"
  window_manager_caught_up
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$other" ] ||
    fail "the program took the keyboard from the other program when its box was closed (active: $(xdotool getactivewindow getwindowname 2>/dev/null))"
  typed_reach_the_other_program zorvale
  other_program_ends
  # Back in the program, the photo list has the keys again.
  timeout 10 xdotool windowactivate --sync "$main_win" 2>/dev/null
  wait_active "$main_win" "the main window (the user back)"
  del_deletes "when the user came back to the program"

  step "the floating viewer, activated with a click after another program had the keyboard, closed with its close button"
  viewer=$(xdotool search --onlyvisible --name "$(title_re '相片视窗')" 2>/dev/null | head -n 1)
  [ -n "$viewer" ] || fail "the viewer does not float"
  other_program_has_the_keyboard before
  # A click on the viewer's title bar: openbox activates it. Then its close button, the rightmost
  # of the title bar.
  frame_top=$(xprop -id "$viewer" _NET_FRAME_EXTENTS | awk -F'[=,]' '{ print $4 + 0 }')
  ((frame_top > 0)) || fail "the viewer has no title bar"
  eval "$(xwininfo -id "$viewer" | awk '/Absolute upper-left X:/ { print "vx=" $4 } /Absolute upper-left Y:/ { print "vy=" $4 }
                                     /Width:/ { print "vw=" $2 }')"
  xdotool mousemove --sync $((vx + vw / 2)) $((vy - frame_top / 2)) click 1 || fail "cannot click the viewer's title bar"
  wait_active "$viewer" "the viewer (clicked on its title bar)"
  xdotool mousemove --sync $((vx + vw - 9)) $((vy - frame_top / 2)) click 1 || fail "cannot click the viewer's close button"
  wait_gone "$(title_re '相片视窗')" "相片视窗 (closed with its close button)" 10
  window_manager_caught_up
  # The keys are back in the window the viewer came from: the main window is active, and Del in
  # its photo list asks. The other program got nothing more.
  wait_active "$main_win" "the main window (the viewer closed with its close button)"
  del_asks "after the viewer was closed with its close button"
  [ "$(cat "$keys_out")" = before ] || fail "keys reached the other program after the viewer was closed: \"$(cat "$keys_out")\""
  other_program_ends
  key alt+v p  # 查看(&V), 相片视窗(&P): the viewer again
  appears "$(title_re '相片视窗')" 10 || fail "the viewer did not come back"
  wait_window "$main_re" "QEN - Zorvale - $album"

  # Clicks the title bar of the window with id $1 ($2 names it), left of its middle: openbox
  # activates and raises it.
  click_title_bar() {
    local top x y w
    top=$(xprop -id "$1" _NET_FRAME_EXTENTS | awk -F'[=,]' '{ print $4 + 0 }')
    ((top > 0)) || fail "$2 has no title bar"
    eval "$(xwininfo -id "$1" | awk '/Absolute upper-left X:/ { print "x=" $4 } /Absolute upper-left Y:/ { print "y=" $4 }
                                 /Width:/ { print "w=" $2 }')"
    xdotool mousemove --sync $((x + w / 3)) $((y - top / 2)) click 1 || fail "cannot click the title bar of $2"
  }
  # Once openbox has answered a request sent now, it has handled what came before it (a click):
  # the number of desktops, changed and changed back.
  wm_round_trip() {
    local n want end
    n=$(xprop -root _NET_NUMBER_OF_DESKTOPS | awk '{ print $3 }')
    [ -n "$n" ] || fail "openbox names no number of desktops"
    for want in $((n + 1)) "$n"; do
      wmctrl -n "$want" || fail "wmctrl could not reach the window manager"
      end=$((SECONDS + 10))
      until [ "$(xprop -root _NET_NUMBER_OF_DESKTOPS | awk '{ print $3 }')" = "$want" ]; do
        ((SECONDS < end)) || fail "openbox did not set $want desktops within 10s"
        sleep 0.05
      done
    done
  }
  # Whether the window with id $1 stands above the one with id $2 in openbox's stacking order.
  stands_above() {
    xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' |
      awk -v a="$(printf '0x%x' "$1")" -v b="$(printf '0x%x' "$2")" '{ for (i = 5; i <= NF; i++) { if ($i == a) pa = i; if ($i == b) pb = i } }
                                                                    END { exit !(pa && pb && pa > pb) }'
  }

  step "every box stays above the floating viewer clicked on its title bar"
  viewer=$(xdotool search --onlyvisible --name "$(title_re '相片视窗')" 2>/dev/null | head -n 1)
  [ -n "$viewer" ] || fail "the viewer does not float"
  # $1: the keys that open the box; $2: its title; more keys to reach it (a tip's Enter) follow
  # its title as $3.
  box_above_viewer() {
    key $1
    if [ -n "${3:-}" ]; then
      wait_window "$(title_re "$3")" "$3"
      key Return
    fi
    wait_window "$(title_re "$2")" "$2"
    local box=$win
    click_title_bar "$viewer" "the viewer"
    wm_round_trip
    # The box the program waits on keeps the keyboard, and stands above the viewer.
    wait_active "$box" "$2 (after the click on the viewer)"
    stands_above "$box" "$viewer" || fail "$2 went under the viewer clicked on its title bar"
    key Escape
    wait_gone "$(title_re "$2")" "$2"
    wait_active "$main_win" "the main window (after $2)"
  }
  box_above_viewer "alt+f p" 文件属性
  box_above_viewer "alt+v o" 选项设置
  box_above_viewer Delete 警告
  box_above_viewer "alt+p p" 属性
  key shift+Tab Up  # the tree: 旅行, a root category
  keys_at '/tvCategory$' "the tree"
  box_above_viewer "alt+c p" 分类密码 小提示

  step "the tip closed from outside while another program has the keyboard: the password box leaves it there"
  key alt+c p
  wait_window "$(title_re '小提示')" "小提示"
  tip=$win
  other_program_has_the_keyboard away
  wmctrl -i -c "$tip" || fail "wmctrl could not ask the window manager to close 小提示"
  wait_gone "$(title_re '小提示')" "小提示 (closed through the window manager)"
  appears "$(title_re '分类密码')" 20 || fail "no password box came after the tip"
  box=$(xdotool search --onlyvisible --name "$(title_re '分类密码')" | head -n 1)
  window_manager_caught_up
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$other" ] ||
    fail "the password box took the keyboard from the other program (active: $(xdotool getactivewindow getwindowname 2>/dev/null))"
  typed_reach_the_other_program typing
  # The user comes back with a click on the box: it has the keys; Escape gives them to the tree.
  click_title_bar "$box" 分类密码
  wait_active "$box" "分类密码 (clicked on its title bar)"
  key Escape
  wait_gone "$(title_re '分类密码')" "分类密码"
  wait_active "$main_win" "the main window (after 分类密码)"
  [ "$(cat "$keys_out")" = awaytyping ] || fail "keys reached the other program after the user came back: \"$(cat "$keys_out")\""
  other_program_ends
  keys_at '/tvCategory$' "the tree (after 分类密码)"
  key Down Tab  # 北京, into its photo list
  keys_at '/QListView$' "the photo list"
fi

# ---------------------------------------------------------------------------------------------
step "a rename and a title edit ended by a menu leave the keys with the tree and the photo list"
main_win=$(xdotool search --onlyvisible --name "$main_re" | head -n 1)
[ -n "$main_win" ] || fail "no main window"
# The viewer shows the photo selected in the list: what it shows changes when an arrow key moves.
viewer_picture() {
  import -window "$(xdotool search --onlyvisible --name "$(title_re '相片视窗')" | head -n 1)" rgb:- 2>/dev/null | md5sum
}
# Presses $1 and waits (bounded) until the viewer's picture has changed; $2 says where.
arrow_moves() {
  local before end
  before=$(viewer_picture)
  key "$1"
  end=$((SECONDS + 20))
  until [ "$(viewer_picture)" != "$before" ]; do
    ((SECONDS < end)) || fail "$1 did not move $2"
    sleep 0.1
  done
}
# The editor opened with F2 and ended by 相片(&P) opened with Alt+P and closed with two Escapes.
edit_ended_by_a_menu() {
  key F2
  key alt+p
  wait_popup "相片"
  key Escape Escape
}
appears "$(title_re '相片视窗')" 10 || fail "the viewer is not shown"
key Home  # the first photo
edit_ended_by_a_menu
del_asks "after a title edit ended by a menu"
arrow_moves Right "in the photo list after a title edit ended by a menu"  # the thumbnails stand in a row
key shift+Tab  # to the tree, 北京 selected
edit_ended_by_a_menu
# Del asks to delete the category, answered Yes: 北京 holds photos, which says so.
key Delete
appears "$(title_re '警告')" 10 || fail "Del did not ask to delete the category after a rename ended by a menu"
key y
appears "$(title_re '错误')" 10 || fail "Del after a rename ended by a menu did not ask to delete the category"
key Return
wait_gone "$(title_re '错误')" "错误 (the category holds photos)"
wait_active "$main_win" "the main window (after the category was not deleted)"
arrow_moves Up "in the tree after a rename ended by a menu"
key Down Tab  # 北京 again, into its photo list
key shift+Tab  # back from the photo list to the tree, 北京 still selected

# ---------------------------------------------------------------------------------------------
step "a two-line note typed in the docked viewer is kept exactly"
key Tab End Home  # into the photo list: the first photo
wait_window "$(title_re '相片视窗')" "相片视窗"
# Enter maximises the floating viewer, Enter again brings it back docked into the main window.
key Return
key Return
wait_gone "$(title_re '相片视窗')" "相片视窗 (docked)"
wait_window "$main_re" "QEN - Zorvale - $album"
# From the photo list to the docked viewer's page tabs, on to "属性" and its note.
key Tab ctrl+Tab Tab
key ctrl+a
type_text abc
key Return
type_text def
copy_focused_text
[ "$copied" = $'abc\ndef' ] || fail "the note reads \"$copied\", not \"abc\", a line break and \"def\""
if xdotool search --onlyvisible --name "$(title_re '相片视窗')" >/dev/null 2>&1; then
  fail "the viewer left the main window while the note was typed"
fi

# ---------------------------------------------------------------------------------------------
if [ -n "$tool" ]; then
  step "a picture dragged in as image data, without a file"
  drag_out="$work/drag.out"
  XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb "$tool" drag "$work/images/tiantan.jpg" >"$drag_out" 2>&1 &
  drag_pid=$!
  wait_window '^zv-drag-source$' "zv-drag-source"
  eval "$(xdotool getwindowgeometry --shell "$win" | sed 's/^/src_/')"
  main_win=$(xdotool search --onlyvisible --name "$main_re" | head -n 1)
  eval "$(xdotool getwindowgeometry --shell "$main_win" | sed 's/^/main_/')"
  number TreeW
  # Into the photo list: right of the tree, halfway down the window.
  to_x=$((main_X + num + 80))
  to_y=$((main_Y + main_HEIGHT / 2))
  drag_mouse $((src_X + src_WIDTH / 2)) $((src_Y + src_HEIGHT / 2)) "$to_x" "$to_y" "the drag source" "the photo list"
  # The source prints the outcome at once and serves the data a while longer.
  end=$((SECONDS + 20))
  until grep -qx 'copy\|none' "$drag_out"; do
    kill -0 "$drag_pid" 2>/dev/null || fail "the drag source ended without an outcome: $(cat "$drag_out")"
    ((SECONDS < end)) || { kill "$drag_pid"; fail "the drag did not end within 20s"; }
    sleep 0.1
  done
  grep -qx copy "$drag_out" || fail "the drag source was told \"$(grep -x 'copy\|none' "$drag_out")\", not \"copy\""
  # The picture comes in as a photo of its own (counted below once the album is saved).
  wait_window "$modified_re" "QEN - Zorvale - $album* (the dropped picture imported)"
  wait "$drag_pid"
  photos_expected=$((photos_expected + 1))
fi

# ---------------------------------------------------------------------------------------------
# Cases added later go here. The program runs under openbox with the album open, 旅行/北京
# selected and the main window focused ($main_re or $modified_re); the step below saves and
# quits.
# ---------------------------------------------------------------------------------------------

# ---------------------------------------------------------------------------------------------
step "a photo that is not selected dragged from 北京 onto 旅行; the count follows at once"
# Places are read off the main window as it shows: the tree's highlighted row (北京, with 旅行 one
# row above it and the tree's top one row higher), the thumbnails in a row across the list, and
# the status bar's first panel, compared as pictures: the count cannot be copied out of it.
main_win=$(xdotool search --onlyvisible --name '^QEN - Zorvale - ' | head -n 1)
[ -n "$main_win" ] || fail "no main window"
eval "$(xdotool getwindowgeometry --shell "$main_win" | sed 's/^/main_/')"
number TreeW
tree_w=$num
# The window's part of the screen, in the coordinates that the mouse uses (a grab of the window
# itself may hold the window manager's frame).
grab_main() {
  import -window root png:- 2>/dev/null | convert - -crop "${main_WIDTH}x${main_HEIGHT}+${main_X}+${main_Y}" +repage "$work/main.png" ||
    fail "cannot grab the main window"
}
# The first status panel's picture (the window's bottom left corner: the window manager's idea of
# the window's place may be off by a few pixels), as a checksum.
count_shot() {
  grab_main
  convert "$work/main.png" -crop "56x60+4+$((main_HEIGHT - 64))" +repage rgb:- | md5sum | cut -d' ' -f1
}
# The rows (y, from 0) of the tree's strip whose average is the selection's blue.
grab_main
read -r hl_top hl_bottom < <(convert "$work/main.png" -crop "$((tree_w - 10))x${main_HEIGHT}+5+0" +repage \
  -scale "1x${main_HEIGHT}!" -depth 8 txt:- |
  awk -F'[(,)]' '/^0,/ { y = $2 + 0; r = $3 + 0; g = $4 + 0; b = $5 + 0
                          if (b > 150 && r < 120) { if (top == "") top = y; bottom = y } }
                 END { if (top != "") print top, bottom }')
[ -n "${hl_top:-}" ] || fail "the tree shows no selected category"
row_h=$((hl_bottom - hl_top + 1))
beijing_y=$(((hl_top + hl_bottom) / 2))
lvxing_y=$((beijing_y - row_h))
list_top=$((hl_top - row_h))
# Thumbnails: the runs of pixels that are not the list's white along a line through the first row.
thumb_y=$((list_top + 40))
mapfile -t cells < <(convert "$work/main.png" -crop "$((main_WIDTH - tree_w - 10))x1+$((tree_w + 5))+$thumb_y" +repage \
  -depth 8 txt:- |
  awk -F'[(,)]' -v x0=$((tree_w + 5)) '/^[0-9]/ { x = $1 + 0; white = $3 + 0 > 235 && $4 + 0 > 235 && $5 + 0 > 235
                  if (!white) { if (start == "") start = x; last = x }
                  else if (start != "" && x - last > 6) { if (last - start > 40) print x0 + int((start + last) / 2); start = "" } }')
((${#cells[@]} >= 2)) || fail "the list shows ${#cells[@]} thumbnails in its first row, not two or more"
count_before=$(count_shot)
# The second photo is clicked (selected alone), then the first pressed and dragged onto 旅行.
xdotool mousemove --sync $((main_X + cells[1])) $((main_Y + thumb_y)) click 1 || fail "cannot click the second photo"
from_x=$((main_X + cells[0]))
from_y=$((main_Y + thumb_y))
to_x=$((main_X + tree_w / 2))
to_y=$((main_Y + lvxing_y))
drag_mouse "$from_x" "$from_y" "$to_x" "$to_y" "the first photo" "旅行"
wait_window "$modified_re" "QEN - Zorvale - $album* (the photo moved)"
# The count changed at the drop; the one shown when 北京 is chosen again is the same.
end=$((SECONDS + 10))
until count_after=$(count_shot) && [ "$count_after" != "$count_before" ]; do
  ((SECONDS < end)) || fail "the count in the status bar did not change when the photo left 北京"
  sleep 0.1
done
# 旅行 holds the photo now (it had none of its own): its list shows a thumbnail.
xdotool mousemove --sync $((main_X + tree_w / 2)) $((main_Y + lvxing_y)) click 1 || fail "cannot click 旅行"
end=$((SECONDS + 10))
while :; do
  grab_main
  mean=$(convert "$work/main.png" -crop "60x60+$((cells[0] - 30))+$((thumb_y - 30))" +repage -colorspace gray -format '%[fx:int(mean*100)]' info:)
  ((${mean:-100} < 90)) && break
  ((SECONDS < end)) || fail "旅行 shows no photo after the drop"
  sleep 0.1
done
xdotool mousemove --sync $((main_X + tree_w / 2)) $((main_Y + beijing_y)) click 1 || fail "cannot click 北京"
end=$((SECONDS + 10))
until [ "$(count_shot)" = "$count_after" ]; do
  ((SECONDS < end)) || fail "北京 chosen again shows another count than right after the drag"
  sleep 0.1
done
wait_window "$modified_re" "QEN - Zorvale - $album*"

# ---------------------------------------------------------------------------------------------
step "save, count the photos, quit under the window manager"
key ctrl+s
wait_main "$main_re" "QEN - Zorvale - $album (saved)"
key alt+f p  # 文件(&F), 文件属性(&P)
wait_window "$(title_re '文件属性')" "文件属性"
key Tab
copy_focused_text
[ "$copied" = "$photos_expected" ] || fail "the properties show $copied photos, not $photos_expected"
key Escape
wait_gone "$(title_re '文件属性')" "文件属性"
wait_window "$main_re" "QEN - Zorvale - $album"
key alt+f x
wait_exit 20

check_budget
log "session passed in $((SECONDS - session_start))s"
save_evidence session-end

# ---------------------------------------------------------------------------------------------
# The progress window paints while photos are added: its bar moves on the screen. A block of its
# own, on the album left by the session, with a time limit of its own.
progress_start=$SECONDS
budget=$((SECONDS - session_start + 90))
step "the progress window paints its bar while 120 large photos are added"
mkdir -p "$work/many"
# Noise does not compress, so each photo takes real decoding and writing: enough of them that
# adding them takes a few seconds even when every core decodes, so that the window can be looked at.
command -v convert >/dev/null || fail "ImageMagick's convert is missing (run tools/setup.sh)"
convert -size 3000x2000 xc: +noise Random -quality 75 "$work/many/p1.jpg" || fail "no picture for the import"
names=
for i in $(seq 1 120); do
  ((i == 1)) || ln "$work/many/p1.jpg" "$work/many/p$i.jpg" 2>/dev/null || cp "$work/many/p1.jpg" "$work/many/p$i.jpg"
  names+="\"p$i.jpg\" "
done
start_program "$album"
wait_window "$main_re" "QEN - Zorvale - $album" 30
key alt+c n  # 分类(&C), 新增(&N): a category of its own, selected once named
type_text many
key Return
key alt+p a  # 相片(&P), 添加(&A)
wait_window '^Open$' "Open"
key alt+n ctrl+a
type_text "$work/many/"
key Return
type_text "$names"
key Return
# Grabs of the progress window while it is up: an unpainted window never changes.
progress_re=$(title_re '操作进度')
end=$((SECONDS + 60))
grabs=()
until id=$(xdotool search --onlyvisible --name "$progress_re" 2>/dev/null | head -n 1) && [ -n "$id" ]; do
  ((SECONDS < end)) || fail "no progress window came up while the photos were added"
  sleep 0.02
done
while xdotool search --onlyvisible --name "$progress_re" >/dev/null 2>&1 && ((SECONDS < end)); do
  rm -f "$work/grab.rgb"
  # A look taken while the window goes away gives nothing and does not count.
  if timeout 5 import -window "$id" "rgb:$work/grab.rgb" 2>/dev/null && [ -s "$work/grab.rgb" ]; then
    grabs+=("$(md5sum <"$work/grab.rgb" | cut -d' ' -f1)")
  fi
  sleep 0.05
done
distinct=$(printf '%s\n' "${grabs[@]}" | sort -u | wc -l)
((${#grabs[@]} >= 2)) || fail "the progress window was up too briefly to be looked at twice"
((distinct >= 2)) || fail "the progress window showed the same picture in all ${#grabs[@]} looks: it does not paint"
wait_main "$main_re" "QEN - Zorvale - $album (saved after the photos were added)"
key alt+f x
wait_exit 20
log "progress window: ${#grabs[@]} looks, $distinct different pictures, $((SECONDS - progress_start))s"

# ---------------------------------------------------------------------------------------------
# Quitting while the thumbnails of an old album's large pictures are drawn in the background: the
# program ends at once, with status 0. A block of its own, with a time limit of its own; it needs
# zv_e2e_album beside the session's helper.
quit_while_decoding() {
  local album_tool
  album_tool="$(dirname "$tool")/zv_e2e_album"
  [ -x "$album_tool" ] || return 0
  budget=$((SECONDS - session_start + 120))
  step "quit while the thumbnails of large pictures are drawn in the background"
  local old="$work/albums/old.zvf"
  "$album_tool" "$old" 8 8192 || fail "no album without thumbnail pictures"
  start_program "$old"
  wait_window "$(title_re "QEN - Zorvale - $old")" "QEN - Zorvale - $old" 30
  local pid cpu cpu0 end
  pid=$(pgrep -P "$app_pid" -x Zorvale | head -n 1)
  [ -n "$pid" ] || fail "the program's process is not found"
  cpu0=$(ps -o cputimes= -p "$pid")
  key Down  # the first key selects the first category, 大图: its photos show as thumbnails (the view kept from before)
  # The decodes are under way once they have taken a few seconds of processor time.
  end=$((SECONDS + 60))
  until cpu=$(ps -o cputimes= -p "$pid") && ((cpu >= cpu0 + 3)); do
    ((SECONDS < end)) || fail "no pictures are decoded for the thumbnails"
    check_budget
    sleep 0.1
  done
  key alt+f x
  wait_exit 15
  log "quit during the decodes ended the program"
}
quit_while_decoding

# ---------------------------------------------------------------------------------------------
# The viewer floating at the start, sent full screen with Enter from the photo list: it has the
# keyboard, and Escape brings it back docked with the keyboard back in the main window, whose menu
# then quits. A block of its own, with a time limit of its own.
budget=$((SECONDS - session_start + 60))
step "the floating viewer sent full screen has the keyboard; Escape gives it back"
# The viewer floats in its own place at the next start.
sed -i 's/^"PhtDock"=dword:.*/"PhtDock"=dword:00000000/; s/^"PhtMax"=dword:.*/"PhtMax"=dword:00000000/' "$registry" ||
  fail "cannot change the settings"
start_program "$album"
wait_window "$main_re" "QEN - Zorvale - $album" 30
main_win=$win
appears "$(title_re '相片视窗')" 20 || fail "the viewer does not float at the start"
key space Tab End Home  # the tree's category, into its photo list: the first photo
key Return
end=$((SECONDS + 20))
until viewer=$(xdotool search --onlyvisible --name "$(title_re '相片视窗')" 2>/dev/null | head -n 1) &&
  [ -n "$viewer" ] && xprop -id "$viewer" _NET_WM_STATE 2>/dev/null | grep -q MAXIMIZED_VERT; do
  ((SECONDS < end)) || fail "Enter did not send the viewer full screen"
  sleep 0.05
done
wait_active "$viewer" "the full-screen viewer"
key Escape
wait_gone "$(title_re '相片视窗')" "相片视窗 (Escape did not bring the full-screen viewer back docked)"
wait_active "$main_win" "the main window (after the full-screen viewer)"
key alt+f x
wait_exit 20
log "the full-screen viewer had the keyboard and gave it back"

# ---------------------------------------------------------------------------------------------
# Save As (the window's 另存为) of an album whose pictures lie past 2 GiB, behind free space (a
# sparse file): the copy, packed, opens and shows every photo. A block of its own, with a time
# limit of its own; it needs zv_e2e_album beside the session's helper.
save_as_past_2gib() {
  local album_tool far copy i
  album_tool="$(dirname "$tool")/zv_e2e_album"
  [ -x "$album_tool" ] || return 0
  budget=$((SECONDS - session_start + 90))
  step "Save As of an album whose pictures lie past 2 GiB: the copy shows every photo"
  far="$work/albums/far.zvf"
  copy="$work/albums/far-copy.zvf"
  "$album_tool" "$far" 3 600 far || fail "no album with pictures past 2 GiB"
  # The viewer floats, so that what it shows can be looked at.
  sed -i 's/^"PhtDock"=dword:.*/"PhtDock"=dword:00000000/; s/^"PhtMax"=dword:.*/"PhtMax"=dword:00000000/' "$registry" ||
    fail "cannot change the settings"
  start_program "$far"
  wait_window "$(title_re "QEN - Zorvale - $far")" "QEN - Zorvale - $far" 30
  key alt+f a  # 文件(&F), 另存为(&a)
  wait_window '^Save As$' "Save As"
  key ctrl+a
  type_text "$copy"
  key Return
  wait_main "$(title_re "QEN - Zorvale - $copy")" "QEN - Zorvale - $copy (the copy, opened)"
  (($(stat -c %s "$copy") < 10000000)) || fail "the copy is not packed ($(stat -c %s "$copy") bytes)"
  key space Tab End Home  # the tree's category, into its photo list: the first photo
  for i in 1 2 3; do
    ((i == 1)) || key Down
    sleep 0.3
    viewer_shows_photo
  done
  wait_window "$(title_re "QEN - Zorvale - $copy")" "QEN - Zorvale - $copy"
  key alt+f x
  wait_exit 20
  log "the copy of the album past 2 GiB showed its photos"
}
save_as_past_2gib

# ---------------------------------------------------------------------------------------------
# A library that ends the start it is loaded in: the next start passes it over and says so in a
# box that comes while the splash is up. The box must be the user's to see and answer: no window
# of the program, the splash included, stands above it. A block of its own, with a time limit of
# its own.
if [ -n "$crash_lib" ]; then
  budget=$((SECONDS - session_start + 60))
  step "a library that crashed the start: the next start's warning is above the splash"
  cp "$crash_lib" "$work/bin/Plug-ins/crash.so" || fail "cannot put the crashing library in place"
  start_program "$album"
  end=$((SECONDS + 30))
  while kill -0 "$app_pid" 2>/dev/null; do
    ((SECONDS < end)) || fail "the start with the crashing library did not end within 30s"
    sleep 0.1
  done
  wait "$app_pid"
  rc=$?
  app_pid=
  ((rc != 0)) || fail "the start with the crashing library ended normally"
  start_program "$album"
  wait_window "$(title_re '警告')" "警告 (the library passed over)" 30
  box=$win
  # The windows openbox manages, bottom to top: none of the program's (its main window is not up
  # yet; a splash screen that makes way is not managed while it is away) above the box.
  program_pid=$(pgrep -P "$app_pid" -x Zorvale | head -n 1)
  [ -n "$program_pid" ] || fail "the program's process is not found"
  above=0
  for id in $(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/^[^#]*#//; s/,/ /g'); do
    if ((id == box)); then
      above=1
    elif ((above)) && [ "$(xdotool getwindowpid "$((id))" 2>/dev/null)" = "$program_pid" ]; then
      fail "a window of the program stands above the warning: $(xprop -id "$((id))" WM_NAME _NET_WM_WINDOW_TYPE 2>/dev/null | tr '\n' ' ')"
    fi
  done
  ((above)) || fail "the warning is not among the windows openbox manages"
  key Return
  wait_window "$main_re" "QEN - Zorvale - $album (after the warning)" 30
  rm -f "$work/bin/Plug-ins/crash.so"
  key alt+f x
  wait_exit 20
  log "the warning stood above the splash"
fi

# ---------------------------------------------------------------------------------------------
# The floating viewer stays with the main window on a small screen. At the first start (settings
# of its own) on an 800 x 600 screen under openbox, the viewer is dragged by its title bar to the
# right edge, partly off the screen, and held there until openbox moves on to the next desktop,
# as it does for a window dragged to the edge; then a new album. Whichever of the two windows is
# activated, both stay shown on the desktop that is shown; minimised, the program hands over to
# the drop basket and comes back with both. A block of its own on an X server of its own, with a
# time limit of its own; the session's own server and window manager are left as they are.
viewer_stays_with_the_main_window() {
  local main_display=$DISPLAY small="$work/small" end id i
  budget=$((SECONDS - session_start + 120))
  step "small screen: X server of 800 x 600 and openbox"
  mkdir -p "$small"/{home,config,data,state,cache,runtime,cwd,albums,wm-home}
  chmod 700 "$small/runtime"
  timeout "$lifetime" Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset \
    3>"$small/display" >"$small/xvfb.log" 2>&1 &
  extra_pids=("$!" "${extra_pids[@]}")
  end=$((SECONDS + 15))
  until [ -s "$small/display" ]; do
    ((SECONDS < end)) || fail "the small screen's Xvfb gave no display number within 15s: $(cat "$small/xvfb.log")"
    sleep 0.05
  done
  export DISPLAY=:$(head -n 1 "$small/display")
  (exec env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$small/wm-home" XDG_CONFIG_HOME="$small/wm-home/config" \
    DISPLAY="$DISPLAY" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
    timeout "$lifetime" openbox --sm-disable >"$small/openbox.log" 2>&1) &
  extra_pids=("$!" "${extra_pids[@]}")
  end=$((SECONDS + 15))
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    ((SECONDS < end)) || fail "openbox did not take the small screen within 15s: $(cat "$small/openbox.log")"
    sleep 0.05
  done

  # The ids of the shown main window and viewer, into $main_id and $viewer_id (empty when not shown).
  local main_id viewer_id
  find_both() {
    main_id=$(xdotool search --onlyvisible --name '^QEN - Zorvale - /' 2>/dev/null | head -n 1)
    viewer_id=$(xdotool search --onlyvisible --name "$(title_re '相片视窗')" 2>/dev/null | head -n 1)
  }
  # True when the window is mapped, in the normal state and on the desktop shown.
  shown_here() {
    local desk
    [ -n "$1" ] || return 1
    [ "$(xwininfo -id "$1" 2>/dev/null | awk '/Map State:/ { print $3 }')" = IsViewable ] || return 1
    xprop -id "$1" WM_STATE 2>/dev/null | grep -q 'window state: Normal' || return 1
    xprop -id "$1" _NET_WM_STATE 2>/dev/null | grep -q _NET_WM_STATE_HIDDEN && return 1
    desk=$(xprop -id "$1" _NET_WM_DESKTOP 2>/dev/null | awk '{ print $3 }')
    [ "$desk" = 4294967295 ] || [ "$desk" = "$(xprop -root _NET_CURRENT_DESKTOP | awk '{ print $3 }')" ]
  }
  # Waits (bounded) until both windows are shown on the desktop shown.
  wait_both_shown() {
    local end=$((SECONDS + 20))
    find_both
    until shown_here "$main_id" && shown_here "$viewer_id"; do
      ((SECONDS < end)) || fail "$1: not both windows are shown (main ${main_id:-not shown}, viewer ${viewer_id:-not shown}; $(xprop -root _NET_CURRENT_DESKTOP))"
      check_budget
      sleep 0.05
      find_both
    done
  }
  # Waits (bounded) until the window manager has made the window the active one.
  wait_active() {
    local end=$((SECONDS + 20))
    until xprop -root _NET_ACTIVE_WINDOW 2>/dev/null | grep -q "# $(printf '0x%x' "$1")\$"; do
      ((SECONDS < end)) || fail "$2 did not become the active window within 20s"
      sleep 0.05
    done
  }

  step "small screen: first start, a new album from the welcome window"
  local album1="$small/albums/first.zvf" album2="$small/albums/second.zvf"
  start_program_in "$small"
  wait_window "$(title_re '欢迎')" "欢迎" 30
  key Return  # "新文件"
  wait_window '^Save As$' "Save As"
  key ctrl+a
  type_text "$album1"
  key Return
  wait_window "$(title_re "QEN - Zorvale - $album1")" "QEN - Zorvale - $album1"
  wait_both_shown "after the first start"

  step "small screen: the viewer dragged by its title bar to the right edge"
  local desk0 frame_top x y w
  desk0=$(xprop -root _NET_CURRENT_DESKTOP | awk '{ print $3 }')
  frame_top=$(xprop -id "$viewer_id" _NET_FRAME_EXTENTS | awk -F'[=,]' '{ print $4 + 0 }')
  eval "$(xwininfo -id "$viewer_id" | awk '/Absolute upper-left X:/ { print "x=" $4 } /Absolute upper-left Y:/ { print "y=" $4 }
                                        /Width:/ { print "w=" $2 }')"
  ((frame_top > 0)) || fail "the viewer has no title bar"
  x=$((x + w / 2))
  y=$((y - frame_top / 2))
  xdotool mousemove --sync "$x" "$y" mousedown 1 || fail "cannot press the mouse on the viewer's title bar"
  for i in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $((x + (799 - x) * i / 8)) "$y"
    sleep 0.1
  done
  # Held at the edge until openbox has moved on to the next desktop, the viewer with it.
  end=$((SECONDS + 20))
  while [ "$(xprop -root _NET_CURRENT_DESKTOP | awk '{ print $3 }')" = "$desk0" ]; do
    ((SECONDS < end)) || { xdotool mouseup 1; fail "openbox did not move on to the next desktop within 20s"; }
    sleep 0.05
  done
  xdotool mouseup 1 || fail "cannot release the mouse"
  wait_both_shown "after the viewer was dragged to the edge"
  x=$(xwininfo -id "$viewer_id" | awk '/Absolute upper-left X:/ { print $4 }')
  ((x + w > 800)) || fail "the viewer is not partly off the screen (left at $x, $w wide)"

  step "small screen: a new album with the viewer at the edge"
  wait_window "$(title_re "QEN - Zorvale - $album1")" "QEN - Zorvale - $album1"
  key ctrl+n  # 文件, 新文件
  wait_window '^Save As$' "Save As"
  key ctrl+a
  type_text "$album2"
  key Return
  wait_window "$(title_re "QEN - Zorvale - $album2")" "QEN - Zorvale - $album2"
  wait_both_shown "after the new album"

  step "small screen: each window activated in turn, the other stays shown"
  for i in 1 2; do
    find_both
    timeout 10 xdotool windowactivate "$viewer_id" 2>/dev/null
    wait_active "$viewer_id" "the viewer"
    wait_both_shown "with the viewer activated"
    timeout 10 xdotool windowactivate "$main_id" 2>/dev/null
    wait_active "$main_id" "the main window"
    wait_both_shown "with the main window activated"
  done

  step "small screen: minimised to the drop basket and back"
  local basket=
  xdotool windowminimize "$main_id" || fail "cannot minimise the main window"
  end=$((SECONDS + 20))
  until [ -n "$basket" ] && ! xdotool search --onlyvisible --name '^(QEN - Zorvale - /|相片视窗$)' >/dev/null 2>&1; do
    ((SECONDS < end)) || fail "minimised, the program did not hand over to the drop basket alone within 20s"
    basket=
    for id in $(xdotool search --onlyvisible --classname '^Zorvale$' 2>/dev/null); do
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" = Zorvale ] && basket=$id
    done
    sleep 0.05
  done
  eval "$(xdotool getwindowgeometry --shell "$basket" | sed 's/^/basket_/')"
  xdotool mousemove --sync $((basket_X + basket_WIDTH / 2)) $((basket_Y + basket_HEIGHT / 2)) click --repeat 2 --delay 80 1 ||
    fail "cannot double-click the basket"
  wait_both_shown "back from the basket"

  step "small screen: quit"
  wait_window "$(title_re "QEN - Zorvale - $album2")" "QEN - Zorvale - $album2"
  key alt+f x  # 文件(&F), 退出(&x)
  wait_exit 20
  for id in "${extra_pids[@]}"; do
    kill "$id" 2>/dev/null && wait "$id" 2>/dev/null
  done
  extra_pids=()
  export DISPLAY=$main_display
  log "the viewer stayed with the main window on the small screen"
}
viewer_stays_with_the_main_window
