#!/usr/bin/env bash
# clang-format in check mode over the native sources, a parse of the
# scripts, then clang-tidy (the checks in .clang-tidy) over every native
# source the build compiles.
# Usage: scripts/lint.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/lint.sh BUILD_DIR}
[[ -f $build/compile_commands.json ]] || { echo "lint: no $build/compile_commands.json; build first" >&2; exit 1; }

mapfile -t sources < <(git ls-files --cached --others --exclude-standard -- 'native/*.cpp' 'native/*.h')
clang-format --dry-run -Werror "${sources[@]}"

# Scripts: the bench's run only in `make bench`, so here they must at least parse.
while IFS= read -r script; do
  case $script in
    *.py) python3 -c 'import ast, sys; ast.parse(open(sys.argv[1]).read(), sys.argv[1])' "$script" ;;
    *) node --check "$script" ;;
  esac
done < <(git ls-files --cached --others --exclude-standard -- 'scripts/*.mjs' 'scripts/*.js' 'scripts/*.py')

# Sources of this checkout only, not the generated ones in the build folder.
run-clang-tidy -quiet -p "$build" -j "$(nproc)" "^$PWD/native/(shell|src|platform|programs|tests|bench|tools)/.*\.cpp$" \
  >"$build/clang-tidy.log" 2>&1 || {
  grep -E 'warning:|error:' -A3 "$build/clang-tidy.log" >&2 || cat "$build/clang-tidy.log" >&2
  echo "lint: clang-tidy found problems (all of its output: $build/clang-tidy.log)" >&2
  exit 1
}
echo "lint: clang-format and clang-tidy found nothing"
