#pragma once
// Every key of the translation tree by its dotted path, with a way to read it from any root.
// Generated with the base translations; the QML bridge, the checks and the tests walk it.
#include "core/l10n/translation_metadata.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

namespace vv {

struct TextKeyInfo {
    QString path; // "settings.wakeOnLan.off.title"
    QString (*read)(const Translations &);
};

struct ListKeyInfo {
    QString path;
    QStringList (*read)(const Translations &);
};

struct FormatterParamInfo {
    QString name;
    bool isInteger; // whole numbers are passed as numbers and written as plain decimals
};

struct FormatterKeyInfo {
    QString path;
    QList<FormatterParamInfo> params; // in call order
    // Arguments in call order: texts as strings, whole numbers as numbers.
    QString (*call)(const Translations &, const QVariantList &);
};

struct PluralKeyInfo {
    QString path;
    QString (*call)(const Translations &, qint64);
};

struct GroupPlaceInfo {
    QString path;
    const TranslationGroup &(*get)(const Translations &);
};

const QList<TextKeyInfo> &textKeys();
const QList<ListKeyInfo> &listKeys();
const QList<FormatterKeyInfo> &formatterKeys();
const QList<PluralKeyInfo> &pluralKeys();
const QList<GroupPlaceInfo> &groupPlaces(); // the 27 top-level places first, then by depth

} // namespace vv
