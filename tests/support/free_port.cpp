#include "support/free_port.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

namespace vv::test {

quint16 freePortOn(const QString &host)
{
    // 20000-32767: clear of the well-known ports and of the ephemeral range (32768 and up).
    constexpr int first = 20000, count = 32768 - first;
    const int start = int(QRandomGenerator::global()->bounded(count));
    for (int i = 0; i < count; ++i) {
        const quint16 port = quint16(first + (start + i) % count);
        QTcpServer probe;
        if (probe.listen(QHostAddress(host), port))
            return port;
    }
    return 0;
}

} // namespace vv::test
