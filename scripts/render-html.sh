#!/bin/bash
# Renders the documents the module's HTML view builds (the default
# introduction, a script text in HTML, a plain license) in headless Chromium
# with script off and no network, and saves a picture of each, so the HTML we
# produce can be seen as a user sees it. Not part of the test run.
#   scripts/render-html.sh [OUTPUT_FOLDER]   (default build/html-render)
# Needs Debian's chromium package and a built native-release tree.
set -eu
cd "$(dirname "$0")/.."
out="$(realpath -m "${1:-build/html-render}")"
mkdir -p "$out"
command -v chromium >/dev/null || { echo "render-html: install Debian's chromium package" >&2; exit 127; }
if [ ! -f build/native-release/libvylcore.a ]; then
  cmake --preset native-release >/dev/null
  cmake --build --preset native-release -j2 --target vylcore
fi
g++ -std=c++17 -O1 -Isrc scripts/html_documents.cpp build/native-release/libvylcore.a -o "$out/html_documents"
"$out/html_documents" "$out" >/dev/null

# The module's browser runs no script and fetches nothing; headless Chromium
# cannot be told so from its command line and still take pictures, so each
# document is shown through a copy that carries the same rule as a content
# policy right after its "<html>" (the bytes before and after are the
# module's). The proxy that leads nowhere keeps it off the network too.
policy='<meta http-equiv="Content-Security-Policy" content="default-src '"'none'"'; style-src '"'unsafe-inline'"'; img-src data:">'
for doc in intro text license; do
  python3 - "$out/$doc.html" "$out/$doc.view.html" "$policy" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
at = data.index(b'<html>') + 6
open(sys.argv[2], 'wb').write(data[:at] + sys.argv[3].encode() + data[at:])
PY
  # About the size of the view in the start dialog.
  chromium --headless --no-sandbox --disable-gpu --proxy-server=127.0.0.1:9 --hide-scrollbars \
    --window-size=460,300 --screenshot="$out/$doc.png" "file://$out/$doc.view.html" >/dev/null 2>&1
  echo "$out/$doc.png"
done
