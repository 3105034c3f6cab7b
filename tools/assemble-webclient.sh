#!/usr/bin/env bash
# Assembles the web client directory that the gateway serves (/webclient=):
# the client's own files from webclient/ and the demo schemes, view templates
# and switching forms from demo/web/. The client files are replaced on every
# run; demo content is copied only where nothing is there yet, so forms saved
# or deleted through the client in an earlier run stay as they are. Nothing
# is ever written into the source tree.
#   tools/assemble-webclient.sh DEST
set -euo pipefail
dest="${1:?usage: assemble-webclient.sh DEST}"
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
dest_dir="$(mkdir -p "$dest" && cd "$dest" && pwd)"
case "$dest_dir/" in
  "$source_dir/webclient/"*|"$source_dir/demo/"*) echo "assemble-webclient: $dest_dir is inside the sources" >&2; exit 2 ;;
esac
rm -rf "$dest_dir/index.html" "$dest_dir/css" "$dest_dir/js"
cp -R "$source_dir/webclient/." "$dest_dir/"
mkdir -p "$dest_dir/schemes" "$dest_dir/templates"
cp -R -n "$source_dir/demo/web/schemes/." "$dest_dir/schemes/"
cp -R -n "$source_dir/demo/web/templates/." "$dest_dir/templates/"
