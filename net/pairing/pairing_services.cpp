/*
 * Checks and creates pairing keys, tidies MAC address lists and sends pairing notices to the log
 * when there is no view. Apart from the log, these functions touch no shared state.
 */
#include "net/pairing/pairing_services.h"

#include "core/log.h"
#include "net/wol/wake_on_lan.h"

#include <QRandomGenerator>

namespace vv {

void LoggedPairingUi::showInfo(const QString &message) { loggers::init().info(message); }
void LoggedPairingUi::showError(const QString &message) { loggers::init().warning(message); }

bool isWellFormedPairingKey(const QString &text)
{
    if (text.size() != 32)
        return false;
    for (const QChar c : text) {
        const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                         || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                         || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!hex)
            return false;
    }
    return true;
}

std::optional<QStringList> normalizedMacList(const std::optional<QStringList> &macs)
{
    if (!macs)
        return std::nullopt;
    QStringList out;
    for (const QString &mac : *macs) {
        // The limit counts accepted entries, so unreadable or repeated addresses use up no place.
        // Repeats are found after normalising, which makes two spellings of one address count
        // once.
        if (out.size() == maxMacAddresses)
            break;
        if (const std::optional<QString> n = normalizeMacAddress(mac); n && !out.contains(*n))
            out.append(*n);
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

QString randomPairingKey()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    // Four 32-bit words are 16 bytes and give 32 hex digits, the length isWellFormedPairingKey
    // demands.
    QByteArray bytes(reinterpret_cast<const char *>(words), sizeof(words));
    return QString::fromLatin1(bytes.toHex());
}

} // namespace vv
