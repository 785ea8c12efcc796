#!/usr/bin/env bash
# backup_run against hostile or unlucky trees, one case per call:
#   growing     a file that another process appends to during every pass of its copy
#   unreadable  a source folder the run may not read (as nobody when run by root)
#   link        a link planted in the target where a folder belongs
#   setid       a set-id program of another user (as root)
#   sourcelink  links in the source, to a file outside, to /proc and to a folder
#   swap        a folder swapped for a link to the outside in the middle of a copy
#   norx        a folder that can be listed but not searched (as nobody when run by root)
#   eio         a source whose look-ups and reads fail with EIO (a FUSE stand-in, as root)
#   shared      a second run sharing the data folder starts while the first holds in a copy
# usage: hostile_test.sh path/to/backup_run CASE [path/to/faultyfs]
# Exit 77: the case cannot run here (skipped).
set -euo pipefail
bin=$(realpath "$1")
case=$2
faultyfs=${3:-}
work=$(mktemp -d)
runner= fuse=
cleanup() {
  if [ -n "$runner" ]; then kill "$runner" 2>/dev/null || true; wait "$runner" 2>/dev/null || true; fi
  if [ -n "$fuse" ]; then umount -l "$src" 2>/dev/null || true; wait "$fuse" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
src=$work/src dst=$work/dst
mkdir -p "$src" "$dst" "$work/data"
export XDG_DATA_HOME=$work/data
fail() { echo "FAIL: $*"; exit 1; }

run() {  # expected exit status, then backup_run's arguments; stderr kept in $work/err
  local want=$1 status=0
  shift
  "$@" >/dev/null 2>"$work/err" || status=$?
  [ "$status" -eq "$want" ] || { cat "$work/err"; fail "exit $status, expected $want"; }
}

# Runs SRC to DST holding in the middle of every pass of each copy, where the command named $1
# runs with the number of holds before it; sets $status (the exit) and $holds.
run_holding() {
  mkfifo "$work/held" "$work/go"
  status=0 holds=0
  "$bin" "$src" "$dst" '*.*' --subdirs --hold-in-copy <"$work/go" >"$work/held" 2>"$work/err" &
  runner=$!
  exec 4>"$work/go" 5<"$work/held"
  while read -r line <&5; do
    [ "$line" = held ] || continue
    "$1" "$holds"
    holds=$((holds + 1))
    echo >&4
  done
  exec 4>&- 5<&-
  wait "$runner" || status=$?
  runner=
}

case $case in
growing)
  head -c $((48 << 20)) /dev/urandom > "$src/growing.bin"
  echo still > "$src/still.txt"
  # Another process appends to the file in the middle of every pass of its copy: the run holds
  # there until the append is done, so the file changes under each copy whatever the load.
  grow() { head -c 4096 /dev/urandom >> "$src/growing.bin"; }
  run_holding grow
  [ "$status" -eq 1 ] || { cat "$work/err"; fail "exit $status, expected 1"; }
  grep -q "Le fichier a changé pendant la copie" "$work/err" || fail "no error row for the growing file"
  [ ! -e "$dst/growing.bin" ] || fail "a copy of a file still being written was kept"
  [ "$(cat "$dst/still.txt")" = still ] || fail "the other file was not copied"
  grep -q "Le fichier a changé pendant la copie" "$work/data/Quillomet/"*.log || fail "no log line"
  run 0 "$bin" "$src" "$dst" '*.*' --subdirs
  cmp "$src/growing.bin" "$dst/growing.bin" || fail "the still file was not copied whole"
  ;;
unreadable)
  mkdir -p "$src/open" "$src/locked"
  echo a > "$src/open/a"; echo b > "$src/locked/b"
  if [ "$(id -u)" -eq 0 ]; then
    # root reads everything: the run goes as nobody, the locked folder stays root's own.
    chmod 755 "$work" "$src" "$src/open"; chmod 644 "$src/open/a"; chmod 700 "$src/locked"
    chown -R nobody "$dst" "$work/data"
    as=(runuser -u nobody --)
  else
    chmod 000 "$src/locked"
    as=()
  fi
  run 1 "${as[@]}" "$bin" "$src" "$dst" '*.*' --subdirs
  chmod 755 "$src/locked"
  grep -q "Impossible de lire le répertoire" "$work/err" || fail "no error row for the locked folder"
  grep -q "Impossible de lire le répertoire" "$work/data/Quillomet/"*.log || fail "no log line"
  grep -q "$src/locked" "$work/data/Quillomet/"*.log || fail "the log line does not name the folder"
  [ "$(cat "$dst/open/a")" = a ] || fail "the readable folder was not copied"
  ;;
link)
  mkdir -p "$src/sub" "$work/elsewhere"
  echo ours > "$src/sub/important.conf"
  echo theirs > "$work/elsewhere/important.conf"
  ln -s "$work/elsewhere" "$dst/sub"
  run 1 "$bin" "$src" "$dst" '*.*' --subdirs
  [ "$(cat "$work/elsewhere/important.conf")" = theirs ] || fail "the run wrote through the planted link"
  [ -L "$dst/sub" ] || fail "the link was removed"
  grep -q "Lien symbolique" "$work/err" || fail "no error row for the link"
  ;;
setid)
  [ "$(id -u)" -eq 0 ] || { echo "setid: needs root"; exit 77; }
  printf '#!/bin/sh\n' > "$src/theirs"; chown nobody:nogroup "$src/theirs"; chmod 6755 "$src/theirs"
  printf '#!/bin/sh\n' > "$src/ours"; chmod 4755 "$src/ours"
  run 0 "$bin" "$src" "$dst"
  [ "$(stat -c '%a %U' "$dst/theirs")" = "755 root" ] || fail "copy of nobody's set-id program: $(stat -c '%a %U' "$dst/theirs")"
  [ "$(stat -c %a "$dst/ours")" = 4755 ] || fail "root's own set-id program lost its bit"
  ;;
sourcelink)
  mkdir -p "$work/outside/inner"
  echo secret > "$work/outside/secret.txt"; echo secret > "$work/outside/inner/deep.txt"
  ln -s "$work/outside/secret.txt" "$src/link.txt"
  ln -s /proc/self/status "$src/status"
  ln -s "$work/outside" "$src/folder"
  run 0 "$bin" "$src" "$dst" '*.*' --subdirs
  [ "$(readlink "$dst/link.txt")" = "$work/outside/secret.txt" ] || fail "the link to a file was not copied as a link"
  [ "$(readlink "$dst/status")" = /proc/self/status ] || fail "the link to /proc was not copied as a link"
  [ "$(readlink "$dst/folder")" = "$work/outside" ] || fail "the link to a folder was not copied as a link"
  if grep -rq secret "$dst"; then fail "what a link points to was copied"; fi
  "$bin" "$src" "$dst" '*.*' --subdirs > "$work/out" 2>"$work/err" || fail "rerun: exit $?"
  grep -q "Fichiers copiés : 0" "$work/out" || fail "the rerun copied the links again"
  ;;
swap)
  mkdir -p "$src/a/b" "$work/outside/b"
  head -c $((48 << 20)) /dev/urandom > "$src/a/big.bin"
  echo real > "$src/a/b/x.txt"; echo real > "$src/a/b/y.txt"
  echo secret > "$work/outside/b/x.txt"; echo secret > "$work/outside/b/secret.txt"
  # In the middle of the copy of a/big.bin, a/ goes and a link to the outside takes its name,
  # and a/b/y.txt becomes a link to a secret.
  swap() {
    [ "$1" -eq 0 ] || return 0
    mv "$src/a" "$src/a.moved"; ln -s "$work/outside" "$src/a"
    ln -sf "$work/outside/b/secret.txt" "$src/a.moved/b/y.txt"
  }
  run_holding swap
  [ "$holds" -gt 0 ] || fail "the run never held in the copy"
  [ "$status" -eq 0 ] || { cat "$work/err"; fail "exit $status, expected 0"; }
  [ "$(cat "$dst/a/b/x.txt")" = real ] || fail "a/b/x.txt was read through the link"
  [ ! -e "$dst/a/b/secret.txt" ] || fail "the outside was walked into"
  [ "$(readlink "$dst/a/b/y.txt")" = "$work/outside/b/secret.txt" ] || fail "the file swapped for a link was read through"
  if grep -rq secret "$dst"; then fail "a secret reached the target"; fi
  cmp -s "$src/a.moved/big.bin" "$dst/a/big.bin" || fail "the file being copied was not copied whole"
  ;;
norx)
  mkdir -p "$src/norx"
  echo a > "$src/norx/a"; echo ok > "$src/ok.txt"
  if [ "$(id -u)" -eq 0 ]; then
    chmod 755 "$work" "$src"; chmod 644 "$src/ok.txt" "$src/norx/a"
    chown -R nobody "$src/norx" "$dst" "$work/data"
    as=(runuser -u nobody --)
  else
    as=()
  fi
  chmod 644 "$src/norx"
  run 1 "${as[@]}" "$bin" "$src" "$dst" '*.*' --subdirs
  chmod 755 "$src/norx"
  grep -q "Impossible de lire : .*$src/norx/a" "$work/err" || { cat "$work/err"; fail "no error row for the entry"; }
  grep -q "$src/norx/a;Impossible de lire" "$work/data/Quillomet/"*.log || fail "no log line"
  grep -q "1 fichier non copié" "$work/data/Quillomet/"*.log || fail "the run was not told as failed"
  [ "$(cat "$dst/ok.txt")" = ok ] || fail "the other file was not copied"
  ;;
eio)
  [ "$(id -u)" -eq 0 ] && [ -n "$faultyfs" ] && [ -w /dev/fuse ] || { echo "eio: needs root, FUSE and faultyfs"; exit 77; }
  mkdir -p "$work/real/dir"
  echo l > "$work/real/eio-lookup.txt"
  head -c 300000 /dev/urandom > "$work/real/eio-read.bin"
  echo a > "$work/real/dir/a.txt"
  "$faultyfs" "$work/real" "$src" 2>/dev/null &
  fuse=$!
  for _ in $(seq 200); do mountpoint -q "$src" && break; sleep 0.05; done
  mountpoint -q "$src" || { echo "eio: FUSE cannot mount here"; exit 77; }
  run 1 "$bin" "$src" "$dst" '*.*' --subdirs
  grep -q "Cible non présente" "$work/err" && fail "a source error was taken for a missing target"
  grep -q "eio-read.bin (5)" "$work/err" || { cat "$work/err"; fail "no error row for the unreadable file"; }
  grep -q "Impossible de lire : .*eio-lookup.txt (5)" "$work/err" || { cat "$work/err"; fail "no error row for the failed look-up"; }
  [ "$(cat "$dst/dir/a.txt")" = a ] || fail "dir/a.txt was not copied"
  ;;
shared)
  mkdir -p "$work/src2" "$work/dst2"
  head -c $((48 << 20)) /dev/urandom > "$src/big.bin"
  echo small > "$work/src2/small.txt"
  second() { [ "$1" -gt 0 ] || run 0 "$bin" "$work/src2" "$work/dst2"; }
  run_holding second
  [ "$holds" -gt 0 ] || fail "the run never held in the copy"
  [ "$status" -eq 0 ] || { cat "$work/err"; fail "first run: exit $status, expected 0"; }
  cmp -s "$src/big.bin" "$dst/big.bin" || fail "the first run's copy was cut by the second run"
  [ "$(cat "$work/dst2/small.txt")" = small ] || fail "the second run did not copy"
  if ls "$work/data/Quillomet" | grep -q copie-en-cours; then fail "a record was left"; fi
  ;;
*) fail "unknown case $case" ;;
esac
echo "$case: ok"
