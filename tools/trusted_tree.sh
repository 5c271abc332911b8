#!/usr/bin/env bash
# Prints the folder to test this tree in. The client runs Bun, and what Bun reads, only
# from folders that belong to the user or root and that no one else may write, every
# folder from / down included (sticky ones such as /tmp too), so the tests that run Bun
# from this tree pass only in such a place. A tree that lies elsewhere is copied (its
# build folders and .tools left out) into a private folder under ~/.cache, which is
# printed instead; the copy keeps its build folders between runs.
#   tools/trusted_tree.sh
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd -P)
me=$(id -u)

# The first folder from / to $1 that another account may change; nothing when none is.
first_open_folder() {
  local path="" part owner mode
  IFS=/ read -ra parts <<<"${1#/}"
  for part in "" "${parts[@]}"; do
    path="${path%/}/$part"
    read -r owner mode < <(stat -c '%u %a' "$path")
    if { [ "$owner" != 0 ] && [ "$owner" != "$me" ]; } || (((8#$mode & 8#022) != 0)); then
      echo "$path"
      return
    fi
  done
}

open=$(first_open_folder "$tree")
if [ -z "$open" ]; then
  echo "$tree"
  exit 0
fi

cache="${XDG_CACHE_HOME:-${HOME:?}/.cache}"
copy="$cache/norv-test-trees/$(basename "$tree")-$(echo "$tree" | sha256sum | cut -c1-12)"
mkdir -p -m 0700 "$cache/norv-test-trees"
mkdir -p -m 0700 "$copy"
copy=$(cd "$copy" && pwd -P)
if still=$(first_open_folder "$copy") && [ -n "$still" ]; then
  echo "[test] $tree lies under $open, which others may write, and so does $copy ($still):" \
    "clone the project into a folder only you may write" >&2
  exit 1
fi
echo "[test] $tree lies under $open, which others may write: testing a copy in $copy" >&2
find "$copy" -mindepth 1 -maxdepth 1 ! -name build ! -name 'build-*' -exec rm -rf {} +
tar -C "$tree" --exclude=./build --exclude='./build-*' --exclude=./.tools -cf - . |
  tar -C "$copy" -xf -
echo "$copy"
