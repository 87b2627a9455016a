#pragma once
// The window's language: the rule that picks it, the texts and file names
// that depend on it, and the Russian captions.
#include <QDate>
#include <QString>

#include <span>

namespace app {

// "rus" or "eng" for a Windows locale number.
QString LanguageOf(int localeId);

// A text that has an English and a Russian form.
struct TextPair {
    const char* name;
    const char* eng;
    const char* rus;
};

// Status texts and the file names that depend on the language.
std::span<const TextPair> LanguageTexts();
QString LanguageText(const char* name, const QString& language);

// Captions the Russian interface puts on the window; the English ones are
// the designed captions. "ListBox1.hint" and "ListBox1.line0" are the list's
// hint and its designed line.
struct RussianCaption {
    const char* control;
    const char* text;
};
std::span<const RussianCaption> RussianCaptions();

// The same caption pairs for the "Update" window.
std::span<const RussianCaption> RussianUpdateCaptions();

// Today's day number as the program writes it: whole days since
// 30 December 1899, digits only.
QString DayNumberText(const QDate& date);

} // namespace app
