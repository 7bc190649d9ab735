// The decisions of the snapshot subsystem that need no vCenter: search order, labels, failure
// lines, the machine match, whose snapshot it is, times and ages, the walk over an inventory
// answer, and answers that are not what a vCenter sends.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "core/snapshots/snapshot_naming.h"
#include "core/snapshots/snapshot_revert.h"
#include "core/snapshots/snapshot_tree.h"
#include "core/snapshots/vcenter_endpoints.h"
#include "core/snapshots/vm_inventory.h"
#include "core/snapshots/vsphere_xml.h"

namespace {

// The second entry plays the business vCenter: the expected orders differ only in whether it moves
// to the front, the other two keeping their relative order.
const QStringList HOSTS = {QStringLiteral("g.example"), QStringLiteral("m.example"),
                           QStringLiteral("a.example")};

// A name starting with VP, VI, SP or SI, in either case, puts the second host first: "VPabc01"
// turns g, m, a into m, g, a. "pv01" has the letters in the wrong order and "x" is too short for a
// prefix, so both keep the given order.
TEST(VcenterOrder, BusinessPrefixesGoToTheBusinessVcenterFirst) {
    const QStringList business = {HOSTS[1], HOSTS[0], HOSTS[2]};
    const struct {
        const char* server;
        bool business;
    } cases[] = {{"VPabc01", true}, {"vi01", true}, {"sp01", true}, {"SIx", true},
                 {"vm01", false},   {"x", false},   {"", false},    {"pv01", false}};
    for (const auto& c : cases)
        EXPECT_EQ(get_vcenter_order_for_server(QString::fromLatin1(c.server), HOSTS),
                  c.business ? business : HOSTS)
            << c.server;
}

// Cutting at the first dot also drops a port that follows the domain: "vc-gestion.test:8443"
// becomes "vc-gestion". A name with no dot is returned as it stands.
TEST(VcenterLabel, HostUpToItsFirstDotWithoutPort) {
    EXPECT_EQ(endpoint_label(QStringLiteral("vcenter-a.varnor.local")),
              QStringLiteral("vcenter-a"));
    EXPECT_EQ(endpoint_label(QStringLiteral("vc-gestion.test:8443")), QStringLiteral("vc-gestion"));
    EXPECT_EQ(endpoint_label(QStringLiteral("vc")), QStringLiteral("vc"));
}

TEST(VcenterFailure, FirstRuleThatAppliesGivesTheLine) {
    // The timeout rule comes before the refused one, so "timed out, refused" gives the timeout
    // line. "HTTP 401" counts as a failed login in a Check run only; in a Creation run it falls
    // through to the general line. The certificate row contains "refusé" and still must not be
    // taken for a refused connection.
    const struct {
        const char* error;
        VcenterRun run;
        const char* line;
    } cases[] = {
        {"[WinError 10060] no answer", VcenterRun::Creation, "INJOIGNABLE (timeout)"},
        {"Connection timed out after 10001 milliseconds", VcenterRun::Check,
         "INJOIGNABLE (timeout)"},
        {"[WinError 10061] refused", VcenterRun::Creation, "CONNEXION REFUSEE"},
        {"Failed to connect to 127.0.0.1 port 1: Connection refused", VcenterRun::Check,
         "CONNEXION REFUSEE"},
        {"Login failure", VcenterRun::Creation, "AUTHENTIFICATION ECHOUEE"},
        {"NotAuthenticated", VcenterRun::Check, "AUTHENTIFICATION ECHOUEE"},
        {"HTTP 401", VcenterRun::Check, "AUTHENTIFICATION ECHOUEE"},
        {"HTTP 401", VcenterRun::Creation, "ERREUR — HTTP 401"},
        {"timed out, refused", VcenterRun::Check, "INJOIGNABLE (timeout)"},
        // The program's own French texts of the transport.
        {"Pas de réponse de vc1:443 à temps (délai d'attente dépassé)", VcenterRun::Check,
         "INJOIGNABLE (timeout)"},
        {"Connexion impossible à vc1:443 (délai d'attente dépassé)", VcenterRun::Creation,
         "INJOIGNABLE (timeout)"},
        {"Connexion impossible à vc1:443 (connexion refusée)", VcenterRun::Check,
         "CONNEXION REFUSEE"},
        {"Certificat de vc1:443 refusé (autorité de certification inconnue)", VcenterRun::Check,
         "ERREUR — Certificat de vc1:443 refusé (autorité de certification inconnue)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            classify_vcenter_failure(QStringLiteral("vc1"), QString::fromUtf8(c.error), c.run),
            QStringLiteral("  vCenter vc1 : ") + QString::fromUtf8(c.line))
            << c.error;
    // The error is shown whole, however long.
    const QString long_error(200, QLatin1Char('e'));
    EXPECT_EQ(classify_vcenter_failure(QStringLiteral("vc1"), long_error, VcenterRun::Check),
              QStringLiteral("  vCenter vc1 : ERREUR — ") + long_error);
}

// Case is ignored, and domains may differ: "srv01.a" and "srv01.b" both reduce to "srv01". A mere
// prefix is not enough, so "vpapp10" is not "vpapp1". ".hidden" and ".other" stay apart although
// the part before the first dot is empty in both: an empty short name must not count as equal.
TEST(MachineMatch, WholeNameOrSameNameUpToTheFirstDot) {
    const struct {
        const char* vm;
        const char* server;
        bool match;
    } cases[] = {
        {"vpapp1", "vpapp1", true},
        {"vpapp10", "vpapp1", false},
        {"VPAPP1", "vpapp1", true},
        {"app", "app01", false},
        {"app01", "app", false},
        {"srv01", "srv01.example", true},
        {"srv01.prod.local", "srv01", true},
        {"srv01.a", "srv01.b", true},
        {"srv011.prod", "srv01", false},
        {"", "srv01", false},
        {"srv01", "", false},
        {".hidden", ".hidden", true},
        {".hidden", ".other", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vm_matches(QString::fromLatin1(c.vm), QString::fromLatin1(c.server)), c.match)
            << c.vm << " / " << c.server;
}

// The identifier is compared without regard to case, the TEKO prefix with it. What follows the
// identifier must be a stamp such as 20261214_0930. That keeps "jean" from owning the snapshot of
// "jean_dupont": after "TEKO_jean_" comes "dupont_20261214_0930", which is no stamp.
TEST(SnapshotOwner, WholeIdentifierAndStampOnly) {
    const struct {
        const char* name;
        const char* identifier;
        bool own;
    } cases[] = {
        {"TEKO_jean_20261214_0930", "jean", true},
        {"TEKO_JEAN_20261214_0930", "jean", true},
        {"TEKO_JEANNE_20261214_0930", "jean", false},
        {"TEKO_jean_dupont_20261214_0930", "jean_dupont", true},
        {"TEKO_jean_dupont_20261214_0930", "jean", false},
        {"TEKO_jean_2026121_0930", "jean", false},
        {"TEKO_jean", "jean", false},
        {"teko_jean_20261214_0930", "jean", false},
        {"avant-migration", "jean", false},
        {"TEKO_ops nord_20261214_0930", "Ops Nord", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            is_own_tool_snapshot(QString::fromLatin1(c.name), QString::fromLatin1(c.identifier)),
            c.own)
            << c.name << " / " << c.identifier;
}

TEST(SnapshotNaming, NameDescriptionAndIdentifier) {
    // The 59 seconds show that the stamp is cut to the minute, not rounded: 07:05:59 gives 0705.
    const QDateTime start(QDate(2026, 3, 4), QTime(7, 5, 59));
    EXPECT_EQ(tool_snapshot_name(QStringLiteral("jean"), start),
              QStringLiteral("TEKO_jean_20260304_0705"));
    EXPECT_EQ(snapshot_description(start.date()),
              QStringLiteral("Pre-patch automatique 2026-03-04"));
    // The first argument wins once trimmed. When it is blank the second is used, and when both are
    // empty a fixed name.
    EXPECT_EQ(snap_identifier(QStringLiteral("  ops  "), QStringLiteral("jd")),
              QStringLiteral("ops"));
    EXPECT_EQ(snap_identifier(QStringLiteral("  "), QStringLiteral("jd")), QStringLiteral("jd"));
    EXPECT_EQ(snap_identifier(QString(), QString()), QStringLiteral("brevik"));
}

TEST(XsdDateTime, ZonesFractionsAndNoZone) {
    const QDateTime utc(QDate(2026, 12, 15), QTime(5, 37, 0), Qt::UTC);
    // An offset of 0 is the same instant written another way: 06:37 at +01:00 and 00:37 at -05:00
    // are both 05:37 UTC. Fractions are cut to milliseconds, so .123456789 gives 123. Years too
    // large to hold must come back as no value, not as some wrong time.
    const struct {
        const char* text;
        qint64 offset_ms; // from `utc`, or -1 when unreadable
    } cases[] = {
        {"2026-12-15T05:37:00Z", 0},
        {"2026-12-15T05:37:00", 0}, // no zone: UTC
        {"2026-12-15T05:37:00.250Z", 250},
        {"2026-12-15T05:37:00.123456789Z", 123},
        {"2026-12-15T06:37:00+01:00", 0},
        {"2026-12-15T00:37:00-05:00", 0},
        {"2026-12-15 05:37:00", -1},
        {"2026-13-15T05:37:00Z", -1},
        {"", -1},
        // A date the calendar has, but beyond the times a date and time can hold.
        {"1848963288-12-31T24:00:00-14:00", -1},
        {"1848963288-01-01T00:00:00Z", -1},
    };
    for (const auto& c : cases) {
        const auto t = parse_xsd_datetime(QString::fromLatin1(c.text));
        if (c.offset_ms < 0) {
            EXPECT_FALSE(t.has_value()) << c.text;
        } else {
            ASSERT_TRUE(t.has_value()) << c.text;
            EXPECT_EQ(utc.msecsTo(*t), c.offset_ms) << c.text;
        }
    }
}

// Builds one node of a test tree. The name is also the value of its reference, so nodes with the
// same name share a reference; an empty creation time stands for an unreadable one.
SnapshotNode snap(const QString& name, std::optional<QDateTime> created,
                  QList<SnapshotNode> children = {}) {
    return {{QStringLiteral("VirtualMachineSnapshot"), name}, name, created, children, {}};
}

TEST(RecentSnapshot, StrictlyLessThanAnHourOfThisOperator) {
    // Taken once and used both for the ages and in the call, so the limit is tested to the second:
    // 59 * 60 = 3540 seconds is recent, 3600 is not.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QString own = QStringLiteral("TEKO_jean_20261214_0930");
    // Doubtful times count as recent: one in the future and one that could not be read. Children
    // are searched too, so a two-minute-old one is found under a nine-day-old parent. In the last
    // row only "x" was made just now, and it is not the operator's.
    const struct {
        SnapshotTree tree;
        bool recent;
        const char* why;
    } cases[] = {
        {{}, false, "no snapshot"},
        {{snap(own, now.addSecs(-59 * 60))}, true, "59 minutes"},
        {{snap(own, now.addSecs(-60 * 60))}, false, "60 minutes"},
        {{snap(own, now.addSecs(600))}, true, "in the future"},
        {{snap(own, std::nullopt)}, true, "unreadable time"},
        {{snap(QStringLiteral("TEKO_JEANNE_20261214_0930"), now)}, false, "another operator"},
        {{snap(QStringLiteral("old"), now.addDays(-9), {snap(own, now.addSecs(-120))})},
         true,
         "recent child of an old snapshot"},
        {{snap(own, now.addDays(-2)), snap(QStringLiteral("x"), now, {snap(own, now.addDays(-1))})},
         false,
         "only old ones"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_recent_snap(c.tree, QStringLiteral("jean"), now), c.recent) << c.why;
}

TEST(SnapshotAge, CompleteDaysOnly) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // 3 days and 23 hours are 342000 seconds, about 3.96 days, and count as 3: a day that has
    // begun is not counted.
    EXPECT_EQ(snapshot_age_days(now.addSecs(-(3 * 86400 + 23 * 3600)), now), 3);
    EXPECT_EQ(snapshot_age_days(now.addSecs(-4 * 86400), now), 4);
    // A time in the future and an unreadable one both give age 0, so the caller gets neither a
    // negative nor a missing age.
    EXPECT_EQ(snapshot_age_days(now.addSecs(3600), now), 0);
    EXPECT_EQ(snapshot_age_days(std::nullopt, now), 0);
}

// ---- answers -----------------------------------------------------------------------------------

QString retrieve_answer(const char* objects) {
    // The envelope and body carry a prefix while the response uses a default namespace, so the
    // readers must cope with both. The xsi prefix is declared here because the object fragments
    // use xsi:type without declaring it.
    return QStringLiteral(
               "<?xml version=\"1.0\"?><soapenv:Envelope "
               "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
               "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body>"
               "<RetrievePropertiesExResponse xmlns=\"urn:vim25\"><returnval>%1</returnval>"
               "</RetrievePropertiesExResponse></soapenv:Body></soapenv:Envelope>")
        .arg(QString::fromLatin1(objects));
}

VmInventory inventory_of(const char* objects) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(retrieve_answer(objects).toUtf8().constData()));
    VmInventory inv;
    const SoapBody body = read_soap_body(doc);
    for (const ObjectContent& o : read_objects(child_named(body.response, "returnval"), nullptr))
        inv.add(o);
    // Built only after the last object is added, so an object may come later in the answer than
    // the folder that refers to it.
    inv.build({QStringLiteral("Folder"), QStringLiteral("root")});
    return inv;
}

QStringList names(const VmInventory& inv) {
    QStringList out;
    for (const VmRef& vm : inv.machines())
        out << vm.name;
    return out;
}

// These macros join adjacent string literals, so their arguments must be literals too. kids takes
// several REF(...) in a row with no comma between them; an empty string gives a folder without
// children.
#define FOLDER(id, kids)                                                                           \
    "<objects><obj type=\"Folder\">" id "</obj><propSet><name>childEntity</name>"                  \
    "<val xsi:type=\"ArrayOfManagedObjectReference\">" kids "</val></propSet></objects>"
#define DC(id, vmfolder)                                                                           \
    "<objects><obj type=\"Datacenter\">" id "</obj><propSet><name>vmFolder</name>"                 \
    "<val type=\"Folder\">" vmfolder "</val></propSet></objects>"
#define VM(id, name)                                                                               \
    "<objects><obj type=\"VirtualMachine\">" id "</obj><propSet><name>name</name>"                 \
    "<val xsi:type=\"xsd:string\">" name "</val></propSet></objects>"
#define REF(type, id) "<ManagedObjectReference type=\"" type "\">" id "</ManagedObjectReference>"

// The walk takes dc1 first: m1, then folder f1 with m2, then m3, the VirtualApp in between adding
// nothing. dc2 adds m4. "odd" is a Folder among the datacenters and ends the walk there, so m5
// under dc3 is not found although its object is in the answer.
TEST(InventoryWalk, DepthFirstFoldersBeforeLaterMachinesAndStopsAtANonDatacenter) {
    const VmInventory inv = inventory_of(
        FOLDER("root", REF("Datacenter", "dc1") REF("Datacenter", "dc2") REF("Folder", "odd")
                           REF("Datacenter", "dc3")) DC("dc1", "v1")
            FOLDER("v1", REF("VirtualMachine", "m1") REF("Folder", "f1") REF("VirtualApp", "app")
                             REF("VirtualMachine", "m3")) FOLDER("f1", REF("VirtualMachine", "m2"))
                VM("m1", "one") VM("m2", "two") VM("m3", "three") DC("dc2", "v2")
                    FOLDER("v2", REF("VirtualMachine", "m4")) VM("m4", "four") FOLDER("odd", "")
                        DC("dc3", "v3") FOLDER("v3", REF("VirtualMachine", "m5")) VM("m5", "five"));
    EXPECT_EQ(names(inv), (QStringList{QStringLiteral("one"), QStringLiteral("two"),
                                       QStringLiteral("three"), QStringLiteral("four")}));
    EXPECT_FALSE(inv.find_vm(QStringLiteral("five")).has_value());
    EXPECT_EQ(inv.find_vm(QStringLiteral("TWO.example"))->ref.value, QStringLiteral("m2"));
}

// f1 stands before m1 in v1, so a walk that gave up at the unreadable folder would lose m1 and
// return an empty list.
TEST(InventoryWalk, UnreadableFolderEndsThatFolderOnly) {
    // f1's children could not be read (a missingSet): the walk goes on with its next sibling.
    const VmInventory inv =
        inventory_of(FOLDER("root", REF("Datacenter", "dc1")) DC("dc1", "v1") FOLDER(
            "v1",
            REF("Folder", "f1") REF(
                "VirtualMachine",
                "m1")) "<objects><obj type=\"Folder\">f1</obj><missingSet><path>childEntity</path>"
                       "<fault><fault "
                       "xsi:type=\"NoPermission\"/></fault></missingSet></objects>" VM("m1",
                                                                                       "one"));
    EXPECT_EQ(names(inv), QStringList{QStringLiteral("one")});
}

// A fault's text is its faultstring or, when that is empty, the xsi:type found in the detail:
// InvalidLogin, not the element name InvalidLoginFault. Elements are found with or without a
// prefix. A page that parses as XML but is no envelope, and an envelope with an empty body, each
// get their own text.
TEST(SoapAnswers, FaultsAndForeignDocumentsBecomeShortTexts) {
    const struct {
        const char* xml;
        const char* fault;
    } cases[] = {
        {"<Envelope><Body><Fault><faultcode>ServerFaultCode</faultcode>"
         "<faultstring>Login failure</faultstring></Fault></Body></Envelope>",
         "Login failure"},
        {"<e:Envelope xmlns:e=\"x\"><e:Body><e:Fault><faultstring/><detail>"
         "<InvalidLoginFault xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:type=\"InvalidLogin\"/></detail></e:Fault></e:Body></e:Envelope>",
         "InvalidLogin"},
        {"<html><body>Service Unavailable</body></html>",
         "Reponse inattendue (pas une enveloppe SOAP)"},
        {"<Envelope><Body/></Envelope>", "Reponse inattendue (corps SOAP vide)"},
    };
    for (const auto& c : cases) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(c.xml)) << c.xml;
        EXPECT_EQ(read_soap_body(doc).fault, QString::fromLatin1(c.fault)) << c.xml;
    }
}

// A round trip: the text is escaped, put in an envelope, parsed and read back. The five characters
// special to XML return unchanged; the control character, which XML 1.0 does not allow even as a
// reference, is gone.
TEST(SoapRequests, TextIsEscaped) {
    const QByteArray env = soap_envelope(
        QStringLiteral("Login"), {QStringLiteral("SessionManager"), QStringLiteral("sm")},
        QStringLiteral("<password>%1</password>").arg(xml_escape(QStringLiteral("a<b>&\"c'\x01"))));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_buffer(env.constData(), env.size()));
    const pugi::xml_node login = read_soap_body(doc).response;
    EXPECT_EQ(child_text(login, "password"), QStringLiteral("a<b>&\"c'"));
    EXPECT_EQ(moref_of(child_named(login, "_this")).value, QStringLiteral("sm"));
}

TEST(SnapshotInfo, TreeInApiOrderAndPreorder) {
    // Two roots, the first with one child: preorder gives a, then its child b, then c. The
    // creation time of b is "bad", which leaves its time empty but keeps the snapshot in the tree.
    const char* xml =
        "<val><currentSnapshot type=\"VirtualMachineSnapshot\">s3</currentSnapshot>"
        "<rootSnapshotList><snapshot type=\"VirtualMachineSnapshot\">s1</snapshot><name>a</name>"
        "<createTime>2026-12-01T10:00:00Z</createTime>"
        "<childSnapshotList><snapshot type=\"VirtualMachineSnapshot\">s2</snapshot><name>b</name>"
        "<createTime>bad</createTime></childSnapshotList></rootSnapshotList>"
        "<rootSnapshotList><snapshot type=\"VirtualMachineSnapshot\">s3</snapshot><name>c</name>"
        "<createTime>2026-12-02T10:00:00Z</createTime></rootSnapshotList></val>";
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml));
    const SnapshotTree tree = read_snapshot_info(doc.first_child());
    QStringList order;
    for (const SnapshotNode& s : preorder(tree))
        order << s.name + QLatin1Char('=') + s.ref.value;
    EXPECT_EQ(order, (QStringList{QStringLiteral("a=s1"), QStringLiteral("b=s2"),
                                  QStringLiteral("c=s3")}));
    EXPECT_FALSE(tree[0].children[0].create_time.has_value());
}

} // namespace

// A server listed twice in a selection, in any spelling, goes back to its snapshot once: the
// first line of it stays, in the selection's order.
TEST(RevertRules, AServerListedTwiceGoesBackOnce) {
    // With these domains removed and case ignored, "srv01.prod.example.test" and "SRV01" are both
    // srv01, and "Srv02.rec.example.test" is srv02.
    const QStringList suffixes = {QStringLiteral("prod.example.test"),
                                  QStringLiteral("rec.example.test")};
    QList<RevertTarget> targets;
    // Of these seven names four stay: the third, fourth and sixth repeat an earlier server.
    // "srv010" stays because whole names are compared, not their beginnings.
    for (const char* name : {"srv01", "srv02", "SRV01", "srv01.prod.example.test", "srv03",
                             "Srv02.rec.example.test", "srv010"}) {
        RevertTarget t;
        t.record.server = QString::fromUtf8(name);
        targets << t;
    }
    QStringList kept;
    for (const RevertTarget& t : distinct_targets(targets, suffixes))
        kept << t.record.server;
    EXPECT_EQ(kept, (QStringList{"srv01", "srv02", "srv03", "srv010"}));
}
