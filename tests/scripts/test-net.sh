#!/usr/bin/env bash
# Runs the tests that work in real folders (label "folders": the program's, the platform layer's,
# the race, interrupt and intrusion tests) on network shares, the way music collections on a NAS
# or a server are reached: FUSE file systems whose inode numbers are made up, whose open files
# are found again by path, and which keep attributes for a while. Servers of its own, on 127.0.0.1
# only, in a temporary folder, each started as one process whose id is kept and stopped:
#   OpenSSH's sshd (its own host and user keys, its own sshd_config, a free high port);
#   Samba's smbd (its own smb.conf and state folders, a free high port, one share over a temporary
#   folder, a user whose password is made up for this run).
# The mounts:
#   sshfs; sshfs -o workaround=rename;
#   sshfs against a server without posix-rename@openssh.com (no_posix_rename_sftp_server.py),
#   with and without -o workaround=rename;
#   smbnetfs on the Samba share;
#   rclone mount of an sftp remote on the same sshd and of a local folder, each with
#   --vfs-cache-mode off, minimal, writes and full, and rclone's other defaults;
#   GVFS's FUSE folder after gio mount smb://127.0.0.1:PORT/share, in a D-Bus session of its own
#   without a display, as a desktop's file manager reaches a share.
# On every mount, before the folder tests, the collection checks (tests/scripts/net_collection.py): a
# collection made on the server's side before the mount, renamed through it, and looked at on the
# server once the client has written back and is unmounted; a row of their own in the summary.
# The mounts run side by side, at most MP3TRANSLIT_NET_MOUNTS (4) at a time, smbnetfs and GVFS
# first, each with its own folder on the server, mount point and log (shown when its tests fail);
# smbnetfs and GVFS leave out the out-of-memory tests, which the other mounts run (below, at
# smbnetfs_mount). A mount that does not come up, or whose tests fail, does not stop the others; a
# summary at the end lists every one, in the order above. With CI set any of them fails the script; without it a mount that cannot
# be made is reported and passed over, and only test failures fail it.
# Usage: tests/scripts/test-net.sh [build folder, default build/default] [mount name...]
#   MP3TRANSLIT_NET_JOBS: ctest jobs per mount (4); MP3TRANSLIT_NET_TIMEOUT: seconds for a test
#   that sets no limit of its own (600, twice what it has on a local disk);
#   MP3TRANSLIT_NET_RUN_TIMEOUT: seconds for each run of a program a test starts (300, against
#   2 minutes on a local disk); MP3TRANSLIT_NET_MOUNTS: mounts at a time (4; 1 runs them one
#   after another); MP3TRANSLIT_NET_EXCLUDE, MP3TRANSLIT_NET_RUN, MP3TRANSLIT_NET_SSHFS_OPTIONS,
#   MP3TRANSLIT_NET_SSH_PROXY: below.
#   More than on a local disk, since every folder a test makes, reads and removes goes through
#   the share entry by entry: the interrupted runs' 41 folders, the 2,065 names the exhausted
#   memory test renames in one run, take minutes on rclone and GVFS, four tests at a time.
# Everything is in main, which bash reads whole before it runs any of it: an edit to this file
# during a run cannot change the rest of that run.
main() {
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
. scripts/packages.sh
. tests/scripts/suites.sh
build=$(realpath "${1:-build/default}")
shift || true
only=("$@")

need_packages openssh-server openssh-client openssh-sftp-server sshfs samba smbclient smbnetfs \
  samba-vfs-modules rclone gvfs-fuse gvfs-backends gvfs-daemons dbus libglib2.0-bin fuse3 python3 ||
  exit 1

if [ ! -c /dev/fuse ]; then
  echo "test-net: no /dev/fuse here: no FUSE mount can be made" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-net-XXXXXX")
chmod 755 "$work"
mounted=()    # mount points, unmounted last to first
processes=()  # ids of the servers and mount processes started here, stopped last to first
mount_jobs=() # ids of the mounts' jobs running side by side (below)
# Stops the processes whose ids are given, and waits for them: a FUSE client wedged on its server
# (smbnetfs, once it answers EIO to everything) may not end on SIGTERM, and is killed after 10 s.
running() {  # id: the process has not ended (a child that ended is a zombie until waited for)
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}
stop() {
  local pid i alive
  for pid in "$@"; do kill "$pid" 2>/dev/null; done
  for ((i = 0; i < ${stop_tries:-50}; i++)); do
    alive=""
    for pid in "$@"; do running "$pid" && alive=yes; done
    [ -z "$alive" ] && break
    sleep 0.2
  done
  for pid in "$@"; do running "$pid" && kill -KILL "$pid" 2>/dev/null; done
  for pid in "$@"; do wait "$pid" 2>/dev/null; done
  return 0
}
cleanup() {
  # Once stopping, stop everything: a second signal must not cut this short.
  trap '' INT TERM HUP
  # The mounts' jobs first, each of which unmounts its mount and stops its client and tests
  # (within about 20 s; a minute before they are killed), then the servers.
  [ ${#mount_jobs[@]} -eq 0 ] || stop_tries=300 stop "${mount_jobs[@]}"
  unmount_and_stop_own
  rm -rf "$work"
}
# Unmounts what this shell mounted and stops what it started, last to first.
unmount_and_stop_own() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    fusermount3 -u "${mounted[i]}" 2>/dev/null || fusermount3 -uz "${mounted[i]}" 2>/dev/null || true
  done
  local reversed=()
  for ((i = ${#processes[@]} - 1; i >= 0; i--)); do reversed+=("${processes[i]}"); done
  [ ${#reversed[@]} -eq 0 ] || stop "${reversed[@]}"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# Mounts on which the folder suite does not pass yet (none now), each with why (the table in
# docs/file-systems.md says the same). A run over every mount, as test.sh --all makes it, passes
# them over and lists them so in its summary; named on the command line, they run and count like
# any other.
declare -A known_failing=(
)

# The summary's lines, in files, since the mounts run as jobs of their own (side_by_side, below):
# each job writes to the file of its place in the order the mounts are named in this script, the
# script itself to the one after the last job queued, so that the summary keeps that order. A
# failure leaves a mark beside them.
mkdir "$work/results"
queued=()
result() {  # line
  local file=$work/results/$(printf %03d "${#queued[@]}")-b
  [ -z "${job_place:-}" ] || file=$work/results/$(printf %03d "$job_place")-a
  printf '%s\n' "$1" >>"$file"
}
report() {  # name, outcome; a failure counts
  result "$(printf '%-34s %s' "$1" "$2")"
  case $2 in passed*) ;; *) : >"$work/failed" ;; esac
}
cannot() {  # name, why: a mount that could not be made fails only in CI
  result "$(printf '%-34s %s' "$1" "not tested: $2")"
  [ -n "${CI:-}" ] && : >"$work/failed"
  echo "test-net: cannot test $1: $2" >&2
}
wanted() {
  local name
  if [ ${#only[@]} -eq 0 ]; then
    [ -z "${known_failing[$1]:-}" ] && return 0
    result "$(printf '%-34s %s' "$1" "not run, known to fail: ${known_failing[$1]}")"
    return 1
  fi
  for name in "${only[@]}"; do [ "$name" = "$1" ] && return 0; done
  return 1
}

# A port that was free a moment ago, picked by the kernel.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits (at most 20 s) until $2 is a mount point, while process $1 still runs.
wait_for_mount() {
  local i
  for ((i = 0; i < 100; i++)); do
    mountpoint -q "$2" && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}

# How many of a ctest log's tests failed, and the first few by name.
failures() {
  local count names
  count=$(grep -o '[0-9]* tests failed out of [0-9]*' "$1" | tail -1)
  names=$(sed -n '/The following tests FAILED/,$s/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p' "$1" |
    sed 's/^[^.]*\.//; s/^[^/]*\///' | head -3 | tr '\n' ' ')
  echo "${count:-ctest failed}; first: ${names:-none named}"
}

# The folder tests in $1, or with MP3TRANSLIT_NET_RUN set (the benchmarks, a measurement) that
# command with the folder as its argument and, in MP3TRANSLIT_NET_SERVER_FOLDER, the same folder as
# the server holds it, where this script can reach it. Run in a subshell, which it replaces, so
# that stopping its id stops the run.
the_run() {  # folder on the mount, the server's folder or ""
  if [ -n "${MP3TRANSLIT_NET_RUN:-}" ]; then
    MP3TRANSLIT_NET_SERVER_FOLDER=$2 exec bash -c "$MP3TRANSLIT_NET_RUN \"\$1\"" run "$1"
  fi
  MP3TRANSLIT_TEST_ROOT="$1" MP3TRANSLIT_TEST_RUN_TIMEOUT=${MP3TRANSLIT_NET_RUN_TIMEOUT:-300} \
    exec ctest --test-dir "$build" -L folders \
    -E "$same_on_every_file_system${MP3TRANSLIT_NET_EXCLUDE:+|$MP3TRANSLIT_NET_EXCLUDE}" \
    --output-on-failure --no-tests=error --timeout "${MP3TRANSLIT_NET_TIMEOUT:-600}" \
    -j "${MP3TRANSLIT_NET_JOBS:-4}"
}

run_tests() {  # name, folder, the server's folder or ""
  local name=$1 folder=$2 log
  log="$work/$(tr -c 'A-Za-z0-9\n' - <<<"$name").log"
  echo "test-net: the folder tests on $name ($folder)"
  local start=$SECONDS status
  # In the background, so that a signal to this script is handled at once, not after the tests.
  the_run "$folder" "${3:-}" >"$log" 2>&1 &
  local pid=$!
  processes+=("$pid")
  wait "$pid"
  status=$?
  finished "$name" "$status" "$log" "$start"
}

# Reports how a run of the tests ended, and shows its log if it failed: with the mounts side by
# side, the logs are not shown as they grow.
finished() {  # name, status, log, start (SECONDS)
  # A measurement's log is its result.
  [ -z "${MP3TRANSLIT_NET_RUN:-}" ] || [ "$2" -ne 0 ] || sed "s/^/$1: /" "$3"
  if [ "$2" -eq 0 ]; then
    local count
    count=$(grep -o 'out of [0-9]*' "$3" | tail -1 | tr -dc 0-9)
    report "$1" "passed (${count:+$count tests, }$((SECONDS - $4)) s)"
    echo "test-net: $1 passed (${count:+$count tests, }$((SECONDS - $4)) s)"
  else
    sed "s/^/$1: /" "$3"
    report "$1" "FAILED: $(failures "$3"), $((SECONDS - $4)) s"
  fi
}

# The mounts run side by side, each as a job of its own, its own server folder, mount point and
# log, at most MP3TRANSLIT_NET_MOUNTS (4) at a time: most of a mount's time goes in waiting on its
# client and server, not the processors. side_by_side queues a command (a mount function and its
# arguments), --first before the others, for the mounts that take longest; run_side_by_side runs
# the queue. A job's own trap unmounts its mount and stops what it started, however it ends.
side_by_side() {  # [--first] command...
  local first=""
  [ "$1" != --first ] || { first=yes; shift; }
  local entry
  entry="$((${#queued[@]} + 1)) $(printf '%q ' "$@")"
  if [ -n "$first" ]; then queued=("$entry" "${queued[@]}"); else queued+=("$entry"); fi
}
mount_job() {  # place, command...
  job_place=$1
  shift
  mounted=() processes=() mount_jobs=()
  trap 'cleanup_job' EXIT
  trap 'exit 130' INT TERM HUP
  "$@"
}
cleanup_job() {
  trap '' INT TERM HUP
  unmount_and_stop_own
}
excluding() {  # ctest -E expression, command...: runs the command with those tests left out,
  # unless MP3TRANSLIT_NET_EXCLUDE says otherwise
  local MP3TRANSLIT_NET_EXCLUDE=${MP3TRANSLIT_NET_EXCLUDE-$1}
  shift
  "$@"
}
run_side_by_side() {
  local entry place command running pid
  local limit=${MP3TRANSLIT_NET_MOUNTS:-4}
  for entry in "${queued[@]}"; do
    place=${entry%% *}
    command=${entry#* }
    for ((;;)); do
      running=()
      for pid in "${mount_jobs[@]}"; do kill -0 "$pid" 2>/dev/null && running+=("$pid"); done
      [ ${#running[@]} -ge "$limit" ] || break
      wait -n "${running[@]}"
    done
    eval "mount_job $place $command" &
    mount_jobs+=("$!")
  done
  for pid in "${mount_jobs[@]}"; do wait "$pid"; done
  mount_jobs=()
}

# The collection checks (tests/scripts/net_collection.py): a collection made on the server's side
# before the client has seen it, renamed through the mount before the folder tests, and looked at
# on the server once the client has written back and is unmounted. Not with MP3TRANSLIT_NET_RUN,
# which measures. collection_owner: the server's user the collection belongs to (the SFTP login);
# collection_settle: a command that waits, bounded, until the client has written back.
collection_state() {  # name
  echo "$work/collection-$(tr -c 'A-Za-z0-9\n' - <<<"$1").json"
}
collection_make() {  # name, the server's folder or ""
  [ -z "${MP3TRANSLIT_NET_RUN:-}" ] && [ -n "$2" ] || return 0
  python3 tests/scripts/net_collection.py make "$2/collection" "$(collection_state "$1")" --mount "$1" \
    ${collection_owner:+--owner "$collection_owner"}
}
collection_run() {  # name, the server's folder or "", the folder on the mount
  [ -z "${MP3TRANSLIT_NET_RUN:-}" ] && [ -n "$2" ] || return 0
  python3 tests/scripts/net_collection.py run "$3/collection" "$(collection_state "$1")" \
    "$build/cli/mp3translit"
}
collection_check() {  # name, the server's folder or ""
  [ -z "${MP3TRANSLIT_NET_RUN:-}" ] && [ -n "$2" ] || return 0
  local log
  log=$work/collection-$(tr -c 'A-Za-z0-9\n' - <<<"$1").log
  if python3 tests/scripts/net_collection.py check "$2/collection" "$(collection_state "$1")" \
    >"$log" 2>&1; then
    report "$1, collection" "passed ($(tail -n 1 "$log" | sed 's/^net_collection: //'))"
  else
    cat "$log"
    report "$1, collection" "FAILED: $(tail -n 1 "$log" | sed 's/^net_collection: //'); first: $(head -n 1 "$log" | sed 's/^net_collection: //' | cut -c 1-160)"
  fi
}

# Starts a FUSE client in the foreground ("$@", its mount point $2's value given as $point),
# keeps its id, waits for the mount and runs the collection checks and the tests in $folder (the
# mount point or a folder inside it).
mount_and_test() {  # name, mount point, folder to test, the server's folder or "", command...
  local name=$1 point=$2 folder=$3 server_folder=$4
  shift 4
  wanted "$name" || return 0
  mkdir -p "$point"
  if ! collection_make "$name" "$server_folder"; then
    cannot "$name" "the collection could not be made on the server's side"
    return 0
  fi
  "$@" >"$point.log" 2>&1 &
  local pid=$!
  processes+=("$pid")
  if ! wait_for_mount "$pid" "$point"; then
    cannot "$name" "the mount did not come up: $(tail -c 600 "$point.log" | tr '\n' ' ')"
    return 0
  fi
  mounted+=("$point")
  local error
  if ! error=$(mkdir -p "$folder" 2>&1); then
    cannot "$name" "$error; the client says: $(tail -c 600 "$point.log" | tr '\n' ' ')"
  else
    collection_run "$name" "$server_folder" "$folder"
    # folder_tests=no: the collection checks only (rclone's cache modes minimal and full).
    [ "${folder_tests:-yes}" = no ] || run_tests "$name" "$folder" "$server_folder"
    [ -z "${collection_settle:-}" ] || $collection_settle
  fi
  fusermount3 -u "$point" 2>/dev/null || fusermount3 -uz "$point" 2>/dev/null || true
  stop "$pid"
  collection_check "$name" "$server_folder"
}

# --- OpenSSH -----------------------------------------------------------------------------------
ssh_port=$(free_port)
ssh_dir=$work/ssh
# 711: sshd reads the authorized keys as the user who logs in; the private keys stay 600, root's.
mkdir -m 711 "$ssh_dir"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$ssh_dir/user_key"
install -m 644 "$ssh_dir/user_key.pub" "$ssh_dir/authorized_keys"
ssh_why=""
# The SFTP login. As root, it would be root on the server too, who may do anything there, and the
# tests that need permissions to bind (a read-only folder, one that cannot be listed) would prove
# nothing; a NAS's users are bound by them. So root logs in as a system user of the tests' own,
# made once and kept for later runs: no password ('*', which sshd without PAM does not count as
# locked, unlike '!'), no home, and a shell only because sshd starts every command through it
# (sftp-server, and the server without posix-rename). Any other user logs in as themselves.
sftp_user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  sftp_user=mp3translit-sftp
  # Another run may make it at the same moment: its useradd failing is fine once the user exists.
  if ! id -u "$sftp_user" >/dev/null 2>&1 &&
    ! useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /bin/sh \
      --password '*' --comment "mp3translit's network share tests" "$sftp_user" \
      >"$ssh_dir/useradd.log" 2>&1 && ! id -u "$sftp_user" >/dev/null 2>&1; then
    ssh_why="cannot make the SFTP login $sftp_user: $(tr '\n' ' ' <"$ssh_dir/useradd.log")"
  fi
fi
echo "[127.0.0.1]:$ssh_port $(cut -d' ' -f1-2 "$ssh_dir/host_key.pub")" >"$ssh_dir/known_hosts"
sftp_server=/usr/lib/openssh/sftp-server
cat >"$ssh_dir/sshd_config" <<EOF
ListenAddress 127.0.0.1:$ssh_port
HostKey $ssh_dir/host_key
PidFile none
AuthorizedKeysFile $ssh_dir/authorized_keys
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
AllowUsers $sftp_user
StrictModes no
X11Forwarding no
AllowTcpForwarding no
AllowAgentForwarding no
PermitTunnel no
Subsystem sftp $sftp_server
EOF
# sshd insists on its privilege separation folder, which its own service makes at boot.
[ "$(id -u)" -eq 0 ] && mkdir -p -m 755 /run/sshd
# The SFTP side's folders: what a user's home on the server would be, the login's own.
sftp_root=$work/sftp-root
sftp_folder() {  # folder under $sftp_root
  mkdir -p "$1" && chown "$sftp_user:" "$1"
}
sftp_folder "$sftp_root"
# The server without posix-rename runs as the login, which may not reach this checkout (under
# /root, say): it gets a copy in the run's folder.
without_posix_rename_server=$work/no_posix_rename_sftp_server.py
install -m 755 tests/scripts/no_posix_rename_sftp_server.py "$without_posix_rename_server"
ssh_up=""
if [ -z "$ssh_why" ]; then
  /usr/sbin/sshd -D -e -f "$ssh_dir/sshd_config" >"$ssh_dir/sshd.log" 2>&1 &
  processes+=("$!")
  sshd_pid=$!
fi
# For ssh and for sshfs, which passes -o on to ssh (its own -p is the port).
ssh_options=(-o "IdentityFile=$ssh_dir/user_key" -o IdentitiesOnly=yes -o BatchMode=yes
  -o "UserKnownHostsFile=$ssh_dir/known_hosts" -o StrictHostKeyChecking=yes
  -o GlobalKnownHostsFile=/dev/null)
# MP3TRANSLIT_NET_SSH_PROXY: a ProxyCommand for ssh and every sshfs mount (bench/delay_proxy.py,
# a link with a delay each way), for a measurement where round trips cost what they do to a NAS.
if [ -n "${MP3TRANSLIT_NET_SSH_PROXY:-}" ]; then
  ssh_options+=(-o "ProxyCommand=$MP3TRANSLIT_NET_SSH_PROXY")
fi
# Up once the login can write in its folders (a temporary folder the login cannot reach would
# otherwise fail every mount with a less clear reason).
for ((i = 0; i < 50 && ${#ssh_why} == 0; i++)); do
  if ssh "${ssh_options[@]}" -p "$ssh_port" -o ConnectTimeout=2 "$sftp_user@127.0.0.1" \
    test -w "$sftp_root" -a -r "$without_posix_rename_server" 2>/dev/null; then
    ssh_up=yes
    break
  fi
  kill -0 "$sshd_pid" 2>/dev/null || break
  sleep 0.2
done
[ -n "$ssh_why" ] ||
  ssh_why="sshd did not come up or $sftp_user cannot write in $sftp_root: $(tail -c 600 "$ssh_dir/sshd.log" | tr '\n' ' ')"

# MP3TRANSLIT_NET_SSHFS_OPTIONS: more options for every sshfs mount (-o cache=no, say), for a
# measurement of what they change.
read -ra sshfs_extra <<<"${MP3TRANSLIT_NET_SSHFS_OPTIONS:-}"
sshfs_mount() {  # name, extra sshfs options...
  local name=$1 point
  shift
  wanted "$name" || return 0
  [ -n "$ssh_up" ] || {
    cannot "$name" "$ssh_why"
    return 0
  }
  point=$work/mnt-$(tr -c 'A-Za-z0-9\n' - <<<"$name")
  sftp_folder "$sftp_root/${point##*/}"
  # allow_other: the permission tests run the program as nobody in these folders.
  collection_owner=$sftp_user mount_and_test "$name" "$point" "$point" "$sftp_root/${point##*/}" \
    sshfs -f -o allow_other "${ssh_options[@]}" -p "$ssh_port" "$@" "${sshfs_extra[@]}" \
    "$sftp_user@127.0.0.1:$sftp_root/${point##*/}" "$point"
}
without_posix_rename="$without_posix_rename_server $sftp_server"
side_by_side sshfs_mount "sshfs"
# The other three list as the first does; they differ in how a name is renamed.
side_by_side excluding "$listing_and_memory" sshfs_mount "sshfs workaround=rename" \
  -o workaround=rename
side_by_side excluding "$listing_and_memory" sshfs_mount "sshfs no posix-rename" \
  -o "sftp_server=$without_posix_rename"
side_by_side excluding "$listing_and_memory" sshfs_mount "sshfs no posix-rename, workaround" \
  -o "sftp_server=$without_posix_rename" -o workaround=rename

# --- rclone ------------------------------------------------------------------------------------
# rclone's own defaults: a file is uploaded 5 s after its close, a folder's listing is kept 5
# minutes. (A file in a folder renamed before the file's upload reads as EIO until the upload;
# the tests wait that out.)
# The folder tests run with --vfs-cache-mode off and writes; minimal and full get the collection
# checks only, which showed each loss there on a collection the server held before the mount
# (the late upload of a placeholder over the renamed file, the removal of a link the server had
# renamed). With full,
# the folder tests' own files, written through the mount, read as empty once their folder is
# renamed before their upload, until it: 9 tests failed so, or took 685 s instead of 142 s when
# they waited it out, while the server held every file intact; minimal behaved as off.
# Its remote control, on a port of its own on 127.0.0.1, tells the collection checks when no
# upload is waiting or under way; it changes nothing of how the mount behaves.
rclone_settled() {  # port: waits, at most 60 s, until rclone has nothing left to upload
  local i pending
  for ((i = 0; i < 120; i++)); do
    pending=$(rclone rc --url "http://127.0.0.1:$1/" vfs/stats 2>/dev/null | python3 -c '
import json, sys
cache = json.load(sys.stdin).get("diskCache", {})
print(cache.get("uploadsInProgress", 0) + cache.get("uploadsQueued", 0))') || pending=unknown
    [ "$pending" = 0 ] && return 0
    sleep 0.5
  done
  echo "test-net: rclone on port $1 still has uploads pending ($pending) after 60 s" >&2
}
rclone_mount() {  # name, cache mode, remote, the server's folder, the server's user or ""
  local name=$1 mode=$2 remote=$3 server_folder=$4 point rc_port folder_tests=yes
  wanted "$name" || return 0
  point=$work/mnt-$(tr -c 'A-Za-z0-9\n' - <<<"$name")
  rc_port=$(free_port)
  case $mode in minimal | full) folder_tests=no ;; esac
  # The chain of 300 folders, each renamed and entered under its new name, proves how deep a run
  # goes, the same on every file system; rclone renames a folder in time that grows with what it
  # holds below it, and on two busy processors the chain outlasted the run's limit of 300 s. The
  # other -r tests, which enter renamed folders too, still run here.
  # With its cache, rclone lists as without: the listing and memory tests run in mode off.
  local exclude='RecursiveRun\.EntersEveryLevelOfADeepChain'
  [ "$mode" = off ] || exclude+="|$listing_and_memory"
  MP3TRANSLIT_NET_EXCLUDE=${MP3TRANSLIT_NET_EXCLUDE-$exclude} \
    folder_tests=$folder_tests collection_owner=${5:-} collection_settle="rclone_settled $rc_port" \
    mount_and_test "$name" "$point" "$point" "$server_folder" \
    rclone mount --config "$work/rclone.conf" --cache-dir "$work/rclone-cache-${point##*/}" \
    --rc --rc-addr "127.0.0.1:$rc_port" --rc-no-auth \
    --allow-other --vfs-cache-mode "$mode" "$remote" "$point"
}
cat >"$work/rclone.conf" <<EOF
[server]
type = sftp
host = 127.0.0.1
port = $ssh_port
user = $sftp_user
key_file = $ssh_dir/user_key
# No md5sum on the server after every upload: it checks the transfer, not the renames, and on
# the tests' big sparse files it costs minutes.
disable_hashcheck = true
known_hosts_file = $ssh_dir/known_hosts
EOF
for mode in off minimal writes full; do
  mkdir -p "$work/rclone-local-$mode"
  sftp_folder "$sftp_root/rclone-$mode"
  if [ -n "$ssh_up" ]; then
    side_by_side rclone_mount "rclone sftp, cache $mode" "$mode" "server:$sftp_root/rclone-$mode" \
      "$sftp_root/rclone-$mode" "$sftp_user"
  elif wanted "rclone sftp, cache $mode"; then
    cannot "rclone sftp, cache $mode" "$ssh_why"
  fi
  side_by_side rclone_mount "rclone local, cache $mode" "$mode" "$work/rclone-local-$mode" \
    "$work/rclone-local-$mode"
done

# --- Samba -------------------------------------------------------------------------------------
smb_port=$(free_port)
smb_dir=$work/samba
smb_user=$(id -un)
smb_password=$(head -c 18 /dev/urandom | base64 | tr -dc 'A-Za-z0-9')
# Besides the plain share, the shares NAS users meet, each over a folder of its own: a recycle
# bin (Samba's recycle module, as NAS systems turn it on), names compared without letter case,
# read-only, and names the share vetoes (here a Latin name).
smb_shares=(recycle caseless readonly veto)
mkdir -p "$smb_dir"/{state,lock,private,cache,pid,ncalrpc,log} "$work/share"
for share in "${smb_shares[@]}"; do mkdir -p "$work/share-$share"; done
chmod 777 "$work/share" "$work"/share-*
cat >"$smb_dir/smb.conf" <<EOF
[global]
  server role = standalone server
  workgroup = WORKGROUP
  interfaces = 127.0.0.1
  bind interfaces only = yes
  smb ports = $smb_port
  disable netbios = yes
  server min protocol = SMB2_10
  state directory = $smb_dir/state
  lock directory = $smb_dir/lock
  private dir = $smb_dir/private
  cache directory = $smb_dir/cache
  pid directory = $smb_dir/pid
  ncalrpc dir = $smb_dir/ncalrpc
  log file = $smb_dir/log/%m.log
  passdb backend = tdbsam:$smb_dir/private/passdb.tdb
  map to guest = never
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  unix extensions = no
[share]
  path = $work/share
  read only = no
[recycle]
  path = $work/share-recycle
  read only = no
  vfs objects = recycle
[caseless]
  path = $work/share-caseless
  read only = no
  case sensitive = no
[readonly]
  path = $work/share-readonly
  read only = yes
[veto]
  path = $work/share-veto
  read only = no
  veto files = /Zvezda*/
EOF
# Starts smbd and waits (at most 10 s) until it serves the share; sets smb_up.
start_smbd() {
  local i
  smb_up=""
  # A process group of its own (no --no-process-group): smbd ends its whole group when it stops.
  smbd --foreground --debug-stdout -s "$smb_dir/smb.conf" \
    >>"$smb_dir/smbd.log" 2>&1 &
  smbd_pid=$!
  processes+=("$smbd_pid")
  for ((i = 0; i < 50; i++)); do
    if smbclient -s "$smb_dir/smb.conf" -p "$smb_port" -U "$smb_user%$smb_password" \
      //127.0.0.1/share -c ls >/dev/null 2>&1; then
      smb_up=yes
      break
    fi
    kill -0 "$smbd_pid" 2>/dev/null || break
    sleep 0.2
  done
}
smb_up=""
if printf '%s\n%s\n' "$smb_password" "$smb_password" |
  smbpasswd -c "$smb_dir/smb.conf" -s -a "$smb_user" >"$smb_dir/smbpasswd.log" 2>&1; then
  start_smbd
  smb_why="smbd did not come up: $(tail -c 600 "$smb_dir/smbd.log" | tr '\n' ' ')"
else
  smb_why="smbpasswd failed: $(tr '\n' ' ' <"$smb_dir/smbpasswd.log")"
fi

# smbnetfs reads its settings and libsmbclient's from ~/.smb. The port goes in the path: the
# folder 127.0.0.1:PORT is the URL smb://127.0.0.1:PORT/ to libsmbclient.
smbnetfs_home=$work/smbnetfs-home
mkdir -p -m 700 "$smbnetfs_home/.smb"
printf '[global]\n  client min protocol = SMB2_10\n' >"$smbnetfs_home/.smb/smb.conf"
cat >"$smbnetfs_home/.smb/smbnetfs.conf" <<EOF
use_libsecret "false"
auth "127.0.0.1" "$smb_user" "$smb_password"
EOF
chmod 600 "$smbnetfs_home/.smb/smbnetfs.conf"

# smbnetfs and GVFS take longest: they run first, beside the others. Each runs only the tests
# whose outcome rests on the file system, and leaves out those that prove how a run ends when
# memory runs out, which is the same on every file system: OutOfMemoryTest (the program under
# address-space limits in hundreds of steps, each over a folder of 2,065 names), and
# ListingOutOfMemory and ListingFailureTest.ListingThatRunsOutOfMemory..., where the test build
# fails the listing for want of memory (over a folder of 1,000 long names); the other mounts run
# them. MP3TRANSLIT_NET_EXCLUDE, a ctest -E expression, where set (empty: none), decides instead.
memory_tests='OutOfMemoryTest\.|ListingOutOfMemory\.|ListingThatRunsOutOfMemory'
smbnetfs_mount() {
  if wanted smbnetfs; then
    if [ -z "$smb_up" ]; then
      cannot smbnetfs "$smb_why"
    else
      # libsmbclient under smbnetfs holds URLs of about 2,048 bytes; a mkdir whose URL was 2,051
      # bytes long failed with EIO, and from then on every call on the whole mount did. The tests
      # that make deep paths are told to stay 1,900 bytes past the mount point. Making a name that
      # SMB cannot hold (not UTF-8, or with a newline) ends the mount the same way: the tests are
      # told not to make one.
      # smbnetfs answers one call at a time: tests run side by side there only slow each other, and
      # four at once took the out-of-memory and interrupt tests past their time limits (each alone
      # takes about two minutes there). MP3TRANSLIT_NET_JOBS, where set, still decides.
      MP3TRANSLIT_TEST_PATH_MAX=$((${#work} + 13 + 1900)) MP3TRANSLIT_TEST_SMB_NAMES_ONLY=1 \
        MP3TRANSLIT_NET_JOBS=${MP3TRANSLIT_NET_JOBS:-1} \
        MP3TRANSLIT_NET_EXCLUDE=${MP3TRANSLIT_NET_EXCLUDE-$memory_tests} \
        mount_and_test smbnetfs "$work/mnt-smbnetfs" \
        "$work/mnt-smbnetfs/127.0.0.1:$smb_port/share/smbnetfs" "$work/share/smbnetfs" \
        env HOME="$smbnetfs_home" smbnetfs -f -o allow_other "$work/mnt-smbnetfs"
    fi
  fi

}
side_by_side --first smbnetfs_mount

# GVFS: gvfsd, started by the session's D-Bus, mounts the share; gvfsd-fuse shows every GVFS
# mount of the session under $XDG_RUNTIME_DIR/gvfs.
gvfs_mount() {
  if wanted gvfs; then
    if [ -z "$smb_up" ]; then
      cannot gvfs "$smb_why"
    else
      gvfs_runtime=$work/gvfs-runtime
      mkdir -m 700 "$gvfs_runtime"
      cat >"$work/gvfs-session.sh" <<'EOF'
# Runs inside dbus-run-session: mounts the share (the password on standard input, as gio asks for
# it), waits for its folder under gvfsd-fuse's mount, and runs the tests there.
set -uo pipefail
url=$1 folder_name=$2 tests=$3
gio mount "$url" <"$GVFS_ANSWERS" || exit 3
for ((i = 0; i < 100; i++)); do
  for folder in "$XDG_RUNTIME_DIR"/gvfs/smb-share:*; do
    [ -d "$folder" ] && break 2
  done
  sleep 0.2
done
[ -d "$folder" ] || exit 4
mkdir -p "$folder/$folder_name" || exit 4
bash "$tests" "$folder/$folder_name" "$SHARE/$folder_name"
status=$?
gio mount -u "$url"
exit $status
EOF
      printf '%s\n%s\n%s\n' "$smb_user" WORKGROUP "$smb_password" >"$work/gvfs-answers"
      chmod 600 "$work/gvfs-answers"
      {
        echo "build=$(printf %q "$build")"
        declare -p same_on_every_file_system
        declare -f the_run
        if [ -z "${MP3TRANSLIT_NET_RUN:-}" ]; then
          printf 'python3 %q run "$1/collection" %q "$build/cli/mp3translit"\n' \
            "$PWD/tests/scripts/net_collection.py" "$(collection_state gvfs)"
        fi
        echo 'the_run "$1" "$2"'
      } >"$work/gvfs-tests.sh"
      collection_make gvfs "$work/share/gvfs" || cannot gvfs "the collection could not be made"
      echo "test-net: the folder tests on gvfs (smb://127.0.0.1:$smb_port/share)"
      local start=$SECONDS status
      # 900 s a test: the exhausted-memory test, where MP3TRANSLIT_NET_EXCLUDE lets it run here,
      # takes 141 s alone; its three variants and the interrupted-runs tests, going through the
      # one gvfsd at once, took up to 495 s.
      env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR="$gvfs_runtime" \
        MP3TRANSLIT_NET_TIMEOUT="${MP3TRANSLIT_NET_TIMEOUT:-900}" \
        MP3TRANSLIT_NET_EXCLUDE="${MP3TRANSLIT_NET_EXCLUDE-$memory_tests}" \
        GVFS_ANSWERS="$work/gvfs-answers" SHARE="$work/share" \
        dbus-run-session -- bash "$work/gvfs-session.sh" "smb://127.0.0.1:$smb_port/share" gvfs \
        "$work/gvfs-tests.sh" >"$work/gvfs.log" 2>&1 &
      local gvfs_pid=$!
      processes+=("$gvfs_pid")
      wait "$gvfs_pid"
      status=$?
      case $status in
        3 | 4) cannot gvfs "the share did not mount or show under gvfsd-fuse: $(tail -c 600 "$work/gvfs.log" | tr '\n' ' ')" ;;
        *) finished gvfs "$status" "$work/gvfs.log" "$start" ;;
      esac
      collection_check gvfs "$work/share/gvfs"
    fi
  fi
}
side_by_side --first gvfs_mount
run_side_by_side

# The other shares, through one smbnetfs mount that shows them side by side: on each only the
# collection checks, since the folder suite meets nothing else there. Then the outage: all of smbd
# stopped by its id a moment into a run on the plain share, and started again 5 s later; after
# the mounts above, which it would otherwise cut off too.
smb_other_scenarios() {  # share
  case $1 in
    recycle) echo album,taken ;;
    caseless) echo preview,taken ;;
    readonly) echo readonly ;;
    veto) echo vetoed ;;
    outage) echo outage ;;
  esac
}
smb_other_folder() {  # share: the server's folder of its collection
  if [ "$1" = outage ]; then echo "$work/share/outage"; else echo "$work/share-$1"; fi
}
smb_other_shares() {
  local other_point other_pid outage_run share bin
  if [ -z "$smb_up" ]; then
    cannot "smbnetfs shares" "$smb_why"
    return 0
  fi
  other_point=$work/mnt-smbnetfs-shares
  mkdir -p "$other_point" "$work/share/outage"
  for share in "${smb_shares[@]}" outage; do
    python3 tests/scripts/net_collection.py make "$(smb_other_folder "$share")/collection" \
      "$(collection_state "smbnetfs $share")" --only "$(smb_other_scenarios "$share")" ||
      cannot "smbnetfs $share" "the collection could not be made on the server's side"
  done
  env HOME="$smbnetfs_home" smbnetfs -f -o allow_other "$other_point" >"$other_point.log" 2>&1 &
  other_pid=$!
  processes+=("$other_pid")
  if ! wait_for_mount "$other_pid" "$other_point"; then
    cannot "smbnetfs shares" \
      "the mount did not come up: $(tail -c 600 "$other_point.log" | tr '\n' ' ')"
  else
    mounted+=("$other_point")
    echo "test-net: the collection checks on the shares ${smb_shares[*]} and an outage"
    for share in "${smb_shares[@]}"; do
      python3 tests/scripts/net_collection.py run "$other_point/127.0.0.1:$smb_port/$share/collection" \
        "$(collection_state "smbnetfs $share")" "$build/cli/mp3translit"
    done
    python3 tests/scripts/net_collection.py run \
      "$other_point/127.0.0.1:$smb_port/share/outage/collection" \
      "$(collection_state "smbnetfs outage")" "$build/cli/mp3translit" &
    outage_run=$!
    processes+=("$outage_run")
    sleep 1.5
    # Every smbd process: the one started here leads a process group of its own.
    kill -KILL -- "-$smbd_pid" 2>/dev/null
    wait "$smbd_pid" 2>/dev/null
    sleep 5
    start_smbd
    wait "$outage_run"
    [ -n "$smb_up" ] || smb_why="smbd did not come up again after the outage"
  fi
  fusermount3 -u "$other_point" 2>/dev/null || fusermount3 -uz "$other_point" 2>/dev/null || true
  stop "$other_pid"
  for share in "${smb_shares[@]}" outage; do
    collection_check "smbnetfs $share" "$(smb_other_folder "$share")"
  done
  # The recycle module keeps what is removed at the share's top, outside the collection.
  bin=$work/share-recycle/.recycle
  if [ -n "$(ls -A "$bin" 2>/dev/null)" ]; then
    report "smbnetfs recycle, its bin" \
      "FAILED: it holds $(ls -A "$bin" | wc -l) entries: $(ls -A "$bin" | head -3 | tr '\n' ' ')"
  else
    report "smbnetfs recycle, its bin" "passed (empty)"
  fi
}
if wanted "smbnetfs shares" && [ -z "${MP3TRANSLIT_NET_RUN:-}" ]; then smb_other_shares; fi

echo
echo "test-net: summary"
cat "$work"/results/* 2>/dev/null | sed 's/^/  /'
[ ! -e "$work/failed" ]
}

main "$@"
