/*
 * Answers QML from one translation root held at a time. When the settings report a change, refresh
 * swaps the root, drops the cached map and emits changed; the next read of texts rebuilds the map
 * from the key catalog. Formatters and plurals are looked up by path at each call, and an unknown
 * key gives an empty string.
 */
#include "core/l10n/translation_provider.h"

#include "core/l10n/action_texts.h"
#include "core/l10n/translation_catalog.h"

#include <QCoreApplication>
#include <QEvent>

namespace vv {

namespace {

// Walks the path one segment at a time: "a.b.c" inserts "b.c" into the map under "a", which in
// turn inserts "c" into the map under "b".
void insertAt(QVariantMap &map, QStringView path, const QVariant &value)
{
    const qsizetype dot = path.indexOf(u'.');
    if (dot < 0) {
        map.insert(path.toString(), value);
        return;
    }
    const QString head = path.first(dot).toString();
    // toMap returns a copy, so the changed child has to be stored again below; starting from the
    // existing map keeps the siblings already inserted.
    QVariantMap child = map.value(head).toMap();
    insertAt(child, path.sliced(dot + 1), value);
    map.insert(head, child);
}

} // namespace

TranslationProvider::TranslationProvider(LocaleSettings &settings, QObject *parent)
    : QObject(parent), settings_(settings), root_(settings.currentTranslations())
{
    connect(&settings_, &LocaleSettings::translationsChanged, this, &TranslationProvider::refresh);
    connect(&settings_, &LocaleSettings::localeLoaded, this, &TranslationProvider::languageLoaded);
    // The device's language list changes arrive as locale-change events on the application.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->installEventFilter(this);
}

bool TranslationProvider::eventFilter(QObject *watched, QEvent *event)
{
    // A filter on the application object also sees events sent to other objects, so the receiver
    // is checked to react just once. The event is passed on, not consumed.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange)
        settings_.deviceLanguagesChanged();
    return QObject::eventFilter(watched, event);
}

void TranslationProvider::refresh()
{
    auto next = settings_.currentTranslations();
    // Compares pointers: the same root means no signal and no re-evaluated bindings.
    if (next == root_)
        return;
    root_ = std::move(next);
    // The cache must be empty before changed is emitted, because bindings may read texts during
    // the signal and would get the old language.
    texts_.clear();
    Q_EMIT changed();
}

QVariantMap TranslationProvider::texts() const
{
    if (texts_.isEmpty()) {
        for (const auto &k : textKeys())
            insertAt(texts_, k.path, k.read(*root_));
        for (const auto &k : listKeys())
            insertAt(texts_, k.path, k.read(*root_));
    }
    return texts_;
}

QString TranslationProvider::localeTag() const { return vv::localeTag(root_->metadata().locale); }

QString TranslationProvider::format(const QString &key, const QVariantList &args) const
{
    for (const auto &k : formatterKeys())
        if (k.path == key) {
            // Missing trailing arguments become empty strings, so a formatter with two parameters
            // called with one argument still receives two entries.
            QVariantList padded = args;
            while (padded.size() < k.params.size())
                padded.append(QString());
            return k.call(*root_, padded);
        }
    return QString();
}

QString TranslationProvider::plural(const QString &key, qint64 count) const
{
    for (const auto &k : pluralKeys())
        if (k.path == key)
            return k.call(*root_, count);
    return QString();
}

QString TranslationProvider::deviceTypeLabel(int deviceType) const { return root_->deviceTypes().value(deviceType); }

QString TranslationProvider::powerActionLabel(int action) const
{
    // The number is checked before it is cast to the enum, so -1 or a value past the end gives
    // empty text.
    if (action < 0 || action >= int(std::size(allPowerActions)))
        return QString();
    return vv::powerActionLabel(*root_, PowerAction(action));
}

QString TranslationProvider::localActionStartedText(int action) const
{
    if (action < 0 || action >= int(std::size(allPowerActions)))
        return QString();
    return vv::localActionStartedText(*root_, PowerAction(action));
}

QString TranslationProvider::languageNameOf(int locale) const
{
    if (locale < 0 || locale >= appLocaleCount)
        return QString();
    return settings_.languageNameOf(AppLocale(locale));
}

} // namespace vv
