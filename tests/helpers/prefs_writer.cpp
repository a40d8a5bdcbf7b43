// Rewrites a preferences file as fast as it can until killed. Every write stores one list whose
// elements all carry the same counter, so a reader can tell a whole write from a torn one.
#include "core/prefs/json_file_store.h"

#include <QCoreApplication>
#include <cstdio>

namespace {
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
            std::fprintf(stderr, "write failed: %s\n", e.what());
            std::exit(2);
        }
        if (counter % 5 == 0) {
            std::fputs("written\n", stdout);
            std::fflush(stdout);
        }
    }
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: prefs_writer FILE\n", stderr);
        return 1;
    }
    try {
        auto store = vv::JsonFilePreferencesStore::open(QString::fromLocal8Bit(argv[1]));
        writeForever(store.get()); // never returns: every write completes at once
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}
