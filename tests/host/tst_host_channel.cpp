// The host side of the native channel: every method, its argument rules and its replies.
#include "fake_system_services.h"
#include "host/macos/autostart_entry.h"
#include "host/macos/host_channel.h"
#include "host/macos/host_log.h"
#include "support/run_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace vv;
using vv::host::LoginResult;

namespace tst_host_channel {

using S = LoginResult::Status;

namespace {
// Each value is its own bit, so contract() can test them separately. None leaves a display that is
// on, the window not on top, and autostart off but writable.
enum Setup { None = 0, WindowOnTop = 1, NoDisplay = 2, DisplayOff = 4, AutostartOn = 8, AutostartUnwritable = 16 };

QVariantMap map(const QString &key, const QVariant &value) { return QVariantMap{{key, value}}; }
NativeReply yes() { return NativeReply::withValue(true); }
NativeReply no() { return NativeReply::withValue(false); }
NativeReply error(QLatin1String code, const QString &message) { return NativeReply::failure(code, message); }

// Collects host log lines while it lives, then puts the previous sink back. The installed sink
// holds this object's address, so the object must stay in place and outlive whatever logs through
// it.
class HostLogCapture {
public:
    HostLogCapture() : previous_(host::setHostLogSink([this](const QString &l) { lines << l; })) {}
    ~HostLogCapture() { host::setHostLogSink(previous_); }
    QStringList lines;

private:
    host::HostLogSink previous_;
};
} // namespace

class TestHostChannel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void contract_data();
    void contract();
    void keepAwakeTwiceHoldsOne();
    void loginFailureIsLoggedAsPlainText();
    void autostartEntry_data();
    void autostartEntry();
    void autostartEntryRefusesControlCharacters();
    void autostartEntryWriteFailure();
    void autostartLinkIsReplaced();
};

void TestHostChannel::contract_data()
{
    // Each row is one call: method and arguments go in, setup and login shape the fake, and reply
    // and calls are the whole expected outcome. An empty calls list also means that no recorded
    // request may have reached the services.
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariant>("arguments");
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("login");
    QTest::addColumn<NativeReply>("reply");
    QTest::addColumn<QStringList>("calls");

    // An invalid QVariant stands for a call without arguments.
    const QVariant none;
    // Each refused row fills %1 with its action, so lock gives "did not allow Velvane to lock the
    // screen."
    const QString denied = QStringLiteral("The login manager did not allow Velvane to %1.");
    const QString absent = QStringLiteral("The login manager is not available.");
    const QString late = QStringLiteral("The login manager did not answer in time.");
    // The return type is spelled out as a reference so that << fills the row Qt Test keeps. Plain
    // auto would try to copy it.
    auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

    // The fake answers this getter without recording it, hence the empty list beside a successful
    // reply.
    row("window on top") << QStringLiteral("isAppWindowOnTop") << none << int(WindowOnTop) << int(S::Ok) << yes()
                         << QStringList{};
    row("window not on top") << QStringLiteral("isAppWindowOnTop") << none << int(None) << int(S::Ok) << no()
                             << QStringList{};
    row("display on") << QStringLiteral("isDisplayOn") << none << int(None) << int(S::Ok) << yes()
                      << QStringList{QStringLiteral("isDisplayOn")};
    row("display asleep") << QStringLiteral("isDisplayOn") << none << int(DisplayOff) << int(S::Ok) << no()
                          << QStringList{QStringLiteral("isDisplayOn")};
    // No display is neither false nor an error: the reply succeeds but carries no value, so the
    // caller can tell unknown from asleep.
    row("no display: no value") << QStringLiteral("isDisplayOn") << none << int(NoDisplay) << int(S::Ok)
                                << NativeReply::withValue() << QStringList{QStringLiteral("isDisplayOn")};
    row("accessibility trusted") << QStringLiteral("isAccessibilityTrusted") << none << int(None) << int(S::Ok) << yes()
                                 << QStringList{};
    // Both settings methods answer true without a recorded call.
    row("accessibility settings") << QStringLiteral("openAccessibilitySettings") << none << int(None) << int(S::Ok)
                                  << yes() << QStringList{};
    row("automation settings") << QStringLiteral("openAutomationSettings") << none << int(None) << int(S::Ok) << yes()
                               << QStringList{};

    const QString displayOn = QStringLiteral("displayOn");
    // The argument is a map with a real bool under "displayOn".
    row("display on request") << QStringLiteral("setDisplayOn") << QVariant(map(displayOn, true)) << int(None)
                              << int(S::Ok) << yes() << QStringList{QStringLiteral("setDisplayOn true")};
    row("display off request") << QStringLiteral("setDisplayOn") << QVariant(map(displayOn, false)) << int(None)
                               << int(S::Ok) << yes() << QStringList{QStringLiteral("setDisplayOn false")};
    // The request does reach the services, which fail for want of a display. That gives the value
    // false, not an error reply.
    row("display off without display") << QStringLiteral("setDisplayOn") << QVariant(map(displayOn, false))
                                       << int(NoDisplay) << int(S::Ok) << no()
                                       << QStringList{QStringLiteral("setDisplayOn false")};
    // From here on the argument is unusable: the reply is false and the services must not be
    // asked, so a malformed call cannot switch the display.
    row("display: no argument") << QStringLiteral("setDisplayOn") << none << int(None) << int(S::Ok) << no()
                                << QStringList{};
    row("display: not a map") << QStringLiteral("setDisplayOn") << QVariant(true) << int(None) << int(S::Ok) << no()
                              << QStringList{};
    row("display: no key") << QStringLiteral("setDisplayOn") << QVariant(QVariantMap{}) << int(None) << int(S::Ok)
                           << no() << QStringList{};
    // QVariant would convert the text "true" to a bool. The channel must check the type instead
    // and refuse it.
    row("display: text value") << QStringLiteral("setDisplayOn") << QVariant(map(displayOn, QStringLiteral("true")))
                               << int(None) << int(S::Ok) << no() << QStringList{};
    // The number 1 is refused for the same reason, though it too converts to true.
    row("display: number value") << QStringLiteral("setDisplayOn") << QVariant(map(displayOn, 1)) << int(None)
                                 << int(S::Ok) << no() << QStringList{};

    row("sleep") << QStringLiteral("sleep") << none << int(None) << int(S::Ok) << yes()
                 << QStringList{QStringLiteral("suspend")};
    // For sleep and keepAwake a login failure becomes a plain false. The caller gets no error
    // code, and the cause shows up only in the host log, which contract() counts.
    row("sleep refused: false") << QStringLiteral("sleep") << none << int(None) << int(S::NotPermitted) << no()
                                << QStringList{QStringLiteral("suspend")};
    row("sleep without login manager") << QStringLiteral("sleep") << none << int(None) << int(S::Unavailable) << no()
                                       << QStringList{QStringLiteral("suspend")};
    row("keep awake") << QStringLiteral("keepAwake") << none << int(None) << int(S::Ok) << yes()
                      << QStringList{QStringLiteral("holdKeepAwake")};
    row("keep awake refused: false") << QStringLiteral("keepAwake") << none << int(None) << int(S::Failed) << no()
                                     << QStringList{QStringLiteral("holdKeepAwake")};
    // Cancelling answers true whether or not anything was held. The fake starts with nothing held
    // here.
    row("cancel keep awake") << QStringLiteral("cancelKeepAwake") << none << int(None) << int(S::Ok) << yes()
                             << QStringList{QStringLiteral("releaseKeepAwake")};

    row("lock") << QStringLiteral("lock") << none << int(None) << int(S::Ok) << yes()
                << QStringList{QStringLiteral("lockSession")};
    // Unlike sleep, the session and power methods report a failure as an error with a code and a
    // readable message.
    row("lock refused") << QStringLiteral("lock") << none << int(None) << int(S::NotPermitted)
                        << error(native::loginManagerNotPermitted, denied.arg(QStringLiteral("lock the screen")))
                        << QStringList{QStringLiteral("lockSession")};
    // A general failure of lock has its own code and the text "Lock failed". Restart and logout
    // share loginManagerFailed and put the method name in front, as in "restart failed".
    row("lock failed") << QStringLiteral("lock") << none << int(None) << int(S::Failed)
                       << error(native::lockFailed, QStringLiteral("Lock failed"))
                       << QStringList{QStringLiteral("lockSession")};
    // Timeout, refusal and a missing login manager use the same codes and wording across these
    // methods, so a caller can handle them in one place.
    row("lock timed out") << QStringLiteral("lock") << none << int(None) << int(S::Timeout)
                          << error(native::loginManagerTimeout, late) << QStringList{QStringLiteral("lockSession")};
    row("restart") << QStringLiteral("restart") << none << int(None) << int(S::Ok) << yes()
                   << QStringList{QStringLiteral("reboot")};
    row("restart refused") << QStringLiteral("restart") << none << int(None) << int(S::NotPermitted)
                           << error(native::loginManagerNotPermitted, denied.arg(QStringLiteral("restart")))
                           << QStringList{QStringLiteral("reboot")};
    row("restart failed") << QStringLiteral("restart") << none << int(None) << int(S::Failed)
                          << error(native::loginManagerFailed, QStringLiteral("restart failed"))
                          << QStringList{QStringLiteral("reboot")};
    row("restart without login manager") << QStringLiteral("restart") << none << int(None) << int(S::Unavailable)
                                         << error(native::loginManagerUnavailable, absent)
                                         << QStringList{QStringLiteral("reboot")};
    row("shutdown") << QStringLiteral("shutdown") << none << int(None) << int(S::Ok) << yes()
                    << QStringList{QStringLiteral("powerOff")};
    // The message says "shut down" in two words, so it cannot be built from the method name
    // "shutdown".
    row("shutdown refused") << QStringLiteral("shutdown") << none << int(None) << int(S::NotPermitted)
                            << error(native::loginManagerNotPermitted, denied.arg(QStringLiteral("shut down")))
                            << QStringList{QStringLiteral("powerOff")};
    row("logout") << QStringLiteral("logout") << none << int(None) << int(S::Ok) << yes()
                  << QStringList{QStringLiteral("terminateSession")};
    row("logout timed out") << QStringLiteral("logout") << none << int(None) << int(S::Timeout)
                            << error(native::loginManagerTimeout, late)
                            << QStringList{QStringLiteral("terminateSession")};
    row("logout failed") << QStringLiteral("logout") << none << int(None) << int(S::Failed)
                         << error(native::loginManagerFailed, QStringLiteral("logout failed"))
                         << QStringList{QStringLiteral("terminateSession")};

    const QString enable = QStringLiteral("enable");
    row("launch at login on") << QStringLiteral("launchAtLoginIsEnabled") << none << int(AutostartOn) << int(S::Ok)
                              << yes() << QStringList{};
    row("launch at login off") << QStringLiteral("launchAtLoginIsEnabled") << none << int(None) << int(S::Ok) << no()
                               << QStringList{};
    // Success carries no value here, where setDisplayOn answers true.
    row("enable launch at login") << QStringLiteral("launchAtLoginEnable") << QVariant(map(enable, true)) << int(None)
                                  << int(S::Ok) << NativeReply::withValue()
                                  << QStringList{QStringLiteral("setLaunchAtLogin true")};
    row("disable launch at login") << QStringLiteral("launchAtLoginEnable") << QVariant(map(enable, false))
                                   << int(AutostartOn) << int(S::Ok) << NativeReply::withValue()
                                   << QStringList{QStringLiteral("setLaunchAtLogin false")};
    // Without a usable bool the reply is still an empty success and the autostart setting is left
    // alone. setDisplayOn answers false in the same case.
    row("launch at login: empty map") << QStringLiteral("launchAtLoginEnable") << QVariant(QVariantMap{}) << int(None)
                                      << int(S::Ok) << NativeReply::withValue() << QStringList{};
    row("launch at login: no argument") << QStringLiteral("launchAtLoginEnable") << none << int(None) << int(S::Ok)
                                        << NativeReply::withValue() << QStringList{};
    // Text is not converted to a bool here either.
    row("launch at login: text value") << QStringLiteral("launchAtLoginEnable")
                                       << QVariant(map(enable, QStringLiteral("yes"))) << int(None) << int(S::Ok)
                                       << NativeReply::withValue() << QStringList{};
    // The request is recorded, but the fake reports that nothing was written. The channel must
    // pass that on as an error, or the caller would take the setting as changed.
    row("launch at login not written") << QStringLiteral("launchAtLoginEnable") << QVariant(map(enable, true))
                                       << int(AutostartUnwritable) << int(S::Ok)
                                       << error(native::launchAtLoginFailed,
                                                QStringLiteral("Launch at login could not be changed"))
                                       << QStringList{QStringLiteral("setLaunchAtLogin true")};

    // An unknown name is answered with notImplemented, which is neither an error from a service
    // nor a false result.
    row("unknown method") << QStringLiteral("hibernate") << none << int(None) << int(S::Ok)
                          << NativeReply::notImplemented() << QStringList{};
    // Differs from "sleep" in case alone, so a lookup that ignored case would suspend the machine.
    row("names are exact") << QStringLiteral("Sleep") << none << int(None) << int(S::Ok)
                           << NativeReply::notImplemented() << QStringList{};
    row("empty name") << QString() << none << int(None) << int(S::Ok) << NativeReply::notImplemented() << QStringList{};
}

void TestHostChannel::contract()
{
    QFETCH(QString, method);
    QFETCH(QVariant, arguments);
    QFETCH(int, setup);
    QFETCH(int, login);
    QFETCH(NativeReply, reply);
    QFETCH(QStringList, calls);

    // Installed before the channel exists, so the count at the end covers whatever the call logs.
    HostLogCapture log;
    test::FakeSystemServices services;
    services.windowOnTop = setup & WindowOnTop;
    // NoDisplay is tested first and wins over DisplayOff, since a missing display has no state.
    if (setup & NoDisplay)
        services.display.reset();
    else
        services.display = !(setup & DisplayOff);
    services.launchAtLogin = setup & AutostartOn;
    services.launchAtLoginWritable = !(setup & AutostartUnwritable);
    // The table carries the status as an int, so it is turned back into the enum here.
    services.login.status = S(login);
    // The detail is set for Ok rows as well. They must still log nothing, so a detail alone is no
    // reason to log.
    services.login.detail = QStringLiteral("org.freedesktop.DBus.Error.Something: detail");

    host::HostChannel channel(services);
    QCOMPARE(channel.name(), QStringLiteral("velvane.native/macos"));
    // Compares the whole reply, so a right value with the wrong kind of reply fails too.
    QCOMPARE(test::runTask(channel.invokeMethod(method, arguments)), reply);
    QCOMPARE(services.calls, calls);
    // Every failure the host sees, and only those, leaves one line in the host log.
    const bool failed = reply.isError() || (login != int(S::Ok) && !calls.isEmpty());
    // "sleep refused" replies false without an error, yet the login status is not Ok and a call
    // was made, so one line is expected. "display off without display" also replies false, but its
    // status is Ok, so none is.
    QCOMPARE(log.lines.size(), failed ? 1 : 0);
}

void TestHostChannel::keepAwakeTwiceHoldsOne()
{
    test::FakeSystemServices services;
    host::HostChannel channel(services);
    // The default login result counts as success, so the fake grants the hold without further
    // setup.
    QVERIFY(test::runTask(channel.invokeMethod(QStringLiteral("keepAwake"))).isTrue());
    QVERIFY(test::runTask(channel.invokeMethod(QStringLiteral("keepAwake"))).isTrue());
    QVERIFY(services.held);
    QVERIFY(test::runTask(channel.invokeMethod(QStringLiteral("cancelKeepAwake"))).isTrue());
    // By now nothing is held, and the second cancel must still answer true.
    QVERIFY(test::runTask(channel.invokeMethod(QStringLiteral("cancelKeepAwake"))).isTrue());
    QVERIFY(!services.held);
}

void TestHostChannel::loginFailureIsLoggedAsPlainText()
{
    HostLogCapture log;
    test::FakeSystemServices services;
    // The detail holds %1 and %s on purpose: text that came from the bus must reach the log
    // unchanged, not be taken as a pattern by arg() or a printf-style call.
    services.login =
        LoginResult{S::NotPermitted, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied: %1 %s denied")};
    host::HostChannel channel(services);
    test::runTask(channel.invokeMethod(QStringLiteral("restart")));
    // The line names the channel's method, restart, not the reboot request made of the services,
    // and the detail follows in brackets.
    QCOMPARE(log.lines, QStringList{QStringLiteral("[Velvane] Login manager request failed: restart "
                                                   "(org.freedesktop.DBus.Error.AccessDenied: %1 %s denied)")});
    // Cleared so that the next comparison sees the second message alone.
    log.lines.clear();
    host::logPowerFailure(QStringLiteral("Plain"));
    QCOMPARE(log.lines, QStringList{QStringLiteral("[Velvane] Plain")});
}

void TestHostChannel::autostartEntry_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("exec");
    // The path is quoted even where nothing in it needs it, and -startup stays outside the quotes
    // as an argument of its own.
    QTest::newRow("plain") << QStringLiteral("/opt/velvane/Velvane")
                           << QStringLiteral("Exec=\"/opt/velvane/Velvane\" -startup");
    QTest::newRow("blank") << QStringLiteral("/opt/my apps/Velvane")
                           << QStringLiteral("Exec=\"/opt/my apps/Velvane\" -startup");
    // Two layers of escaping apply. Quoting puts one backslash before each quote, dollar and
    // backtick, and the desktop file's string rules then double that backslash. The C++ literal
    // doubles it once more, so four here are two in the file.
    QTest::newRow("quote and dollar") << QStringLiteral("/opt/a\"b$c`d/Velvane")
                                      << QStringLiteral("Exec=\"/opt/a\\\\\"b\\\\$c\\\\`d/Velvane\" -startup");
    // One backslash in the path becomes two by quoting and four by the string rules, written as
    // eight in this literal.
    QTest::newRow("backslash") << QStringLiteral("/opt/a\\b/Velvane")
                               << QStringLiteral("Exec=\"/opt/a\\\\\\\\b/Velvane\" -startup");
    // A bare %u is a field code that the launcher would replace, so the percent sign is doubled to
    // stay part of the path.
    QTest::newRow("field code") << QStringLiteral("/opt/100%u/Velvane")
                                << QStringLiteral("Exec=\"/opt/100%%u/Velvane\" -startup");
}

void TestHostChannel::autostartEntry()
{
    QFETCH(QString, executable);
    QFETCH(QString, exec);
    QTemporaryDir config;
    host::AutostartEntry entry(config.path(), executable);
    QCOMPARE(entry.path(), config.path() + QStringLiteral("/autostart/velvane.desktop"));
    // Building the entry writes nothing. The autostart folder is missing as well, so
    // setEnabled(true) has to create it.
    QVERIFY(!entry.exists());
    QVERIFY(entry.setEnabled(false)); // nothing to remove
    QVERIFY(entry.setEnabled(true));
    QVERIFY(entry.exists());

    QFile file(entry.path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // The group header must come first in a desktop file. value() gives an empty string for an
    // empty list, so a bad file fails the comparison and does not stop the program.
    QCOMPARE(lines.value(0), QStringLiteral("[Desktop Entry]"));
    QVERIFY(lines.contains(QStringLiteral("Type=Application")));
    QVERIFY(lines.contains(QStringLiteral("Name=Velvane")));
    // Matches a whole line, so extra text before or after the command would fail.
    QVERIFY(lines.contains(exec));
    // The mask keeps the group and other bits for reading and writing, and none may be set. The
    // owner's bits are not compared.
    QCOMPARE(
        file.permissions()
            & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
        QFileDevice::Permissions());
    // Only the entry itself is left in the directory: the write went through a temporary file.
    QCOMPARE(QDir(config.path() + QStringLiteral("/autostart")).entryList(QDir::Files),
             QStringList{QStringLiteral("velvane.desktop")});

    QVERIFY(entry.setEnabled(false));
    QVERIFY(!entry.exists());
}

void TestHostChannel::autostartEntryRefusesControlCharacters()
{
    QTemporaryDir config;
    // Written as it is, the newline would end the Exec line and start a second one naming another
    // program. The entry must be refused as a whole, not trimmed to something that starts the
    // wrong thing.
    host::AutostartEntry entry(config.path(), QStringLiteral("/opt/x\nExec=/bin/evil/Velvane"));
    QVERIFY(!entry.setEnabled(true));
    // A refusal must leave no partly written entry behind.
    QVERIFY(!entry.exists());
}

void TestHostChannel::autostartEntryWriteFailure()
{
    QTemporaryDir config;
    // A file where the directory should be: the entry cannot be written.
    QFile blocker(config.path() + QStringLiteral("/autostart"));
    // Opening for writing creates the empty file, which then holds the folder's name.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    host::AutostartEntry entry(config.path(), QStringLiteral("/opt/velvane/Velvane"));
    // The failure must come back as false, because the channel turns that into its error reply.
    QVERIFY(!entry.setEnabled(true));
    QVERIFY(!entry.exists());
}

// A link planted at the entry's place is replaced by the entry: what it points at stays as it
// was. A folder this makes is the user's alone.
void TestHostChannel::autostartLinkIsReplaced()
{
    QTemporaryDir config;
    // The "new" folder does not exist either, so two levels have to be created, not just
    // autostart.
    host::AutostartEntry entry(config.path() + QStringLiteral("/new"), QStringLiteral("/opt/velvane/Velvane"));
    QVERIFY(entry.setEnabled(true));
    struct stat st {};
    // Looks at the folder that holds the entry, not at the entry itself.
    QCOMPARE(::stat(QFile::encodeName(QFileInfo(entry.path()).absolutePath()).constData(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permission bits. 0700 gives the
    // owner full access and everyone else none.
    QCOMPARE(st.st_mode & 07777, mode_t(0700));
    const QString target = config.filePath(QStringLiteral("victim"));
    {
        // The inner scope closes the file, so its content is on disk before the entry is written
        // again.
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("untouched");
    }
    // QFile::link does not replace an existing name, so the real entry has to go first.
    QVERIFY(QFile::remove(entry.path()));
    QVERIFY(QFile::link(target, entry.path()));
    // Opening the entry's path for writing would follow the link and overwrite the target.
    // Replacing the name itself leaves the target alone.
    QVERIFY(entry.setEnabled(true));
    // The name must now be a file of its own. The check of the target's bytes below covers the
    // other half.
    QVERIFY(!QFileInfo(entry.path()).isSymLink());
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("untouched"));
}

// Needs only a core application, so these tests run without a display.
QTEST_GUILESS_MAIN(TestHostChannel)
} // namespace tst_host_channel

#include "tst_host_channel.moc"
