#!/usr/bin/env python3
"""Checks the include rules of src/ and prints what breaks them.

The layers, from the bottom up: `core/<subsystem>/` (rules, data, workers: no widget),
`gui/<subsystem>/` (the screens: tabs, their parts and dialogs, panes, style), `app/` (the shell)
and `main.cpp`.

- a core file includes no header of Qt's graphical modules (QtGui, QtWidgets, QtCharts, ...) and
  nothing of gui/ or app/; a screen file includes nothing of app/;
- two folders never include each other (a folder is a file's directory under src/);
- only the shell (app/), the session's own files and the few files that own a piece of the
  session (SESSION_OWNERS) include core/session/session.h; every other file is handed what it
  reads;
- only app/quillon_v2.cpp includes a tab's header (`*_tab.h`), apart from the tab's own files:
  those of its folder that define its members (`gui/patching/patch_run.cpp` defines
  `PatchTab::_go_patch`);
- only app/quillon_v2.cpp and main.cpp include app/quillon_v2.h;
- no tab's files include another tab's header;
- no include cycle among the files of src/ (a header and its .cpp count as one unit).

Usage: check_includes.py [--enforce] [--qt-include DIRS] [SRC_DIR]
DIRS: Qt's include folders, separated by ';' (the module folders such as .../QtWidgets, or the
folder that holds them); the headers of the graphical modules found there are the ones a core
file may not include. Without it, the headers are recognised by their module prefix
(<QtWidgets/...>) and by GUI_CLASSES.
Without --enforce it reports and exits 0; with it, any finding makes it exit 1.
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SYSTEM_INCLUDE = re.compile(r"^\s*#\s*include\s+<([^>]+)>", re.M)

SESSION = "core/session/session.h"
# The files that own a piece of the session and so include it, by unit, with the piece.
SESSION_OWNERS = {
    "gui/workbook/servers_tab": "the sheet on display: it loads the workbook into the session",
    "gui/patching/patch_tab": "the run: GO, the dry-run box and the run's results",
    "gui/patching/patch_run": "the run: GO, the dry-run box and the run's results",
}

GUI_MODULES = ("QtGui", "QtWidgets", "QtCharts", "QtPrintSupport", "QtSvg", "QtSvgWidgets",
               "QtOpenGL", "QtOpenGLWidgets", "QtQuick", "QtQml", "QtQuickWidgets")
# Used when Qt's include folders are not given: the graphical classes this code base uses or may
# reach for first.
GUI_CLASSES = re.compile(
    r"^Q(Abstract(Button|ItemView|ScrollArea|Slider|SpinBox)|Action|Application|Brush|"
    r"ButtonGroup|Chart\w*|CheckBox|Clipboard|Color|ComboBox|Completer|Cursor|DateEdit|Dialog\w*|"
    r"DockWidget|DoubleSpinBox|Drag|FileDialog|Font\w*|Form\w*|Frame|GraphicsView|GridLayout|"
    r"GroupBox|GuiApplication|HBoxLayout|HeaderView|Icon|Image|InputDialog|KeyEvent|KeySequence|"
    r"Label|Layout\w*|LineEdit|ListView|ListWidget\w*|MainWindow|Menu\w*|MessageBox|MouseEvent|"
    r"Movie|PaintEvent|Painter\w*|Palette|Pen|Pixmap|PlainTextEdit|ProgressBar|ProgressDialog|"
    r"PushButton|RadioButton|Region|Screen|ScrollArea|ScrollBar|Shortcut|SizePolicy|Slider|"
    r"SpinBox|Splitter|StackedWidget|StandardItem\w*|StatusBar|Style\w*|SyntaxHighlighter|"
    r"SystemTrayIcon|TabBar|TabWidget|TableView|TableWidget\w*|TextBrowser|TextCursor|"
    r"TextDocument|TextEdit|TimeEdit|ToolBar|ToolButton|ToolTip|TreeView|TreeWidget\w*|"
    r"Validator|VBoxLayout|Widget\w*|Window)$")


def unit(path: str) -> str:
    """A file's unit: its path without extension (foo.h and foo.cpp are one unit, and so is a
    private foo_detail.h)."""
    return re.sub(r"(_detail)?\.(h|hpp|cpp)$", "", path)


def folder(path: str) -> str:
    parent = Path(path).parent.as_posix()
    return parent if parent != "." else "src"


def layer(path: str) -> str:
    top = path.split("/", 1)[0]
    return top if top in ("core", "gui", "app") else "main"


texts = {}
system_includes = {}


def read_includes(src: Path):
    files = {}
    for f in sorted(src.rglob("*")):
        if f.suffix not in (".h", ".hpp", ".cpp"):
            continue
        rel = f.relative_to(src).as_posix()
        text = f.read_text(encoding="utf-8", errors="replace")
        files[rel] = [inc for inc in INCLUDE.findall(text) if (src / inc).exists()]
        system_includes[rel] = SYSTEM_INCLUDE.findall(text)
        texts[rel] = text
    return files


def gui_headers(qt_dirs):
    """The header names of Qt's graphical modules found under `qt_dirs`; None when none is."""
    names = set()
    for d in qt_dirs:
        d = Path(d)
        for module_dir in [d] + [d / m for m in GUI_MODULES]:
            if module_dir.name in GUI_MODULES and module_dir.is_dir():
                names.update(p.name for p in module_dir.iterdir() if p.is_file())
    return names or None


def is_gui_header(inc: str, known) -> bool:
    first = inc.split("/", 1)[0]
    if first in GUI_MODULES:
        return True
    if known is not None:
        return inc in known
    return GUI_CLASSES.match(inc) is not None


def is_tab_header(path: str) -> bool:
    return path.endswith("_tab.h")


def tab_class(header: str) -> str:
    """The class a tab header declares: gui/patching/patch_tab.h declares PatchTab."""
    return "".join(part.capitalize() for part in Path(header).stem.split("_"))


def is_tab_file(f: str, header: str) -> bool:
    """A file of the tab itself: the header's own unit, or a .cpp of its folder that defines
    members of its class."""
    if unit(f) == unit(header):
        return True
    if not f.endswith(".cpp") or Path(f).parent != Path(header).parent:
        return False
    return re.search(r"^\S.*\b" + tab_class(header) + r"::\w", texts.get(f, ""), re.M) is not None


def may_include_session(f: str) -> bool:
    return layer(f) in ("app", "main") or unit(f) == unit(SESSION) or unit(f) in SESSION_OWNERS


def rule_findings(files, known_gui):
    out = []
    for f, incs in files.items():
        for inc in incs:
            if is_tab_header(inc) and f != "app/quillon_v2.cpp" and not is_tab_file(f, inc):
                who = "a tab" if unit(f).endswith("_tab") else "a file other than the shell"
                out.append(f"{f} includes the tab header {inc} ({who})")
            if inc == "app/quillon_v2.h" and f not in ("app/quillon_v2.cpp", "main.cpp"):
                out.append(f"{f} includes the main window's header")
            if layer(f) == "core" and layer(inc) in ("gui", "app"):
                out.append(f"{f} (core) includes {inc} ({'a screen' if layer(inc) == 'gui' else 'the shell'})")
            if layer(f) == "gui" and layer(inc) == "app":
                out.append(f"{f} (screen) includes {inc} (the shell)")
            if inc == SESSION and not may_include_session(f):
                out.append(f"{f} includes {SESSION}: hand it what it reads instead")
        if layer(f) == "core":
            for inc in system_includes.get(f, []):
                if is_gui_header(inc, known_gui):
                    out.append(f"{f} (core) includes the graphical header <{inc}>")
    return out


def folder_pairs(files):
    """The pairs of folders that include each other, each with one include of either way."""
    edges = {}
    for f, incs in files.items():
        for inc in incs:
            a, b = folder(f), folder(inc)
            if a != b:
                edges.setdefault((a, b), f"{f} -> {inc}")
    out = []
    for (a, b), example in sorted(edges.items()):
        if a < b and (b, a) in edges:
            out.append(f"folders include each other: {a} <-> {b} ({example}; {edges[(b, a)]})")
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
    enforce = False
    qt_dirs = []
    args = []
    it = iter(argv)
    for a in it:
        if a == "--enforce":
            enforce = True
        elif a == "--qt-include":
            qt_dirs += [d for d in next(it, "").split(";") if d]
        else:
            args.append(a)
    src = Path(args[0]) if args else Path(__file__).resolve().parent.parent / "src"
    files = read_includes(src)
    findings = rule_findings(files, gui_headers(qt_dirs))
    findings += folder_pairs(files)
    for comp in cycles(files):
        findings.append("include cycle: " + " -> ".join(comp))
    for line in findings:
        print(line)
    print(f"{len(findings)} finding(s) in {len(files)} files"
          + ("" if enforce else " (report only)"))
    return 1 if enforce and findings else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
