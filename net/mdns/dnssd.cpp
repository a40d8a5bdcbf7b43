/*
 * Turns TXT entries into their wire bytes and back. Encoding refuses what does not fit, while
 * decoding takes what it can from bytes that another machine wrote.
 */
#include "net/mdns/dnssd.h"
#include "net/mdns/dnssd_txt.h"

namespace vv {

std::optional<QString> txtValue(const DnssdTxt &txt, const QString &key)
{
    for (const auto &entry : txt)
        if (entry.key.compare(key, Qt::CaseInsensitive) == 0)
            return entry.value;
    return std::nullopt;
}

DnssdError::DnssdError(int code, const QString &what) : std::runtime_error(what.toStdString()), code_(code) {}

QByteArray encodeTxtRecord(const DnssdTxt &txt)
{
    QByteArray out;
    for (const auto &entry : txt) {
        QByteArray item = entry.key.toUtf8();
        item += '=';
        item += entry.value.toUtf8();
        // The length goes into one byte, so it is checked after the key, "=" and the UTF-8 value
        // are joined. The entry v with value Q10 is written as the byte 5 followed by "v=Q10".
        if (item.size() > 255)
            throw DnssdError(-65540, QStringLiteral("TXT entry \"%1\" is longer than 255 bytes").arg(entry.key));
        out += char(item.size());
        out += item;
    }
    return out;
}

DnssdTxt decodeTxtRecord(const QByteArray &data)
{
    DnssdTxt out;
    qsizetype pos = 0;
    while (pos < data.size()) {
        // Read as unsigned, since a plain char may turn lengths above 127 negative. A zero length
        // gives an empty key and is skipped.
        const int len = quint8(data.at(pos));
        ++pos;
        if (pos + len > data.size())
            break; // truncated: keep what was whole
        const QByteArray item = data.mid(pos, len);
        pos += len;
        const qsizetype eq = item.indexOf('=');
        const QString key = QString::fromUtf8(eq < 0 ? item : item.left(eq)).toLower();
        if (key.isEmpty())
            continue;
        // The first occurrence of a key counts; later ones are ignored.
        if (txtValue(out, key))
            continue;
        out.append({key, eq < 0 ? QString() : QString::fromUtf8(item.mid(eq + 1))});
    }
    return out;
}

} // namespace vv
