# What the scripts share, sourced by each (never run on its own): the check
# of KZR_BUILD_JOBS, steps that run whole, and an end that leaves nothing
# behind and says why, whatever ends the script (a Ctrl-C, SIGTERM, a failed
# step or its own exit).

# kzr_usage SCRIPT: the leading comment of SCRIPT, its help.
kzr_usage() { awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$1"; }

# kzr_build_jobs NAME [TAIL]
#   Sets `jobs` to KZR_BUILD_JOBS (default: every core). Anything but a
#   whole number of 1 or more ends the script with status 2 and the line
#   "NAME: KZR_BUILD_JOBS is '...'; give a whole number of 1 or more" and
#   TAIL.
kzr_build_jobs() {
  jobs=${KZR_BUILD_JOBS:-$(nproc)}
  [[ "$jobs" =~ ^[1-9][0-9]*$ ]] && return 0
  echo "$1: KZR_BUILD_JOBS is '$jobs'; give a whole number of 1 or more${2-}" >&2
  exit 2
}

# kzr_check_build NAME BUILD TAIL FILE...
#   A build folder given on the command line must hold a build: BUILD must
#   be a folder with every FILE in it, else the script ends with status 2
#   and one line that names what is missing, followed by TAIL ("nothing was
#   made").
kzr_check_build() {
  local name=$1 build=$2 tail=$3 f why=
  shift 3
  if [ ! -d "$build" ]; then
    why="does not exist or is no folder"
  else
    for f in "$@"; do
      if [ ! -e "$build/$f" ]; then
        why="holds no build ($f is missing)"
        break
      fi
    done
  fi
  [ -n "$why" ] || return 0
  echo "$name: the build folder $build $why; give the folder in which the programs were built, or leave --build" \
    "out to build them in build/run; $tail" >&2
  exit 2
}

# kzr_settings FILE OUT
#   Writes OUT: the settings file FILE (none: empty) with the values of the
#   lines SECTION<TAB>NAME<TAB>VALUE<TAB>always|missing on standard input
#   set (always, or only where missing or empty), every other line as it
#   was, and FILE's mode. OUT is new: the caller renames it over FILE.
read -r -d '' kzr_settings_program <<'PY' || true
import os, sys
path, out = sys.argv[1], sys.argv[2]
try:
    lines = open(path, encoding="utf-8").read().splitlines()
    mode = os.stat(path).st_mode & 0o7777
except FileNotFoundError:
    lines, mode = [], None
for change in sys.stdin.read().splitlines():
    section, name, value, when = change.split("\t")
    start = next((i for i, l in enumerate(lines) if l.strip().lower() == "[" + section.lower() + "]"), None)
    if start is None:
        if lines and lines[-1].strip():
            lines.append("")
        lines += ["[" + section + "]", name + "=" + value]
        continue
    end = next((i for i in range(start + 1, len(lines)) if lines[i].lstrip().startswith("[")), len(lines))
    at = next((i for i in range(start + 1, end) if lines[i].split("=", 1)[0].strip().lower() == name.lower()), None)
    if at is None:
        while end > start + 1 and not lines[end - 1].strip():
            end -= 1
        lines.insert(end, name + "=" + value)
    elif when == "always" or not lines[at].split("=", 1)[1].strip():
        lines[at] = name + "=" + value
with open(out, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
    f.flush()
    os.fsync(f.fileno())
if mode is not None:
    os.chmod(out, mode)
PY
kzr_settings() { python3 -c "$kzr_settings_program" "$1" "$2"; }

# kzr_interruptible NAME
#   From here on:
#   - A Ctrl-C (SIGINT to the terminal's foreground process group: the
#     script and the command it runs in the foreground alike) or a SIGTERM
#     ends the script once that command has ended, whatever that command's
#     status (bash runs the trap only then; ninja takes SIGINT as its own
#     and ends normally): what the script started in the background is
#     stopped (kzr_stop; first by the script's own `stop_started`, when it
#     defines one), its temporary files are removed, one line says "NAME:
#     interrupted (SIGINT)", what had to be killed and what
#     kzr_interrupted_said holds, and the script ends by that signal (status
#     130 or 143, as a shell shows it). A script started by another
#     interruptible one says nothing itself and ends with that status: the
#     first one says it.
#   - A step that fails where set -e ends the script (a command, or a
#     function's command, whose failure nothing tests) ends it after that
#     command's own words with the same clean-up and one line: "NAME:
#     stopped: a step failed (line N: COMMAND, status S)" and what
#     kzr_interrupted_said holds (the state the script leaves), status 1.
#     A status of 130 or 143 is a Ctrl-C or SIGTERM that the command took
#     as its own: the script ends as interrupted by it.
#   - At any other end, what it started is stopped and its temporary files
#     are removed alike.
kzr_interruptible() {
  kzr_name=$1
  if [ -n "${KZR_INTERRUPT_SAID_BY-}" ]; then
    kzr_says=0
  else
    kzr_says=1
    export KZR_INTERRUPT_SAID_BY=$1
  fi
  set -E   # functions' failures too
  trap 'kzr_failed "$?" "$LINENO" "$BASH_COMMAND"' ERR
  trap 'kzr_interrupted INT' INT
  trap 'kzr_interrupted TERM' TERM
  trap kzr_at_exit EXIT
}
kzr_temporaries=()
kzr_holding=0
kzr_pending=
kzr_interrupted_said=
kzr_step=
# How long what the script started has to end after SIGTERM, before SIGKILL.
kzr_stop_seconds=10
kzr_killed=()

# kzr_hold, then kzr_release: the steps between them are not cut short; a
# Ctrl-C or SIGTERM meanwhile takes effect at the last kzr_release (they
# nest).
kzr_hold() { kzr_holding=$((kzr_holding + 1)); }
kzr_release() {
  kzr_holding=$((kzr_holding - 1))
  [ "$kzr_holding" -gt 0 ] || [ -z "$kzr_pending" ] || kzr_interrupted "$kzr_pending"
}

# kzr_whole COMMAND...
#   Runs COMMAND (a program or a function of the script) to its end, in a
#   process group of its own: the terminal's Ctrl-C and a SIGTERM to the
#   script's group do not reach it, whatever signal handlers its programs
#   set (sqlite3 sets its own for SIGINT), and take effect once it has
#   ended. For the short steps that must not stop half-way (a file
#   rewritten, files renamed together, rows changed together). Within it
#   set -e holds as in the script: a function ends at its first failing
#   command, and kzr_whole returns that status (the script's failure line
#   names the kzr_whole step). COMMAND must not read the terminal.
kzr_whole() {
  local status=0 pid
  kzr_hold
  kzr_step="kzr_whole $*"
  # A background job, so that set -e holds in it (not on the left of ||),
  # with job control for that one start: a process group of its own.
  set -m
  (
    trap '' INT TERM
    "$@"
  ) &
  pid=$!
  set +m
  # A trapped signal ends the wait early: wait again until the step ends.
  while :; do
    status=0
    wait "$pid" || status=$?
    kzr_alive "$pid" || break
  done
  kzr_release
  # (kzr_failed knows this line: it names the step instead.)
  return "$status"
}

# kzr_alive PID: whether the script's child PID still runs (not ended, nor
# ended and not yet reaped). Builtins alone: see kzr_sleep.
kzr_alive() {
  local stat
  { read -r stat < "/proc/$1/stat"; } 2>/dev/null || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# kzr_sleep SECONDS: a pause in the shell itself. A command killed by a
# SIGTERM to the script's group in the foreground makes bash print
# "Terminated"; a builtin is killed by nothing.
kzr_sleep() { read -rt "$1" <> <(:) || true; }

# kzr_made_temporary VARIABLE [-d] TEMPLATE
#   A new file (with -d a folder) under TMPDIR, else /tmp, named after
#   TEMPLATE (mktemp's), into VARIABLE; removed at the end. Made and noted
#   as one step, so that no Ctrl-C leaves it behind unnoted.
kzr_made_temporary() {
  local made
  kzr_hold
  made=$(
    trap '' INT TERM
    mktemp --tmpdir "${@:2}"
  )
  kzr_temporaries+=("$made")
  printf -v "$1" '%s' "$made"
  kzr_release
}

# kzr_temporary PATH...: paths removed at the end (note each before it is
# made).
kzr_temporary() { kzr_temporaries+=("$@"); }

# kzr_stop PID...
#   Stops children of the script: SIGTERM to each, then waits for them.
#   What has not ended kzr_stop_seconds later, or when a second Ctrl-C or
#   SIGTERM comes meanwhile, gets SIGKILL, with what it started, and is
#   noted in kzr_killed for the script's last line.
kzr_stop() {
  local pid left=() still deadline why
  for pid in "$@"; do
    kill -TERM "$pid" 2>/dev/null && left+=("$pid")
  done
  kzr_hurry=
  trap 'kzr_hurry=SIGINT' INT
  trap 'kzr_hurry=SIGTERM' TERM
  deadline=$((${EPOCHREALTIME/./} + kzr_stop_seconds * 1000000))
  while [ ${#left[@]} -gt 0 ]; do
    still=()
    for pid in "${left[@]}"; do
      if kzr_alive "$pid"; then still+=("$pid"); fi
    done
    left=(${still[@]+"${still[@]}"})
    [ ${#left[@]} -gt 0 ] || break
    if [ -n "$kzr_hurry" ]; then
      why="at a second $kzr_hurry"
    elif [ "${EPOCHREALTIME/./}" -ge "$deadline" ]; then
      why="$kzr_stop_seconds s after SIGTERM"
    else
      kzr_sleep 0.1
      continue
    fi
    for pid in "${left[@]}"; do
      kzr_killed+=("$(kzr_program "$pid") (pid $pid) was killed (SIGKILL) $why")
      kzr_kill_tree "$pid"
    done
    break
  done
  trap '' INT TERM
  wait "$@" 2>/dev/null || true
}

# kzr_program PID: the name of the program that PID runs (a script's own).
kzr_program() {
  local name=process
  { read -r name < "/proc/$1/comm"; } 2>/dev/null || true
  printf '%s' "$name"
}

# kzr_kill_tree PID: SIGKILL to PID and every process under it.
kzr_kill_tree() {
  local child
  kill -STOP "$1" 2>/dev/null || true   # makes no more children meanwhile
  for child in $(cat "/proc/$1/task/"*/children 2>/dev/null); do kzr_kill_tree "$child"; done
  kill -KILL "$1" 2>/dev/null || true
}

kzr_end() {
  trap '' INT TERM
  if declare -F stop_started >/dev/null; then stop_started || true; fi
  local started
  # shellcheck disable=SC2207  # one process id a word
  started=($(jobs -p))
  if [ ${#started[@]} -gt 0 ]; then kzr_stop "${started[@]}"; fi
  if [ ${#kzr_temporaries[@]} -gt 0 ]; then rm -rf -- "${kzr_temporaries[@]}" || true; fi
}

# The EXIT trap: the script's own end (an exit of its own, or its last
# command). What had to be killed is said all the same.
kzr_at_exit() {
  kzr_end
  local said
  said=$(kzr_killed_said)
  if [ -n "$said" ]; then echo "$kzr_name: ${said#; }" >&2; fi
}

# What was killed, for the script's last line ("; ..." each).
kzr_killed_said() {
  local each
  for each in ${kzr_killed[@]+"${kzr_killed[@]}"}; do printf '; %s' "$each"; done
}

kzr_interrupted() {
  if [ "$kzr_holding" -gt 0 ]; then
    kzr_pending=$1
    return 0
  fi
  trap '' INT TERM
  trap - EXIT ERR
  kzr_end
  if [ "$kzr_says" -eq 1 ]; then
    echo "$kzr_name: interrupted (SIG$1)$(kzr_killed_said)${kzr_interrupted_said:+; $kzr_interrupted_said}" >&2
  fi
  if [ "$1" = TERM ] && [ "$kzr_says" -eq 0 ]; then
    # Within another script, which was sent it too: a status rather than
    # the signal, which would make that script's bash print "Terminated".
    exit 143
  fi
  trap - "$1"
  kill -"$1" $$
}

# The ERR trap: a failed step (see kzr_interruptible). Said in the script's
# own shell alone, not in its subshells, whose failure reaches it.
kzr_failed() {
  [ "$BASHPID" = $$ ] || return "$1"
  local status=$1 line=$2 command=$3
  # A command that took the Ctrl-C as its own and ended with its status
  # (cmake, ninja: 130): bash runs this trap before the one of the Ctrl-C
  # that the script got too, so the Ctrl-C is taken from the status.
  case "$status" in
    130) kzr_holding=0; kzr_interrupted INT ;;
    143) kzr_holding=0; kzr_interrupted TERM ;;
  esac
  trap '' INT TERM
  trap - EXIT ERR
  set +e
  # A kzr_whole step's failure is seen in its caller, at its return.
  if [ "$command" = 'return "$status"' ] && [ -n "$kzr_step" ]; then command=$kzr_step; fi
  kzr_end
  echo "$kzr_name: stopped: a step failed (line $line: $command, status $status)$(kzr_killed_said)${kzr_interrupted_said:+; $kzr_interrupted_said}" >&2
  exit 1
}
