#pragma once
// What the diagnostic summary tells about the machine: the running executable, the operating
// system, the device information and the displays. Tests replace the source.
#include "core/providers.h"

#include <QList>
#include <QPair>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>

namespace vv::ui {

using NamedValues = QList<QPair<QString, QString>>;

struct DisplayFacts {
    QString id;
    QString name;
    QSizeF size;             // physical pixels
    QPointF visiblePosition; // of the part windows may use, logical pixels
    QSizeF visibleSize;
    double scaleFactor = 1;
    bool operator==(const DisplayFacts &) const = default;
};

class SystemFacts {
public:
    virtual ~SystemFacts() = default;
    virtual QString executablePath() const = 0;
    // The operating system's name, its version and the system locale's name.
    virtual QStringList osLines() const = 0;
    // The device information's values in the order the platform gives them; may throw.
    virtual NamedValues deviceInfo() const = 0;
    // The computer's displays; may throw.
    virtual QList<DisplayFacts> displays() const = 0;
};

// The running process, QSysInfo, the device description start-up read and the screens.
class QtSystemFacts final : public SystemFacts {
public:
    explicit QtSystemFacts(NamedValues device = {}) : device_(std::move(device)) {}
    QString executablePath() const override;
    QStringList osLines() const override;
    NamedValues deviceInfo() const override;
    QList<DisplayFacts> displays() const override;

private:
    NamedValues device_;
};

extern const Provider<SystemFacts> systemFactsProvider;

// "{a: 1, b: {c: 2}}": each entry as key, ": " and value, separated by ", ".
QString mapText(const NamedValues &values);
// A display's entries id, name, size, visiblePosition, visibleSize and scaleFactor as a map text.
QString displayText(const DisplayFacts &display);
// The system's fixed-width font, for texts whose columns must line up.
QString fixedFontFamily();
// A number as the map texts write it: without a fraction when it has none.
QString numberText(double value);

} // namespace vv::ui
