#pragma once
// The language dialog: "System" and the 22 languages, each named in its own language once its
// texts are loaded, the stored choice marked; a choice switches every page at once and closes the
// dialog, or, when it cannot be stored, leaves the stored language in effect and shows the error.
// On a desktop it also exports the stored language's translation file.
#include "core/l10n/app_locale.h"
#include "ui/page_controller.h"

#include <QCoroTask>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace vv::ui {

class LanguageDialogController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    // {locale: an AppLocale value, or -1 for "System"; name; selected}, in the dialog's order.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(bool desktop READ desktop CONSTANT)
public:
    using SavePathChooser = std::function<QCoro::Task<std::optional<QString>>(QString suggestedName)>;

    explicit LanguageDialogController(QObject *parent = nullptr);

    QVariantList entries() const;
    bool desktop() const;

    // -1 follows the system.
    Q_INVOKABLE void choose(int locale);
    Q_INVOKABLE void exportTranslation();

    QCoro::Task<void> chooseLanguage(std::optional<AppLocale> locale);
    QCoro::Task<void> exportTranslationFile();
    // Where the export asks for the file; the platform's save dialog unless replaced.
    void setSavePathChooser(SavePathChooser chooser) { chooseSavePath_ = std::move(chooser); }

Q_SIGNALS:
    void entriesChanged();

protected:
    void start() override;

private:
    SavePathChooser chooseSavePath_;
    bool started_ = false;
};

// The platform's save dialog, starting in the documents folder with the suggested name; none when
// cancelled or when the program has no widgets to show it with.
QCoro::Task<std::optional<QString>> chooseSavePathWithDialog(QString suggestedName);

} // namespace vv::ui
