/*
 * Turns the marked output of the remote command into a reading. The text is first split into three
 * sections; each is checked for a cut or a failure, then read line by line. Pending updates come
 * first, and a failure there makes the whole result unreadable; a failure in the advisories or
 * their CVEs keeps the updates and drops the advisories. Sections and words are views into the
 * caller's text, which must stay alive until the reading is built. A line that is only half
 * recognised gives up its section, so that no list is returned with a hole in it.
 */
#include "core/advisories/advisory_parser.h"

#include <QHash>
#include <QSet>
#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "core/advisories/advisory_command.h"
#include "core/advisories/package_names.h"

namespace {

// The first words of a line, up to `max`; `more` when it has further words.
struct Words {
    // Views into the line, valid only as long as the text behind it. Up to eight words need no
    // heap allocation.
    QVarLengthArray<QStringView, 8> w;
    bool more = false;
    qsizetype size() const { return w.size(); }
    QStringView operator[](qsizetype i) const { return w[i]; }
};

bool is_blank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\v') ||
           c == QLatin1Char('\f') || c == QLatin1Char('\r');
}

// The default of 4 is one more than the three words of a package or advisory line, so a size of 3
// already proves that nothing follows.
Words words(QStringView line, qsizetype max = 4) {
    Words out;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && is_blank(line[i]))
            ++i;
        if (i == n)
            break;
        const qsizetype start = i;
        while (i < n && !is_blank(line[i]))
            ++i;
        // Tested only once a further word is found: four words and trailing blanks leave `more`
        // false, a fifth word sets it.
        if (out.w.size() == max) {
            out.more = true;
            break;
        }
        out.w.append(line.mid(start, i - start));
    }
    return out;
}

// The values index `Output::sections`, so SECTION_COUNT has to stay last.
enum SectionId { CHECK_UPDATE, LIST, CVES, SECTION_COUNT };

std::optional<SectionId> section_id(QStringView name) {
    if (name == QLatin1StringView("check-update"))
        return CHECK_UPDATE;
    if (name == QLatin1StringView("list"))
        return LIST;
    if (name == QLatin1StringView("cves"))
        return CVES;
    return std::nullopt;
}

// `seen` comes from the section marker and `ended` from its end marker; `rc` stays empty when the
// end marker carries no readable number.
struct Section {
    bool seen = false;
    bool ended = false;
    std::optional<int> rc;
    QList<QStringView> lines;
};

struct Output {
    bool begun = false;
    bool done = false;
    QString tool; // empty until the tool marker
    std::array<Section, SECTION_COUNT> sections;
    QStringView first_line; // the first line that is not blank, for an unexpected answer
};

QStringView trim_end_cr(QStringView line) {
    while (!line.isEmpty() && (line.back() == QLatin1Char('\r')))
        line.chop(1);
    return line;
}

// Splits the output into its sections by the marker lines.
Output split_output(QStringView out) {
    Output o;
    Section* open = nullptr;
    qsizetype pos = 0;
    // The bound is inclusive so that a last line without a line break is read too. With "a\n" the
    // second pass sees an empty line at position 2, then `pos` becomes 3 and the loop ends.
    while (pos <= out.size()) {
        qsizetype nl = out.indexOf(QLatin1Char('\n'), pos);
        if (nl < 0)
            nl = out.size();
        const QStringView line = trim_end_cr(out.mid(pos, nl - pos));
        pos = nl + 1;
        if (o.first_line.isEmpty() && !line.trimmed().isEmpty())
            o.first_line = line.trimmed();
        // A marker starts in the first column and is followed by a space; the same text further
        // along a line remains tool output. The size test comes before the index it protects.
        const bool marker = !line.isEmpty() && line[0] == QLatin1Char('@') &&
                            has_prefix(line, ADVISORY_MARKER) &&
                            line.size() > ADVISORY_MARKER.size() &&
                            line[ADVISORY_MARKER.size()] == QLatin1Char(' ');
        if (!marker) {
            if (open)
                open->lines.append(line);
            continue;
        }
        const Words w = words(line.mid(ADVISORY_MARKER.size()));
        const QStringView what = w.size() > 0 ? w[0] : QStringView();
        // Inside a section only its end is a marker: whatever else the tool printed is its own.
        if (open && what != QLatin1StringView("end")) {
            open->lines.append(line);
            continue;
        }
        if (what == QLatin1StringView("begin")) {
            o.begun = true;
        } else if (what == QLatin1StringView("tool") && w.size() == 2) {
            o.tool = w[1].toString();
        } else if (what == QLatin1StringView("section") && w.size() == 2) {
            // A section of unknown name leaves nothing open, so its lines are dropped and its end
            // marker is passed over.
            open = nullptr;
            if (const auto id = section_id(w[1])) {
                // A section that appears twice starts afresh and keeps only its last content.
                open = &o.sections[*id];
                *open = Section{};
                open->seen = true;
            }
        } else if (what == QLatin1StringView("end")) {
            // Three words are needed, as in "end list 0", and the name must be that of the open
            // section. Otherwise the line is kept as the tool's own text and the section stays
            // open.
            const auto id = w.size() == 3 ? section_id(w[1]) : std::nullopt;
            if (!open || !id || open != &o.sections[*id]) {
                if (open)
                    open->lines.append(line);
                continue;
            }
            bool ok = false;
            const int rc = w[2].toInt(&ok);
            open->ended = true;
            // Without a number the section counts as ended but has no status, which
            // section_failure reports as a cut answer.
            if (ok)
                open->rc = rc;
            open = nullptr;
        } else if (what == QLatin1StringView("finished")) {
            o.done = true;
            open = nullptr;
        }
    }
    return o;
}

// Bounds what a message box has to show: a line of 200 characters becomes its first 159 and an
// ellipsis, 160 in all.
QString quoted_line(QStringView line) {
    constexpr qsizetype MAX = 160;
    QString s = line.trimmed().toString();
    if (s.size() > MAX)
        s = s.left(MAX - 1) + QChar(0x2026);
    return s;
}

bool mentions(QStringView line, QLatin1StringView what) {
    return line.contains(what, Qt::CaseInsensitive);
}

// The line that best says why a tool failed: the first error line, else the last line.
QString error_line(const Section& s) {
    // The first match wins, since later errors are often consequences of it. "sudo:" has to open
    // the line as written; "error", "cannot" and "failed" count anywhere in it, in either letter
    // case.
    for (const QStringView l : s.lines) {
        const QStringView t = l.trimmed();
        if (t.startsWith(QLatin1StringView("Error"), Qt::CaseInsensitive) ||
            t.startsWith(QLatin1StringView("Erreur"), Qt::CaseInsensitive) ||
            t.startsWith(QLatin1StringView("sudo:")) || mentions(t, QLatin1StringView("error")) ||
            mentions(t, QLatin1StringView("cannot")) || mentions(t, QLatin1StringView("failed")))
            return quoted_line(t);
    }
    // No line looks like an error: the last one that is not blank is quoted, and a section without
    // such a line gives an empty text.
    for (auto it = s.lines.crbegin(); it != s.lines.crend(); ++it)
        if (!it->trimmed().isEmpty())
            return quoted_line(*it);
    return {};
}

// Names the command in messages as advisory_command runs it for that tool and section, so a change
// to the commands there has to be repeated here.
QString command_name(const QString& family, SectionId id) {
    switch (id) {
    case CHECK_UPDATE:
        return family + QStringLiteral(" check-update");
    case LIST:
        return family + QStringLiteral(" updateinfo list");
    default:
        return family == QLatin1StringView("dnf")
                   ? QStringLiteral("dnf updateinfo list --security --with-cve")
                   : family + QStringLiteral(" updateinfo list cves");
    }
}

bool any_line(const Section& s, QLatin1StringView what) {
    for (const QStringView l : s.lines)
        if (mentions(l, what))
            return true;
    return false;
}

// Why a section cannot be used, or nothing when it can: cut, out of time, refused, failed.
QString section_failure(const Output& o, SectionId id) {
    const Section& s = o.sections[id];
    const QString cmd = command_name(o.tool, id);
    // These two tests come first because the code below reads `*s.rc`. An empty result therefore
    // also promises the caller that the section has a status.
    if (!s.seen)
        return QStringLiteral("réponse coupée avant %1").arg(cmd);
    if (!s.ended || !s.rc)
        return QStringLiteral("réponse coupée pendant %1").arg(cmd);
    const int rc = *s.rc;
    // check-update returns 100 when updates are pending, which is a success; from the two other
    // commands the same status is a failure.
    if (rc == 0 || (id == CHECK_UPDATE && rc == 100))
        return {};
    // `timeout` gives 124 when its bound was reached, and 137 (128 + 9) when the tool had to be
    // killed after the grace. A tool that waits for the package lock says so in its output, which
    // gives the delay a cause.
    if (rc == 124 || rc == 137) {
        const bool locked = any_line(s, QLatin1StringView("holding the yum lock")) ||
                            any_line(s, QLatin1StringView("waiting for process with pid"));
        return QStringLiteral("délai dépassé : %1%2")
            .arg(cmd, locked ? QStringLiteral(" (verrou tenu par un autre programme)") : QString());
    }
    // A refusal by sudo comes with an ordinary failure status, so only its message tells it from a
    // failure of the tool. A sudo warning on a successful run never gets this far.
    for (const QStringView l : s.lines)
        if (l.trimmed().startsWith(QLatin1StringView("sudo:")))
            return QStringLiteral("sudo refusé : %1").arg(quoted_line(l));
    const QString line = error_line(s);
    // The shell convention: 126 for a command found but not runnable, 127 for a command not found.
    if (rc == 126 || rc == 127)
        return QStringLiteral("commande impossible : %1 (code %2)%3")
            .arg(cmd)
            .arg(rc)
            .arg(line.isEmpty() ? QString() : QStringLiteral(" : ") + line);
    return QStringLiteral("échec de %1 (code %2)%3")
        .arg(cmd)
        .arg(rc)
        .arg(line.isEmpty() ? QString() : QStringLiteral(" : ") + line);
}

// The pending updates of a check-update section: "name.arch" of each package line, the lines of
// a wrapped entry joined. False when a list was announced (status 100) but none was found.
bool read_updates(const Section& s, QStringList& updates) {
    bool started = false;
    std::optional<QString> wrapped; // a "name.arch" waiting for its version and repository
    for (const QStringView line : s.lines) {
        const Words w = words(line);
        if (w.size() == 0) {
            // A blank line does not end the list, but once the list has begun it parts a waiting
            // name from what follows.
            if (started)
                wrapped.reset();
            continue;
        }
        // The second half of a wrapped entry: indented, exactly two words, the first of them a
        // version and release. It completes the name kept from the line before, which is only now
        // added.
        if (wrapped && w.size() == 2 && !w.more && is_blank(line[0]) && is_version_release(w[0])) {
            updates << *wrapped;
            wrapped.reset();
            started = true;
            continue;
        }
        // Any other line shows that the waiting word was not a wrapped entry, so it is forgotten
        // without an error.
        wrapped.reset();
        // The entries under this heading have the shape of package lines and would be counted as
        // updates if the reading went on.
        if (has_prefix(line, QLatin1StringView("Obsoleting Packages")))
            break;
        // A package line begins in the first column with "name.arch", version and repository. The
        // name alone is the first half of a wrapped entry and waits for the next line.
        if (!is_blank(line[0]) && w.size() <= 3 && !w.more) {
            const auto name = parse_name_arch(w[0]);
            if (name && w.size() == 3 && is_version_release(w[1])) {
                updates << name->key();
                started = true;
                continue;
            }
            if (name && w.size() == 1) {
                wrapped = name->key();
                continue;
            }
        }
        // Any other line ends a list once it has begun (the obsoletes' heading, whatever its
        // language); before, it is a banner or a message.
        if (started)
            break;
    }
    return !updates.isEmpty() || s.rc != 100;
}

// Severity::None goes with the advisories that are not about security; a security one whose level
// is absent or not recognised gets Unknown.
struct Label {
    AdvisoryType type = AdvisoryType::Other;
    Severity severity = Severity::None;
};

std::optional<Label> read_label(QStringView l) {
    if (has_suffix(l, QLatin1StringView("/Sec."))) {
        // Removes the five characters of "/Sec.", so "Important/Sec." leaves "Important".
        const QStringView sev = l.chopped(5);
        const std::array<std::pair<QLatin1StringView, Severity>, 4> known = {
            {{QLatin1StringView("Critical"), Severity::Critical},
             {QLatin1StringView("Important"), Severity::Important},
             {QLatin1StringView("Moderate"), Severity::Moderate},
             {QLatin1StringView("Low"), Severity::Low}}};
        for (const auto& [name, s] : known)
            if (sev == name)
                return Label{AdvisoryType::Security, s};
        // Second pass for another letter case: "IMPORTANT/Sec." is still read as Important.
        for (const auto& [name, s] : known)
            if (sev.size() == name.size() && sev.compare(name, Qt::CaseInsensitive) == 0)
                return Label{AdvisoryType::Security, s};
        // An unfamiliar level does not make the line unreadable: it stays a security advisory.
        return Label{AdvisoryType::Security, Severity::Unknown};
    }
    if (l == QLatin1StringView("security"))
        return Label{AdvisoryType::Security, Severity::Unknown};
    if (l == QLatin1StringView("bugfix"))
        return Label{AdvisoryType::Bugfix, Severity::None};
    if (l == QLatin1StringView("enhancement"))
        return Label{AdvisoryType::Enhancement, Severity::None};
    if (l == QLatin1StringView("newpackage") || l == QLatin1StringView("unknown"))
        return Label{AdvisoryType::Other, Severity::None};
    return std::nullopt;
}

// The shape is "CVE-", four digits, a dash at index 8, then at least four digits: "CVE-2024-1234"
// has exactly the minimum of 13 characters.
bool is_cve_id(QStringView id) {
    if (!has_prefix(id, QLatin1StringView("CVE-")) || id.size() < 13 || id[8] != QLatin1Char('-'))
        return false;
    // Compares with '0' to '9' instead of using isDigit, which would also accept the digits of
    // other scripts.
    for (qsizetype i = 4; i < id.size(); ++i)
        if (i != 8 && (id[i].unicode() < '0' || id[i].unicode() > '9'))
            return false;
    return true;
}

// An advisory line: its id, label and package. A line that only looks like one (a label it
// cannot read, a cut line, a word too many) sets `odd`; any other line is passed over.
struct ListLine {
    QStringView id;
    Label label;
    QStringView package;
};

// A good line has exactly three words: id, label, package. In "ID bugfix" the label is readable
// but the package is missing, so the line is odd; a banner with neither label nor package in place
// is simply skipped.
std::optional<ListLine> read_list_line(QStringView line, bool& odd) {
    const Words w = words(line);
    if (w.size() < 2)
        return std::nullopt;
    const auto label = read_label(w[1]);
    const bool nevra = w.size() >= 3 && parse_nevra(w[2]).has_value();
    if (w.size() == 3 && !w.more && label && nevra)
        return ListLine{w[0], *label, w[2]};
    // Three signs of a damaged advisory line: a readable label without the rest, a "/Sec" that did
    // not form a label, or a package in third place after an unknown label.
    if (label || w[1].contains(QLatin1StringView("/Sec")) || (w.size() == 3 && nevra))
        odd = true;
    return std::nullopt;
}

QString odd_line_cause(QStringView line) {
    return QStringLiteral("ligne non reconnue : « %1 »").arg(quoted_line(line));
}

// The advisories of a list section, one entry per id with its packages in order.
QString read_list(const Section& s, QList<Advisory>& advisories) {
    // Maps an advisory id to its position in `advisories`. A position stays valid when the list
    // grows, where a pointer might not.
    QHash<QStringView, qsizetype> index;
    for (const QStringView line : s.lines) {
        bool odd = false;
        const auto l = read_list_line(line, odd);
        // One odd line gives up the whole section, as a skipped one could hide an advisory.
        if (odd)
            return odd_line_cause(line);
        if (!l)
            continue;
        auto it = index.constFind(l->id);
        if (it == index.constEnd()) {
            it = index.insert(l->id, advisories.size());
            advisories.append(Advisory{l->id.toString(), l->label.type, l->label.severity, {}, {}});
        }
        Advisory& a = advisories[*it];
        // The security label prevails over the others, whatever the order: an id first listed as
        // bugfix and then as Important/Sec. becomes Security with Important. Between two security
        // labels the more urgent one stays, so Moderate followed by Critical gives Critical.
        if (l->label.type == AdvisoryType::Security && a.type != AdvisoryType::Security) {
            a.type = AdvisoryType::Security;
            a.severity = l->label.severity;
        } else if (l->label.type == AdvisoryType::Security &&
                   more_urgent(l->label.severity, a.severity)) {
            a.severity = l->label.severity;
        }
        const QString p = l->package.toString();
        // The same package may be listed again under one id; it is kept once, at its first place.
        if (!a.packages.contains(p))
            a.packages << p;
    }
    return {};
}

// A CVE line: one or more CVE ids (the tools print one; a list on one line is read as well),
// the label and the package. `odd` as for advisory lines, and for a CVE id of the wrong shape.
struct CveLine {
    QVarLengthArray<QStringView, 8> ids;
    Label label;
    QStringView package;
};

std::optional<CveLine> read_cve_line(QStringView line, bool& odd) {
    // A larger bound than for advisory lines, because several ids may precede the label. A line
    // with more than 64 words is odd.
    const Words w = words(line, 64);
    // Counts the leading ids; exactly two words must follow them. With two ids, `n` is 2, the line
    // has 4 words, the label is word 2 and the package word 3.
    qsizetype n = 0;
    while (n < w.size() && has_prefix(w[n], QLatin1StringView("CVE-")))
        ++n;
    if (n == 0) {
        // Not a CVE line; one that looks like an advisory line has no place here.
        if (read_list_line(line, odd))
            odd = true;
        return std::nullopt;
    }
    // The package is checked by the caller: a listed one needs no check.
    const auto label = w.size() == n + 2 ? read_label(w[n]) : std::nullopt;
    // A line that begins with a CVE id can only be a CVE line, so a missing label or a wrong word
    // count is damage and not a banner.
    if (w.more || !label) {
        odd = true;
        return std::nullopt;
    }
    CveLine c{{}, *label, w[n + 1]};
    for (qsizetype i = 0; i < n; ++i) {
        // One malformed id rejects the line with its other ids, since it may be a cut or mixed
        // line.
        if (!is_cve_id(w[i])) {
            odd = true;
            return std::nullopt;
        }
        c.ids.append(w[i]);
    }
    return c;
}

// Attaches each CVE of a cves section to the advisories that list its package with its label;
// a CVE no listed advisory matches is left out rather than given to a guess.
QString read_cves(const Section& s, QList<Advisory>& advisories) {
    // Advisories by package: the first entry of each package, the next ones chained.
    QHash<QStringView, int> first;
    // Entries of one package form a linked list by index; `first` holds the index of its head.
    std::vector<std::pair<qsizetype, int>> entries; // advisory, next entry or -1
    // The keys of `first` are views of the strings in `packages`, so neither those strings nor the
    // list may change while it is in use. The CVE ids are collected in `found` and stored only at
    // the end.
    for (qsizetype i = 0; i < advisories.size(); ++i)
        for (const QString& p : std::as_const(advisories[i]).packages) {
            const int e = static_cast<int>(entries.size());
            auto it = first.find(QStringView(p));
            if (it == first.end()) {
                entries.emplace_back(i, -1);
                first.insert(QStringView(p), e);
            } else {
                // The new entry points to the former head and takes its place: a package of
                // advisories 0 and 2 gives entries (0, -1) and (2, 0), walked as 2, then 0. The
                // sort below makes that order irrelevant.
                entries.emplace_back(i, *it);
                *it = e;
            }
        }
    std::vector<std::pair<qsizetype, QStringView>> found; // advisory, CVE id
    std::vector<qsizetype> targets;
    for (const QStringView line : s.lines) {
        bool odd = false;
        const auto l = read_cve_line(line, odd);
        if (odd)
            return odd_line_cause(line);
        if (!l)
            continue;
        const auto it = first.constFind(l->package);
        if (it == first.constEnd()) {
            // A package that no advisory lists is skipped if it reads as a package; if it does
            // not, the line is damaged. The costlier parse is thus left for unlisted names.
            if (!parse_nevra(l->package))
                return odd_line_cause(line);
            continue;
        }
        // Emptied for each line; the vector is shared between the lines to reuse its memory.
        targets.clear();
        for (int e = *it; e >= 0; e = entries[static_cast<size_t>(e)].second) {
            const Advisory& a = advisories[entries[static_cast<size_t>(e)].first];
            if (a.type == l->label.type && a.severity == l->label.severity)
                targets.push_back(entries[static_cast<size_t>(e)].first);
        }
        // No advisory of this package has the label of the line, so all of them receive the CVE.
        // This happens for instance when read_list raised an advisory from Moderate to Critical
        // and the CVE line still says Moderate.
        if (targets.empty())
            for (int e = *it; e >= 0; e = entries[static_cast<size_t>(e)].second)
                targets.push_back(entries[static_cast<size_t>(e)].first);
        for (const qsizetype i : targets)
            for (const QStringView id : l->ids)
                found.emplace_back(i, id);
    }
    // An advisory with several packages has the same CVE once per package. Sorting by advisory and
    // then id brings the repeats together, which `unique` needs, and leaves each advisory's ids in
    // text order, where CVE-2024-10000 comes before CVE-2024-9999.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (const auto& [i, id] : found)
        advisories[i].cves << id.toString();
    return {};
}

bool kernel_among(const AdvisoryReading& r) {
    // Every kernel package's name begins so; most packages are passed over on that alone.
    const auto maybe = [](const QString& p) {
        // The second form is a package with its epoch in front, such as "0:kernel-...". This is
        // only a cheap filter: is_kernel_package decides on the parsed name.
        return has_prefix(p, QLatin1StringView("kernel")) ||
               (!p.isEmpty() && p[0].isDigit() && p.contains(QLatin1StringView(":kernel")));
    };
    for (const QString& u : r.updates) {
        // Updates are stored as "name.arch", advisory packages with version and release as well,
        // hence a different parser for each of the two loops.
        const auto n = maybe(u) ? parse_name_arch(u) : std::nullopt;
        if (n && is_kernel_package(n->name))
            return true;
    }
    for (const Advisory& a : r.advisories)
        for (const QString& p : a.packages) {
            const auto n = maybe(p) ? parse_nevra(p) : std::nullopt;
            if (n && is_kernel_package(n->name))
                return true;
        }
    return false;
}

// A reading that carries only the tool and the cause; whatever had been read before is not passed
// on.
AdvisoryReading unreadable(const QString& family, const QString& cause) {
    AdvisoryReading r;
    r.family = family;
    r.unreadable = cause;
    return r;
}

} // namespace

AdvisoryReading parse_advisory_output(QStringView out) {
    const Output o = split_output(out);
    // Without the begin marker the command did not get to run, so the first line received, perhaps
    // a shell message, is the best explanation.
    if (!o.begun) {
        if (o.first_line.isEmpty())
            return unreadable({}, QStringLiteral("aucune réponse"));
        return unreadable({},
                          QStringLiteral("réponse inattendue : %1").arg(quoted_line(o.first_line)));
    }
    if (o.tool == QLatin1StringView("none"))
        return unreadable({}, QStringLiteral("ni dnf ni yum sur le serveur"));
    // An empty name means that the text stopped before the tool marker; a cut or altered name ends
    // here too.
    if (o.tool != QLatin1StringView("dnf") && o.tool != QLatin1StringView("yum"))
        return unreadable({}, QStringLiteral("réponse coupée avant le choix de l'outil"));

    AdvisoryReading r;
    r.family = o.tool;
    if (const QString why = section_failure(o, CHECK_UPDATE); !why.isEmpty())
        return unreadable(o.tool, why);
    const Section& updates = o.sections[CHECK_UPDATE];
    // The status is present because section_failure found nothing wrong. With status 0 nothing is
    // pending and the section's lines are not read at all.
    if (*updates.rc == 100 && !read_updates(updates, r.updates))
        return unreadable(o.tool, QStringLiteral("liste des mises à jour illisible"));
    finish_reading(r); // the updates sorted, each once
    // Counted after the duplicates are gone, so a package printed twice is one pending update.
    r.pending = static_cast<int>(r.updates.size());

    // Each step runs only while `why` is empty, so the first cause found is the one reported, and
    // CVEs are attached only to a list that was read in full.
    QString why = section_failure(o, LIST);
    if (why.isEmpty())
        why = read_list(o.sections[LIST], r.advisories);
    if (why.isEmpty())
        why = section_failure(o, CVES);
    if (why.isEmpty())
        why = read_cves(o.sections[CVES], r.advisories);
    // Updates without a single advisory are reported as a cause, since an empty list would suggest
    // that none of them matters for security. With nothing pending, an empty list is a valid
    // answer.
    if (why.isEmpty() && *r.pending > 0 && r.advisories.isEmpty()) {
        const bool unregistered = any_line(updates, QLatin1StringView("not registered")) ||
                                  any_line(o.sections[LIST], QLatin1StringView("not registered"));
        why = unregistered ? QStringLiteral("serveur non enregistré, aucun avis publié pour ces "
                                            "mises à jour")
                           : QStringLiteral("aucun avis publié pour ces mises à jour");
    }
    r.unreadable = why;
    if (!why.isEmpty())
        r.advisories.clear(); // a partial list would read as a sound one
    // Comes after the advisories may have been cleared: the pending updates alone can still reveal
    // a kernel, even when the advisories are unreadable.
    r.kernel_pending = kernel_among(r);
    finish_reading(r);
    return r;
}

AdvisoryReading read_advisories(const CmdResult& result) {
    // A failed command is not parsed, whatever output it left. The error text "TIMEOUT" is given
    // its own wording; any other is quoted as the reason for the lost connection.
    if (result.failed) {
        const QString reason = result.err == QLatin1StringView("TIMEOUT")
                                   ? QStringLiteral("pas de réponse dans le délai")
                                   : QStringLiteral("connexion perdue : %1").arg(result.err);
        return unreadable({}, reason);
    }
    return parse_advisory_output(result.out);
}
