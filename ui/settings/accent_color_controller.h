#pragma once
// The accent colour dialog: every colour picked (a swatch, the wheel, a hex code typed or pasted)
// is stored at once, so the whole program recolours behind the dialog; "Cancel" puts back the
// colour it opened with, "OK" keeps the current one, and "Dynamic color" switches between the
// system's colour (nothing stored) and a stored one.
#include "ui/settings/settings_view_controller.h"

#include <QColor>
#include <QVariant>
#include <QVariantList>

namespace vv::ui {

class AccentColorController : public SettingsViewController {
    Q_OBJECT
    QML_ELEMENT
    // The stored colour when the dialog opened, as 0xAARRGGBB; undefined when none was stored.
    Q_PROPERTY(QVariant initialColor READ initialColor WRITE setInitialColor NOTIFY initialColorChanged)
    // The colour in effect: the stored one, else the system's, else the standard one.
    Q_PROPERTY(QColor color READ color NOTIFY settingsChanged)
    Q_PROPERTY(QString hexCode READ hexCode NOTIFY settingsChanged)
    // No colour is stored: the system's dynamic colour is followed.
    Q_PROPERTY(bool dynamicColor READ dynamicColor NOTIFY settingsChanged)
    Q_PROPERTY(QVariantList swatches READ swatches CONSTANT)
    // The swatch of the stored colour; -1 when none matches or nothing is stored.
    Q_PROPERTY(int selectedSwatch READ selectedSwatch NOTIFY settingsChanged)
public:
    explicit AccentColorController(QObject *parent = nullptr);

    QVariant initialColor() const;
    void setInitialColor(const QVariant &color);
    QColor color() const;
    QString hexCode() const;
    bool dynamicColor() const { return !settings().primaryColor; }
    QVariantList swatches() const;
    int selectedSwatch() const;

    Q_INVOKABLE void pick(const QColor &color);
    Q_INVOKABLE void pickSwatch(int index);
    // False when the text is no colour code: nothing is stored.
    Q_INVOKABLE bool applyHexCode(const QString &text);
    Q_INVOKABLE void copyHexCode() const;
    // Applies the clipboard's text; false when it holds no colour code.
    Q_INVOKABLE bool pasteHexCode();
    Q_INVOKABLE void toggleDynamicColor();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void confirm();

Q_SIGNALS:
    void initialColorChanged();

private:
    void store(std::optional<quint32> argb);

    std::optional<quint32> initial_;
};

} // namespace vv::ui
