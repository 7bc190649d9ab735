#pragma once
// Reads the output of advisory_command() into an AdvisoryReading. Whatever the output holds
// (a cut, a foreign locale, banners, thousands of lines, garbage), the answer is a reading whose
// counts come only from lines of the shapes the tools print, or a reading that says why its
// advisories are unreadable; never a guess.
//
// Accepted, section by section (yum 3 and dnf 4 print the same shapes):
// - check-update: "name.arch  [epoch:]version-release  repository" lines, also wrapped after a
//   long "name.arch"; the list ends at "Obsoleting Packages" or at the first other line after
//   it began. Exit status 100 (updates pending) or 0 (none).
// - list: "ID  LABEL  name-[e:]v-r.arch", LABEL being "Critical/Sec.", "Important/Sec.",
//   "Moderate/Sec.", "Low/Sec.", any other "X/Sec." or "security" (a security advisory of unknown
//   severity), "bugfix", "enhancement", "newpackage" or "unknown". Exit status 0.
// - cves: the same lines with a CVE id in place of the advisory id, attached to the advisories
//   that list that package with that label. Exit status 0.
// Banners and messages ("Loaded plugins: ...", "Last metadata expiration check: ...",
// "updateinfo list done", ...) are passed over; a line that looks like an advisory line but is
// not one of those shapes (a foreign label, a cut line) makes the advisories unreadable.
#include <QString>
#include <QStringView>

#include "core/advisories/advisory_reading.h"
#include "core/remote/ssh.h"

// The reading of the command's output (the text run_cmd returned).
AdvisoryReading parse_advisory_output(QStringView out);

// The reading of the command's result: a command that did not run to its end is unreadable with
// its reason, whatever part of the output came back.
AdvisoryReading read_advisories(const CmdResult& result);
