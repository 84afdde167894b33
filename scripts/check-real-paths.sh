#!/usr/bin/env bash
# check-real-paths.sh record > <file>
# check-real-paths.sh compare <file>
# The machine's own files at the fixed paths the programs use (the shared log, its level,
# the pipe trace and its switch, the shell scratch file, the state and installation
# directories, every user's display file and the recorder's files on the way to it).
# `record` prints what is there now; `compare` fails, naming each path, when anything
# there was made, changed or removed since the record in <file> was taken: tests use
# private settings or namespaces and must leave these alone.
set -euo pipefail

app=org.dolv.clienthost

watched() {
  printf '%s\n' /tmp/QXLog.txt /var/log.ini /tmp/pipe.log /tmp/testPipe /tmp/cmd_result.txt \
    "/var/lib/$app" "/opt/apps/$app"
  getent passwd | cut -d: -f1 | sed 's|^|/tmp/|'
  compgen -G '/tmp/tmp_*' || true
}

# One line per file or directory, beneath the directories too: kind, mode, owner, size,
# inode, and the times of the last write and of the last change of any kind.
snapshot() {
  watched | while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      find "$path" -printf '%p %y %m %U %s %i %T@ %C@\n' 2>/dev/null || echo "$path unreadable"
    fi
  done
}

case "${1:-}" in
  record)
    snapshot
    ;;
  compare)
    [ $# -eq 2 ] && [ -f "$2" ] || { echo "usage: $0 compare <record file>" >&2; exit 2; }
    changes=$(diff "$2" <(snapshot) | sed -n 's/^< \(.\)/  before: \1/p; s/^> \(.\)/  after:  \1/p' || true)
    if [ -n "$changes" ]; then
      echo "The run made, changed or removed the machine's own files (path kind mode uid size inode mtime ctime):" >&2
      echo "$changes" >&2
      exit 1
    fi
    echo "The machine's own files at the programs' fixed paths are as they were."
    ;;
  *)
    echo "usage: $0 record > <file> | compare <file>" >&2
    exit 2
    ;;
esac
