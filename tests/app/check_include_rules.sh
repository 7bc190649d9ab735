#!/usr/bin/env bash
# The include-rule checker on two small trees: one that keeps the rules (passes when enforced),
# one that breaks each rule once (every break is named, and enforcing fails).
set -euo pipefail
checker=$1
python=${2:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mk() { mkdir -p "$(dirname "$work/$1")"; printf '%s\n' "${@:2}" > "$work/$1"; }

# A tree that keeps the rules, with a stand-in of Qt's include folders.
mk qt/QtWidgets/QLabel '#pragma once'
mk qt/QtGui/QColor '#pragma once'
mk qt/QtCore/QString '#pragma once'
qt="$work/qt"
mk good/app/quillon_v2.h '#pragma once'
mk good/app/quillon_v2.cpp '#include "app/quillon_v2.h"' '#include "gui/patching/patch_tab.h"' '#include "gui/reports/report_tab.h"' '#include "core/session/session.h"'
mk good/main.cpp '#include "app/quillon_v2.h"'
mk good/gui/patching/patch_tab.h '#pragma once' '#include "core/session/session.h"' '#include <QLabel>'
mk good/gui/patching/patch_tab.cpp '#include "gui/patching/patch_tab.h"'
mk good/gui/patching/patch_run.cpp '#include "gui/patching/patch_tab.h"' 'void PatchTab::_go_patch() {}'
mk good/gui/reports/report_tab.h '#pragma once' '#include "core/workbook/rows.h"' '#include <QColor>'
mk good/core/session/session.h '#pragma once' '#include "core/workbook/rows.h"'
mk good/core/workbook/rows.h '#pragma once' '#include <QString>' '#include <QList>'
"$python" "$checker" --enforce --qt-include "$qt" "$work/good" > "$work/good.out" || { cat "$work/good.out"; echo "a good tree failed"; exit 1; }

# The same tree, broken once per rule.
cp -r "$work/good" "$work/bad"
mk bad/gui/reports/report_tab.cpp '#include "gui/reports/report_tab.h"' '#include "gui/patching/patch_tab.h"'
mk bad/journal/desk.cpp '#include "app/quillon_v2.h"'
mk bad/gui/patching/prereq_check.cpp '#include "gui/patching/patch_tab.h"' 'void PrereqCheck::run() {}'
mk bad/reports/export.cpp '#include "gui/patching/patch_tab.h"' 'void PatchTab::_export() {}'
mk bad/core/session/session.cpp '#include "core/session/session.h"' '#include "app/clock.h"'
mk bad/app/clock.h '#pragma once'
mk bad/app/clock.cpp '#include "core/session/session.h"'
mk bad/core/workbook/paint.cpp '#include <QColor>' '#include <QtWidgets/QLabel>' '#include "gui/reports/report_tab.h"'
mk bad/gui/reports/week.cpp '#include "app/quillon_v2.h"' '#include "core/session/session.h"'
mk bad/core/journal/runs.h '#pragma once' '#include "core/team/claims.h"'
mk bad/core/team/claims.h '#pragma once'
mk bad/core/team/claims.cpp '#include "core/team/claims.h"' '#include "core/journal/runs.h"'
if "$python" "$checker" --enforce --qt-include "$qt" "$work/bad" > "$work/bad.out"; then
  cat "$work/bad.out"; echo "a broken tree passed"; exit 1
fi
for expected in \
  'gui/reports/report_tab.cpp includes the tab header gui/patching/patch_tab.h (a tab)' \
  'journal/desk.cpp includes the main window' \
  'gui/patching/prereq_check.cpp includes the tab header gui/patching/patch_tab.h (a file other than the shell)' \
  'reports/export.cpp includes the tab header gui/patching/patch_tab.h (a file other than the shell)' \
  'include cycle: app/clock -> core/session/session' \
  'core/workbook/paint.cpp (core) includes the graphical header <QColor>' \
  'core/workbook/paint.cpp (core) includes the graphical header <QtWidgets/QLabel>' \
  'core/workbook/paint.cpp (core) includes gui/reports/report_tab.h (a screen)' \
  'core/session/session.cpp (core) includes app/clock.h (the shell)' \
  'gui/reports/week.cpp (screen) includes app/quillon_v2.h (the shell)' \
  'gui/reports/week.cpp includes core/session/session.h: hand it what it reads instead' \
  'folders include each other: core/journal <-> core/team'; do
  grep -qF "$expected" "$work/bad.out" || { cat "$work/bad.out"; echo "missing: $expected"; exit 1; }
done
# Without Qt's folders the graphical headers are still known by name.
"$python" "$checker" "$work/bad" > "$work/bad-no-qt.out"
grep -qF 'core/workbook/paint.cpp (core) includes the graphical header <QColor>' "$work/bad-no-qt.out"
"$python" "$checker" --enforce "$work/good" > /dev/null
# Report mode names the same findings and passes.
grep -q 'finding(s)' "$work/bad-no-qt.out"
echo "include rules checker: ok"
