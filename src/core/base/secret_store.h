#pragma once
// A secret kept between runs in the operating system's credential store (Windows Credential
// Manager; the Secret Service on Linux), under a name of its own, only when the operator asks
// for it; never in a file of the program. Each operation answers later, with a signal, on the
// thread that owns the object.
#include <QObject>
#include <QString>

class SecretStore : public QObject {
    Q_OBJECT
public:
    static constexpr char SERVICE[] = "VARNOR Linux Quillon";

    // `key`: the secret's name in the store. `service`: the name the entries are kept under;
    // tests use one of their own.
    SecretStore(QString key, QObject* parent = nullptr,
                QString service = QString::fromLatin1(SERVICE));

    void read();                      // answers with read_done
    void keep(const QString& secret); // answers with keep_done
    void forget();                    // answers with forget_done

    // The store holds the secret, as far as this run knows (read, kept or forgotten since).
    bool holds() const { return holds_; }

signals:
    // `secret` is empty when none is kept; `error` is empty unless the store could not be read.
    // Errors are the cause alone, in French ("aucun coffre de mots de passe disponible").
    void read_done(const QString& secret, const QString& error);
    void keep_done(const QString& error);   // empty: kept
    void forget_done(const QString& error); // empty: gone (or there was none)

private:
    QString key_;
    QString service_;
    bool holds_ = false;
};
