/*
 * Opens a kernel netlink socket for link and IPv4 address events and turns its traffic into the
 * changed() signal. start() creates and binds the socket, then hands the descriptor to a notifier
 * that calls drain(). The messages are read but not parsed, so a listener learns that something
 * changed, not what.
 */
#include "net/discovery/connectivity_watcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vv {

NetlinkConnectivityWatcher::~NetlinkConnectivityWatcher()
{
    // The notifier goes before the descriptor is closed, so it never watches a closed or reused
    // number.
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

bool NetlinkConnectivityWatcher::start()
{
    if (fd_ >= 0)
        return true;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    sockaddr_nl sa{};
    sa.nl_family = AF_NETLINK;
    sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) < 0) {
        error_ = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return false;
    }
    // Stored only after bind has succeeded: a failed start leaves fd_ at -1, and start() can be
    // tried again.
    fd_ = fd;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &NetlinkConnectivityWatcher::drain);
    return true;
}

void NetlinkConnectivityWatcher::drain()
{
    // Every message of these groups is a change; a lost message (ENOBUFS) is one too.
    bool any = false;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == ENOBUFS) {
            any = true;
            continue;
        }
        break;
    }
    if (any)
        Q_EMIT changed();
}

} // namespace vv
