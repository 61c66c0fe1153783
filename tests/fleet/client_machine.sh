#!/bin/bash
# client_machine.sh CASE: one start of a simulated camera's machine, run as the first
# process of its own PID namespace (its init): the update client's daemon, as the start
# script starts it, with its output in CASE/daemon.log. Whenever CASE/client.restart
# appears, the client is restarted as "S95mender restart" does it: SIGTERM to the client
# alone (what it runs, the update module and the tool, runs on), a second's pause, a new
# client. Ends when the client ends by itself.
set -u
case_dir=$1
# With CASE/shm-size, the most of /dev/shm in use during this start, in KiB, sampled ten
# times a second into CASE/shm-peak (the largest of every start).
if [ -f "$case_dir/shm-size" ]; then
    (
        while :; do
            used=$(df -k /dev/shm | awk 'NR == 2 { print $3 }')
            if [ ! -f "$case_dir/shm-peak" ] || [ "$used" -gt "$(cat "$case_dir/shm-peak")" ]; then
                echo "$used" >"$case_dir/shm-peak"
            fi
            sleep 0.1
        done
    ) &
fi
while :; do
    mender --no-syslog daemon >>"$case_dir/daemon.log" 2>&1 &
    client=$!
    while kill -0 "$client" 2>/dev/null && [ ! -e "$case_dir/client.restart" ]; do
        sleep 0.1
    done
    [ -e "$case_dir/client.restart" ] || exit 0
    kill -TERM "$client" 2>/dev/null
    wait "$client" 2>/dev/null
    echo "client restarted" >>"$case_dir/boots"
    rm -f "$case_dir/client.restart"
    sleep 1
done
