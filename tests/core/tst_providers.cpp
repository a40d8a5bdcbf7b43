#include "core/providers.h"

#include <QTest>

using namespace vv;

namespace tst_providers {

namespace {
struct Counter {
    int value = 0;
};
struct Derived {
    explicit Derived(Counter &c) : counter(c) { ++c.value; }
    Counter &counter;
};
const Provider<Counter> counterProvider{QStringLiteral("counterProvider"),
                                        [](ProviderContainer &) { return std::make_shared<Counter>(); }};
const Provider<Derived> derivedProvider{QStringLiteral("derivedProvider"), [](ProviderContainer &c) {
                                            return std::make_shared<Derived>(c.read(counterProvider));
                                        }};
const Provider<QString> startupValueProvider{QStringLiteral("persistenceProvider"), nullptr};
} // namespace

class TestProviders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void createdOnceOnFirstUse()
    {
        ProviderContainer c;
        QVERIFY(!c.has(counterProvider));
        Derived &d1 = c.read(derivedProvider);
        Derived &d2 = c.read(derivedProvider);
        QCOMPARE(&d1, &d2);
        QCOMPARE(&d1.counter, &c.read(counterProvider));
        QCOMPARE(c.read(counterProvider).value, 1);
    }
    void missingOverrideNamesTheProvider()
    {
        ProviderContainer c;
        try {
            c.read(startupValueProvider);
            QFAIL("expected an error");
        } catch (const ProviderError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("persistenceProvider not initialized"));
        }
        c.override(startupValueProvider, std::make_shared<QString>(QStringLiteral("loaded")));
        QCOMPARE(c.read(startupValueProvider), QStringLiteral("loaded"));
    }
    void overrideReplacesFactory()
    {
        ProviderContainer c;
        auto fixed = std::make_shared<Counter>();
        fixed->value = 41;
        c.override(counterProvider, fixed);
        c.read(derivedProvider);
        QCOMPARE(fixed->value, 42);
    }
};

QTEST_GUILESS_MAIN(TestProviders)
} // namespace tst_providers

#include "tst_providers.moc"
