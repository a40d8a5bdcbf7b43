#pragma once
// Peers are on the local link: no connection of this program goes through a proxy, whatever the
// environment (http_proxy, https_proxy, all_proxy) or the desktop's settings say. A proxy would
// learn the map of the network, and its peers would be lost.
#include <QNetworkProxy>

namespace vv {

// Process-wide: no application proxy and no system proxy lookup. Runs by itself when the
// application object is made.
void keepConnectionsDirect();

// For each socket and server the program makes, so the rule holds whoever forgot the call above.
template <typename Socket> void connectDirectly(Socket &socket) { socket.setProxy(QNetworkProxy::NoProxy); }

} // namespace vv
