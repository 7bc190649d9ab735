/*
 * Builds request XML as text and reads answers through pugixml nodes. Incoming elements are
 * matched by local name, since the namespace prefix is the server's choice. The readers accept an
 * empty node and give an empty result, so lookups can be chained and checked once at the end.
 * Nodes returned in SoapBody and ObjectContent are handles into the parsed document, not copies,
 * and must not outlive it.
 */
#include "core/snapshots/vsphere_xml.h"

#include <QRegularExpression>

QString xml_escape(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&apos;");
            break;
        // Dropping a forbidden control character alters the text slightly, but keeping it would
        // make the whole request malformed.
        default:
            // Control characters other than tab and line ends cannot appear in XML 1.0.
            if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') &&
                c != QLatin1Char('\r'))
                break;
            out += c;
        }
    }
    return out;
}

// The tag goes in unescaped and must be a valid element name; type and id are escaped.
QString moref_xml(const char* tag, const MoRef& ref) {
    return QStringLiteral("<%1 type=\"%2\">%3</%1>")
        .arg(QLatin1String(tag), xml_escape(ref.type), xml_escape(ref.value));
}

// `method` and `args` are inserted as they are, so texts inside `args` must already be escaped. A
// single arg() call fills the three places, so a "%2" inside `args` is not taken for a place
// marker.
QByteArray soap_envelope(const QString& method, const MoRef& this_ref, const QString& args) {
    const QString xml =
        QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                       "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
                       "envelope/\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                       "<soapenv:Body><%1 xmlns=\"urn:vim25\">%2%3</%1></soapenv:Body>"
                       "</soapenv:Envelope>")
            .arg(method, moref_xml("_this", this_ref), args);
    return xml.toUtf8();
}

QString local_name(const pugi::xml_node& node) {
    const QString name = QString::fromUtf8(node.name());
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    // "soapenv:Body" has its colon at 7, so the name from position 8 on is "Body".
    return colon < 0 ? name : name.mid(colon + 1);
}

// Looks at direct children only. An empty `node` has no children and gives an empty node back.
pugi::xml_node child_named(const pugi::xml_node& node, const char* name) {
    const QString wanted = QString::fromLatin1(name);
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element && local_name(c) == wanted)
            return c;
    return {};
}

// A missing child and an empty one both give an empty string; use child_named() where the
// difference matters.
QString child_text(const pugi::xml_node& node, const char* name) {
    return QString::fromUtf8(child_named(node, name).text().get());
}

MoRef moref_of(const pugi::xml_node& node) {
    if (!node)
        return {};
    // Trimmed because the id is sent back in later requests, where line breaks from an indented
    // answer would make it another id.
    return {QString::fromUtf8(node.attribute("type").value()),
            QString::fromUtf8(node.text().get()).trimmed()};
}

namespace {
// The xsi:type of an element without its prefix.
QString xsi_type(const pugi::xml_node& node) {
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const QString name = QString::fromUtf8(a.name());
        // The prefix must be there: a plain `type` attribute is the one managed object references
        // carry.
        if (name == QLatin1String("xsi:type") || name.endsWith(QLatin1String(":type"))) {
            const QString v = QString::fromUtf8(a.value());
            // "vim25:InvalidState" gives "InvalidState". Without a colon indexOf() is -1, so the
            // cut starts at 0 and keeps the whole value.
            return v.mid(v.indexOf(QLatin1Char(':')) + 1);
        }
    }
    return {};
}

// Skips the declaration, comments and white space that may come before the element.
pugi::xml_node first_element(const pugi::xml_node& node) {
    for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling())
        if (c.type() == pugi::node_element)
            return c;
    return {};
}
} // namespace

QString fault_text(const pugi::xml_node& fault) {
    const QString text = child_text(fault, "faultstring").trimmed();
    if (!text.isEmpty())
        return text;
    // No message: the name of the fault's type, from the detail.
    const pugi::xml_node detail = first_element(child_named(fault, "detail"));
    // The detail's xsi:type is preferred, then its element name. With no detail at all both are
    // empty and the fixed text is returned.
    QString type = xsi_type(detail);
    if (type.isEmpty())
        type = local_name(detail);
    // "InvalidLoginFault" becomes "InvalidLogin"; a bare "Fault" is kept, as cutting it would
    // leave nothing.
    if (type.endsWith(QLatin1String("Fault")) && type.size() > 5)
        type.chop(5);
    return type.isEmpty() ? QStringLiteral("Erreur SOAP sans message") : type;
}

QString localized_fault_text(const pugi::xml_node& error) {
    const QString msg = child_text(error, "localizedMessage").trimmed();
    if (!msg.isEmpty())
        return msg;
    // The element itself is just called `fault`, so its name tells nothing and only the xsi:type
    // can stand in for a message.
    const QString type = xsi_type(child_named(error, "fault"));
    return type.isEmpty() ? QStringLiteral("Erreur inconnue") : type;
}

// Exactly one of the two fields is filled, and callers test `fault` first. An empty document ends
// in the "not an envelope" text.
SoapBody read_soap_body(const pugi::xml_document& doc) {
    const pugi::xml_node envelope = first_element(doc);
    if (!envelope || local_name(envelope) != QLatin1String("Envelope"))
        return {{}, QStringLiteral("Reponse inattendue (pas une enveloppe SOAP)")};
    const pugi::xml_node body = child_named(envelope, "Body");
    const pugi::xml_node first = first_element(body);
    if (!first)
        return {{}, QStringLiteral("Reponse inattendue (corps SOAP vide)")};
    if (local_name(first) == QLatin1String("Fault"))
        return {{}, fault_text(first)};
    return {first, {}};
}

// An empty node means that the property was not in the answer, which callers use as a test.
pugi::xml_node ObjectContent::prop(const QString& name) const {
    for (const auto& p : props)
        if (p.first == name)
            return p.second;
    return {};
}

QList<ObjectContent> read_objects(const pugi::xml_node& retrieve_result, QString* token) {
    QList<ObjectContent> out;
    // Written even when there is no token: an empty one tells the paging loop to stop.
    if (token)
        *token = child_text(retrieve_result, "token").trimmed();
    for (pugi::xml_node o = retrieve_result.first_child(); o; o = o.next_sibling()) {
        if (o.type() != pugi::node_element || local_name(o) != QLatin1String("objects"))
            continue;
        ObjectContent oc;
        oc.obj = moref_of(child_named(o, "obj"));
        for (pugi::xml_node p = o.first_child(); p; p = p.next_sibling()) {
            const QString kind = local_name(p);
            // Values read and paths refused can both occur in one object, so a caller has to look
            // at `missing` before trusting an absent property.
            if (kind == QLatin1String("propSet"))
                oc.props.append({child_text(p, "name"), child_named(p, "val")});
            else if (kind == QLatin1String("missingSet"))
                oc.missing.append(child_text(p, "path"));
        }
        out.append(oc);
    }
    return out;
}

std::optional<QDateTime> parse_xsd_datetime(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(-?\d{4,})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})?\s*$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // Digits alone pass the pattern; a date such as 2026-02-30 is refused by the validity check
    // below.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int hour = m.captured(4).toInt();
    const int minute = m.captured(5).toInt();
    const int second = m.captured(6).toInt();
    // 24:00:00 is the end of the day in XML Schema.
    const bool end_of_day = hour == 24 && minute == 0 && second == 0;
    // QTime has no hour 24, so 2026-12-15T24:00:00 is built as 00:00 on the 15th and moved on a
    // day to the 16th.
    if (end_of_day)
        hour = 0;
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int msec = 0;
    // Padded and cut to three digits: ".5" gives 500 and ".1234567" gives 123, without rounding.
    if (!m.captured(7).isEmpty())
        msec = m.captured(7).mid(1).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    QDateTime dt(date, time.addMSecs(msec), Qt::UTC);
    if (end_of_day)
        dt = dt.addDays(1);
    const QString zone = m.captured(8);
    if (!zone.isEmpty() && zone != QLatin1String("Z")) {
        // For 07:37+02:00 the sign is 1 and the offset 7200 seconds, so 7200 are taken away and
        // 05:37 UTC is left; a negative offset adds.
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        const int offset = zone.mid(1, 2).toInt() * 3600 + zone.mid(4, 2).toInt() * 60;
        if (zone.mid(1, 2).toInt() > 14 || zone.mid(4, 2).toInt() > 59)
            return std::nullopt;
        dt = dt.addSecs(-sign * offset); // local time minus its offset is UTC
    }
    // A year the calendar has but a date and time cannot hold.
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}
