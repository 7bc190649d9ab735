/*
 * Opens a zip archive from a path or from memory and reads its entries within limits. Both open
 * functions test the first eight bytes before calling libzip, so an unsuitable file gets a
 * specific reason, then hand the archive to an object that owns it. Reading goes from a name to an
 * entry index, then to a ZipPartStream that counts the inflated bytes; read_part drains such a
 * stream into a string. Errors leave through fail() as exceptions, so libzip objects not yet owned
 * must be released before calling it.
 */
#include "core/xlsx/xlsx_package.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <zip.h>

namespace {

[[noreturn]] void fail(const QString& reason) {
    throw WorkbookError(reason.toStdString());
}

QString part_label(std::string_view name) {
    return QStringLiteral("« %1 »").arg(QString::fromUtf8(name.data(), qsizetype(name.size())));
}

QString open_error_reason(int code) {
    switch (code) {
    case ZIP_ER_NOENT:
    case ZIP_ER_OPEN:
    case ZIP_ER_READ:
        return QStringLiteral("Fichier introuvable ou illisible");
    case ZIP_ER_MEMORY:
        return QStringLiteral("Mémoire insuffisante pour ouvrir le classeur");
    case ZIP_ER_NOZIP:
    case ZIP_ER_INCONS:
    case ZIP_ER_SEEK:
    case ZIP_ER_EOF:
        return QStringLiteral("Fichier .xlsx tronqué ou endommagé");
    default:
        return QStringLiteral("Impossible d'ouvrir le classeur (archive zip invalide)");
    }
}

} // namespace

// The order of the tests picks the message: the OLE signature goes first because it would
// otherwise fall into the last, more general case, and an empty head is told apart from a short
// one. Four or more bytes starting with "PK" give an empty string, which both open functions take
// as no problem.
QString package_signature_problem(const QByteArray& head) {
    static const char OLE_MAGIC[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
    if (head.size() >= 8 && std::memcmp(head.constData(), OLE_MAGIC, 8) == 0)
        return QStringLiteral("Ancien format Excel (.xls) ou classeur protégé par mot de passe : "
                              "enregistrez-le au format .xlsx sans mot de passe");
    if (head.isEmpty())
        return QStringLiteral("Le fichier est vide");
    if (head.size() < 4 || !head.startsWith("PK"))
        return QStringLiteral("Le fichier n'est pas un classeur Excel (.xlsx)");
    return {};
}

XlsxPackage::XlsxPackage(zip_t* archive, QByteArray buffer, const PackageLimits& limits)
    : zip_(archive), buffer_(std::move(buffer)), limits_(limits) {}

// Closes the archive without writing anything. This body runs before the members are destroyed, so
// buffer_ still exists while libzip lets go of the bytes it points to.
XlsxPackage::~XlsxPackage() {
    zip_discard(zip_);
}

std::unique_ptr<XlsxPackage> XlsxPackage::open_file(const QString& path,
                                                    const PackageLimits& limits) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("Fichier introuvable ou illisible"));
    const QString problem = package_signature_problem(file.read(8));
    file.close();
    if (!problem.isEmpty())
        fail(problem);

    int code = 0;
    // libzip takes file names in UTF-8 on every platform, Windows included.
    zip_t* archive = zip_open(path.toUtf8().constData(), ZIP_RDONLY, &code);
    if (!archive)
        fail(open_error_reason(code));
    return std::unique_ptr<XlsxPackage>(new XlsxPackage(archive, {}, limits));
}

std::unique_ptr<XlsxPackage> XlsxPackage::open_buffer(QByteArray data,
                                                      const PackageLimits& limits) {
    const QString problem = package_signature_problem(data.left(8));
    if (!problem.isEmpty())
        fail(problem);

    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the bytes. They must stay in place as long as the archive is
    // open, hence the move of `data` into buffer_ below.
    zip_source_t* source =
        zip_source_buffer_create(data.constData(), zip_uint64_t(data.size()), 0, &error);
    if (!source) {
        zip_error_fini(&error);
        fail(QStringLiteral("Mémoire insuffisante pour ouvrir le classeur"));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // The code is copied out before zip_error_fini clears the error. The source is freed here
        // only because opening failed; after a success the archive owns it.
        const int code = zip_error_code_zip(&error);
        zip_source_free(source);
        zip_error_fini(&error);
        fail(open_error_reason(code));
    }
    zip_error_fini(&error);
    // QByteArray's storage does not move when the object does.
    return std::unique_ptr<XlsxPackage>(new XlsxPackage(archive, std::move(data), limits));
}

long long XlsxPackage::locate(std::string_view name) const {
    // libzip needs a terminated string, which a view need not be.
    const std::string key(name);
    return zip_name_locate(zip_, key.c_str(), ZIP_FL_NOCASE);
}

bool XlsxPackage::has_part(std::string_view name) const {
    return locate(name) >= 0;
}

namespace {

// Inflates one entry of the archive on demand, within the package's limits.
class ZipPartStream final : public PartStream {
public:
    ZipPartStream(zip_file_t* file, std::string name, zip_uint64_t compressed,
                  const PackageLimits& limits)
        : file_(file), name_(std::move(name)), compressed_(compressed), limits_(limits) {}
    ~ZipPartStream() override { zip_fclose(file_); }
    ZipPartStream(const ZipPartStream&) = delete;
    ZipPartStream& operator=(const ZipPartStream&) = delete;

    // The checks count the bytes that really came out, not the size the archive declares. With the
    // default limits, 64 MiB inflated from 64 KiB is a ratio of 1024 and fails, while the same
    // ratio at 20 MiB passes, as ratios are tested only above 32 MiB. A return of 0 marks the end
    // of the entry.
    std::size_t read(char* out, std::size_t capacity) override {
        const zip_int64_t n = zip_fread(file_, out, capacity);
        if (n < 0)
            fail(QStringLiteral("Partie %1 endommagée (données compressées invalides)")
                     .arg(part_label(name_)));
        total_ += std::size_t(n);
        if (total_ > limits_.max_part_size)
            fail(QStringLiteral("Partie %1 trop volumineuse").arg(part_label(name_)));
        if (total_ > limits_.ratio_check_from && compressed_ > 0 &&
            double(total_) / double(compressed_) > limits_.max_ratio)
            fail(QStringLiteral("Partie %1 suspecte : taux de compression anormal")
                     .arg(part_label(name_)));
        return std::size_t(n);
    }

private:
    zip_file_t* file_;
    std::string name_;
    zip_uint64_t compressed_;
    PackageLimits limits_;
    std::size_t total_ = 0;
};

} // namespace

std::unique_ptr<PartStream> XlsxPackage::open_part(std::string_view name) const {
    const long long index = locate(name);
    if (index < 0)
        fail(QStringLiteral("Partie %1 absente du classeur").arg(part_label(name)));

    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_, zip_uint64_t(index), 0, &st) != 0)
        fail(QStringLiteral("Partie %1 illisible").arg(part_label(name)));
    // The declared size, when present, allows a refusal before anything is inflated; read()
    // applies the limit again to the actual bytes.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits_.max_part_size)
        fail(QStringLiteral("Partie %1 trop volumineuse").arg(part_label(name)));
    // 0 stands for unknown and turns off the ratio test in read(); the size limit still applies.
    const zip_uint64_t compressed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;

    zip_file_t* file = zip_fopen_index(zip_, zip_uint64_t(index), 0);
    if (!file) {
        const int code = zip_error_code_zip(zip_get_error(zip_));
        if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_WRONGPASSWD || code == ZIP_ER_ENCRNOTSUPP)
            fail(QStringLiteral("Partie %1 chiffrée").arg(part_label(name)));
        if (code == ZIP_ER_COMPNOTSUPP)
            fail(QStringLiteral("Partie %1 : méthode de compression non prise en charge")
                     .arg(part_label(name)));
        fail(QStringLiteral("Partie %1 illisible").arg(part_label(name)));
    }
    return std::make_unique<ZipPartStream>(file, std::string(name), compressed, limits_);
}

std::string XlsxPackage::read_part(std::string_view name) const {
    const std::unique_ptr<PartStream> stream = open_part(name);
    std::string out;
    constexpr std::size_t CHUNK = std::size_t{1} << 20;
    for (;;) {
        const std::size_t used = out.size();
        // Grows by a full chunk, then trims to what arrived: reads of 1 MiB, 0.5 MiB and 0 bytes
        // leave 1.5 MiB. A short read does not end the loop, only an empty one does.
        out.resize(used + CHUNK);
        const std::size_t n = stream->read(out.data() + used, CHUNK);
        out.resize(used + n);
        if (n == 0)
            break;
    }
    return out;
}
