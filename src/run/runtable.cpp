/*
 * Turns the run tables' argument templates into argument lists and caption texts. ExpandArgs cuts
 * the template into arguments with SplitArgs, and ExpandOne expands each one: BraceValue looks up
 * every brace through LookupValue, and a list value must fill its argument alone. ExpandText
 * expands the whole template as one text and joins list values with blanks. Bad throws
 * std::logic_error for a malformed template, while TemplateNames only collects what is inside the
 * braces and looks nothing up.
 */
#include "run/runtable.h"

#include <stdexcept>

namespace shared {
namespace {

// Splits a template at blanks outside double quotes.
std::vector<std::string_view> SplitArgs(std::string_view templ)
{
    std::vector<std::string_view> out;
    size_t start = std::string_view::npos;
    bool quoted = false;
    for (size_t i = 0; i < templ.size(); ++i) {
        char c = templ[i];
        // A quote only toggles the state and stays in the argument, so `a "b c" d` gives a, "b c"
        // and d, with the quotes kept.
        if (c == '"')
            quoted = !quoted;
        if (c == ' ' && !quoted) {
            if (start != std::string_view::npos)
                out.push_back(templ.substr(start, i - start));
            // Several blanks in a row give no empty argument, because start is already npos.
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
    }
    // The last argument has no blank after it, so it is closed here.
    if (start != std::string_view::npos)
        out.push_back(templ.substr(start));
    return out;
}

[[noreturn]] void Bad(std::string_view what, std::string_view templ)
{
    std::string msg = std::string(what) + " in run template: " + std::string(templ);
    throw std::logic_error(msg);
}

// The value of one {Name} or {Name:param}, found at templ[open].
QStringList BraceValue(std::string_view templ, size_t open, size_t* close, std::string_view rowTag)
{
    *close = templ.find('}', open);
    if (*close == std::string_view::npos)
        Bad("unclosed brace", templ);
    std::string_view inner = templ.substr(open + 1, *close - open - 1);
    std::string_view name = inner, param;
    // Only the first colon splits, so {X:a:b} gives the name X and the param "a:b".
    if (size_t colon = inner.find(':'); colon != std::string_view::npos) {
        name = inner.substr(0, colon);
        param = inner.substr(colon + 1);
    }
    QStringList value;
    if (!LookupValue(name, param, rowTag, &value))
        Bad("unknown value {" + std::string(inner) + "}", templ);
    return value;
}

QString Literal(std::string_view text, size_t from, size_t to)
{
    return QString::fromUtf8(text.data() + from, qsizetype(to - from));
}

// Expands one argument. A list value standing alone gives several arguments.
QStringList ExpandOne(std::string_view arg, std::string_view rowTag, std::string_view templ)
{
    QString text;
    size_t i = 0;
    while (i < arg.size()) {
        size_t open = arg.find('{', i);
        if (open == std::string_view::npos) {
            text += Literal(arg, i, arg.size());
            break;
        }
        text += Literal(arg, i, open);
        size_t close = 0;
        QStringList value = BraceValue(arg, open, &close, rowTag);
        // An empty list also lands here and, standing alone, returns no argument. Text on either
        // side of the brace, as in "x{L}" or "{L}y", throws.
        if (value.size() != 1) {
            if (open != 0 || close + 1 != arg.size())
                Bad("list value glued to text in " + std::string(arg), templ);
            return value;
        }
        if (!value.isEmpty())
            text += value.front();
        i = close + 1;
    }
    // With only empty values this is one empty argument, not none.
    return {text};
}

} // namespace

QStringList ExpandArgs(std::string_view templ, std::string_view rowTag)
{
    QStringList out;
    for (std::string_view arg : SplitArgs(templ))
        out += ExpandOne(arg, rowTag, templ);
    return out;
}

QString ExpandText(std::string_view templ, std::string_view rowTag)
{
    // A caption is one text: blanks are kept, braces expanded.
    QString text;
    size_t i = 0;
    while (i < templ.size()) {
        size_t open = templ.find('{', i);
        if (open == std::string_view::npos) {
            text += Literal(templ, i, templ.size());
            break;
        }
        text += Literal(templ, i, open);
        size_t close = 0;
        // A list value is joined with blanks, and an empty list adds nothing.
        text += BraceValue(templ, open, &close, rowTag).join(' ');
        i = close + 1;
    }
    return text;
}

QStringList TemplateNames(std::string_view templ)
{
    QStringList names;
    size_t i = 0;
    while ((i = templ.find('{', i)) != std::string_view::npos) {
        size_t close = templ.find('}', i);
        // An unclosed brace ends the scan quietly here, unlike BraceValue, which throws.
        if (close == std::string_view::npos)
            break;
        std::string_view inner = templ.substr(i + 1, close - i - 1);
        // The name keeps its ":param" part.
        names << QString::fromUtf8(inner.data(), qsizetype(inner.size()));
        i = close + 1;
    }
    return names;
}

} // namespace shared
