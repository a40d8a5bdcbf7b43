/*
 * Sends a pairing request to a peer and turns its answer into a stored favourite. One coroutine
 * carries the whole exchange: it may ask the user, builds a candidate from the device and any
 * favourite of the same identity, posts a fresh key, checks the reply and saves. The reply must
 * pass the checks of status, format, fingerprint and key in that order, and a failed check ends
 * the coroutine before the save. The text helpers turn a reply body of whatever kind, or a
 * transport failure, into words for the log and the notices.
 */
#include "net/pairing/pairing_client.h"

#include "core/l10n/locale_settings.h"
#include "core/log.h"
#include "core/network_log.h"
#include "core/stores/favorite_devices.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace vv {

namespace {

// Strings come back bare, without JSON quotes, while objects and arrays become compact JSON. Null
// and undefined both fall through to "null".
QString jsonText(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (v.isDouble()) {
        const double d = v.toDouble();
        // A whole number is printed as an integer, since the default format for doubles keeps six
        // significant digits: 1234567 stays "1234567" instead of "1.23457e+06", while 1.5 gives
        // "1.5".
        return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
    }
    return QStringLiteral("null");
}

QString bodyText(const HttpBody &body)
{
    if (const auto *o = std::get_if<QJsonObject>(&body))
        return jsonText(*o);
    if (const auto *v = std::get_if<QJsonValue>(&body))
        return jsonText(*v);
    return std::get<QString>(body);
}

QString pairUrl(const Device &device)
{
    return QStringLiteral("https://%1:%2/ostrel/remote/pair").arg(device.ip).arg(device.port);
}

} // namespace

// The peer's texts pass through boundedPeerText because the peer chooses them and they end up in
// our log and notices.
QString describePairingFailure(const HttpResult &result)
{
    if (const auto *failure = std::get_if<HttpFailure>(&result))
        return failure->message;
    const HttpReply &reply = std::get<HttpReply>(result);
    QString message;
    std::optional<QString> code;
    if (const auto *o = std::get_if<QJsonObject>(&reply.body)) {
        const QJsonValue m = o->value(QStringLiteral("message"));
        // Without a usable "message" the whole object is shown: status 500 with {"error":"x"}
        // gives [500] {"error":"x"}.
        message = m.isUndefined() || m.isNull() ? jsonText(*o) : jsonText(m);
        // Only a string counts as a code; a numeric one is left out of the head, which is then the
        // bare status.
        if (const QJsonValue c = o->value(QStringLiteral("code")); c.isString())
            code = c.toString();
    } else {
        message = bodyText(reply.body);
    }
    QString head = QString::number(reply.status);
    if (code)
        head += QLatin1Char('/') + boundedPeerText(*code);
    return QLatin1Char('[') + head + QStringLiteral("] ") + boundedPeerText(message);
}

PairingClient::PairingClient(PairingServices &services, PairingUi &ui) : services_(services), ui_(ui) {}

std::shared_ptr<PairingClient> makePairingClient(ProviderContainer &c)
{
    return std::make_shared<PairingClient>(c.read(pairingServicesProvider), c.read(pairingUiProvider));
}

std::shared_ptr<PeerPairing> makePeerPairing(ProviderContainer &c)
{
    // The empty owner makes this a non-owning pointer: it does not keep the client alive, so the
    // client behind pairingClientProvider must outlive every user of the result.
    return std::shared_ptr<PeerPairing>(std::shared_ptr<void>(), &c.read(pairingClientProvider));
}

// The device is taken by value so that it lives in the coroutine's frame across the waits. The
// client itself is reached through a plain this and must outlive the task.
QCoro::Task<void> PairingClient::pair(Device device, bool confirm)
{
    // Read at each use: the language may change while the peer's user decides.
    auto tr = [] { return LocaleSettings::instance().currentTranslations(); };
    if (confirm && ui_.mounted()) {
        const bool go = co_await ui_.confirm(tr()->pairRequest().title(device.alias), tr()->pairRequest().body(),
                                             tr()->pairRequest().send());
        if (!go)
            co_return;
    }

    // Pairing again with a known device keeps what was settled for it, such as alias, power
    // permissions and the hidden flag, while address, port, type and model come from the device as
    // it is now.
    const std::optional<FavoriteDevice> existing = favoriteOfIdentity(services_.favorites(), device.fingerprint);
    // This key plays two parts: it is the favourite's id here and the pairId sent to the peer. The
    // peer's own key arrives in the answer and becomes the favourite's pairId.
    const QString key = services_.newPairingKey();
    // For the MAC addresses, a device that does not allow waking gets none, then a list already
    // stored wins, and the announced list comes last. The pairId stays empty until the peer has
    // answered.
    const FavoriteDevice candidate{
        .id = key,
        .fingerprint = existing ? existing->fingerprint : canonicalFingerprint(device.fingerprint),
        .ip = device.ip,
        .port = device.port,
        .alias = existing ? existing->alias : device.alias,
        .deviceType = device.deviceType,
        .deviceModel = device.deviceModel,
        .macAddresses = !device.allowWakeOnLan               ? std::nullopt
                        : existing && existing->macAddresses ? existing->macAddresses
                                                             : normalizedMacList(device.macAddresses),
        .pairId = std::nullopt,
        .allowedPowerActions = existing ? existing->allowedPowerActions : defaultAllowedPowerActions,
        .remoteAllowedPowerActions = existing ? existing->remoteAllowedPowerActions : device.allowedPowerActions,
        .hideDevice = existing ? existing->hideDevice : false,
        .editedAlias = existing ? existing->editedAlias : std::nullopt,
    };
    const QString name = candidate.displayName();
    NetworkLogNotifier &netLog = services_.networkLog();
    // Whether the interface is mounted is checked at each notice, because it may go away while the
    // coroutine waits for the peer.
    auto info = [this](const QString &text) {
        if (ui_.mounted())
            ui_.showInfo(text);
    };
    auto error = [this](const QString &text) {
        if (ui_.mounted())
            ui_.showError(text);
    };

    services_.expectFingerprint(device);
    HttpResult result;
    // Building our own info is inside the try as well, so a failure there is logged and shown like
    // a failed send instead of reaching the caller.
    try {
        // With our server stopped, the configured alias and port still tell the peer who we are.
        const RegisterDto own =
            co_await services_.ownRegisterDto(std::nullopt, candidate.allowedPowerActions, device.ip);
        const PairDto body{.info = own, .pairId = key};
        netLog.addLog(QStringLiteral("[TCP] Sending /PAIR to %1, %2").arg(device.alias, device.ip));
        info(tr()->notice().pairingRequestSent(name));
        HttpClientRequest request;
        request.method = "POST";
        request.url = QUrl(pairUrl(device));
        request.headers.set("content-type", "application/json");
        request.body = body.toJson().toUtf8();
        // Pins the connection to the certificate of the device the user picked; the answer is
        // compared with the same fingerprint below.
        request.expectedFingerprint = device.fingerprint;
        result = co_await services_.send(std::move(request));
    } catch (...) {
        const QString text = log::describe(std::current_exception());
        netLog.addLog(QStringLiteral("[TCP] Error while pairing with %1: %2").arg(device.alias, text));
        error(text);
        co_return;
    }

    // Null when the result holds an HttpFailure, meaning that no HTTP reply came; the branches
    // below rely on that distinction.
    const HttpReply *reply = std::get_if<HttpReply>(&result);
    if (!reply || !reply->isSuccess()) {
        const QString described = describePairingFailure(result);
        netLog.addLog(QStringLiteral("[TCP] Error while pairing with %1: %2").arg(device.alias, described));
        // PairingRoute answers 409 while another device holds its slot and 429 when the slot is
        // held for our own fingerprint. The latter means the earlier request still waits for the
        // user, hence information and not an error.
        if (reply && reply->status == 403)
            error(tr()->errors().pairingDeclined(name));
        else if (reply && reply->status == 409)
            error(tr()->errors().busy(name));
        else if (reply && reply->status == 429)
            info(tr()->notice().waitingForApproval(name));
        else if (!reply && std::get<HttpFailure>(result).kind == HttpFailureKind::ConnectionError) {
            // A failed connection alone does not prove the device is offline. If the recheck gets
            // an answer, the transport's own text is shown, because "offline" would mislead.
            const bool answering = co_await services_.recheckDevice(device);
            error(answering ? described : tr()->errors().offline(name));
        } else {
            error(name + QStringLiteral(": ") + described);
        }
        co_return;
    }

    netLog.addLog(QStringLiteral("[TCP] Pairing response from %1: %2").arg(device.alias).arg(reply->status));
    // Success with another status is refused too, since only a 200 is taken to carry the peer's
    // key.
    if (reply->status != 200) {
        error(tr()->errors().pairingError(reply->status, name));
        co_return;
    }
    PairDto answer;
    try {
        answer = PairDto::fromJson(QString::fromUtf8(reply->rawBody));
    } catch (const DecodeError &) {
        error(tr()->errors().invalidResponse(name));
        co_return;
    }
    // The info in the body must name the same device as the pinned connection. Letter case is
    // ignored, so "AB12" matches "ab12".
    if (answer.info.fingerprint.toLower() != device.fingerprint.toLower()) {
        netLog.addLog(QStringLiteral("[TCP] Pairing fingerprint mismatch from %1: expected %2, got %3")
                          .arg(device.alias, device.fingerprint, boundedPeerText(answer.info.fingerprint)));
        error(tr()->errors().invalidResponse(name));
        co_return;
    }
    // The key goes into every later request's URL: only a well-formed one is kept.
    if (!isWellFormedPairingKey(answer.pairId)) {
        netLog.addLog(QStringLiteral("[TCP] Malformed pairing key from %1").arg(device.alias));
        error(tr()->errors().invalidResponse(name));
        co_return;
    }

    const std::optional<QStringList> replyMacs =
        answer.info.allowWakeOnLan ? normalizedMacList(answer.info.macAddresses) : std::nullopt;
    netLog.addLog(QStringLiteral("[TCP] Pairing Wake-on-LAN from %1: %2, MAC %3")
                      .arg(device.alias,
                           answer.info.allowWakeOnLan ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                           replyMacs ? replyMacs->join(QStringLiteral(", ")) : QStringLiteral("none")));

    // A peer that does not allow waking contributes no addresses, a usable list in its reply comes
    // next, and the candidate's list is the fallback. The power actions the peer has just granted
    // replace the candidate's earlier value.
    const FavoriteDevice paired = candidate.copyWith({
        .macAddresses = !answer.info.allowWakeOnLan ? std::optional<QStringList>()
                        : replyMacs                 ? replyMacs
                                                    : candidate.macAddresses,
        .pairId = std::optional<QString>(answer.pairId),
        .remoteAllowedPowerActions = std::optional<qint64>(answer.info.allowedPowerActions),
    });
    // Outside any try: a failed save goes to the caller, and the success notice below is then not
    // shown.
    co_await services_.saveFavorite(paired);
    info(tr()->notice().pairedWith(name));
}

} // namespace vv
