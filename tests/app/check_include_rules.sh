#!/usr/bin/env bash
# The include-rule checker on two small trees: one that keeps the rules (passes when enforced),
# one that breaks each rule once (every break is named, and enforcing fails).
set -euo pipefail
checker=$1
python=${2:-python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mk() { mkdir -p "$(dirname "$work/$1")"; printf '%s\n' "${@:2}" > "$work/$1"; }

# A tree that keeps the rules.
mk good/app/quillon_v2.h '#pragma once'
mk good/app/quillon_v2.cpp '#include "app/quillon_v2.h"' '#include "gui/patching/patch_tab.h"' '#include "gui/reports/report_tab.h"'
mk good/main.cpp '#include "app/quillon_v2.h"'
mk good/gui/patching/patch_tab.h '#pragma once' '#include "core/session/session.h"'
mk good/gui/patching/patch_tab.cpp '#include "gui/patching/patch_tab.h"'
mk good/gui/patching/patch_run.cpp '#include "gui/patching/patch_tab.h"' 'void PatchTab::_go_patch() {}'
mk good/gui/reports/report_tab.h '#pragma once' '#include "core/session/session.h"'
mk good/core/session/session.h '#pragma once'
"$python" "$checker" --enforce "$work/good" > "$work/good.out" || { cat "$work/good.out"; echo "a good tree failed"; exit 1; }

# The same tree, broken once per rule.
cp -r "$work/good" "$work/bad"
mk bad/gui/reports/report_tab.cpp '#include "gui/reports/report_tab.h"' '#include "gui/patching/patch_tab.h"'
mk bad/journal/desk.cpp '#include "app/quillon_v2.h"'
mk bad/gui/patching/prereq_check.cpp '#include "gui/patching/patch_tab.h"' 'void PrereqCheck::run() {}'
mk bad/reports/export.cpp '#include "gui/patching/patch_tab.h"' 'void PatchTab::_export() {}'
mk bad/core/session/session.cpp '#include "core/session/session.h"' '#include "app/clock.h"'
mk bad/app/clock.h '#pragma once'
mk bad/app/clock.cpp '#include "core/session/session.h"'
if "$python" "$checker" --enforce "$work/bad" > "$work/bad.out"; then
  cat "$work/bad.out"; echo "a broken tree passed"; exit 1
fi
for expected in \
  'gui/reports/report_tab.cpp includes the tab header gui/patching/patch_tab.h (a tab)' \
  'journal/desk.cpp includes the main window' \
  'gui/patching/prereq_check.cpp includes the tab header gui/patching/patch_tab.h (a file other than the shell)' \
  'reports/export.cpp includes the tab header gui/patching/patch_tab.h (a file other than the shell)' \
  'include cycle: app/clock -> app/session'; do
  grep -qF "$expected" "$work/bad.out" || { cat "$work/bad.out"; echo "missing: $expected"; exit 1; }
done
# Report mode names the same findings and passes.
"$python" "$checker" "$work/bad" | grep -q 'finding(s)'
echo "include rules checker: ok"
