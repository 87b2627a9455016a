#pragma once
// Every web address the window opens, and the update server. Each address has
// an English and a Russian value; an empty value opens nothing.
#include <QString>

#include <span>

namespace app {

struct PageSetting {
    const char* name; // the setting's name, as the handlers ask for it
    const char* eng;
    const char* rus;
};

// All page settings, one row each.
std::span<const PageSetting> PageSettings();

// The address of a setting in the current language (UiLanguage, or the
// language given); empty for an unknown name.
QString PageUrl(const char* name);
QString PageUrlFor(const char* name, const QString& language);

// Tests may replace a setting's value for both languages (nullptr restores it).
void OverridePage(const char* name, const char* value);

// The update server's host (with ":port" when not 80). Empty: no update
// check, no announcement download, no local file touched.
QString UpdateServerHost();
void SetUpdateServerHost(const QString& host);
// The folder on the server that holds the update files.
inline constexpr const char* UpdateServerFolder = "quillfen";

// The entries of the "Other Dovezuvurs" menu: item name, caption, page setting.
struct OtherProduct {
    const char* item;
    const char* caption;
    const char* page;
};
std::span<const OtherProduct> OtherProducts();

} // namespace app
