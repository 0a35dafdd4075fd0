#!/usr/bin/env bash
# Style checks: clang-format over every source file, clang-tidy's naming check over every
# translation unit of build/dev. Exits non-zero on any finding.
#   scripts/lint.sh         check only
#   scripts/lint.sh --fix   rename, then reformat, in place (commit or stash first)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)

fix=0
case "${1:-}" in
  "") ;;
  --fix) fix=1 ;;
  *) echo "usage: scripts/lint.sh [--fix]" >&2; exit 2 ;;
esac

dirs=(src tests tools bench fuzz)
jobs=$(nproc)
db=build/dev/compile_commands.json
# The compile database is written at configure time; no generated header is needed.
[ -f "$db" ] || cmake --preset dev >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -d '' sources < <(find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.h' \) -print0 |
  sort -z)

# Translation units of our own folders; a file compiled by several targets counts once.
mapfile -t units < <(python3 - "$db" "$root" "${dirs[@]}" <<'EOF'
import json, os, sys
db, root, dirs = sys.argv[1], sys.argv[2], set(sys.argv[3:])
seen = set()
for e in json.load(open(db)):
    f = os.path.realpath(os.path.join(e["directory"], e["file"]))
    rel = os.path.relpath(f, root)
    if f.endswith(".cpp") and rel.split(os.sep)[0] in dirs and f not in seen:
        seen.add(f)
        print(rel)
EOF
)
if [ ${#units[@]} -eq 0 ]; then
  echo "lint: no translation units of ours in $db" >&2
  exit 1
fi
# A .cpp outside the build escapes the naming check; say so rather than pass silently.
unbuilt=$(comm -23 <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | sort) \
  <(printf '%s\n' "${units[@]}" | sort))
[ -z "$unbuilt" ] || echo "lint: not in $db, naming not checked: ${unbuilt//$'\n'/ }" >&2

# One clang-tidy per translation unit; each leaves its output, status and fixes in $work.
# GCC-only warning flags in the compile commands would otherwise fail under -Werror.
run_tidy() {
  mkdir -p "$work/tidy" "$work/fixes"
  printf '%s\0' "${units[@]}" | xargs -0 -n 1 -P "$jobs" bash -c '
    work=$1 fix=$2 f=$3
    id=$(printf %s "$f" | md5sum | cut -c1-16)
    export_arg=()
    [ "$fix" = 1 ] && export_arg=(--export-fixes="$work/fixes/$id.yaml")
    rc=0
    clang-tidy-19 -p build/dev --quiet --extra-arg=-Wno-unknown-warning-option \
      --extra-arg=-Wno-error \
      "${export_arg[@]}" "$f" >"$work/tidy/$id.out" 2>"$work/tidy/$id.err" || rc=$?
    printf "%s\n%s\n" "$rc" "$f" >"$work/tidy/$id.rc"
  ' _ "$work" "$fix"
}

# Prints the findings once each (a header is seen by many units) and a summary by kind.
# Exit 1 on findings, 2 if some unit failed for another reason (compile error, crash).
report_tidy() {
  python3 - "$work/tidy" "$root" <<'EOF'
import collections, glob, os, re, sys
tidy, root = sys.argv[1], sys.argv[2]
diag = re.compile(r"^(.+?):(\d+):(\d+): (warning|error): (.*) \[([^\]]+)\]$")
case = re.compile(r"invalid case style for (.+?) '([^']+)'")
findings, broken = {}, []
for rc_file in sorted(glob.glob(os.path.join(tidy, "*.rc"))):
    base = rc_file[:-3]
    rc, unit = open(rc_file).read().split("\n")[:2]
    lines = open(base + ".out", errors="replace").read().splitlines()
    other, own = [], 0
    for i, line in enumerate(lines):
        m = diag.match(line)
        if not m:
            continue
        path, ln, col, _, msg, checks = m.groups()
        if "readability-identifier-naming" not in checks:
            other.append(line)
            continue
        # The caret block under the diagnostic ends with the suggested spelling, if any.
        hint = ""
        if i + 3 < len(lines) and "|" in lines[i + 3] and not diag.match(lines[i + 3]):
            hint = lines[i + 3].split("|", 1)[1].strip()
        own += 1
        rel = os.path.relpath(path, root)
        findings[(rel, int(ln), int(col))] = (msg, hint)
    if other or (rc != "0" and not own):
        err = open(base + ".err", errors="replace").read().strip().splitlines()
        broken.append((unit, other or err[-5:]))
kinds, names = collections.Counter(), collections.Counter()
for (rel, ln, col), (msg, hint) in sorted(findings.items()):
    m = case.search(msg)
    kind, name = (m.group(1), m.group(2)) if m else ("other", "?")
    kinds[kind] += 1
    names[name] += 1
    note = msg[m.end():] if m else msg
    if not note:
        note = f" -> {hint}" if hint else ""
    print(f"{rel}:{ln}:{col}: {kind} '{name}'{note}")
for unit, lines in broken:
    print(f"lint: clang-tidy failed on {unit}:", *lines, sep="\n  ", file=sys.stderr)
files = len({k[0] for k in findings})
by_kind = ", ".join(f"{k} {n}" for k, n in kinds.most_common())
print(f"naming: {len(findings)} finding(s) in {files} file(s)" + (f" ({by_kind})" if by_kind else ""))
sys.exit(2 if broken else 1 if findings else 0)
EOF
}

# Prints the files clang-format would change.
format_offenders() {
  printf '%s\0' "${sources[@]}" | xargs -0 -n 16 -P "$jobs" bash -c '
    for f; do clang-format-19 --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"; done
  ' _ | sort
}

if [ "$fix" = 1 ]; then
  run_tidy
  report_tidy >"$work/before.txt" || true
  tail -n 1 "$work/before.txt"
  # One pass over the fixes of all units: a rename in a shared header is applied once,
  # and overlapping edits are reported instead of corrupting the file.
  status=0
  clang-apply-replacements-19 "$work/fixes" || status=1
  # Formatting last, since renames change line lengths.
  printf '%s\0' "${sources[@]}" | xargs -0 -n 16 -P "$jobs" clang-format-19 -i
  echo "lint: fixes applied. Names inside macros or that would collide are left as they were;"
  echo "      rebuild, then run scripts/lint.sh again to see what is left."
  exit $status
fi

status=0
offenders=$(format_offenders)
if [ -n "$offenders" ]; then
  echo "$offenders" | sed 's/^/needs clang-format: /'
  echo "format: $(echo "$offenders" | wc -l) of ${#sources[@]} file(s) need clang-format"
  status=1
else
  echo "format: ${#sources[@]} file(s) clean"
fi
run_tidy
report_tidy || status=1
exit $status
