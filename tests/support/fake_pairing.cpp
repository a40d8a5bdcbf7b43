/*
 * Pairing code runs here against favourites and settings in memory, while its requests leave
 * through a real HttpsClient. Calls leave their arguments in public lists that a test reads
 * afterwards, and public fields decide what comes back. The scripted prompt settles each
 * PendingPairing according to its script and may stay suspended until release(); the scripted
 * sheet answers at once.
 */
#include "support/fake_pairing.h"

#include "core/stores/favorite_devices.h"

#include <stdexcept>

namespace vv::test {

FakePairingServices::FakePairingServices(std::optional<TlsIdentity> identity) : identity_(std::move(identity))
{
    // Reads the member, as the parameter has been moved from by now. Without an identity the
    // fingerprint stays empty until a test sets it.
    if (identity_)
        fingerprint = identity_->fingerprint;
}

QCoro::Task<void> FakePairingServices::saveFavorite(FavoriteDevice favorite)
{
    // Counted before the failure check, so saves includes the attempts that throw and leave
    // favorites_ unchanged.
    ++saves;
    if (failSave)
        throw std::runtime_error("disk full");
    // As the favourites store does it.
    favorites_ = *FavoriteDevicesNotifier::apply(favorites_, SaveFavoriteAction{std::move(favorite)});
    co_return;
}

QString FakePairingServices::newPairingKey()
{
    // With keys holding only "a", the first call returns "a" and the second a random key;
    // issuedKeys then holds both.
    const QString key = keys.isEmpty() ? randomPairingKey() : keys.takeFirst();
    issuedKeys.append(key);
    return key;
}

QCoro::Task<RegisterDto> FakePairingServices::ownRegisterDto(std::optional<PairingServerStart> who,
                                                             qint64 allowedPowerActions, QString peerIp)
{
    // An explicit start wins over the running server, and that one over the settings.
    if (!who)
        who = running ? *running : PairingServerStart{settings_.deviceName, fingerprint, settings_.port};
    // Stays unset when Wake-on-LAN is off or localMacs is empty. The peer is noted in the second
    // case too, as the lookup was still asked for.
    std::optional<QStringList> macs;
    if (settings_.allowWakeOnLan) {
        askedMacsFor.append(peerIp);
        if (!localMacs.isEmpty())
            macs = localMacs;
    }
    co_return RegisterDto{
        .alias = who->alias,
        .deviceModel = QStringLiteral("Test Model"),
        .deviceType = DeviceType::mac,
        .fingerprint = who->fingerprint,
        .port = who->port,
        .version = QStringLiteral("Q10"),
        .macAddresses = macs,
        .allowedPowerActions = allowedPowerActions,
        .allowWakeOnLan = settings_.allowWakeOnLan,
    };
}

QCoro::Task<HttpResult> FakePairingServices::send(HttpClientRequest request)
{
    // Recorded before the request is moved into the client, so requests that fail to connect are
    // listed too.
    sent.append(request);
    HttpsClientOptions options;
    options.connectTimeout = Millis(5'000);
    options.sendTimeout = Millis(5'000);
    options.receiveTimeout = std::nullopt;
    const HttpsClient client(identity_, nullptr, options);
    // The client lives in this coroutine's frame; awaiting here keeps it alive until the result is
    // in.
    co_return co_await client.send(std::move(request));
}

QCoro::Task<bool> FakePairingServices::recheckDevice(Device device)
{
    rechecked.append(device);
    co_return recheckAnswers;
}

QStringList FakePairingServices::logLines() const
{
    QStringList lines;
    for (const LogEntry &e : log_.state())
        lines.append(e.log);
    return lines;
}

QCoro::Task<bool> ScriptedPairingPrompt::showPairingRequest(std::shared_ptr<PendingPairing> request)
{
    shown.append(request->candidate());
    current = request;
    switch (script) {
    case Script::approve: {
        // The edit changes only what is approved; shown keeps the candidate as it arrived.
        FavoriteDevice approved = edit ? edit(request->candidate()) : request->candidate();
        const PendingPairing::Answer answer = co_await request->approve(std::move(approved));
        answers.append(answer);
        co_return true;
    }
    case Script::decline:
        request->decline();
        co_return true;
    case Script::close:
        co_return true;
    case Script::noPage:
        co_return false;
    case Script::holdOpen: {
        // Each held page gets its own channel. The local copy keeps that channel alive during the
        // wait even if a later request replaces open_, after which release() reaches only the
        // newer page.
        open_ = std::make_shared<OneShot<bool>>();
        auto open = open_;
        co_await open->receive();
        co_return true;
    }
    }
    // Reached only if script holds a value outside the enumerators, since each case above returns.
    co_return false;
}

void ScriptedPairingPrompt::release()
{
    if (open_)
        open_->send(true);
}

QCoro::Task<bool> ScriptedPairingUi::confirm(QString title, QString message, QString confirmLabel)
{
    sheets.append(Sheet{title, message, confirmLabel});
    co_return confirmAnswer;
}

} // namespace vv::test
