#pragma once
// Bytes from peers decode whole or not at all: no replacement characters, and no sequence cut
// short at the end.
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <optional>

namespace vv {

inline std::optional<QString> decodeStrictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace vv
