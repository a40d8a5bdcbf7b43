// Rewrites a preferences file as fast as it can until killed.
//   prefs_writer FILE          every write stores one list whose elements all carry the same
//                              counter, so a reader can tell a whole write from a torn one;
//   prefs_writer FILE stores   every round saves a favourite and then records a history entry
//                              through the real stores, both named after the round.
#include "core/prefs/json_file_store.h"
#include "core/settings/persistence_service.h"
#include "core/settings/settings_notifier.h"
#include "core/stores/favorite_devices.h"
#include "core/stores/power_history.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <optional>

namespace {
[[noreturn]] void writeFailed(const std::exception &e)
{
    std::fprintf(stderr, "write failed: %s\n", e.what());
    std::exit(2);
}

void progress(qint64 counter)
{
    if (counter % 5 == 0) {
        std::fputs("written\n", stdout);
        std::fflush(stdout);
    }
}

QCoro::Task<void> writeForever(vv::JsonFilePreferencesStore *store)
{
    qint64 counter = store->getInt(QStringLiteral("counter")).value_or(0);
    for (;;) {
        ++counter;
        QStringList payload;
        for (int i = 0; i < 4000; ++i)
            payload << QString::number(counter);
        try {
            co_await store->setValue(QStringLiteral("payload"), vv::PrefValue(payload));
            co_await store->setInt(QStringLiteral("counter"), counter);
        } catch (const std::exception &e) {
            writeFailed(e);
        }
        progress(counter);
    }
}

// The round a store entry was written in: its alias is "round <n>".
qint64 roundOf(const std::optional<QString> &alias)
{
    return alias ? alias->section(QLatin1Char(' '), 1).toLongLong() : 0;
}

QCoro::Task<void> writeStoresForever(vv::FavoriteDevicesNotifier *favorites, vv::PowerHistoryNotifier *history)
{
    // Goes on after the newest round with a history entry: a killed round is written again whole.
    qint64 counter = history->state().isEmpty() ? 0 : roundOf(history->state().first().alias);
    for (;;) {
        ++counter;
        vv::FavoriteDevice favorite;
        favorite.fingerprint = QStringLiteral("%1").arg(counter % 6, 40, 10, QLatin1Char('0'));
        favorite.alias = QStringLiteral("round %1").arg(counter);
        favorite.ip = QStringLiteral("192.0.2.%1").arg(1 + counter % 200);
        favorite.port = 41285;
        favorite.macAddresses = QStringList{QStringLiteral("02:00:00:00:00:01")};
        vv::HistoryDetails details;
        details.alias = favorite.alias;
        details.ip = favorite.ip;
        details.fingerprint = favorite.fingerprint;
        vv::FavoriteAction save = vv::SaveFavoriteAction{favorite};
        try {
            co_await favorites->dispatch(std::move(save));
            vv::PowerHistoryRecord entry{vv::PowerAction::sleep, vv::PowerHistoryDirection::incoming,
                                         vv::PowerHistoryResult::performed, details};
            co_await history->addHistoryEntry(std::move(entry));
        } catch (const std::exception &e) {
            writeFailed(e);
        }
        progress(counter);
    }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool stores = argc == 3 && qstrcmp(argv[2], "stores") == 0;
    if (argc != 2 && !stores) {
        std::fputs("usage: prefs_writer FILE [stores]\n", stderr);
        return 1;
    }
    std::shared_ptr<vv::JsonFilePreferencesStore> store;
    try {
        store = vv::JsonFilePreferencesStore::open(QString::fromLocal8Bit(argv[1]));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    if (!stores) {
        writeForever(store.get()); // never returns: every write completes at once
        return 0;
    }
    vv::PersistenceService persistence(store, false);
    vv::SettingsNotifier settings(persistence, [](std::optional<vv::AppLocale>) -> QCoro::Task<void> { co_return; });
    vv::FavoriteDevicesNotifier favorites(persistence);
    vv::PowerHistoryNotifier history(persistence, settings);
    std::optional<QCoro::Task<void>> writing;
    QTimer::singleShot(0, &app, [&] { writing.emplace(writeStoresForever(&favorites, &history)); });
    return QCoreApplication::exec();
}
