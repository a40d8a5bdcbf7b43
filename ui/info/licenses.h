#pragma once
// The third-party components the program links, loads or builds in, with their licences: the list
// the build gathers from the installed packages' copyright files.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace vv::ui {

struct LicenseComponent {
    QString name;   // upstream name, else the source package
    QString source; // source package
    QString version;
    QStringList packages;       // binary packages it came from
    QStringList libraries;      // the shared objects of it the program loads, by soname
    QStringList licenses;       // short names, the main licence first
    QString text;               // the copyright file
    QStringList commonLicenses; // names of the shared licence texts it refers to
    bool operator==(const LicenseComponent &) const = default;
};

struct LicenseList {
    QList<LicenseComponent> components;
    QMap<QString, QString> commonLicenses; // shared licence texts by name ("GPL-2")

    // Throws std::runtime_error for a document that is not such a list.
    static LicenseList fromJson(const QByteArray &json);
    // The copyright file followed by every shared licence text it refers to.
    QString fullText(const LicenseComponent &component) const;
    // A self-contained document of every component and its full text, for the URL opener.
    QString toHtml() const;
};

inline const QString licenseListResource = QStringLiteral(":/assets/licenses/components.json");

// The list built into the program, read once.
const LicenseList &bundledLicenses();

} // namespace vv::ui
