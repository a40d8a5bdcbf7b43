#pragma once
// Cardinal plural rules: a resolver picks one of the forms a language supplies for a number.
#include <QString>
#include <QStringView>
#include <functional>
#include <optional>

namespace vv {

enum class PluralCategory { zero, one, two, few, many, other };

// A number as a plural rule sees it: its value and how many fraction digits it shows,
// so 1 and 1.0 are different operands (Italian gives "one" only to the first).
class PluralNumber {
public:
    PluralNumber(qint64 whole) : whole_(whole), value_(double(whole)) {} // NOLINT: counts convert implicitly
    PluralNumber(double value, int fractionDigits);

    double value() const { return value_; }
    bool hasFraction() const { return fractionDigits_ > 0; }
    // The integer part, sign kept.
    qint64 integerPart() const { return whole_; }
    int fractionDigits() const { return fractionDigits_; }
    // Plain ASCII decimal text: minus sign, no grouping, the shown fraction digits.
    QString toString() const;

private:
    qint64 whole_ = 0;
    double value_ = 0;
    int fractionDigits_ = 0;
};

struct PluralForms {
    std::optional<QString> zero, one, two, few, many, other;
    const std::optional<QString> &form(PluralCategory c) const;
};

// Returns the chosen form; a chosen category without a form gives the other form.
using PluralResolver = std::function<QString(const PluralNumber &, const PluralForms &)>;

// The rule start-up installs for the languages without a built-in one: 0 zero, 1 one, else other;
// with neither the chosen nor the other form, the number's decimal text.
QString pluralResolverSimple(const PluralNumber &n, const PluralForms &forms);

// The runtime's built-in rule for a language code (en, de, es, sv, it, fr, cs, ru); empty otherwise.
PluralResolver builtInPluralRule(QStringView languageCode);

// What a plural formatter does: the installed resolver, else the built-in rule of its language
// code, else (with a console warning) the simple rule.
QString resolvePlural(const PluralResolver &installed, QStringView languageCode, const PluralNumber &n,
                      const PluralForms &forms);

} // namespace vv
