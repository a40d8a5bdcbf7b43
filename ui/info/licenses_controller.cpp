/*
 * Feeds the licence list page and the text page behind it. The list page makes its rows on each
 * read and passes on only a component's index; the text page looks that index up in its own list,
 * and both lists start as bundledLicenses(). The text page keeps the cut blocks and makes them
 * anew in rebuild() when the index or the list changes, while title and subtitle are worked out on
 * each read.
 */
#include "ui/info/licenses_controller.h"

#include "core/l10n/locale_settings.h"
#include "core/l10n/translations.h"

namespace vv::ui {

QStringList textBlocks(const QString &text, int maxLines)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    QStringList blocks;
    QStringList current;
    bool hasText = false; // the block holds more than empty lines
    for (const QString &line : lines) {
        // Cut before an empty line once the block is long enough, or anywhere once it is far too long.
        const bool full = current.size() >= maxLines && line.trimmed().isEmpty();
        // With maxLines 40, a block of 40 lines ends at the next empty line, and one of 120 lines
        // ends wherever it is. hasText keeps a run of empty lines from being cut off here as a
        // block of its own.
        if (hasText && (full || current.size() >= 3 * maxLines)) {
            blocks << current.join(QLatin1Char('\n'));
            current.clear();
            hasText = false;
        }
        // The empty line that caused a cut opens the next block; dropping it would lose a line
        // feed when the blocks are joined again.
        current << line;
        hasText = hasText || !line.trimmed().isEmpty();
    }
    if (!current.isEmpty())
        blocks << current.join(QLatin1Char('\n'));
    return blocks;
}

QString componentSubtitle(const LicenseComponent &component)
{
    const QString version = LocaleSettings::instance().currentTranslations()->about().version(component.version);
    if (component.licenses.isEmpty())
        return version;
    return version + QStringLiteral(" \u00b7 ") + component.licenses.join(QStringLiteral(", "));
}

LicensesPageController::LicensesPageController(QObject *parent) : PageController(parent)
{
    setList(bundledLicenses());
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this,
            &LicensesPageController::rowsChanged);
}

void LicensesPageController::setList(LicenseList list)
{
    list_ = std::move(list);
    Q_EMIT rowsChanged();
}

QVariantList LicensesPageController::rows() const
{
    QVariantList out;
    for (int i = 0; i < list_.components.size(); ++i) {
        const LicenseComponent &c = list_.components[i];
        out << QVariantMap{{QStringLiteral("index"), i},
                           {QStringLiteral("name"), c.name},
                           {QStringLiteral("subtitle"), componentSubtitle(c)}};
    }
    return out;
}

void LicensesPageController::openComponent(int index)
{
    if (index < 0 || index >= list_.components.size() || !mounted())
        return;
    RouteSpec spec{RouteKind::Page,
                   Navigator::kitUrl(QStringLiteral("LicenseTextPage.qml")),
                   {{QStringLiteral("componentIndex"), index}},
                   PageTransition::Material};
    ui().navigator().open(std::move(spec));
}

LicenseTextController::LicenseTextController(QObject *parent) : PageController(parent)
{
    list_ = bundledLicenses();
    // Only the subtitle depends on the language, so the blocks are left as they are and rebuild()
    // is not needed.
    connect(&LocaleSettings::instance(), &LocaleSettings::translationsChanged, this,
            &LicenseTextController::componentChanged);
}

void LicenseTextController::setList(LicenseList list)
{
    list_ = std::move(list);
    rebuild();
}

void LicenseTextController::setComponentIndex(int index)
{
    if (index == index_)
        return;
    index_ = index;
    rebuild();
}

void LicenseTextController::rebuild()
{
    // An index out of range, such as the initial -1, clears the blocks, so the former component's
    // text does not stay.
    blocks_ = index_ >= 0 && index_ < list_.components.size() ? textBlocks(list_.fullText(list_.components[index_]))
                                                              : QStringList();
    Q_EMIT componentChanged();
}

QString LicenseTextController::title() const
{
    return index_ >= 0 && index_ < list_.components.size() ? list_.components[index_].name : QString();
}

QString LicenseTextController::subtitle() const
{
    return index_ >= 0 && index_ < list_.components.size() ? componentSubtitle(list_.components[index_]) : QString();
}

} // namespace vv::ui
