#pragma once
// The host side of "velvane.native/macos": method names, argument checks and replies over the
// system services.
#include "core/native/native_channel.h"
#include "host/macos/system_services.h"

namespace vv::host {

class HostChannel final : public NativeChannel {
public:
    explicit HostChannel(SystemServices &services) : services_(services) {}
    QCoro::Task<NativeReply> invokeMethod(QString method, QVariant arguments = {}) override;

private:
    QCoro::Task<NativeReply> loginAction(QString method);
    SystemServices &services_;
};

// The error reply for a failed login-manager request of method.
NativeReply loginFailureReply(const QString &method, const LoginResult &result);

} // namespace vv::host
