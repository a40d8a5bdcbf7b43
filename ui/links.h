#pragma once
// The pages the program opens for the user ("Need help?", "Learn more", the about page's links,
// "Send feedback").
// The program has no web site of its own: each is a document shipped with it, written out to the
// cache folder and opened with the platform's URL opener.
#include <QString>
#include <QUrl>

namespace vv::ui {

enum class Link { guide, wakeOnLanHelp, website, privacyPolicy, termsOfUse, licenses, feedback };

// The document's resource path (":/assets/docs/<name>.html"); for the licences, the list that the
// licences page shows, which opens as a document made from it.
QString linkResource(Link link);
// The document as a file the URL opener can show; invalid when it could not be written.
QUrl linkUrl(Link link);
// Opens it; false when nothing could be opened (the caller shows an error).
bool openLink(Link link);

} // namespace vv::ui
