#!/usr/bin/env bash
# Runs deploy/velmarin-resize.sbatch on a real one-node Slurm cluster started here, and
# checks that the job array writes exactly what one plain run writes:
#   1. the array of four tasks over a copy of the camera photos (several sub-folders of
#      them, so that every task has a few seconds of work) writes the same copies and
#      thumbnails, byte for byte, as one `velmarin-cli resize` run with the recipe's
#      options, and every task ends COMPLETED;
#   2. into a fresh folder, the same array again, with task 1 cancelled (SIGTERM, as a time
#      limit or scancel sends) and task 2 killed (SIGKILL, as a lost node), each as soon
#      as its first copy appears; both are checked to have stopped part-way. The array
#      submitted once more (the recipe passes --skip-existing) then leaves the same trees
#      as the plain run: no temporary file of the killed writer, no truncated copy, and
#      the copies the first try finished are kept, not written again.
# The cluster is private to the test: its own munge key and socket, slurm.conf, state,
# spool, logs and ports, all in one temporary folder (SLURM_CONF points every command at
# it). It never touches /etc/slurm, /etc/munge or a running system Slurm. No cgroups are
# needed (proctrack/linuxproc, task/none); --mem is honoured by the scheduler
# (select/cons_tres, CR_CPU_Memory) and enforced by polling (jobacct_gather/linux,
# OverMemoryKill), so a task that outgrew the recipe's per-worker figure would fail here.
# On exit the jobs, the daemons and the tasks' processes (found by their working folder
# inside the temporary folder) are stopped, and the folder is removed.
#
# Usage: tests/deploy/slurm_test.sh [VELMARIN_CLI]   (default build/src/cli/velmarin-cli)
# Needs root (slurmd runs the tasks as the submitting user and must be root for that), the
# packages slurm-wlm and munge (scripts/install-deps.sh), and $VELMARIN_TESTDATA/photos.
# Exits 0 when every check passes, 1 on a failed check, and 77 (ctest's skip code) with
# the reason printed when it cannot run here: not root, Slurm or munge missing, no photos,
# or a cluster that does not come up (its daemons' logs are printed then).
set -euo pipefail
cd "$(dirname "$0")/../.."
SOURCE=$(pwd)
NAME=slurm_test
SKIP=77

skip() { echo "$NAME: SKIPPED: $*"; exit "$SKIP"; }
fail() { echo "$NAME: FAILED: $*" >&2; exit 1; }
note() { echo "$NAME: $*"; }

CLI=${1:-${VELMARIN_CLI:-build/src/cli/velmarin-cli}}
[ -x "$CLI" ] || fail "no velmarin-cli at $CLI (build the velmarin-cli target)"
CLI=$(cd "$(dirname "$CLI")" && pwd)/$(basename "$CLI")
TESTDATA=${VELMARIN_TESTDATA:-$(cd .. && pwd)/shared/testdata}
PHOTOS_DIR="$TESTDATA/photos"

[ "$(id -u)" -eq 0 ] || skip "needs root: slurmd starts each task as the user who submitted it"
for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol sinfo scancel ss python3; do
  command -v "$tool" >/dev/null || skip "$tool is missing (install slurm-wlm and munge: scripts/install-deps.sh)"
done
[ -d "$PHOTOS_DIR" ] || skip "no camera photos in $PHOTOS_DIR (set VELMARIN_TESTDATA)"

T=$(mktemp -d /tmp/velmarin-slurm.XXXXXX)
chmod 755 "$T"
export SLURM_CONF="$T/etc/slurm.conf"
declare -a daemon_pids=()

show_logs() {  # the daemons' logs and what they printed
  local log
  for log in "$T"/log/*; do
    [ -s "$log" ] || continue
    echo "--- last lines of $(basename "$log")"
    tail -n 8 "$log"
  done
}

# Processes whose working folder is inside $T: the tasks and their slurmstepd, which
# slurmd starts detached and which outlive it.
processes_in_folder() {
  local p cwd
  for p in /proc/[0-9]*; do
    cwd=$(readlink "$p/cwd" 2>/dev/null) || continue
    case "$cwd" in "$T"|"$T"/*) echo "${p#/proc/}" ;; esac
  done
}

cleanup() {
  local status=$? pid i
  trap - EXIT
  if ((${#daemon_pids[@]})); then
    scancel --quiet --user=root --full 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
      [ -z "$(squeue -h -o %i 2>/dev/null)" ] && break
      sleep 0.2
    done
    for pid in "${daemon_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${daemon_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  fi
  for pid in $(processes_in_folder); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$T"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Two free TCP ports on this machine for slurmctld and slurmd, starting at Slurm's own.
free_port() {
  local p=$1
  while ss -Htan "( sport = :$p )" | grep -q .; do p=$((p + 1)); done
  echo "$p"
}
ctld_port=$(free_port 6817)
slurmd_port=$(free_port $((ctld_port + 1)))

node=$(hostname -s)
cpus=$(nproc)
mem_mb=$(awk '/^MemTotal:/ {printf "%d", $2 / 1024}' /proc/meminfo)
real_mem=$((mem_mb - mem_mb / 10))   # a tenth kept back for the system and the daemons
mkdir -p "$T"/{etc,munge,log,state,spool,run}

# Munge: a key of our own and a socket of our own, so a system munged is neither needed
# nor disturbed.
mungekey --create --keyfile="$T/munge/munge.key" 2>/dev/null ||
  { dd if=/dev/urandom of="$T/munge/munge.key" bs=1024 count=1 status=none && chmod 400 "$T/munge/munge.key"; }
munged --foreground --force --socket="$T/munge/munge.socket" --key-file="$T/munge/munge.key" \
  --pid-file="$T/munge/munged.pid" --seed-file="$T/munge/munged.seed" --log-file="$T/log/munged.log" \
  2>>"$T/log/munged.log" &
daemon_pids+=($!)

cat >"$SLURM_CONF" <<EOF
ClusterName=velmarin-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$T/munge/munge.socket
CredType=cred/munge
StateSaveLocation=$T/state
SlurmdSpoolDir=$T/spool
SlurmctldPidFile=$T/run/slurmctld.pid
SlurmdPidFile=$T/run/slurmd.pid
SlurmctldLogFile=$T/log/slurmctld.log
SlurmdLogFile=$T/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/builtin
JobAcctGatherType=jobacct_gather/linux
JobAcctGatherFrequency=task=1
JobAcctGatherParams=OverMemoryKill
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
MailProg=/bin/true
ReturnToService=2
KillWait=5
MinJobAge=600
SlurmctldTimeout=30
SlurmdTimeout=30
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$real_mem State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

for ((i = 0; i < 50; i++)); do
  [ -S "$T/munge/munge.socket" ] && break
  sleep 0.1
done
[ -S "$T/munge/munge.socket" ] || { show_logs; skip "munged did not start"; }

slurmctld -D -i -f "$SLURM_CONF" >>"$T/log/slurmctld.out" 2>&1 &
daemon_pids+=($!)
slurmd -D -N "$node" -f "$SLURM_CONF" >>"$T/log/slurmd.out" 2>&1 &
daemon_pids+=($!)

state=""
for ((i = 0; i < 300; i++)); do
  state=$(sinfo -h -n "$node" -o %t 2>/dev/null || true)
  [ "$state" = idle ] && break
  for pid in "${daemon_pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || { show_logs; skip "a Slurm daemon ended at start-up (logs above)"; }
  done
  sleep 0.1
done
[ "$state" = idle ] || { show_logs; skip "the node did not become idle in 30 s (state '${state:-none}'; logs above)"; }
note "Slurm $(sinfo -V | awk '{print $2}') up: node $node, $cpus CPUs, ${real_mem} MB, ports $ctld_port/$slurmd_port"

# The photos: every camera JPEG in four sub-folders, linked where the file system allows.
make_input() {  # ROOT
  local sub photo
  for sub in a b c d; do
    mkdir -p "$1/in/$sub"
    for photo in "$PHOTOS_DIR"/*.jpg "$PHOTOS_DIR"/*.JPG; do
      [ -f "$photo" ] || continue
      ln "$photo" "$1/in/$sub/" 2>/dev/null || cp "$photo" "$1/in/$sub/"
    done
  done
}

TASKS=4
# One worker a task on this small node: the recipe's own --cpus-per-task asks for more
# CPUs than it has. --mem follows the recipe's rule for that one worker:
# 1 x 730 MB + 1 GB.
MEM_PER_TASK=${MEM_PER_TASK:-1754M}
submit() {  # ROOT -> job id
  sbatch --parsable --array=1-$TASKS --cpus-per-task=1 --mem="$MEM_PER_TASK" \
    --chdir="$1" --output="$1/slurm-%A_%a.log" --export=ALL,VELMARIN_CLI="$CLI" \
    "$SOURCE/deploy/velmarin-resize.sbatch" "$1"
}

wait_job() {  # JOB: waits until no task of it is pending or running (2 minutes at most)
  local i
  for ((i = 0; i < 1200; i++)); do
    [ -z "$(squeue -h -j "$1" -o %i 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  squeue -j "$1"
  fail "job $1 still queued or running after 2 minutes"
}

task_state() {  # JOB TASK -> JobState of that array task
  { scontrol -o show job "${1}_$2" 2>/dev/null || true; } | grep -o 'JobState=[A-Z_]*' | head -n 1 | cut -d= -f2
}

expect_states() {  # JOB STATE...: the state of task 1, 2, ...
  local job=$1 k=1 want got
  shift
  for want in "$@"; do
    got=$(task_state "$job" "$k")
    if [ "$got" != "$want" ]; then
      cat "$T"/*/slurm-"${job}_$k".log 2>/dev/null || true
      fail "task $k of job $job ended $got, not $want"
    fi
    k=$((k + 1))
  done
}

whole_array() {  # ROOT: every task COMPLETED, and the trees equal the plain run's
  local job
  job=$(submit "$1")
  wait_job "$job"
  expect_states "$job" COMPLETED COMPLETED COMPLETED COMPLETED
  same_trees "$1"
}

same_trees() {  # ROOT: out/ and thumbs/ equal the plain run's, byte for byte, nothing more
  local d
  for d in out thumbs; do
    diff -r "$T/plain/$d" "$1/$d" >"$T/diff.txt" 2>&1 || { head -n 20 "$T/diff.txt"; fail "$1/$d differs from the plain run's"; }
  done
}

# The plain run: one velmarin-cli over every photo with the recipe's options.
make_input "$T/plain"
photos=$(find "$T/plain/in" -type f | wc -l)
# The recipe's options for the size of every copy (kept in step with its exec line: a
# change there fails the comparison below).
options=(--recursive --long-edge 2048)
"$CLI" resize "$T/plain/in" "$T/plain/out" --thumbs "$T/plain/thumbs" "${options[@]}" --quiet ||
  fail "the plain run failed"
[ "$(find "$T/plain/out" -type f | wc -l)" -eq "$photos" ] || fail "the plain run wrote no copy of some photos"

# 1. The whole array.
make_input "$T/whole"
whole_array "$T/whole"
python3 - "$T/whole/reports" "$TASKS" "$photos" <<'EOF' || fail "the shards' reports do not add up to every photo"
import json, sys
folder, tasks, photos = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
totals = [json.load(open(f"{folder}/shard-{k}.json"))["totals"] for k in range(1, tasks + 1)]
assert sum(t["photos"] for t in totals) == photos, totals
assert sum(t["copies"] for t in totals) == photos, totals
assert all(t["failed"] == 0 and t["photos"] > 0 for t in totals), totals
EOF
note "array of $TASKS tasks: same $photos copies and thumbnails as one plain run"

# 2. Tasks 1 and 2 stopped part-way, then the array again.
make_input "$T/again"
shard_copies() {  # K: the copies task K writes, as the dry run lists them
  "$CLI" resize "$T/again/in" "$T/again/out" "${options[@]}" --shard "$1/$TASKS" --dry-run |
    sed -n 's/^copy .* -> \(.*\) ([a-z]*, .*)$/\1/p'
}
mapfile -t task1_copies < <(shard_copies 1)
mapfile -t task2_copies < <(shard_copies 2)
((${#task1_copies[@]} > 1 && ${#task2_copies[@]} > 1)) || fail "shards 1 and 2 need more than one photo each"
present() {  # FILE...: how many exist
  local n=0 f
  for f in "$@"; do [ -f "$f" ] && n=$((n + 1)); done
  echo "$n"
}
job=$(submit "$T/again")
# Each of the two tasks that start first is stopped as soon as its first copy is there.
stopped1=0 stopped2=0
for ((i = 0; i < 600 && !(stopped1 && stopped2); i++)); do
  if ((!stopped1)) && [ "$(present "${task1_copies[@]}")" -gt 0 ]; then
    scancel "${job}_1"
    stopped1=1
  fi
  if ((!stopped2)) && [ "$(present "${task2_copies[@]}")" -gt 0 ]; then
    scancel --batch --signal=KILL "${job}_2"
    stopped2=1
  fi
  sleep 0.05
done
((stopped1 && stopped2)) || fail "tasks 1 and 2 wrote no copy in 30 s"
wait_job "$job"
left=$(find "$T/again" -name '.velmarin-*' | wc -l)
done1=$(present "${task1_copies[@]}")
done2=$(present "${task2_copies[@]}")
((done1 > 0 && done1 < ${#task1_copies[@]})) ||
  fail "task 1 was not stopped part-way ($done1 of ${#task1_copies[@]} copies written)"
((done2 > 0 && done2 < ${#task2_copies[@]})) ||
  fail "task 2 was not stopped part-way ($done2 of ${#task2_copies[@]} copies written)"
expect_states "$job" CANCELLED FAILED COMPLETED COMPLETED
note "task 1 cancelled after $done1 of ${#task1_copies[@]} copies, task 2 killed after $done2 of ${#task2_copies[@]}, $left temporary file(s) left"

whole_array "$T/again"
python3 - "$T/again/reports" "$done1" "$done2" <<'EOF' || fail "the second try did not keep exactly the copies the first one finished"
import json, sys
folder, done1, done2 = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def photos(k):
    return json.load(open(f"{folder}/shard-{k}.json"))["photos"]
def kept(k):
    return sum(p["kept"]["copy"] for p in photos(k))
# A copy is renamed into place only when whole, so every copy present after the first
# try is kept and every other one written now.
assert (kept(1), kept(2)) == (done1, done2), (kept(1), done1, kept(2), done2)
assert kept(3) == len(photos(3)) and kept(4) == len(photos(4)), (kept(3), kept(4))
EOF
note "resubmitted with --skip-existing: same trees as the plain run, finished copies kept"
note "passed"
