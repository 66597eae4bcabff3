#!/bin/sh
# Nautilus starts its scripts in the folder being viewed, with the selected items as arguments
# (names relative to that folder, or full paths). One selected folder is the one to work in.
if [ $# -eq 1 ] && [ -d "$1" ]; then
  # "./" keeps a name such as "-" or "-P" from being read as an option of cd.
  case $1 in
    /*) cd "$1" || exit ;;
    *) cd "./$1" || exit ;;
  esac
fi
exec mp3translit
