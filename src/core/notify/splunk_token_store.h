#pragma once
// The collector token kept between runs in the system's credential store, under its own name.
#include "core/base/secret_store.h"

class SplunkTokenStore : public SecretStore {
public:
    explicit SplunkTokenStore(QObject* parent = nullptr,
                              QString service = QString::fromLatin1(SERVICE))
        : SecretStore(QStringLiteral("splunk_hec_token"), parent, std::move(service)) {}

    bool holds_token() const { return holds(); }
};
