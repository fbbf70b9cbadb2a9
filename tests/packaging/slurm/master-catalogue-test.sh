#!/usr/bin/env bash
# The catalogue script as a cluster runs it: a private single-node Slurm (munged,
# slurmctld, slurmd on loopback, everything in a temporary folder), an array of
# three shards over ten generated files, one of them damaged, then the same
# submission again to resume. The daemons are stopped by their PIDs however the
# test ends; if they cannot start, the test fails with their logs.
#   master-catalogue-test.sh VESKA MAKE_CATALOGUE SCRIPT
set -uo pipefail

# Whole paths: the jobs run in the test's own folder.
veska=$(realpath "$1")
maker=$(realpath "$2")
script=$(realpath "$3")
work=$(mktemp -d "${TMPDIR:-/tmp}/veska-slurm.XXXXXX")
failures=0

check() {
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}

show_logs() {
  local log
  for log in "$work"/munge/munged.log "$work"/slurmctld.log "$work"/slurmd.log; do
    [ -f "$log" ] || continue
    echo "--- last lines of $log"
    tail -n 25 "$log"
  done
}

die() {
  echo "FAIL: $*"
  show_logs
  exit 1
}

stop_daemons() {
  [ -f "$work/slurmctld.pid" ] && scancel --quiet --user="$(id -un)" 2> /dev/null
  local name pid
  for name in slurmd slurmctld munge/munged; do
    pid=$(cat "$work/$name.pid" 2> /dev/null) || continue
    kill "$pid" 2> /dev/null || continue
    for _ in $(seq 50); do
      kill -0 "$pid" 2> /dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null
  done
}

finish() {
  stop_daemons
  [ "$failures" -eq 0 ] || show_logs
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 1' INT TERM

# Until the command succeeds, for at most $1 seconds.
wait_for() {
  local seconds=$1
  shift
  local end=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.5
  done
}

free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 30000))
    # Nothing answers on it, and it is not the other daemon's.
    if ! (exec 3<> "/dev/tcp/127.0.0.1/$port") 2> /dev/null && [ "$port" != "${1:-}" ]; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

for tool in munged slurmctld slurmd sbatch squeue scontrol; do
  command -v "$tool" > /dev/null || die "$tool is not installed (scripts/setup installs slurm-wlm and munge)"
done

# --- the cluster ------------------------------------------------------------
mkdir -p "$work/munge" "$work/state" "$work/spool"
chmod 700 "$work/munge"
head -c 1024 /dev/urandom > "$work/munge/munge.key"
chmod 400 "$work/munge/munge.key"
munged --force --key-file="$work/munge/munge.key" --socket="$work/munge/munge.socket" \
  --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" \
  --log-file="$work/munge/munged.log" || die "munged did not start"

node=$(hostname -s)
ctld_port=$(free_port) || die "no free port"
slurmd_port=$(free_port "$ctld_port") || die "no free port"
# The node as slurmd finds the hardware, so that it is never drained for a mismatch.
hardware=$(slurmd -C | head -n 1 | sed -E 's/ UpTime=.*//')
export SLURM_CONF="$work/slurm.conf"
cat > "$SLURM_CONF" << EOF
ClusterName=veska-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
SlurmUser=$(id -un)
SlurmdUser=root
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ReturnToService=2
MinJobAge=600
$hardware NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=test Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
slurmctld -i || die "slurmctld did not start"
slurmd -N "$node" || die "slurmd did not start"
node_idle() { sinfo -h -N -o %T 2> /dev/null | grep -qx idle; }
wait_for 60 node_idle || die "the node did not come up idle: $(sinfo -h -N -o '%T %E' 2>&1)"
echo "slurm: $(sinfo -h -o '%P %a %D %T %N'), $(sinfo -V)"

# --- the catalogue ----------------------------------------------------------
cd "$work" || die "cannot enter $work"
"$maker" music || die "the catalogue could not be made"
tab=$'\t'
cat > catalogue.txt << EOF
# album one keeps its folder; the rest are written under their own names

music/album one/01 dense.wav${tab}album one/01 dense.wav
music/album one/02 percussive.wav${tab}album one/02 percussive.wav
music/album one/03 sustained.flac${tab}album one/03 sustained.flac
music/album one/04 bright.flac${tab}album one/04 bright.flac
music/album two/01 dense.flac
music/album two/02 percussive.wav
music/album two/03 sustained.wav
music/album two/04 bright.aiff
music/singles/night drive.flac
music/singles/cut short.flac
EOF
outs=("album one/01 dense.wav" "album one/02 percussive.wav" "album one/03 sustained.flac"
  "album one/04 bright.flac" "01 dense.flac" "02 percussive.wav" "03 sustained.wav" "04 bright.aiff"
  "night drive.flac")
ins=("music/album one/01 dense.wav" "music/album one/02 percussive.wav" "music/album one/03 sustained.flac"
  "music/album one/04 bright.flac" "music/album two/01 dense.flac" "music/album two/02 percussive.wav"
  "music/album two/03 sustained.wav" "music/album two/04 bright.aiff" "music/singles/night drive.flac")

queue_empty() { [ -z "$(squeue -h 2> /dev/null)" ]; }
# "0:FAILED:2:0 1:COMPLETED:0:0 ...", by task index.
task_states() {
  scontrol show job "$array" | tr ' ' '\n' | grep -E '^(ArrayTaskId|JobState|ExitCode)=' | cut -d= -f2 |
    paste -d: - - - | sort -n | tr '\n' ' ' | sed 's/ $//'
}
job_field() { scontrol show job "$1" 2> /dev/null | grep -o "$2=[^ ]*" | cut -d= -f2; }

# Submits the script as a user would, waits for every job, prints what ran.
run_catalogue() {
  local start=$SECONDS launcher
  launcher=$(LIST=catalogue.txt OUT_DIR=mastered TASKS=3 CPUS=1 TARGET=-14 VESKA="$veska" \
    sbatch --parsable --export=ALL --output=launcher-%j.out "$script") || die "sbatch refused the script"
  wait_for 300 queue_empty || die "the jobs did not end within 300 s: $(squeue 2>&1)"
  elapsed=$((SECONDS - start))
  cat "launcher-$launcher.out"
  array=$(sed -nE 's/.*array job ([0-9]+).*/\1/p' "launcher-$launcher.out")
  summary=$(sed -nE 's/.*summary job ([0-9]+).*/\1/p' "launcher-$launcher.out")
  [ -n "$array" ] && [ -n "$summary" ] || die "the launcher did not submit both jobs"
  echo "jobs: launcher $launcher, array $array, summary $summary; all ended after ${elapsed} s"
  echo "array tasks (index:state:exit): $(task_states)"
  echo "summary job: $(job_field "$summary" JobState), exit $(job_field "$summary" ExitCode)"
  echo "--- veska summary"
  cat mastered-logs/summary.txt
}

# Every OUT equal, byte for byte, to a render of its IN on this machine without Slurm.
same_as_local() {
  local i local_out
  mkdir -p local
  for i in "${!ins[@]}"; do
    local_out="local/$i-${outs[$i]##*/}"
    "$veska" render "${ins[$i]}" "$local_out" --target -14 --quiet 2>> local.log || return 1
    cmp -s "$local_out" "mastered/${outs[$i]}" || {
      echo "differs from a local render: mastered/${outs[$i]}"
      return 1
    }
  done
}

# Each file's render time as its result records it, and the whole run's per file.
render_times() {
  local file seconds total=0
  echo "time per file: $(awk "BEGIN { printf \"%.2f\", $elapsed / ${#outs[@]} }") s over the whole run" \
    "(${elapsed} s for ${#outs[@]} files in 3 shards of 1 CPU, Slurm's scheduling included); each render:"
  while IFS= read -r -d '' file; do
    seconds=$(grep -o '"elapsedSeconds": [0-9.]*' "$file" | cut -d' ' -f2)
    if [ -n "$seconds" ]; then
      printf '  %6.3f s  %s\n' "$seconds" "${file#mastered-results/}"
    else
      printf '  failed    %s\n' "${file#mastered-results/}"
    fi
  done < <(find mastered-results -name '*.json' -print0 | sort -z)
}

checksums() { (cd mastered && find . -type f -print0 | sort -z | xargs -0 sha256sum); }
count_results() { find mastered-results -name '*.json' | wc -l; }

echo "=== first submission"
run_catalogue
# The damaged file is the tenth entry: shard 9 mod 3 = 0.
check "the damaged file's shard failed with exit 2, the others completed" \
  test "$(task_states)" = "0:FAILED:2:0 1:COMPLETED:0:0 2:COMPLETED:0:0"
check "every good file was rendered, and only those" \
  test "$(find mastered -type f | wc -l)" -eq "${#outs[@]}"
check "a result for each of the ten entries" test "$(count_results)" -eq 10
check "the summary counts nine rendered" grep -qE 'rendered +9\b' mastered-logs/summary.txt
check "the summary names the damaged file and why" grep -q 'cut short.flac' mastered-logs/summary.txt
check "the damaged file's message says it is damaged" grep -q 'damaged' mastered-logs/summary.txt
check "every OUT is bit for bit a local render" same_as_local
render_times
before=$(checksums)

echo "=== the same submission again"
run_catalogue
check "the damaged file's shard failed again, the others completed" \
  test "$(task_states)" = "0:FAILED:2:0 1:COMPLETED:0:0 2:COMPLETED:0:0"
check "the summary counts nine skipped" grep -qE 'skipped +9\b' mastered-logs/summary.txt
check "no OUT changed" test "$before" = "$(checksums)"
check "still a result for each entry" test "$(count_results)" -eq 10

[ "$failures" -eq 0 ] || exit 1
echo "all checks passed"
