#pragma once
// The licences page: the bundled component list; a component opens its full text as a page of its
// own.
#include "ui/info/licenses.h"
#include "ui/info/system_facts.h"
#include "ui/page_controller.h"

#include <QVariantList>

namespace vv::ui {

class LicensesPageController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    // {index, name, subtitle} of each component, in list order.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    Q_PROPERTY(int total READ total CONSTANT)
public:
    explicit LicensesPageController(QObject *parent = nullptr);
    // Tests: another list than the bundled one.
    void setList(LicenseList list);

    QVariantList rows() const;
    int total() const { return int(list_.components.size()); }

    // Pushes the component's text page and waits until it is closed.
    Q_INVOKABLE void openComponent(int index);

Q_SIGNALS:
    void rowsChanged();

private:
    LicenseList list_;
};

// One component's licence text, in blocks a list can lay out lazily.
class LicenseTextController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int componentIndex READ componentIndex WRITE setComponentIndex NOTIFY componentChanged)
    Q_PROPERTY(QString title READ title NOTIFY componentChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY componentChanged)
    Q_PROPERTY(QStringList blocks READ blocks NOTIFY componentChanged)
    Q_PROPERTY(QString monospaceFamily READ monospaceFamily CONSTANT)
public:
    explicit LicenseTextController(QObject *parent = nullptr);
    QString monospaceFamily() const { return fixedFontFamily(); }
    void setList(LicenseList list);

    int componentIndex() const { return index_; }
    void setComponentIndex(int index);
    QString title() const;
    QString subtitle() const;
    QStringList blocks() const { return blocks_; }

Q_SIGNALS:
    void componentChanged();

private:
    void rebuild();

    LicenseList list_;
    int index_ = -1;
    QStringList blocks_;
};

// The full text cut at empty lines into blocks of at most about maxLines lines; joined with line
// feeds they give the text back.
QStringList textBlocks(const QString &text, int maxLines = 40);
// "Version: 6.4.2 · LGPL-3 or GPL-2, GFDL-NIV-1.3" in the current language.
QString componentSubtitle(const LicenseComponent &component);

} // namespace vv::ui
