#!/bin/sh
# Starts a private CUPS scheduler for the printing tests: its own configuration, spool and socket
# under DIR (nothing of the machine's own CUPS set-up is touched), with a cups-pdf queue "ZelvoPDF"
# as its default destination. Jobs land as PDF files in $HOME/PDF (cups-pdf's "Out" setting).
#
#   scripts/start-cups.sh DIR         start; prints CUPS_SERVER=DIR/cups.sock
#   scripts/start-cups.sh --stop DIR  stop the scheduler started in DIR
#
# Exit status 0 when the queue is ready; 2, with the reason on stderr, when CUPS cannot be started
# here (not root, or cups / printer-driver-cups-pdf missing).
set -u

if [ "${1:-}" = "--stop" ]; then
    dir=${2:?usage: start-cups.sh --stop DIR}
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
for f in "$cupsd" "$backend" "$ppd" /usr/sbin/lpadmin; do
    if [ ! -e "$f" ]; then
        echo "start-cups.sh: $f is missing (packages cups and printer-driver-cups-pdf)" >&2
        exit 2
    fi
done

socket="$dir/cups.sock"
if [ -f "$dir/cupsd.pid" ] && kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; then
    echo "CUPS_SERVER=$socket"
    exit 0
fi

mkdir -p "$dir/etc/ppd" "$dir/spool/tmp" "$dir/cache" "$dir/state" "$dir/log" || exit 2
chmod 755 "$dir"
cat > "$dir/etc/cupsd.conf" <<CONF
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
cat > "$dir/etc/cups-files.conf" <<CONF
ServerRoot $dir/etc
RequestRoot $dir/spool
TempDir $dir/spool/tmp
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
User lp
Group lp
SystemGroup root
CONF

"$cupsd" -f -c "$dir/etc/cupsd.conf" -s "$dir/etc/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
echo $! > "$dir/cupsd.pid"

# Wait (at most 10 s) for the scheduler to answer on its socket.
export CUPS_SERVER="$socket"
tries=0
until lpstat -r >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ $tries -ge 100 ] || ! kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null; then
        echo "start-cups.sh: cupsd did not start (see $dir/log)" >&2
        "$0" --stop "$dir"
        exit 2
    fi
    sleep 0.1
done

# pdftocairo keeps the text of the job's PDF readable when it passes through PostScript.
if ! lpadmin -p ZelvoPDF -E -v cups-pdf:/ -P "$ppd" -o pdftops-renderer-default=pdftocairo \
        >/dev/null 2>&1 || ! lpadmin -d ZelvoPDF; then
    echo "start-cups.sh: the cups-pdf queue could not be added" >&2
    "$0" --stop "$dir"
    exit 2
fi
echo "CUPS_SERVER=$socket"
