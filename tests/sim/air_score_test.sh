#!/bin/sh
# scripts/air-score on one scene: it exits 0, both methods have a regret in
# [0, 1], and the plot is written. Usage: air_score_test.sh SOURCE_DIR BUILD_DIR
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
BUILD=$2 OUT=$out "$1/scripts/air-score" 1 7 >"$out/log" 2>&1 || status=$?
[ "$status" -ne 77 ] || exit 77
cat "$out/log"
[ "$status" -eq 0 ] || exit 1
python3 - "$out/air-score.json" <<'PY' || exit 1
import json, sys
summary = json.load(open(sys.argv[1]))["summary"]
for method in ("qon", "baseline"):
    s = summary[method]
    assert s["count"] == 1 and 0 <= s["mean"] <= s["worst"] <= 1, (method, s)
PY
grep -q '</svg>' "$out/air-score.svg"
