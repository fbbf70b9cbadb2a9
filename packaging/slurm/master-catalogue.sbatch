#!/usr/bin/env bash
# Masters a catalogue on a Slurm cluster: an array job whose every task renders
# one shard of a work list, then a job that summarises the results once every
# task has ended.
#
#   sbatch --export=ALL,LIST=catalogue.txt,OUT_DIR=/shared/mastered master-catalogue.sbatch
#
# Submitted so, it runs first as a short launcher that submits the array and the
# summary; run with bash on a login node it submits them itself. Either way the
# settings below come from the environment (sbatch --export) or their defaults.
# Submit it again to resume: the files already written are skipped, failed and
# missing ones are rendered.
#SBATCH --job-name=master-catalogue
#SBATCH --cpus-per-task=1
#SBATCH --time=00:05:00
#SBATCH --output=master-catalogue-%j.out

# The work list: one IN per line, or IN, a tab and OUT (relative to OUT_DIR).
LIST=${LIST:-catalogue.txt}
# Where the masters are written, under their own names or the list's OUTs.
OUT_DIR=${OUT_DIR:-mastered}
# One JSON file per entry, mirroring OUT_DIR; read by `veska summary`.
RESULTS=${RESULTS:-${OUT_DIR%/}-results}
# The tasks' logs and the summary (summary.txt, summary.json).
LOGS=${LOGS:-${OUT_DIR%/}-logs}
# Loudness target: -9, -14, -16, -23 or loud, streaming, podcast, broadcast.
TARGET=${TARGET:--14}
# Array size: the list is split round robin into this many shards.
TASKS=${TASKS:-8}
# CPUs per task: each task renders this many files at a time.
CPUS=${CPUS:-2}
# Time limit per task (sbatch --time).
TASK_TIME=${TASK_TIME:-04:00:00}
# The veska command, on every node (a build's build/veska, or one on PATH).
VESKA=${VESKA:-veska}
# Further render options for every file, e.g. "--state-in album.state --format flac".
RENDER_OPTIONS=${RENDER_OPTIONS:-}

set -euo pipefail

fail() {
  echo "master-catalogue: $*" >&2
  exit 2
}

absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s/%s\n' "$PWD" "$1" ;;
  esac
}

render_shard() {
  # Counted from the array's first index, so that --array=1-8 shards as 0-7 does.
  local shard=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
  local options
  read -r -a options <<< "$RENDER_OPTIONS"
  exec "$VESKA" render --list "$LIST" --out-dir "$OUT_DIR" --results "$RESULTS" \
    --shard "$shard/$SLURM_ARRAY_TASK_COUNT" --skip-existing --jobs "${SLURM_CPUS_PER_TASK:-$CPUS}" \
    --target "$TARGET" --quiet "${options[@]}"
}

summarise() {
  local status=0
  "$VESKA" summary --json "$RESULTS" > "$LOGS/summary.json" || status=$?
  "$VESKA" summary "$RESULTS" | tee "$LOGS/summary.txt" || true
  exit "$status"
}

submit() {
  [ -f "$LIST" ] && [ -r "$LIST" ] || fail "$LIST: no such list, or not readable"
  [[ $TASKS =~ ^[1-9][0-9]*$ ]] || fail "TASKS takes a whole number from 1, not '$TASKS'"
  [[ $CPUS =~ ^[1-9][0-9]*$ ]] || fail "CPUS takes a whole number from 1, not '$CPUS'"
  command -v sbatch > /dev/null || fail "sbatch is not on PATH"
  # Tasks may start in another folder than this one: every path is made whole.
  LIST=$(absolute "$LIST") OUT_DIR=$(absolute "$OUT_DIR") RESULTS=$(absolute "$RESULTS") LOGS=$(absolute "$LOGS")
  case $VESKA in */*) VESKA=$(absolute "$VESKA") ;; esac
  export LIST OUT_DIR RESULTS LOGS TARGET TASKS CPUS VESKA RENDER_OPTIONS
  mkdir -p "$OUT_DIR" "$RESULTS" "$LOGS"

  local script array summary
  # sbatch takes a copy at submission: the spooled copy a launcher job runs will do.
  script=$(absolute "$0")
  array=$(sbatch --parsable --job-name=master-catalogue --array="0-$((TASKS - 1))" --cpus-per-task="$CPUS" \
    --time="$TASK_TIME" --output="$LOGS/shard-%a.out" --export=ALL "$script")
  array=${array%%;*}
  summary=$(sbatch --parsable --job-name=master-catalogue-summary --dependency="afterany:$array" \
    --kill-on-invalid-dep=yes --cpus-per-task=1 --time=00:10:00 --output="$LOGS/summary-%j.out" \
    --export=ALL,ZOR_CATALOGUE_PHASE=summary "$script")
  summary=${summary%%;*}
  echo "master-catalogue: array job $array ($TASKS shards of $LIST), summary job $summary; logs in $LOGS"
}

if [ -n "${SLURM_ARRAY_TASK_ID:-}" ]; then
  render_shard
elif [ "${ZOR_CATALOGUE_PHASE:-}" = summary ]; then
  summarise
else
  submit
fi
