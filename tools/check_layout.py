#!/usr/bin/env python3
"""Checks the include structure of src/: no include cycle between files (a header and its .cpp
count as one unit) and no include of a module listed later in src/CMakeLists.txt. Tests may
include anything below or beside them. Prints each problem; exits 1 when there is one."""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
src = os.path.join(root, "src")
order = re.findall(r"^add_subdirectory\((\w+)\)", open(os.path.join(src, "CMakeLists.txt")).read(), re.M)
rank = {m: i for i, m in enumerate(order)}
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

units = {}
problems = []
for folder, _, files in os.walk(src):
    for f in sorted(files):
        if not f.endswith((".h", ".cpp")):
            continue
        rel = os.path.relpath(os.path.join(folder, f), src)
        unit = os.path.splitext(rel)[0]
        test = f.endswith("_test.cpp")
        module = rel.split("/")[0]
        if module not in rank:
            problems.append(f"module not in src/CMakeLists.txt: {module} ({rel})")
            continue
        deps = units.setdefault(unit, set()) if not test else set()
        for target in include.findall(open(os.path.join(folder, f), errors="replace").read()):
            if not os.path.exists(os.path.join(src, target)):
                continue
            dep_module = target.split("/")[0]
            if dep_module in rank and rank[dep_module] > rank[module]:
                problems.append(f"upward include: {rel} -> {target}")
            dep = os.path.splitext(target)[0]
            if not test and dep != unit:
                deps.add(dep)

# Tarjan's strongly connected components over the file units.
index, low, on_stack, stack, counter = {}, {}, set(), [], [0]
sys.setrecursionlimit(100000)


def visit(v):
    index[v] = low[v] = counter[0]
    counter[0] += 1
    stack.append(v)
    on_stack.add(v)
    for w in units.get(v, ()):
        if w not in units:
            continue
        if w not in index:
            visit(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        comp = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            comp.append(w)
            if w == v:
                break
        if len(comp) > 1:
            problems.append("include cycle: " + " <-> ".join(sorted(comp)))


for v in sorted(units):
    if v not in index:
        visit(v)

for p in problems:
    print(p)
print(f"layout: {len(units)} units in {len(order)} modules, {len(problems)} problem(s)")
sys.exit(1 if problems else 0)
