#!/usr/bin/env bash
# Fails, naming each file, when a tracked C++ file differs from what the
# repository's .clang-format makes of it. Run it alone or through CI.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "check-format: $clang_format is not installed (tools/install-deps.sh installs it)" >&2
  exit 1
fi

unformatted=()
while IFS= read -r -d '' file; do
  if ! "$clang_format" --dry-run --Werror "$file" >/dev/null 2>&1; then
    unformatted+=("$file")
  fi
done < <(git ls-files -z -- '*.cpp' '*.h')

if [ ${#unformatted[@]} -ne 0 ]; then
  printf 'check-format: not formatted: %s\n' "${unformatted[@]}" >&2
  echo "check-format: run: clang-format -i <file>" >&2
  exit 1
fi
echo "check-format: every C++ file is formatted"
