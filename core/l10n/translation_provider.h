#pragma once
// What QML binds to for texts: the current root as nested maps, the formatters by key, and one
// change signal, so a language change re-evaluates every binding that reads a text.
#include "core/l10n/locale_settings.h"

#include <QObject>
#include <QVariantList>
#include <QVariantMap>

namespace vv {

class TranslationProvider : public QObject {
    Q_OBJECT
    // Every text by its place: texts.settings.wakeOnLan.off.title; also appName, languageName, deviceTypes.
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
    Q_PROPERTY(QString localeTag READ localeTag NOTIFY changed)
    Q_PROPERTY(int appLocale READ appLocale NOTIFY changed)
    Q_PROPERTY(bool rightToLeft READ rightToLeft NOTIFY changed)
public:
    explicit TranslationProvider(LocaleSettings &settings = LocaleSettings::instance(), QObject *parent = nullptr);

    TranslationsPtr translations() const { return root_; }
    QVariantMap texts() const;
    QString localeTag() const;
    int appLocale() const { return int(root_->metadata().locale); }
    bool rightToLeft() const { return root_->metadata().locale == AppLocale::ar; }

    // A message formatter by key ("notice.pairedWith"), arguments in call order. The result is
    // plain text: show it with Text.PlainText, since names come from peers.
    Q_INVOKABLE QString format(const QString &key, const QVariantList &args) const;
    Q_INVOKABLE QString plural(const QString &key, qint64 count) const;
    Q_INVOKABLE QString deviceTypeLabel(int deviceType) const;
    Q_INVOKABLE QString powerActionLabel(int action) const;
    Q_INVOKABLE QString localActionStartedText(int action) const;
    Q_INVOKABLE QString languageNameOf(int locale) const;

Q_SIGNALS:
    void changed();
    void languageLoaded(); // languageNameOf may give a name it did not have before

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();

    LocaleSettings &settings_;
    TranslationsPtr root_;
    mutable QVariantMap texts_; // built on first read for each root
};

} // namespace vv
