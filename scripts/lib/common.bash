# What the scripts share, sourced by each (never run on its own): the check
# of KZR_BUILD_JOBS, and an end that leaves nothing behind, whatever ends
# the script (a Ctrl-C, SIGTERM, a failure or its own exit).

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

# kzr_interruptible NAME
#   From here on, a Ctrl-C (SIGINT to the terminal's foreground process
#   group: the script and the command it runs in the foreground alike) or a
#   SIGTERM ends the script once that command has ended, whatever that
#   command's status (bash runs the trap only then; sqlite3 and ninja take
#   SIGINT as their own and end normally): what the script started in the
#   background is stopped and waited for (first by the script's own
#   `stop_started`, when it defines one), its temporary files are removed,
#   one line says "NAME: interrupted (SIGINT)" and what kzr_interrupted_said
#   holds, and the script ends by that signal (status 130 or 143, as a
#   shell shows it). A script started by another interruptible one says
#   nothing itself: the first one says it. At any other end, what it started
#   is stopped and its temporary files removed alike.
kzr_interruptible() {
  kzr_name=$1
  if [ -n "${KZR_INTERRUPT_SAID_BY-}" ]; then
    kzr_says=0
  else
    kzr_says=1
    export KZR_INTERRUPT_SAID_BY=$1
  fi
  trap 'kzr_interrupted INT' INT
  trap 'kzr_interrupted TERM' TERM
  trap kzr_end EXIT
}
kzr_temporaries=()
kzr_holding=0
kzr_pending=
kzr_interrupted_said=

# kzr_hold, then kzr_release: the steps between them are not cut short; a
# Ctrl-C or SIGTERM meanwhile takes effect at kzr_release.
kzr_hold() { kzr_holding=1; }
kzr_release() {
  kzr_holding=0
  [ -z "$kzr_pending" ] || kzr_interrupted "$kzr_pending"
}

# kzr_whole COMMAND...
#   Runs COMMAND to its end: the Ctrl-C does not reach it, and takes effect
#   once it has ended. For the short steps that must not stop half-way (a
#   file rewritten in place, rows changed together).
kzr_whole() {
  local status=0
  kzr_hold
  (
    trap '' INT TERM
    "$@"
  ) || status=$?
  kzr_release
  return "$status"
}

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

kzr_end() {
  trap '' INT TERM
  if declare -F stop_started >/dev/null; then stop_started || true; fi
  local started
  started=$(jobs -p)
  if [ -n "$started" ]; then
    # shellcheck disable=SC2086  # one process id a word
    kill -TERM $started 2>/dev/null || true
  fi
  wait 2>/dev/null || true
  if [ ${#kzr_temporaries[@]} -gt 0 ]; then rm -rf -- "${kzr_temporaries[@]}" || true; fi
}

kzr_interrupted() {
  if [ "$kzr_holding" -eq 1 ]; then
    kzr_pending=$1
    return 0
  fi
  trap '' INT TERM
  trap - EXIT
  kzr_end
  if [ "$kzr_says" -eq 1 ]; then
    echo "$kzr_name: interrupted (SIG$1)${kzr_interrupted_said:+; $kzr_interrupted_said}" >&2
  fi
  trap - "$1"
  kill -"$1" $$
}
