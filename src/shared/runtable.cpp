/*
 * Expands run templates, argument strings with {name} or {name:param} holes filled by LookupValue
 * for a row tag. ExpandArgs splits the template at unquoted blanks and hands each piece to
 * ExpandOne, which may give one argument or a whole list. ExpandText fills the same holes in one
 * caption string. TemplateNames only lists the hole texts. An unknown value, an open brace or a
 * list glued to text trips Bad's assert in a debug build and otherwise throws std::logic_error.
 */
#include "runtable.h"

#include <cassert>
#include <stdexcept>

namespace shared {
namespace {

// Splits a template at blanks outside double quotes.
std::vector<std::string_view> SplitArgs(std::string_view templ)
{
    std::vector<std::string_view> out;
    size_t start = std::string_view::npos;
    // Quotes toggle the flag but stay in the piece: "a b" c gives two pieces, "a b" with its
    // quotes, and c.
    bool quoted = false;
    for (size_t i = 0; i < templ.size(); ++i) {
        char c = templ[i];
        if (c == '"')
            quoted = !quoted;
        if (c == ' ' && !quoted) {
            // Leading blanks and runs of blanks give no empty piece, since start is only set once
            // a piece begins.
            if (start != std::string_view::npos)
                out.push_back(templ.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
    }
    if (start != std::string_view::npos)
        out.push_back(templ.substr(start));
    return out;
}

[[noreturn]] void Bad(std::string_view what, std::string_view templ)
{
    std::string msg = std::string(what) + " in run template: " + std::string(templ);
    assert(!"bad run template");
    throw std::logic_error(msg);
}

// Expands one argument; sets *list when it was a lone list value.
QStringList ExpandOne(std::string_view arg, std::string_view rowTag, std::string_view templ)
{
    QString text;
    size_t pieces = 0;
    QStringList lone;
    size_t i = 0;
    while (i < arg.size()) {
        size_t open = arg.find('{', i);
        if (open == std::string_view::npos) {
            text += QString::fromUtf8(arg.data() + i, qsizetype(arg.size() - i));
            ++pieces;
            break;
        }
        if (open > i) {
            text += QString::fromUtf8(arg.data() + i, qsizetype(open - i));
            ++pieces;
        }
        size_t close = arg.find('}', open);
        if (close == std::string_view::npos)
            Bad("unclosed brace", templ);
        std::string_view inner = arg.substr(open + 1, close - open - 1);
        std::string_view name = inner, param;
        if (size_t colon = inner.find(':'); colon != std::string_view::npos) {
            name = inner.substr(0, colon);
            param = inner.substr(colon + 1);
        }
        QStringList value;
        // A name LookupValue does not know for this row tag is a template error, not an empty
        // value.
        if (!LookupValue(name, param, rowTag, &value))
            Bad("unknown value {" + std::string(inner) + "}", templ);
        ++pieces;
        // A one-item value joins the text around it; with an empty v, "-x{v}" gives "-x".
        if (value.size() == 1) {
            text += value.front();
        } else if (value.isEmpty()) {
            // an empty value adds nothing
        } else {
            // A list of two or more must be the whole argument and becomes several arguments:
            // "{v}" with a and b gives a and b, while "-f{v}" fails.
            if (open != 0 || close + 1 != arg.size())
                Bad("list value glued to text", templ);
            lone = value;
        }
        i = close + 1;
    }
    // A lone list replaces the argument; otherwise the argument is one text, even an empty one.
    if (!lone.isEmpty())
        return lone;
    (void)pieces;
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
        // Blanks are kept, so "Test - {n}" stays one string, and a list value is joined by single
        // blanks.
        size_t open = templ.find('{', i);
        if (open == std::string_view::npos) {
            text += QString::fromUtf8(templ.data() + i, qsizetype(templ.size() - i));
            break;
        }
        text += QString::fromUtf8(templ.data() + i, qsizetype(open - i));
        size_t close = templ.find('}', open);
        if (close == std::string_view::npos)
            Bad("unclosed brace", templ);
        std::string_view inner = templ.substr(open + 1, close - open - 1);
        std::string_view name = inner, param;
        if (size_t colon = inner.find(':'); colon != std::string_view::npos) {
            name = inner.substr(0, colon);
            param = inner.substr(colon + 1);
        }
        QStringList value;
        if (!LookupValue(name, param, rowTag, &value))
            Bad("unknown value {" + std::string(inner) + "}", templ);
        text += value.join(' ');
        i = close + 1;
    }
    return text;
}

QStringList TemplateNames(std::string_view templ)
{
    QStringList names;
    size_t i = 0;
    // Each name keeps its parameter, so "{a:b}" gives "a:b"; an unclosed brace ends the scan
    // without an error, unlike the expanders.
    while ((i = templ.find('{', i)) != std::string_view::npos) {
        size_t close = templ.find('}', i);
        if (close == std::string_view::npos)
            break;
        std::string_view inner = templ.substr(i + 1, close - i - 1);
        names << QString::fromUtf8(inner.data(), qsizetype(inner.size()));
        i = close + 1;
    }
    return names;
}

} // namespace shared
