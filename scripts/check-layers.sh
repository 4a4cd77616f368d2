#!/usr/bin/env bash
# Fails when a native source includes a layer above its own, a portable
# layer includes a GUI or system library's header, an include does not name
# its file from the native root, or a source file is in no CMake target.
# Layers, lowest first; a layer may include itself and those below it:
#   shell (core) <- src <- shell/gtk, platform/linux <- programs
# Tests and benchmarks may include what they test, never a program.
set -euo pipefail
cd "$(dirname "$0")/../native"

# The layer of a path from the native root.
layer_of() {
  case "$1" in
    shell/gtk/*) echo gtk ;;
    shell/*) echo shell ;;
    src/*) echo src ;;
    platform/linux/*) echo linux ;;
    programs/*) echo programs ;;
    tests/platform/*) echo platform_tests ;;
    tests/*) echo tests ;;
    bench/*) echo bench ;;
    tools/*) echo tools ;;
    *) echo unknown ;;
  esac
}

# What each layer may include.
allowed() {
  case "$1" in
    shell) echo "shell" ;;
    src) echo "shell src" ;;
    gtk) echo "shell src gtk" ;;
    linux) echo "shell src linux" ;;
    programs) echo "shell src gtk linux programs" ;;
    tests) echo "shell src tests" ;;
    platform_tests) echo "shell src gtk linux tests platform_tests" ;;
    bench) echo "shell src" ;;
    tools) echo "shell" ;;
  esac
}

# Headers of GTK, GLib, WebKit, X11 and PulseAudio, and what they pull in.
portable_forbids='^(gtk|gdk|gdk-pixbuf|glib|glib-object|gio|gobject|webkit2|webkit|JavaScriptCore|jsc|libsoup|X11|pulse|cairo|pango|atk|libayatana-appindicator|libnotify)(/|\.h$|-)'
# Files the build writes into its gen folder.
generated='^(build_settings\.h|[a-z_]+\.inc)$'
include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]+)[">]'

failures=0
fail() {
  echo "check-layers: $*" >&2
  failures=$((failures + 1))
}

while IFS= read -r file; do
  layer=$(layer_of "$file")
  if [[ $layer == unknown ]]; then
    fail "$file is in no layer"
    continue
  fi
  may=" $(allowed "$layer") "
  line_no=0
  while IFS= read -r line; do
    line_no=$((line_no + 1))
    [[ $line =~ $include_re ]] || continue
    kind=${BASH_REMATCH[1]} target=${BASH_REMATCH[2]}
    if [[ $kind == "<" ]]; then where="$file:$line_no: <$target>"; else where="$file:$line_no: \"$target\""; fi
    if [[ $kind == "<" ]]; then
      if [[ $layer == shell || $layer == src ]] && [[ $target =~ $portable_forbids ]]; then
        fail "$where: the $layer layer is portable"
      fi
      continue
    fi
    if [[ $target =~ $generated ]]; then continue; fi
    if [[ ! -f $target ]]; then
      fail "$where: name the file from the native root"
      continue
    fi
    to=$(layer_of "$target")
    [[ $may == *" $to "* ]] || fail "$where: $layer may not include $to"
  done <"$file"
done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' | sort)

# Every source is in a target, listed by name: a file left out is not built.
while IFS= read -r file; do
  grep -qF "$file" CMakeLists.txt || fail "$file is in no target of native/CMakeLists.txt"
done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' | sort)

if ((failures)); then
  echo "check-layers: $failures problem(s)" >&2
  exit 1
fi
echo "check-layers: every include goes down the layers"
