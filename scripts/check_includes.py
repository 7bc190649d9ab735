#!/usr/bin/env python3
"""Checks the include rules of src/ and prints what breaks them.

- only src/app/quillon_v2.cpp includes a tab's header (`*_tab.h`), apart from the tab's own
  files: those of its folder that define its members (`patching/patch_run.cpp` defines
  `PatchTab::_go_patch`);
- only src/app/quillon_v2.cpp and src/main.cpp include src/app/quillon_v2.h;
- no tab's files include another tab's header;
- no include cycle among the files of src/ (a header and its .cpp count as one unit).

Usage: check_includes.py [--enforce] [SRC_DIR]
Without --enforce it reports and exits 0; with it, any finding makes it exit 1.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def unit(path: str) -> str:
    """A file's unit: its path without extension (foo.h and foo.cpp are one unit, and so is a
    private foo_detail.h)."""
    return re.sub(r"(_detail)?\.(h|hpp|cpp)$", "", path)


texts = {}


def read_includes(src: Path):
    files = {}
    for f in sorted(src.rglob("*")):
        if f.suffix not in (".h", ".hpp", ".cpp"):
            continue
        rel = f.relative_to(src).as_posix()
        text = f.read_text(encoding="utf-8", errors="replace")
        files[rel] = [inc for inc in INCLUDE.findall(text) if (src / inc).exists()]
        texts[rel] = text
    return files


def is_tab_header(path: str) -> bool:
    return path.endswith("_tab.h")


def tab_class(header: str) -> str:
    """The class a tab header declares: patching/patch_tab.h declares PatchTab."""
    return "".join(part.capitalize() for part in Path(header).stem.split("_"))


def is_tab_file(f: str, header: str) -> bool:
    """A file of the tab itself: the header's own unit, or a .cpp of its folder that defines
    members of its class."""
    if unit(f) == unit(header):
        return True
    if not f.endswith(".cpp") or Path(f).parent != Path(header).parent:
        return False
    return re.search(r"^\S.*\b" + tab_class(header) + r"::\w", texts.get(f, ""), re.M) is not None


def rule_findings(files):
    out = []
    for f, incs in files.items():
        for inc in incs:
            if is_tab_header(inc) and f != "app/quillon_v2.cpp" and not is_tab_file(f, inc):
                who = "a tab" if unit(f).endswith("_tab") else "a file other than the shell"
                out.append(f"{f} includes the tab header {inc} ({who})")
            if inc == "app/quillon_v2.h" and f not in ("app/quillon_v2.cpp", "main.cpp"):
                out.append(f"{f} includes the main window's header")
    return out


def cycles(files):
    graph = {}
    for f, incs in files.items():
        u = unit(f)
        graph.setdefault(u, set())
        for inc in incs:
            if unit(inc) != u:
                graph[u].add(unit(inc))
    # Tarjan's strongly connected components, iteratively.
    index, low, on, stack, comps, counter = {}, {}, set(), [], [], [0]
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = counter[0]
        counter[0] += 1
        stack.append(root)
        on.add(root)
        while work:
            node, it = work[-1]
            nxt = next(it, None)
            if nxt is not None:
                if nxt not in graph:
                    continue
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                elif nxt in on:
                    low[node] = min(low[node], index[nxt])
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                comp = []
                while True:
                    top = stack.pop()
                    on.discard(top)
                    comp.append(top)
                    if top == node:
                        break
                if len(comp) > 1:
                    comps.append(sorted(comp))
    return comps


def main(argv):
    enforce = "--enforce" in argv
    args = [a for a in argv if a != "--enforce"]
    src = Path(args[0]) if args else Path(__file__).resolve().parent.parent / "src"
    files = read_includes(src)
    findings = rule_findings(files)
    for comp in cycles(files):
        findings.append("include cycle: " + " -> ".join(comp))
    for line in findings:
        print(line)
    print(f"{len(findings)} finding(s) in {len(files)} files"
          + ("" if enforce else " (report only)"))
    return 1 if enforce and findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
