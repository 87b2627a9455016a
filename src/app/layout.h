#pragma once
// The main window's controls as data: one row per control, in creation
// order, with its designed place and size (pixels at 120 dpi, relative to its
// parent), caption, value, range, state and hint.
#include <QStringList>

#include <limits>
#include <span>

namespace app {

enum class Kind { Label, Link, Check, Spin, Float, Combo, Button, Group, Image, Tabs, Sheet, List };

enum class Look { Plain, RedBold, HighlightBold, GreenBold, Warning, Bold };

// A spin edit without a range keeps any value the user types.
inline constexpr double NoLimit = std::numeric_limits<double>::infinity();

struct ControlDef {
    Kind kind;
    const char* name;
    const char* parent = "";        // "" is the window's client area
    int x = 0, y = 0, w = 0, h = 0; // w, h 0: sized by its caption
    const char* caption = "";
    double value = 0; // check: 1 checked; spin: value; combo: item index
    double min = -NoLimit, max = NoLimit, step = 1;
    bool enabled = true;
    bool visible = true;
    Look look = Look::Plain;
    const char* hint = "";
    const char* page = ""; // links and pictures: the page setting they open
};

std::span<const ControlDef> WindowControls();

// The items of a list box by its name (empty list for any other name).
QStringList ComboItems(const char* name);

// The designed window: caption and client size at 120 dpi.
inline constexpr const char* WindowCaption = "Zembrick 1.03 (arc,7z,zip,rar,gz,cab,xz,tar,bz2,bzip2...)";
inline constexpr int WindowWidth = 1061;
inline constexpr int WindowHeight = 812;
inline constexpr int DesignDpi = 120;

// The queue's horizontal scroll extent, in designed pixels.
inline constexpr int QueueScrollWidth = 2560;
// The queue's hint and its designed line: the kinds of input read.
inline constexpr const char* ListHint =
    "Select files for optimization... Just Drag'n'Drop your files/folders/archives here! "
    "(arc,7z,zip,rar,gz,tgz,cab,xz,txz,tar,bz2,bzip2,tbz2,zst,tzst...)";
inline constexpr const char* ListLine0 =
    "Select files for optimization... Just Drag-n-Drop your files/folders/arhives here! "
    "(arc,7z,zip,rar,gz,tgz,cab,xz,txz,tar,bz2,bzip2,tbz2,zst,tzst...)";

} // namespace app
