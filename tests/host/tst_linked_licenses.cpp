#include "ui/info/licenses.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using namespace vv::ui;

namespace tst_linked_licenses {

// Every library the built program links has its entry in the licences page's list.
class TestLinkedLicenses : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyLinkedLibraryIsListed();
};

void TestLinkedLicenses::everyLinkedLibraryIsListed()
{
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {QStringLiteral(VV_VELVANE_BINARY)});
    QVERIFY(ldd.waitForFinished(30000));
    QCOMPARE(ldd.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(ldd.readAllStandardOutput());

    QSet<QString> listed;
    for (const LicenseComponent &c : bundledLicenses().components)
        for (const QString &lib : c.libraries)
            listed.insert(lib);

    // "libfoo.so.1 => /usr/lib/.../libfoo.so.1 (0x...)" and the loader's own line; the kernel's
    // virtual object has no file, the program's own libraries live in the build tree.
    static const QRegularExpression line(QStringLiteral(R"(^\s*(?:(\S+)\s+=>\s+)?(/\S+)\s+\(0x[0-9a-f]+\))"));
    const QString buildTree =
        QFileInfo(QStringLiteral(VV_VELVANE_BINARY)).absolutePath().section(QLatin1Char('/'), 0, -3);
    int thirdParty = 0;
    QStringList missing;
    for (const QString &l : out.split(QLatin1Char('\n'))) {
        const auto m = line.match(l);
        if (!m.hasMatch() || m.captured(2).startsWith(buildTree))
            continue;
        ++thirdParty;
        const QString name = m.captured(1).isEmpty() ? QFileInfo(m.captured(2)).fileName() : m.captured(1);
#ifdef VV_SANITIZED
        // The test build links the checkers' runtimes, which the shipped program does not.
        if (name.startsWith(QLatin1String("libasan.")) || name.startsWith(QLatin1String("libubsan.")))
            continue;
#endif
        if (!listed.contains(name))
            missing << name;
    }
    QVERIFY2(thirdParty > 20, qPrintable(out));
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QStringLiteral(", "))));
}

QTEST_GUILESS_MAIN(TestLinkedLicenses)
} // namespace tst_linked_licenses

#include "tst_linked_licenses.moc"
