#pragma once
// The device edit panel: a favourite's name, the actions this computer lets that device send, and
// whether it is hidden from the power page. It stores nothing; it answers its edits.
#include "core/models/favorite_device.h"
#include "ui/page_controller.h"

#include <QVariant>
#include <QVariantList>

namespace vv::ui {

class DeviceEditPanelController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    // The FavoriteDevice to edit, as the route hands it over.
    Q_PROPERTY(QVariant favorite READ favoriteValue WRITE setFavorite NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(bool editing READ editing NOTIFY changed)
    // What the name field holds when an edit starts.
    Q_PROPERTY(QString fieldText READ fieldText NOTIFY changed)
    // One map a permission row: action, label. Changes with the language only.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY rowsChanged)
    // Whether each row is checked, in the order of `rows`.
    Q_PROPERTY(QVariantList checkedRows READ checkedRows NOTIFY changed)
    Q_PROPERTY(bool hideDevice READ hideDevice NOTIFY changed)
    // Phones and tablets perform no actions: their rows are disabled, with a footnote.
    Q_PROPERTY(bool rowsAvailable READ rowsAvailable CONSTANT)
    Q_PROPERTY(QString footnote READ footnote NOTIFY changed)
public:
    explicit DeviceEditPanelController(QObject *parent = nullptr);

    QVariant favoriteValue() const;
    void setFavorite(const QVariant &value);
    QString name() const { return name_; }
    bool editing() const { return editing_; }
    QString fieldText() const { return fieldText_; }
    QVariantList rows() const;
    QVariantList checkedRows() const;
    bool hideDevice() const { return hideDevice_; }
    bool rowsAvailable() const { return rowsAvailable_; }
    QString footnote() const;
    qint64 allowedMask() const { return allowed_; }
    bool hasEditedAlias() const { return hasEditedAlias_; }

    // Tests show the phone form on a desktop.
    void setRowsAvailable(bool available) { rowsAvailable_ = available; }

    Q_INVOKABLE void startEditing();
    Q_INVOKABLE void finishEditing(const QString &typed);
    Q_INVOKABLE void setRowChecked(int action, bool checked);
    Q_INVOKABLE void setHideDevice(bool hide);
    // "OK": a running edit is finished with `typed` first; closes with the edits.
    Q_INVOKABLE void confirm(const QString &typed);

Q_SIGNALS:
    void changed();
    void rowsChanged();

protected:
    void start() override;

private:
    void reset();

    FavoriteDevice favorite_;
    qint64 allowed_ = 0;
    bool hideDevice_ = false;
    QString name_;
    QString fieldText_;
    bool editing_ = false;
    bool hasEditedAlias_ = false;
    bool rowsAvailable_ = true;
};

} // namespace vv::ui
