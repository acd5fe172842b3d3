#!/usr/bin/env bash
# run.sh: builds Twinhollow and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh build
if [ -x build/src/ui/twinhollow ]; then
  exec build/src/ui/twinhollow "$@"
fi
echo "Twinhollow's libraries are built; the program itself is not part of this build yet."
