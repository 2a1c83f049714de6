#!/usr/bin/env python3
"""Line coverage of the library and the platform stand-in, from every profile of a build tree.

  report.py BUILD_DIR SOURCE_DIR    prints one line per source file (lines hit, lines, percent)
                                    and the total, for the files of the library's folders and
                                    compat/, the code that the suite is there to exercise
"""

import json
import os
import subprocess
import sys

MEASURED = ("binder/", "client/", "service/", "platform/", "compat/")


def profiles(build):
    for folder, _, files in os.walk(build):
        for name in files:
            if name.endswith(".gcda"):
                yield os.path.join(folder, name)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build, source = (os.path.realpath(p) for p in sys.argv[1:])
    hit = {}  # file -> {line: hit at least once}
    found = sorted(profiles(build))
    for start in range(0, len(found), 200):
        out = subprocess.run(["gcov", "--json-format", "--stdout"] + found[start:start + 200],
                             cwd=build, capture_output=True, text=True, check=True).stdout
        for doc in out.splitlines():
            if not doc.startswith("{"):
                continue
            for f in json.loads(doc)["files"]:
                path = os.path.realpath(os.path.join(build, f["file"]))
                rel = os.path.relpath(path, source)
                if not rel.startswith(MEASURED) or "/tests/" in rel:
                    continue
                lines = hit.setdefault(rel, {})
                for line in f["lines"]:
                    n = line["line_number"]
                    lines[n] = lines.get(n, False) or line["count"] > 0
    total_hit = total = 0
    for rel in sorted(hit):
        lines = hit[rel]
        if not lines:
            continue
        covered = sum(lines.values())
        total_hit += covered
        total += len(lines)
        print(f"{rel:<50} {covered:>6} {len(lines):>6} {100.0 * covered / max(len(lines), 1):6.1f}%")
    print(f"{'total':<50} {total_hit:>6} {total:>6} {100.0 * total_hit / max(total, 1):6.1f}%")
    return 0 if total else 1


if __name__ == "__main__":
    sys.exit(main())
