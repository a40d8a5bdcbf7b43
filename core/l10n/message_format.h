#pragma once
// Message formatters: a template with named placeholders such as {device}.
#include <QString>
#include <QStringView>
#include <initializer_list>

namespace vv {

struct MessageArg {
    QStringView name;
    QStringView value;
};

// Replaces each {name} of the template by its argument in a single pass over the template, so an
// argument holding "{error}", "%1" or markup is copied as it is. Braces that do not name an
// argument stay literal.
QString formatMessage(QStringView tmpl, std::initializer_list<MessageArg> args);

} // namespace vv
