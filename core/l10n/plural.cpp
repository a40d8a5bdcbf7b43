/*
 * Turns a number into one of the forms a language supplies. resolvePlural chooses a rule, the rule
 * tests the number to get a category, and pick returns that category's form or falls back. The
 * rules keep no state, and the order of their tests matters: zero is tested first, so a supplied
 * zero form wins before the other categories are considered.
 */
#include "core/l10n/plural.h"

#include "core/log.h"

#include <cmath>
#include <cstdlib>

namespace vv {

namespace {

// The logger is built on first use, so it does not depend on the order in which static objects are
// initialised.
const Logger &translationLog()
{
    static const Logger l(QStringLiteral("Translations"));
    return l;
}

// The chosen form, else the other form, else the number itself.
QString pick(const PluralForms &forms, PluralCategory c, const PluralNumber &n)
{
    if (const auto &f = forms.form(c))
        return *f;
    if (forms.other)
        return *forms.other;
    return n.toString();
}

// A category that falls back to a second one before the other form (French zero → one).
QString pick(const PluralForms &forms, PluralCategory c, PluralCategory second, const PluralNumber &n)
{
    if (const auto &f = forms.form(c))
        return *f;
    return pick(forms, second, n);
}

// Looks at the shown digits as well as the value: PluralNumber(1.0, 1) fails here for 1 but passes
// isOne, which compares the value alone.
bool isExactly(const PluralNumber &n, qint64 v) { return !n.hasFraction() && n.integerPart() == v; }
bool isZero(const PluralNumber &n) { return n.value() == 0; }
bool isOne(const PluralNumber &n) { return n.value() == 1; }

QString ruleEnglish(const PluralNumber &n, const PluralForms &f)
{
    if (isZero(n))
        return pick(f, PluralCategory::zero, n);
    if (isOne(n))
        return pick(f, PluralCategory::one, n);
    return pick(f, PluralCategory::other, n);
}

QString ruleSwedish(const PluralNumber &n, const PluralForms &f)
{
    if (isZero(n))
        return pick(f, PluralCategory::zero, n);
    // Here -1 takes the one form too, while ruleEnglish sends it to other.
    if (isOne(n) || n.value() == -1)
        return pick(f, PluralCategory::one, n);
    return pick(f, PluralCategory::other, n);
}

QString ruleItalian(const PluralNumber &n, const PluralForms &f)
{
    if (isZero(n))
        return pick(f, PluralCategory::zero, n);
    if (isExactly(n, 1))
        return pick(f, PluralCategory::one, n);
    return pick(f, PluralCategory::other, n);
}

QString ruleFrench(const PluralNumber &n, const PluralForms &f)
{
    if (isZero(n))
        return pick(f, PluralCategory::zero, PluralCategory::one, n);
    // The truncated part decides, whatever the fraction: 1.9 has integer part 1 and takes one.
    if (n.integerPart() == 1)
        return pick(f, PluralCategory::one, n);
    // 3000000 leaves no remainder and takes many; 1500000 leaves 500000 and takes other.
    if (!n.hasFraction() && n.integerPart() != 0 && n.integerPart() % 1000000 == 0)
        return pick(f, PluralCategory::many, n);
    return pick(f, PluralCategory::other, n);
}

QString ruleCzech(const PluralNumber &n, const PluralForms &f)
{
    if (isZero(n))
        return pick(f, PluralCategory::zero, n);
    if (isOne(n))
        return pick(f, PluralCategory::one, n);
    if (n.value() >= 2 && n.value() <= 4)
        return pick(f, PluralCategory::few, n);
    return pick(f, PluralCategory::other, n);
}

QString ruleRussian(const PluralNumber &n, const PluralForms &f)
{
    if (isZero(n))
        return pick(f, PluralCategory::zero, n);
    // Fractions leave here because the remainder tests below look only at the integer part.
    if (n.hasFraction())
        return pick(f, PluralCategory::other, n);
    // The remainder keeps the sign of its dividend, so without the absolute value -21 % 10 would
    // be -1 and miss the one form that 21 gets.
    const qint64 i = std::llabs(n.integerPart());
    const qint64 mod10 = i % 10, mod100 = i % 100;
    // 21 and 101 take one, but 11 has mod100 equal to 11, is refused here and ends in many below.
    if (mod10 == 1 && mod100 != 11)
        return pick(f, PluralCategory::one, n);
    // 22 to 24 take few; 12 to 14 are excluded and reach many through their mod100.
    if (mod10 >= 2 && mod10 <= 4 && !(mod100 >= 12 && mod100 <= 14))
        return pick(f, PluralCategory::few, n);
    if (mod10 == 0 || mod10 >= 5 || (mod100 >= 11 && mod100 <= 14))
        return pick(f, PluralCategory::many, n);
    return pick(f, PluralCategory::other, n);
}

} // namespace

// Truncation goes towards zero, so -1.5 has integer part -1. A negative digit count is stored as
// 0, which makes hasFraction false.
PluralNumber::PluralNumber(double value, int fractionDigits)
    : whole_(qint64(std::trunc(value))), value_(value), fractionDigits_(fractionDigits < 0 ? 0 : fractionDigits)
{}

QString PluralNumber::toString() const
{
    // Printing the integer keeps every digit of a count too large for a double to hold exactly.
    if (fractionDigits_ == 0)
        return QString::number(whole_);
    // Fixed notation keeps trailing zeros and avoids an exponent: value 1 with one digit prints
    // "1.0".
    return QString::number(value_, 'f', fractionDigits_);
}

// The result refers to a member of this object, so it must not be used after the forms are gone.
const std::optional<QString> &PluralForms::form(PluralCategory c) const
{
    switch (c) {
    case PluralCategory::zero:
        return zero;
    case PluralCategory::one:
        return one;
    case PluralCategory::two:
        return two;
    case PluralCategory::few:
        return few;
    case PluralCategory::many:
        return many;
    case PluralCategory::other:
        break;
    }
    return other;
}

QString pluralResolverSimple(const PluralNumber &n, const PluralForms &forms)
{
    if (isZero(n))
        return pick(forms, PluralCategory::zero, n);
    if (isOne(n))
        return pick(forms, PluralCategory::one, n);
    return pick(forms, PluralCategory::other, n);
}

// Codes are compared whole and case-sensitively, so "en-US" gets an empty resolver, which
// resolvePlural tests as false.
PluralResolver builtInPluralRule(QStringView code)
{
    if (code == u"en" || code == u"de" || code == u"es")
        return ruleEnglish;
    if (code == u"sv")
        return ruleSwedish;
    if (code == u"it")
        return ruleItalian;
    if (code == u"fr")
        return ruleFrench;
    if (code == u"cs")
        return ruleCzech;
    if (code == u"ru")
        return ruleRussian;
    return {};
}

QString resolvePlural(const PluralResolver &installed, QStringView code, const PluralNumber &n,
                      const PluralForms &forms)
{
    // An installed resolver takes precedence even for a language that has a built-in rule.
    if (installed)
        return installed(n, forms);
    if (const auto rule = builtInPluralRule(code))
        return rule(n, forms);
    translationLog().warning(QStringLiteral("No plural rule for \"%1\"; using the simple rule").arg(code));
    return pluralResolverSimple(n, forms);
}

} // namespace vv
