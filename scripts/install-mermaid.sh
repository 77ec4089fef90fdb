#!/usr/bin/env bash
# Installs Mermaid (from the npm registry) for the test that reads the
# diagrams with Mermaid's own parser (tests/cli/DiagramTest.cpp). It is
# optional and large (about 150 MB): without it that test is skipped, and the
# grammar check of the same test still runs.
#   scripts/install-mermaid.sh [DIR]   (default: $SCHEMORA_MERMAID_DIR, else
#   ~/.cache/schemora/mermaid; the test looks in the same places)
set -euo pipefail
dir="${1:-${SCHEMORA_MERMAID_DIR:-$HOME/.cache/schemora/mermaid}}"
mkdir -p "$dir"
cd "$dir"
[ -f package.json ] || echo '{ "private": true }' >package.json
npm install --no-audit --no-fund --silent mermaid@11
echo "Mermaid installed in $dir"
