#pragma once
// The wire form of TXT records: length-prefixed "key=value" strings.
#include "net/mdns/dnssd.h"

#include <QByteArray>

namespace vv {

// Throws DnssdError for an entry longer than the 255 bytes one string can hold.
QByteArray encodeTxtRecord(const DnssdTxt &txt);
// Keys come back in lower case; a repeated key keeps its first value; a truncated tail is dropped.
DnssdTxt decodeTxtRecord(const QByteArray &data);

} // namespace vv
