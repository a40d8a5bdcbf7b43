#pragma once
// The DNS-SD service of the platform, reached through this narrow interface so tests can
// replace it. One backend talks to the system's DNS-SD daemon; tests use a fake.
#include "core/providers.h"
#include <QCoroTask>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <stdexcept>

namespace vv {

struct DnssdTxtEntry {
    QString key;   // lower case: DNS-SD keys are case-insensitive
    QString value; // empty for a key without "=" as well
    bool operator==(const DnssdTxtEntry &) const = default;
};
using DnssdTxt = QList<DnssdTxtEntry>;

// The value of a TXT key, compared ignoring case; nothing when the key is absent.
std::optional<QString> txtValue(const DnssdTxt &txt, const QString &key);

// A record to publish.
struct DnssdRecord {
    QString name; // instance name
    QString type; // "_service._tcp"
    int port = 0;
    DnssdTxt txt;
};

// A service seen by a browse. Host, port, TXT and addresses are filled in by a resolve.
struct DnssdService {
    QString name;
    QString type;
    QString domain;
    quint32 interfaceIndex = 0;
    QString hostName;
    int port = 0;
    DnssdTxt txt;
    QStringList addresses;  // IPv4 texts, in the order the answers came
    quint64 foundOrder = 0; // set by the browse: a service found later has a higher number
};

// A failure of the DNS-SD service, such as the daemon being absent.
class DnssdError : public std::runtime_error {
public:
    DnssdError(int code, const QString &what);
    int code() const { return code_; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    int code_;
};

class DnssdAdvertisement : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Completes once the record is published, possibly under another name after a conflict
    // (see registeredName); throws DnssdError when it cannot be published.
    virtual QCoro::Task<void> start() = 0;
    // Withdraws the record; harmless when not started.
    virtual void stop() = 0;
    // The name the record is published under; the requested one until a conflict.
    virtual QString registeredName() const = 0;
Q_SIGNALS:
    // The name was taken by another service; publishing goes on under another name.
    void nameConflict(const QString &name);
};

class DnssdBrowse : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Throws DnssdError when the browse cannot begin.
    virtual void start() = 0;
    // Ends the browse and every resolve it started; no event follows.
    virtual void stop() = 0;
    // Asks for the host, port, TXT entries and addresses of a found service. The answer comes
    // as serviceResolved or resolveFailed, unless the service is lost first; throws DnssdError
    // when the resolve cannot begin.
    virtual void resolve(const DnssdService &service) = 0;
    // The first service still found whose foundOrder is above `order`, on its current
    // interface; none past the last. A service is reported found once: this is how a listener
    // that could not take it then comes back for it.
    virtual std::optional<DnssdService> foundAfter(quint64 order) const = 0;
Q_SIGNALS:
    // Found on its first interface, lost when its last interface reports it gone.
    void serviceFound(const vv::DnssdService &service);
    void serviceLost(const vv::DnssdService &service);
    void serviceResolved(const vv::DnssdService &service);
    void resolveFailed(const vv::DnssdService &service, const QString &error);
};

class DnssdBackend {
public:
    virtual ~DnssdBackend() = default;
    // Prepared, not started: the caller connects to the events first.
    virtual std::unique_ptr<DnssdAdvertisement> prepareAdvertisement(DnssdRecord record) = 0;
    virtual std::unique_ptr<DnssdBrowse> prepareBrowse(QString type) = 0;
};

// The system's DNS-SD daemon, supplied at start-up where DNS-SD runs; absent, DNS-SD is left out.
inline const Provider<DnssdBackend> dnssdBackendProvider{QStringLiteral("dnssdBackendProvider"), nullptr};

} // namespace vv

Q_DECLARE_METATYPE(vv::DnssdService)
