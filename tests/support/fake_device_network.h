/*
 * Stands in for the device network with public fields that a test sets and reads. Queries answer
 * from those fields, and commands append a line to one shared log in the order they run. New state
 * is stored before its signal is emitted, so a slot that queries back sees the new values. The
 * coroutines await nothing, so none of them pauses halfway.
 */
#pragma once
// The devices pages' view of the network, scripted: a nearby list, a server that restarts as told,
// look-ups that answer from a table, and a record of every call.
#include "ui/devices/device_network.h"

#include <QHash>
#include <QStringList>
#include <functional>

namespace vv::test {

class FakeDeviceNetwork final : public ui::DeviceNetwork {
public:
    QList<Device> nearby;
    bool isScanning = false;
    std::optional<ServerState> running = ServerState{.alias = QStringLiteral("Desk"), .port = 41285};
    // What a restart gives: by default the alias trimmed, as the server does.
    std::function<std::optional<ServerState>(const QString &, qint64)> restart = [](const QString &alias, qint64 port) {
        return std::optional(ServerState{.alias = alias.trimmed(), .port = port});
    };
    // The result of recheckDevice; true also lets it add the device to the nearby list.
    bool recheckAnswers = true;
    // "host:port" -> the device answering there.
    QHash<QString, Device> answering;

    QStringList calls;
    // pair() appends to this list and to pairConfirms together, so equal indexes belong to the
    // same call.
    QList<Device> paired;
    QList<bool> pairConfirms;

    void setNearby(QList<Device> devices)
    {
        nearby = std::move(devices);
        Q_EMIT nearbyChanged();
    }

    QList<Device> nearbyDevices() const override { return nearby; }
    bool scanning() const override { return isScanning; }
    std::optional<Device> nearbyDevice(const QString &fingerprint) const override
    {
        // Fingerprints match regardless of case, and the first match wins.
        for (const Device &d : nearby)
            if (d.fingerprint.compare(fingerprint, Qt::CaseInsensitive) == 0)
                return d;
        return std::nullopt;
    }
    QCoro::Task<bool> recheckDevice(Device device) override
    {
        calls << QStringLiteral("recheck %1:%2").arg(device.ip).arg(device.port);
        // A device already listed under its fingerprint is not added again, and then nearbyChanged
        // is not emitted either.
        if (recheckAnswers && !nearbyDevice(device.fingerprint))
            setNearby(nearby + QList<Device>{device});
        co_return recheckAnswers;
    }
    QCoro::Task<void> greetAgain(QString ip, qint64 port, QString fingerprint) override
    {
        calls << QStringLiteral("hello %1:%2 %3").arg(ip).arg(port).arg(fingerprint);
        co_return;
    }
    void clearDevices() override
    {
        calls << QStringLiteral("clear");
        setNearby({});
    }
    void startSmartScan(bool initial) override
    {
        // Scans are only logged; isScanning keeps the value the test gave it.
        calls << (initial ? QStringLiteral("scan initial") : QStringLiteral("scan"));
    }
    void startManualScan() override { calls << QStringLiteral("manual scan"); }
    std::optional<ServerState> server() const override { return running; }
    QCoro::Task<std::optional<ServerState>> restartServer(QString alias, qint64 port) override
    {
        calls << QStringLiteral("restart %1:%2").arg(alias).arg(port);
        // An empty result replaces the old state too, and serverChanged is emitted either way.
        // With the default restart, alias " Desk " is logged with its spaces but stored as "Desk".
        running = restart(alias, port);
        Q_EMIT serverChanged();
        co_return running;
    }
    QCoro::Task<std::optional<Device>> lookUp(QString host, qint64 port) override
    {
        // Host "desk" and port 5000 give the key "desk:5000", which must match an entry exactly,
        // including case.
        const QString key = QStringLiteral("%1:%2").arg(host).arg(port);
        calls << QStringLiteral("look up ") + key;
        if (answering.contains(key))
            co_return answering.value(key);
        co_return std::nullopt;
    }
    QCoro::Task<void> pair(Device device, bool confirm) override
    {
        calls << QStringLiteral("pair %1").arg(device.fingerprint);
        paired.append(device);
        pairConfirms.append(confirm);
        co_return;
    }
};

} // namespace vv::test
