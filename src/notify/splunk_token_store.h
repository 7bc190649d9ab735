#pragma once
// The collector token kept between runs in the operating system's credential store (Windows
// Credential Manager; the Secret Service on Linux), only when the operator asks for it; never
// in a file of the program. Each operation answers later, with a signal, on the thread that
// owns the object.
#include <QObject>
#include <QString>

class SplunkTokenStore : public QObject {
    Q_OBJECT
public:
    static constexpr char SERVICE[] = "VARNOR Linux Quillon";

    // `service`: the name the entry is kept under; tests use one of their own.
    explicit SplunkTokenStore(QObject* parent = nullptr,
                              QString service = QString::fromLatin1(SERVICE));

    void read();                     // answers with read_done
    void keep(const QString& token); // answers with keep_done
    void forget();                   // answers with forget_done

    // The store holds a token, as far as this run knows (read, kept or forgotten since).
    bool holds_token() const { return holds_; }

signals:
    // `token` is empty when none is kept; `error` is empty unless the store could not be read.
    // Errors are the cause alone, in French ("aucun coffre de mots de passe disponible").
    void read_done(const QString& token, const QString& error);
    void keep_done(const QString& error);   // empty: kept
    void forget_done(const QString& error); // empty: gone (or there was none)

private:
    QString service_;
    bool holds_ = false;
};
