#!/bin/sh
# Starts a private CUPS scheduler for the printing tests: its own configuration, spool and socket
# (nothing of the machine's own CUPS set-up is touched), with a cups-pdf queue "ZelvoPDF" as its
# default destination. Jobs land as PDF files in cups-pdf's "Out" directory ($HOME/PDF as Debian
# ships it).
#
#   scripts/start-cups.sh DIR         start; prints CUPS_SERVER=SOCKET and CUPS_PDF_DIR=DIR
#   scripts/start-cups.sh --stop DIR  stop the scheduler started with DIR and remove its files
#
# The scheduler's files live in a private directory under /tmp (owner root, group lp, mode 0750)
# named in DIR/workdir, not in DIR itself: the filters run as the user lp and must reach the
# spool, which they cannot under a checkout in a private home directory or in /root.
#
# Before it reports the queue ready, one small job is printed through it and its PDF looked for,
# so a queue that cannot print here is found at once. Exit status 0 when the queue is ready; 2,
# with the reason in one line on stderr, when it cannot be used here (not root, cups or
# printer-driver-cups-pdf missing, the scheduler or the job failing).
set -u

cups_pdf_conf=/etc/cups/cups-pdf.conf

# Stops the scheduler of DIR and removes its private directory.
stop() {
    dir=$1
    if [ -f "$dir/cupsd.pid" ]; then
        pid=$(cat "$dir/cupsd.pid")
        kill "$pid" 2>/dev/null
        # Wait (at most 5 s) until it has gone, so that its directory can be removed.
        tries=0
        while [ $tries -lt 50 ]; do
            state=$(awk '/^State:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
            [ -z "$state" ] || [ "$state" = Z ] && break
            tries=$((tries + 1))
            sleep 0.1
        done
        rm -f "$dir/cupsd.pid"
    fi
    if [ -f "$dir/workdir" ]; then
        work=$(cat "$dir/workdir")
        case "$work" in
            /tmp/zelvo-cups.*) rm -rf "$work" ;;
        esac
        rm -f "$dir/workdir"
    fi
}

# Stops what was started and gives up with the reason.
fail() {
    echo "start-cups.sh: $1" >&2
    stop "$dir"
    exit 2
}

if [ "${1:-}" = "--stop" ]; then
    stop "${2:?usage: start-cups.sh --stop DIR}"
    exit 0
fi

dir=${1:?usage: start-cups.sh DIR}
cupsd=/usr/sbin/cupsd
backend=/usr/lib/cups/backend/cups-pdf
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd

if [ "$(id -u)" != 0 ]; then
    echo "start-cups.sh: not root, so the cups-pdf backend cannot run" >&2
    exit 2
fi
for f in "$cupsd" "$backend" "$ppd" /usr/sbin/lpadmin /usr/bin/lp; do
    if [ ! -e "$f" ]; then
        echo "start-cups.sh: $f is missing (packages cups and printer-driver-cups-pdf)" >&2
        exit 2
    fi
done

# Where cups-pdf writes a job of ours: its "Out" setting, ${HOME} being the home of the user
# who prints (this one).
home=$(getent passwd "$(id -un)" | cut -d: -f6)
out=$(awk '$1 == "Out" { $1 = ""; sub(/^ +/, ""); value = $0 } END { print value }' \
    "$cups_pdf_conf" 2>/dev/null)
[ -n "$out" ] || out='${HOME}/PDF'
out=$(printf '%s\n' "$out" | sed "s|\${HOME}|$home|g; s|\$HOME|$home|g")

mkdir -p "$dir" || exit 2
if [ -f "$dir/cupsd.pid" ] && kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null && [ -f "$dir/workdir" ]; then
    echo "CUPS_SERVER=$(cat "$dir/workdir")/cups.sock"
    echo "CUPS_PDF_DIR=$out"
    exit 0
fi
stop "$dir"

out_parent=$(dirname "$out")
if [ ! -d "$out" ] && [ ! -d "$out_parent" ]; then
    echo "start-cups.sh: cups-pdf's Out directory $out cannot be made ($out_parent does not exist)" >&2
    exit 2
fi

work=$(mktemp -d /tmp/zelvo-cups.XXXXXX) || exit 2
echo "$work" > "$dir/workdir"
chown root:lp "$work" && chmod 0750 "$work" || fail "cannot give $work to the group lp"
mkdir -p "$work/etc/ppd" "$work/spool/tmp" "$work/cache" "$work/state" "$work/log" ||
    fail "cannot make the scheduler's directories in $work"
socket="$work/cups.sock"
cat > "$work/etc/cupsd.conf" <<CONF
Listen $socket
LogLevel warn
Browsing No
WebInterface No
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat > "$work/etc/cups-files.conf" <<CONF
ServerRoot $work/etc
RequestRoot $work/spool
TempDir $work/spool/tmp
CacheDir $work/cache
StateDir $work/state
ErrorLog $work/log/error_log
AccessLog $work/log/access_log
PageLog $work/log/page_log
User lp
Group lp
SystemGroup root
CONF

"$cupsd" -f -c "$work/etc/cupsd.conf" -s "$work/etc/cups-files.conf" >"$work/log/cupsd.out" 2>&1 &
echo $! > "$dir/cupsd.pid"

# Wait (at most 10 s) for the scheduler to answer on its socket.
export CUPS_SERVER="$socket"
tries=0
# lpstat -r exits 0 either way; its text tells.
until [ "$(lpstat -r 2>/dev/null)" = "scheduler is running" ]; do
    tries=$((tries + 1))
    if [ $tries -ge 100 ] || ! kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; then
        fail "cupsd did not start: $(tail -n 1 "$work/log/cupsd.out" "$work/log/error_log" 2>/dev/null | grep -v '^==>' | grep . | tail -n 1)"
    fi
    sleep 0.1
done

# pdftocairo keeps the text of the job's PDF readable when it passes through PostScript; a job
# that fails is aborted rather than stopping the queue for the jobs after it.
if ! why=$(lpadmin -p ZelvoPDF -E -v cups-pdf:/ -P "$ppd" -o pdftops-renderer-default=pdftocairo \
        -o printer-error-policy=abort-job 2>&1) || ! why=$(lpadmin -d ZelvoPDF 2>&1); then
    fail "the cups-pdf queue could not be added ($(printf '%s' "$why" | tr '\n' ' '))"
fi

# One job through the queue: its PDF must come out, else the reason the scheduler logged for the
# job is the reason the printing tests cannot run here. The job ends within a second or two; it is
# given at most 30 s.
title="zelvo-cups-check-$$"
printf 'Zelvo print check\n' > "$work/check.txt"
job=$(lp -d ZelvoPDF -t "$title" "$work/check.txt" 2>/dev/null | sed -n 's/^request id is ZelvoPDF-\([0-9]*\).*/\1/p')
[ -n "$job" ] || fail "the check job was refused"
tries=0
ended=0
while :; do
    pdf=$(ls "$out"/*"$title"*.pdf 2>/dev/null | head -n 1)
    if [ -n "$pdf" ] && [ -s "$pdf" ] && head -c 5 "$pdf" | grep -q '%PDF'; then
        rm -f "$pdf"
        break
    fi
    tries=$((tries + 1))
    # A job that has ended leaves the list of jobs still to do (its PDF is written before that);
    # one whose filter failed stays there to be tried again, with the failure in the log.
    if [ -z "$(lpstat -o ZelvoPDF 2>/dev/null)" ] ||
            grep -q "\[Job $job\] .*\(denied\|stopped with status\)" "$work/log/error_log" 2>/dev/null; then
        ended=$((ended + 1))
    fi
    if [ $tries -ge 300 ] || [ $ended -ge 5 ]; then
        why=$(grep -E 'denied' "$work/log/error_log" 2>/dev/null | tail -n 1)
        [ -n "$why" ] || why=$(grep -E 'Unable|unable|failed|stopped with status' "$work/log/error_log" 2>/dev/null | tail -n 1)
        why=$(printf '%s' "$why" | sed 's/^[A-Z] \[[^]]*\] //')
        # What cups-pdf made of the failed job is not kept.
        rm -f "$out"/*"$title"*.pdf "$out"/*-job_"$job".pdf
        fail "the check job gave no PDF in $out${why:+ ($why)}"
    fi
    sleep 0.1
done

echo "CUPS_SERVER=$socket"
echo "CUPS_PDF_DIR=$out"
