#pragma once
// The about page: the installed version and the ways to the licences, the terms of use, the
// privacy statement and the maker's page.
#include "ui/page_controller.h"

#include <functional>

namespace vv::ui {

enum class Link;

// The version this build was made as.
QString installedVersion();

class AboutPageController : public PageController {
    Q_OBJECT
    QML_ELEMENT
    // "Version: 1.0.0" in the current language; empty while no version is known.
    Q_PROPERTY(QString versionLine READ versionLine NOTIFY versionLineChanged)
public:
    explicit AboutPageController(QObject *parent = nullptr);

    QString versionLine() const;
    // Tests: another version than the build's.
    void setVersion(QString version);

    Q_INVOKABLE void openLicenses();
    Q_INVOKABLE void openTerms();
    Q_INVOKABLE void openPrivacy();
    Q_INVOKABLE void openMakerSite();

    // Opens a shipped document; when nothing opens, the error snack bar says so.
    void open(Link link);
    // Tests: how documents are opened.
    void setOpener(std::function<bool(Link)> opener) { opener_ = std::move(opener); }

Q_SIGNALS:
    void versionLineChanged();

private:
    QString version_;
    std::function<bool(Link)> opener_;
};

} // namespace vv::ui
