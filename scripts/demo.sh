#!/bin/bash
# Builds quibrel and runs it on the bundled sample export. The run happens in a private mount
# namespace with a fresh tmpfs on /mnt, where the sample sits at /mnt/c/VALTORIN/Mdb/Mod347.txt:
# nothing of the machine is touched. The fixed file is compared byte for byte with the expected
# one, examples/Mod347_ok.txt; a difference fails the demo.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j2 --target quibrel >/dev/null

namespace=(unshare -m --propagation private)
if [ "$(id -u)" -ne 0 ]; then
  namespace=(unshare -r -m --propagation private)  # maps the user to root in a new namespace
fi

"${namespace[@]}" bash -c '
  set -u
  mount -t tmpfs tmpfs /mnt
  mkdir -p /mnt/c/VALTORIN/Mdb
  cp examples/Mod347.txt /mnt/c/VALTORIN/Mdb/Mod347.txt
  echo "== quibrel on the sample export (examples/Mod347.txt) =="
  build/native/quibrel </dev/null
  status=$?
  echo "== exit status: $status =="
  fixed=/mnt/c/VALTORIN/Mdb/Mod347_ok.txt
  [ -f "$fixed" ] || exit "$status"
  echo "== record lengths in Mod347_ok.txt (bytes before CR LF) =="
  LC_ALL=C awk "
    { crlf += sub(/\r\$/, \"\"); printf \"line %2d: %3d bytes%s\", NR, length(\$0), NR % 4 ? \"   \" : \"\n\" }
    NR > 1 && length(\$0) == 500 { full++ }
    END {
      if (NR % 4) printf \"\n\"
      printf \"%d lines; line 1 copied unchanged; %d of %d later lines are 500-byte records\n\",
        NR, full, NR - 1
      printf \"%d of %d lines end with CR LF\n\", crlf, NR
    }" "$fixed"
  if cmp -s "$fixed" examples/Mod347_ok.txt; then
    echo "== Mod347_ok.txt equals examples/Mod347_ok.txt byte for byte =="
  else
    echo "== Mod347_ok.txt DIFFERS from examples/Mod347_ok.txt: =="
    cmp "$fixed" examples/Mod347_ok.txt
    exit 1
  fi
  exit "$status"
'
