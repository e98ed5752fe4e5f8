#!/usr/bin/env bash
# Starts and stops a private single-node Slurm cluster on this machine, for
# tests and for trying `vorn batch --slurm` without a real cluster.
#
#     scripts/slurm-single-node.sh start DIR   # prints: export SLURM_CONF=DIR/slurm.conf
#     eval "$(scripts/slurm-single-node.sh env DIR)"
#     sbatch --wrap hostname; sinfo
#     scripts/slurm-single-node.sh stop DIR
#
# Everything the cluster needs lives under DIR: its own munge key, socket and
# daemon, slurm.conf, state, spool, logs and pid files, and ports chosen free
# at start. Two clusters (two test runs at once) therefore never meet, and a
# machine's own Slurm or munge, if any, is left alone. Needs root (slurmd
# starts jobs as their user) and Debian's slurm-wlm and munge packages.
# Exit status: 0 started or stopped, 1 failed (the reason on standard
# error), 77 cannot run here (not root, packages missing).
set -euo pipefail

readonly cannot_run=77
readonly start_timeout_seconds=30

usage() {
    echo "usage: $0 start|stop|env DIR" >&2
    exit 2
}

fail() {
    echo "slurm-single-node: $*" >&2
    exit 1
}

# Reasons this machine cannot host the cluster, or nothing.
why_cannot_run() {
    [[ $(id -u) -eq 0 ]] || { echo "needs root (slurmd runs jobs as their user)"; return; }
    local program
    for program in munged mungekey slurmctld slurmd sbatch sinfo scontrol; do
        command -v "$program" >/dev/null || PATH=$PATH:/usr/sbin command -v "$program" >/dev/null ||
            { echo "$program not found (install slurm-wlm and munge)"; return; }
    done
}

# A TCP port that nothing listens on now.
free_port() {
    local port
    for _ in $(seq 1 100); do
        port=$((20000 + RANDOM % 40000))
        # A connection that fails means no listener (bash's /dev/tcp needs no extra tools).
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
    fail "no free TCP port found"
}

start_munge() {
    local dir=$1
    mkdir -p "$dir/munge"
    chmod 0700 "$dir/munge"
    mungekey --create --keyfile="$dir/munge/munge.key" 2>/dev/null ||
        dd if=/dev/urandom of="$dir/munge/munge.key" bs=1024 count=1 status=none
    chmod 0600 "$dir/munge/munge.key"
    munged --force --socket="$dir/munge/munge.socket" --key-file="$dir/munge/munge.key" \
        --pid-file="$dir/munge/munged.pid" --log-file="$dir/munge/munged.log" \
        --seed-file="$dir/munge/munged.seed" ||
        fail "munged did not start; see $dir/munge/munged.log"
}

write_slurm_conf() {
    local dir=$1 node controller_port node_port
    node=$(hostname -s)
    controller_port=$(free_port)
    node_port=$(free_port)
    [[ $node_port != "$controller_port" ]] || node_port=$((controller_port + 1))
    mkdir -p "$dir/state" "$dir/spool" "$dir/log"
    cat >"$dir/slurm.conf" <<EOF
ClusterName=vorn$$
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$controller_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$dir/munge/munge.socket
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SchedulerType=sched/backfill
SchedulerParameters=batch_sched_delay=0,sched_min_interval=100000
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
MinJobAge=300
KillWait=5
InactiveLimit=0
MaxArraySize=100001
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=debug Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
}

wait_for_idle_node() {
    local dir=$1 state=""
    for _ in $(seq 1 $((start_timeout_seconds * 5))); do
        state=$(SLURM_CONF=$dir/slurm.conf sinfo -h -N -o %t 2>/dev/null | head -n1 || true)
        [[ $state == idle ]] && return 0
        sleep 0.2
    done
    echo "slurm-single-node: node not idle after ${start_timeout_seconds}s (state '${state}'); see $dir/log/" >&2
    return 1
}

start() {
    local dir=$1 reason
    reason=$(why_cannot_run)
    if [[ -n $reason ]]; then
        echo "slurm-single-node: cannot run here: $reason" >&2
        exit "$cannot_run"
    fi
    export PATH=$PATH:/usr/sbin
    mkdir -p "$dir"
    dir=$(cd "$dir" && pwd)
    [[ ! -e $dir/slurm.conf ]] || fail "$dir already holds a cluster; stop it first"
    start_munge "$dir"
    write_slurm_conf "$dir"
    SLURM_CONF=$dir/slurm.conf slurmctld -i ||
        { stop "$dir"; fail "slurmctld did not start; see $dir/log/slurmctld.log"; }
    SLURM_CONF=$dir/slurm.conf slurmd -N "$(hostname -s)" ||
        { stop "$dir"; fail "slurmd did not start; see $dir/log/slurmd.log"; }
    wait_for_idle_node "$dir" || { stop "$dir"; exit 1; }
    echo "export SLURM_CONF=$dir/slurm.conf"
}

# Sends TERM to the process whose id the file holds, if it still runs, and
# prints that id.
signal_daemon() {
    local pid_file=$1 pid
    [[ -s $pid_file ]] || return 0
    pid=$(<"$pid_file")
    kill -TERM "$pid" 2>/dev/null && echo "$pid"
    return 0
}

# Waits up to ten seconds for the processes to end, then kills what is left.
wait_for_exit() {
    local pid
    for pid in "$@"; do
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || continue 2
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
}

# Both Slurm daemons at once (each takes a second or two to save its state),
# munge last, since they authenticate through it until they are gone.
stop() {
    local dir=$1
    [[ -d $dir ]] || return 0
    dir=$(cd "$dir" && pwd)
    # shellcheck disable=SC2046
    wait_for_exit $(signal_daemon "$dir/slurmd.pid") $(signal_daemon "$dir/slurmctld.pid")
    # shellcheck disable=SC2046
    wait_for_exit $(signal_daemon "$dir/munge/munged.pid")
    rm -f "$dir/slurm.conf"
}

[[ $# -eq 2 ]] || usage
case $1 in
    start) start "$2" ;;
    stop) stop "$2" ;;
    env) echo "export SLURM_CONF=$(cd "$2" && pwd)/slurm.conf" ;;
    *) usage ;;
esac
