#include "core/workbook/excel_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <new>

#include "core/workbook/excel_reader_detail.h"
#include "core/workbook/planning_rules.h"
#include "core/workbook/record_store.h"
#include "core/xlsx/cell_values.h"
#include "core/xlsx/read_ahead_stream.h"
#include "core/xlsx/sheet_rows.h"
#include "core/xlsx/xlsx_workbook.h"
#include "core/xlsx/xlsx_xml.h"

namespace {

// A workbook read from memory is held whole; beyond this it is opened from its file instead.
constexpr qint64 MAX_IN_MEMORY = qint64{512} << 20;

[[noreturn]] void fail(const QString& reason) {
    throw WorkbookError(reason.toStdString());
}

QString from_utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Runs a parsing step on a part, turning malformed XML into the reader's error.
template <class F> auto on_part(std::string_view part, F&& f) {
    try {
        return f();
    } catch (const XmlError& e) {
        throw WorkbookError(malformed_part_reason(part, e.what()));
    }
}

const SheetEntry& find_sheet(const WorkbookInfo& info, const QString& sheet_name) {
    const std::string wanted = sheet_name.toStdString();
    for (const SheetEntry& s : info.sheets) {
        if (s.name == wanted)
            return s;
    }
    fail(QStringLiteral("Feuille « %1 » introuvable dans le classeur").arg(sheet_name));
}

// The cells of one data row that the record needs, located once per row.
struct RowCells {
    std::array<const SheetCell*, PLANNING_FIELD_COUNT> cell{};
};

// The texts of one column already turned into QString, by the bytes they were read from: up to
// 256 of them, kept for the whole sheet. An open table probed from a small hash: it is looked up
// for every row and every such column.
class KeptTexts {
public:
    const QString* find(std::string_view raw) const {
        if (slots_.empty())
            return nullptr;
        for (std::size_t i = hash(raw);; i = (i + 1) & (SLOTS - 1)) {
            const Slot& slot = slots_[i];
            if (!slot.used)
                return nullptr;
            if (slot.raw.size() == raw.size() &&
                std::memcmp(slot.raw.data(), raw.data(), raw.size()) == 0)
                return &slot.text;
        }
    }
    // False when the table is full: the text is not kept.
    bool add(std::string_view raw, const QString& text) {
        if (count_ == MAX)
            return false;
        if (slots_.empty())
            slots_.resize(SLOTS);
        std::size_t i = hash(raw);
        while (slots_[i].used)
            i = (i + 1) & (SLOTS - 1);
        slots_[i] = Slot{std::string(raw), text, true};
        ++count_;
        return true;
    }

private:
    static constexpr std::size_t MAX = 256;
    static constexpr std::size_t SLOTS = 2 * MAX; // at most half full: probes stay short
    static std::size_t hash(std::string_view raw) {
        std::uint32_t h = 2166136261u; // FNV-1a
        for (const char c : raw)
            h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return h & (SLOTS - 1);
    }
    struct Slot {
        std::string raw;
        QString text;
        bool used = false;
    };
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

class ServerRowReader {
public:
    ServerRowReader(const CellValues& values, const FieldColumns& columns,
                    std::size_t shared_strings, const RecordOrigin& origin)
        : values_(values), origin_(origin), shared_text_(shared_strings),
          shared_known_(shared_strings, false) {
        std::uint32_t max_column = 0;
        for (std::uint32_t c : columns)
            max_column = std::max(max_column, c);
        fields_of_column_.assign(max_column + 1, 0);
        for (int f = 0; f < PLANNING_FIELD_COUNT; ++f) {
            if (columns[std::size_t(f)] != 0)
                fields_of_column_[columns[std::size_t(f)]] |= std::uint16_t(1u << f);
        }
    }

    // Appends the row's record when the row qualifies.
    void read(const SheetRow& row, ServerListBuilder& out) const {
        RowCells cells;
        for (const SheetCell& c : row.cells) {
            if (c.column >= fields_of_column_.size())
                continue;
            const std::uint16_t mask = fields_of_column_[c.column];
            for (int f = 0; mask && f < PLANNING_FIELD_COUNT; ++f) {
                if (mask & (1u << f))
                    cells.cell[std::size_t(f)] = &c;
            }
        }
        const QString os = text(row, cells, F_OS);
        if (!is_linux(os))
            return;
        QString server = text(row, cells, F_SERVER);
        if (server.isEmpty())
            return;

        // Every value first, then the record, made in its place and filled there.
        QString env = text(row, cells, F_ENV);
        QString domain = text(row, cells, F_DOMAIN);
        QString app = text(row, cells, F_APP);
        QString accord = approval(row, cells);
        std::optional<QDate> date = planned_date(row, cells);
        QString patcher = text(row, cells, F_PATCHER);
        const SheetCell* server_cell = cells.cell[F_SERVER];
        const bool green = server_cell && argb_equals(values_.fill_argb(*server_cell), EXCEL_GREEN);

        ServerRecord& r = out.emplace();
        r.server = std::move(server);
        r.os = os;
        r.env = std::move(env);
        r.domain = std::move(domain);
        r.app = std::move(app);
        r.accord = std::move(accord);
        r.date_patch = date;
        r.patcher = std::move(patcher);
        r.excel_row = int(row.number);
        if (green) {
            r.already_patched = true;
            r.status = QString::fromUtf8(STATUS_ALREADY_PATCHED);
            r.patch_status = QStringLiteral("PATCHED");
            r.patch_detail = QStringLiteral("Fond vert Excel");
        }
        r.excel_file = origin_.file;
        r.excel_sheet = origin_.sheet;
    }

private:
    QString text(const SheetRow& row, const RowCells& cells, PlanningField f) const {
        const SheetCell* c = cells.cell[std::size_t(f)];
        if (!c)
            return QString();
        // Operating systems, environments, domains and operators repeat from row to row: a
        // shared string is turned into text once and then shared by every record.
        if (c->kind == CellKind::SharedString) {
            const std::string_view raw = row.text_of(*c);
            std::size_t index = 0;
            const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), index);
            if (ec == std::errc() && end == raw.data() + raw.size() &&
                index < shared_text_.size()) {
                if (!shared_known_[index]) {
                    shared_text_[index] = values_.text(row, *c).trimmed();
                    shared_known_[index] = true;
                }
                return shared_text_[index];
            }
        }
        // Inline strings repeat too (operating systems, environments, operators): the same bytes
        // give the same shared text, up to a bound so that a column of distinct names does not
        // fill the memory with them.
        // A column whose texts all differ (the server names) stops being looked up once the
        // kept texts are full and a long run of rows found none of them.
        if (c->kind == CellKind::String && misses_[std::size_t(f)] < MAX_MISSES) {
            const std::string_view raw = row.text_of(*c);
            KeptTexts& seen = inline_text_[std::size_t(f)];
            if (const QString* kept = seen.find(raw)) {
                misses_[std::size_t(f)] = 0;
                return *kept;
            }
            QString t = values_.text(row, *c).trimmed();
            if (!seen.add(raw, t))
                ++misses_[std::size_t(f)];
            return t;
        }
        return values_.text(row, *c).trimmed();
    }

    QString approval(const SheetRow& row, const RowCells& cells) const {
        const SheetCell* c = cells.cell[F_ACCORD];
        if (!c)
            return QStringLiteral("non");
        if (const auto b = values_.boolean(row, *c))
            return *b ? QStringLiteral("oui") : QStringLiteral("non");
        return approval_from_text(values_.text(row, *c));
    }

    std::optional<QDate> planned_date(const SheetRow& row, const RowCells& cells) const {
        const SheetCell* c = cells.cell[F_DATE];
        if (!c)
            return std::nullopt;
        if (const auto d = values_.date(row, *c))
            return d;
        const QString t = values_.text(row, *c).trimmed();
        return t.isEmpty() ? std::nullopt : planned_date_from_text(t);
    }

    const CellValues& values_;
    const RecordOrigin& origin_;
    std::vector<std::uint16_t> fields_of_column_;
    mutable std::vector<QString> shared_text_;
    mutable std::vector<bool> shared_known_;
    static constexpr int MAX_MISSES = 1024;
    mutable std::array<int, PLANNING_FIELD_COUNT> misses_{};

    // Whether an OS text names Linux. The OS texts of a sheet are a handful, shared between rows
    // (see text()): the answer is kept for the last few, recognised by their shared storage,
    // which the kept copies hold so that it cannot be reused for another text meanwhile.
    bool is_linux(const QString& os) const {
        for (const KnownOs& k : known_os_) {
            if (!k.text.isNull() && k.text.constData() == os.constData() &&
                k.text.size() == os.size())
                return k.names_linux;
        }
        const bool names_linux = os.contains(QLatin1String("linux"), Qt::CaseInsensitive);
        if (!os.isDetached()) // shared with a kept text: worth remembering
            known_os_[next_os_++ % known_os_.size()] = {os, names_linux};
        return names_linux;
    }
    struct KnownOs {
        QString text;
        bool names_linux = false;
    };
    mutable std::array<KnownOs, 8> known_os_;
    mutable std::size_t next_os_ = 0;
    mutable std::array<KeptTexts, PLANNING_FIELD_COUNT> inline_text_;
};

std::vector<HeaderKey> header_of(const SheetRow& row, const CellValues& values) {
    std::vector<std::pair<std::uint32_t, QString>> cells;
    for (const SheetCell& c : row.cells) {
        if (values.has_value(row, c))
            cells.emplace_back(c.column, values.text(row, c));
    }
    if (int(cells.size()) < HEADER_MIN_VALUES)
        return {};
    return header_keys(std::move(cells));
}

QStringList names_of(const WorkbookInfo& info) {
    QStringList names;
    for (const SheetEntry& s : info.sheets)
        names << from_utf8(s.name);
    return names;
}

// What turns a cell into a value: the workbook's shared strings and cell formats.
struct CellContext {
    SharedStrings strings;
    CellStyles styles;
};

void load_cell_context(const PartSource& package, const WorkbookInfo& info, CellContext& ctx) {
    if (!info.shared_strings_part.empty() && package.has_part(info.shared_strings_part)) {
        const std::string xml = package.read_part(info.shared_strings_part);
        on_part(info.shared_strings_part, [&] {
            ctx.strings.parse(xml);
            return 0;
        });
    }
    if (!info.styles_part.empty() && package.has_part(info.styles_part))
        ctx.styles = parse_cell_styles(package.read_part(info.styles_part), info.styles_part);
}

const std::string& sheet_part(const PartSource& package, const SheetEntry& sheet) {
    if (sheet.part.empty() || !package.has_part(sheet.part))
        fail(QStringLiteral("Feuille « %1 » : contenu absent du classeur")
                 .arg(from_utf8(sheet.name)));
    return sheet.part;
}

// Finds the header among the top rows, then hands each later row to `on_data(row, columns)`.
// False when the sheet has no header row.
template <class OnData>
bool for_each_data_row(SheetRowReader& rows, const CellValues& values, OnData&& on_data) {
    SheetRow row;
    row.cells.reserve(32);
    // Rows come in ascending order; the header is the first of the top rows with enough values,
    // and every later row is data.
    std::optional<FieldColumns> columns;
    std::uint32_t header_row = 0;
    while (rows.next(row)) {
        if (!columns) {
            if (row.number > HEADER_SEARCH_ROWS)
                break;
            const auto keys = header_of(row, values);
            if (!keys.empty()) {
                columns = resolve_columns(keys);
                header_row = row.number;
            }
            continue;
        }
        if (row.number > header_row)
            on_data(row, *columns);
    }
    return columns.has_value();
}

SheetReadResult read_sheet(const PartSource& package, const WorkbookInfo& info,
                           const SheetEntry& sheet, const RecordOrigin& origin) {
    const std::string& part = sheet_part(package, sheet);
    CellContext ctx;
    load_cell_context(package, info, ctx);
    const CellValues values(ctx.strings, ctx.styles, info.date1904);

    // Inflated piece by piece on a second thread while the pieces before are scanned: the sheet
    // is never held whole, and inflating costs no waiting on a machine with two cores.
    ReadAheadStream stream(package.open_part(part));
    return on_part(part, [&] {
        SheetReadResult result;
        SheetRowReader rows(stream);
        ServerListBuilder records;
        std::optional<ServerRowReader> data;
        const bool has_header =
            for_each_data_row(rows, values, [&](const SheetRow& row, const FieldColumns& columns) {
                if (!data)
                    data.emplace(values, columns, ctx.strings.size(), origin);
                data->read(row, records);
            });
        if (!has_header) {
            result.sheet_names = names_of(info);
            return result;
        }
        // Writers keep rows in order; if one did not, sheet order still wins.
        result.records = records.take();
        const auto by_row = [](const ServerPtr& a, const ServerPtr& b) {
            return a->excel_row < b->excel_row;
        };
        if (!std::is_sorted(result.records.cbegin(), result.records.cend(), by_row))
            std::stable_sort(result.records.begin(), result.records.end(), by_row);
        return result;
    });
}

// Opening: a private copy first (the synchronisation client may hold or replace the file while
// it is read), then the file's bytes in memory, then the file in place. Only the last failure
// reaches the caller.
std::unique_ptr<XlsxPackage> open_from_copy(const QString& path, QTemporaryDir& dir) {
    if (!dir.isValid())
        return nullptr;
    const QString copy = dir.filePath(QFileInfo(path).fileName());
    if (!QFile::copy(path, copy))
        return nullptr;
    try {
        return XlsxPackage::open_file(copy);
    } catch (const WorkbookError&) {
        return nullptr;
    }
}

std::unique_ptr<XlsxPackage> open_from_memory(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_IN_MEMORY)
        return nullptr;
    try {
        QByteArray bytes = file.readAll();
        if (bytes.size() != file.size())
            return nullptr;
        return XlsxPackage::open_buffer(std::move(bytes));
    } catch (const WorkbookError&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

template <class F> auto guard_memory(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        fail(QStringLiteral("Mémoire insuffisante pour lire le classeur"));
    }
}

} // namespace

SheetReadResult read_servers_from_package(const PartSource& package, const QString& sheet_name,
                                          const RecordOrigin& origin) {
    return guard_memory([&] {
        const WorkbookInfo info = read_workbook_info(package);
        return read_sheet(package, info, find_sheet(info, sheet_name), origin);
    });
}

std::map<std::uint32_t, QString>
server_cells_of_rows(const PartSource& package, const WorkbookInfo& info, const QString& sheet_name,
                     std::string_view sheet_xml, const std::set<std::uint32_t>& rows) {
    return guard_memory([&] {
        const SheetEntry& sheet = find_sheet(info, sheet_name);
        CellContext ctx;
        load_cell_context(package, info, ctx);
        const CellValues values(ctx.strings, ctx.styles, info.date1904);
        std::map<std::uint32_t, QString> found;
        on_part(sheet_part(package, sheet), [&] {
            SheetRowReader reader(sheet_xml);
            for_each_data_row(reader, values, [&](const SheetRow& row, const FieldColumns& cols) {
                if (cols[F_SERVER] == 0 || !rows.count(row.number) || found.count(row.number))
                    return;
                QString text;
                for (const SheetCell& c : row.cells) {
                    if (c.column == cols[F_SERVER])
                        text = values.text(row, c).trimmed();
                }
                found.emplace(row.number, text);
            });
            return 0;
        });
        return found;
    });
}

QStringList sheet_names_of_package(const PartSource& package) {
    return guard_memory([&] { return names_of(read_workbook_info(package)); });
}

SheetReadResult read_excel_servers(const QString& filepath, const QString& sheet_name) {
    // Declared before the package so that the copy is closed before its folder goes, on every
    // path out of here.
    QTemporaryDir dir(QDir::tempPath() + QLatin1Char('/') + QLatin1String(READER_TEMP_PREFIX) +
                      QStringLiteral("XXXXXX"));
    std::unique_ptr<XlsxPackage> package = open_from_copy(filepath, dir);
    if (!package)
        package = open_from_memory(filepath);
    if (!package)
        package = XlsxPackage::open_file(filepath);
    return read_servers_from_package(*package, sheet_name, RecordOrigin{filepath, sheet_name});
}

QStringList list_sheet_names(const QString& filepath) {
    std::unique_ptr<XlsxPackage> package = open_from_memory(filepath);
    if (!package)
        package = XlsxPackage::open_file(filepath);
    return sheet_names_of_package(*package);
}
