#pragma once
// Ports for tests' servers that are chosen before the server binds them.
#include <QString>

namespace vv::test {

// A TCP port free on `host` at the time of the call, below the kernel's ephemeral range: the
// outgoing connections and port-0 listeners of tests running alongside take their ports from that
// range, and one of them could take a port chosen there before this test binds it.
quint16 freePortOn(const QString &host);
inline quint16 freeLoopbackPort() { return freePortOn(QStringLiteral("127.0.0.1")); }

} // namespace vv::test
