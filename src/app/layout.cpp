/*
 * Describes the main window as data: a compile-time table of control rows, plus the item lists of
 * its drop-down boxes, which the window code reads through WindowControls and ComboItems. Each row
 * gives a control kind and name, an optional parent named by its name, position and size, and
 * where needed a caption, hint, look, page key, enabled or visible flag, starting value, bounds
 * and step. Starting values for switches, numbers, combo choices and the repeat, memory and task
 * spins come from shared/designed.h and shared/presets.h, so changing a designed value changes the
 * window's starting state without editing this table. Nesting runs window, PageControl1, a sheet,
 * then a group box, and every parent row comes before any row that names it. Link and picture rows
 * carry a page key such as "ProductPageUrl", not an address.
 */
#include "app/layout.h"

#include "shared/designed.h"
#include "shared/presets.h"

#include <cstring>

namespace app {
namespace {

using K = Kind;
using L = Look;
using S = shared::Switch;
using N = shared::Number;

// The designed values by meaning (shared/designed.h) behind the controls.
constexpr const shared::StartChoice& D = shared::DesignedStart;
// Turns a designed switch into the number a check box row stores: 1 when shared::DesignedOn
// reports it on, 0 otherwise, so CheckBox12 opens ticked exactly when S::Precomp is designed on.
// These helpers are constexpr and run while the compiler builds Controls, so none of this work
// happens at start-up; the aliases K, L, S and N above only shorten the table rows.
constexpr double On(S which) { return shared::DesignedOn(which) ? 1 : 0; }
// Gives the designed starting number for a spin row, such as SpinEdit8's GRZip limit from
// N::GrzipLimitMb; it passes shared::DesignedValue through unchanged, with no clamping to that
// number's range.
constexpr double Value(N which) { return shared::DesignedValue(which); }
// Finds the range row for a number by scanning shared::NumberRanges in order and returning a
// reference to the first row whose which field matches, so a later row for the same number is
// never reached. The result refers into that shared array, and Min and Max read its fields from
// there.
constexpr const shared::NumberRange& RangeOf(N which)
{
    for (const shared::NumberRange& range : shared::NumberRanges)
        if (range.which == which)
            return range;
    // Reached only when no row matches. A throw cannot be evaluated in a constant expression, so
    // if a table row asks Min or Max of a number with no range row, the initializer of Controls
    // stops being constant and the build fails at that row instead of the window opening with
    // wrong bounds.
    throw "a number without a range";
}
// Lower bound from the number's range row. Only the two thread spins use Min and Max, SpinEdit15
// with N::GrzipThreads and SpinEdit21 with N::ZpaqThreads; SpinEdit4, SpinEdit2, SpinEdit3 and
// SpinEdit1 take their bounds from the named shared ranges instead, and the size limit spins give
// no min or max in their rows.
constexpr double Min(N which) { return RangeOf(which).min; }
// Upper bound, by a second scan of RangeOf; both scans happen at compile time because every call
// sits inside the constexpr table.
constexpr double Max(N which) { return RangeOf(which).max; }

// clang-format off
constexpr ControlDef Controls[] = {
    // The queue and the level preset.
    {.kind = K::List,   .name = "ListBox1", .x = 10, .y = 10, .w = 1039, .h = 198, .hint = ListHint},
    {.kind = K::Label,  .name = "Label39", .x = 10, .y = 216, .caption = "Compression"},
    {.kind = K::Label,  .name = "Label40", .x = 37, .y = 233, .caption = "level"},
    {.kind = K::Combo,  .name = "ComboBox5", .x = 104, .y = 216, .w = 368, .h = 28, .value = D.presetItem},
    {.kind = K::Check,  .name = "CheckBox14", .x = 488, .y = 216, .caption = "Decompression mode (Extract archives)", .value = On(S::UnpackOnly)},
    {.kind = K::Link,   .name = "Label1", .x = 843, .y = 215, .caption = "zembrick.example.org", .page = "ProductPageUrl"},

    // The compressor tabs.
    {.kind = K::Tabs,   .name = "PageControl1", .x = 8, .y = 256, .w = 528, .h = 328},
    {.kind = K::Sheet,  .name = "TabSheet1", .parent = "PageControl1", .caption = "FreeArc"},
    {.kind = K::Check,  .name = "CheckBox15", .parent = "TabSheet1", .x = 6, .y = 2, .caption = "Enable FreeArc", .value = 1, .enabled = false},
    {.kind = K::Group,  .name = "GroupBox2", .parent = "TabSheet1", .x = 4, .y = 24, .w = 226, .h = 136, .caption = "LZMA:"},
    {.kind = K::Check,  .name = "CheckBox17", .parent = "GroupBox2", .x = 8, .y = 18, .caption = "Enable LZMA", .value = On(S::Lzma), .enabled = false},
    {.kind = K::Label,  .name = "Label2", .parent = "GroupBox2", .x = 8, .y = 42, .caption = "Dictionary (LZMA)"},
    {.kind = K::Combo,  .name = "ComboBox1", .parent = "GroupBox2", .x = 8, .y = 58, .w = 210, .h = 28, .value = D.lzmaDictItem},
    {.kind = K::Label,  .name = "Label3", .parent = "GroupBox2", .x = 8, .y = 88, .caption = "Word Size (LZMA)"},
    {.kind = K::Combo,  .name = "ComboBox2", .parent = "GroupBox2", .x = 8, .y = 104, .w = 210, .h = 28, .value = D.lzmaWordSizeItem},
    {.kind = K::Group,  .name = "GroupBox3", .parent = "TabSheet1", .x = 4, .y = 162, .w = 226, .h = 104, .caption = "GRZip"},
    {.kind = K::Check,  .name = "CheckBox19", .parent = "GroupBox3", .x = 96, .y = -1, .caption = "Enable GRZip", .value = 1, .enabled = false},
    {.kind = K::Label,  .name = "Label44", .parent = "GroupBox3", .x = 8, .y = 24, .caption = "GRZip limit, Mb"},
    {.kind = K::Spin,   .name = "SpinEdit8", .parent = "GroupBox3", .x = 130, .y = 18, .w = 88, .h = 28, .value = Value(N::GrzipLimitMb)},
    {.kind = K::Label,  .name = "Label45", .parent = "GroupBox3", .x = 8, .y = 52, .caption = "Block size, Mb", .enabled = false},
    {.kind = K::Spin,   .name = "SpinEdit9", .parent = "GroupBox3", .x = 130, .y = 46, .w = 88, .h = 28, .value = 8, .enabled = false},
    {.kind = K::Label,  .name = "Label52", .parent = "GroupBox3", .x = 8, .y = 80, .caption = "GRZip threads"},
    {.kind = K::Spin,   .name = "SpinEdit15", .parent = "GroupBox3", .x = 130, .y = 74, .w = 88, .h = 28, .value = Value(N::GrzipThreads), .min = Min(N::GrzipThreads), .max = Max(N::GrzipThreads)},
    {.kind = K::Link,   .name = "Label69", .parent = "TabSheet1", .x = 6, .y = 270, .caption = "FreeArc 0.67 by Bulat Ziganshin", .page = "FreeArcArticleUrl"},
    {.kind = K::Check,  .name = "CheckBox16", .parent = "TabSheet1", .x = 238, .y = 2, .caption = "Enable Rep", .value = 1, .enabled = false},
    {.kind = K::Check,  .name = "CheckBox20", .parent = "TabSheet1", .x = 374, .y = 2, .caption = "Enable TTA", .value = 1, .enabled = false},
    {.kind = K::Group,  .name = "GroupBox1", .parent = "TabSheet1", .x = 234, .y = 24, .w = 284, .h = 164, .caption = "PPMD:"},
    {.kind = K::Check,  .name = "CheckBox18", .parent = "GroupBox1", .x = 8, .y = 18, .caption = "Enable PPMD", .value = 1, .enabled = false},
    {.kind = K::Label,  .name = "Label25", .parent = "GroupBox1", .x = 8, .y = 42, .caption = "Dictionary (PPMD)"},
    {.kind = K::Combo,  .name = "ComboBox3", .parent = "GroupBox1", .x = 8, .y = 58, .w = 246, .h = 28, .value = D.ppmdMemItem},
    {.kind = K::Label,  .name = "Label26", .parent = "GroupBox1", .x = 8, .y = 88, .caption = "Word Size (PPMD)"},
    {.kind = K::Combo,  .name = "ComboBox4", .parent = "GroupBox1", .x = 8, .y = 104, .w = 130, .h = 28, .value = D.ppmdOrderItem},
    {.kind = K::Label,  .name = "Label41", .parent = "GroupBox1", .x = 8, .y = 138, .caption = "PPMD limit, Mb"},
    {.kind = K::Spin,   .name = "SpinEdit7", .parent = "GroupBox1", .x = 160, .y = 132, .w = 94, .h = 28, .value = Value(N::PpmdLimitMb)},
    {.kind = K::Label,  .name = "Label36", .parent = "TabSheet1", .x = 238, .y = 198, .caption = "Rep Dict, Mb"},
    {.kind = K::Spin,   .name = "SpinEdit4", .parent = "TabSheet1", .x = 436, .y = 192, .w = 84, .h = 28, .value = D.repDictMb, .min = shared::RepDictRange.min, .max = shared::RepDictRange.max, .step = shared::RepDictRange.step},
    {.kind = K::Label,  .name = "Label32", .parent = "TabSheet1", .x = 238, .y = 228, .caption = "Limit mem compression"},
    {.kind = K::Spin,   .name = "SpinEdit2", .parent = "TabSheet1", .x = 436, .y = 222, .w = 66, .h = 28, .value = D.memLimitCompressMb, .min = shared::MemLimitRange.min, .max = shared::MemLimitRange.max, .step = shared::MemLimitRange.step},
    {.kind = K::Label,  .name = "Label34", .parent = "TabSheet1", .x = 503, .y = 228, .caption = "Mb"},
    {.kind = K::Label,  .name = "Label33", .parent = "TabSheet1", .x = 238, .y = 258, .caption = "Decompression"},
    {.kind = K::Spin,   .name = "SpinEdit3", .parent = "TabSheet1", .x = 436, .y = 252, .w = 66, .h = 28, .value = D.memLimitDecompressMb, .min = shared::MemLimitRange.min, .max = shared::MemLimitRange.max, .step = shared::MemLimitRange.step},
    {.kind = K::Label,  .name = "Label35", .parent = "TabSheet1", .x = 503, .y = 258, .caption = "Mb"},

    {.kind = K::Sheet,  .name = "TabSheet2", .parent = "PageControl1", .caption = "Precomp"},
    {.kind = K::Check,  .name = "CheckBox12", .parent = "TabSheet2", .x = 10, .y = 12, .caption = "Enable Precomp", .value = On(S::Precomp)},
    {.kind = K::Check,  .name = "CheckBox13", .parent = "TabSheet2", .x = 10, .y = 44, .caption = "Precomp intense (extreme)(slower)", .value = On(S::PrecompIntense)},
    {.kind = K::Link,   .name = "Label42", .parent = "TabSheet2", .x = 10, .y = 90, .caption = "Precomp 0.4.7 by Christian Schneider",
     .hint = "Precomp 0.4.7 (c) Christian Schneider; preflate 0.3.5 (c) Dirk Steinke", .page = "PrecompPageUrl"},

    {.kind = K::Sheet,  .name = "TabSheet6", .parent = "PageControl1", .caption = "SREP"},
    {.kind = K::Check,  .name = "CheckBox36", .parent = "TabSheet6", .x = 10, .y = 12, .caption = "Enable SREP (>100 Mb)", .value = On(S::Srep)},
    {.kind = K::Link,   .name = "Label62", .parent = "TabSheet6", .x = 10, .y = 58, .caption = "SREP 3.93a beta by Bulat Ziganshin", .page = "FreeArcArticleUrl"},

    {.kind = K::Sheet,  .name = "Razor", .parent = "PageControl1", .caption = "Razor"},
    {.kind = K::Check,  .name = "CheckBox37", .parent = "Razor", .x = 10, .y = 12, .caption = "Enable Razor", .value = On(S::Razor)},
    {.kind = K::Label,  .name = "Label68", .parent = "Razor", .x = 30, .y = 50, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit23", .parent = "Razor", .x = 190, .y = 44, .w = 96, .h = 28, .value = Value(N::RazorLimitMb)},
    {.kind = K::Link,   .name = "Label67", .parent = "Razor", .x = 10, .y = 96, .caption = "RAZOR 1.03.7 by Christian Martelock",
     .hint = "Razor is free for private and non-commercial use; see its author's terms before any other use.", .page = "RazorThreadUrl"},

    {.kind = K::Sheet,  .name = "TabSheet3", .parent = "PageControl1", .caption = "Kanzi"},
    {.kind = K::Check,  .name = "CheckBox10", .parent = "TabSheet3", .x = 10, .y = 12, .caption = "Enable Kanzi", .value = On(S::Kanzi)},
    {.kind = K::Check,  .name = "CheckBox11", .parent = "TabSheet3", .x = 30, .y = 48, .caption = "TPAQX", .value = On(S::KanziTpaqx)},
    {.kind = K::Label,  .name = "Label37", .parent = "TabSheet3", .x = 150, .y = 50, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit6", .parent = "TabSheet3", .x = 310, .y = 44, .w = 96, .h = 28, .value = Value(N::KanziTpaqxLimitMb)},
    {.kind = K::Check,  .name = "CheckBox2", .parent = "TabSheet3", .x = 30, .y = 82, .caption = "TPAQ", .value = On(S::KanziTpaq)},
    {.kind = K::Label,  .name = "Label38", .parent = "TabSheet3", .x = 150, .y = 84, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit5", .parent = "TabSheet3", .x = 310, .y = 78, .w = 96, .h = 28, .value = Value(N::KanziTpaqLimitMb)},
    {.kind = K::Check,  .name = "CheckBox26", .parent = "TabSheet3", .x = 30, .y = 116, .caption = "CM+BWTS", .value = On(S::KanziCmBwts)},
    {.kind = K::Label,  .name = "Label51", .parent = "TabSheet3", .x = 150, .y = 118, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit14", .parent = "TabSheet3", .x = 310, .y = 112, .w = 96, .h = 28, .value = Value(N::KanziCmBwtsLimitMb)},
    {.kind = K::Link,   .name = "Label43", .parent = "TabSheet3", .x = 10, .y = 164, .caption = "Kanzi 2.3 by Frederic Langlet",
     .hint = "Kanzi 2.3 by Frederic Langlet", .page = "KanziSourceUrl"},

    {.kind = K::Sheet,  .name = "TabSheet9", .parent = "PageControl1", .caption = "MCM"},
    {.kind = K::Check,  .name = "CheckBox22", .parent = "TabSheet9", .x = 10, .y = 8, .caption = "Enable MCM", .value = On(S::Mcm)},
    {.kind = K::Check,  .name = "CheckBox21", .parent = "TabSheet9", .x = 30, .y = 40, .caption = "MCM (max)", .value = On(S::McmMax)},
    {.kind = K::Label,  .name = "Label46", .parent = "TabSheet9", .x = 170, .y = 42, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit10", .parent = "TabSheet9", .x = 330, .y = 36, .w = 96, .h = 28, .value = Value(N::McmMaxLimitMb)},
    {.kind = K::Check,  .name = "CheckBox23", .parent = "TabSheet9", .x = 30, .y = 72, .caption = "MCM (high)", .value = On(S::McmHigh)},
    {.kind = K::Label,  .name = "Label48", .parent = "TabSheet9", .x = 170, .y = 74, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit11", .parent = "TabSheet9", .x = 330, .y = 68, .w = 96, .h = 28, .value = Value(N::McmHighLimitMb)},
    {.kind = K::Check,  .name = "CheckBox24", .parent = "TabSheet9", .x = 30, .y = 104, .caption = "MCM (mid)", .value = On(S::McmMid)},
    {.kind = K::Label,  .name = "Label49", .parent = "TabSheet9", .x = 170, .y = 106, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit12", .parent = "TabSheet9", .x = 330, .y = 100, .w = 96, .h = 28, .value = Value(N::McmMidLimitMb)},
    {.kind = K::Check,  .name = "CheckBox25", .parent = "TabSheet9", .x = 30, .y = 136, .caption = "MCM (fast)", .value = On(S::McmFast)},
    {.kind = K::Label,  .name = "Label50", .parent = "TabSheet9", .x = 170, .y = 138, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit13", .parent = "TabSheet9", .x = 330, .y = 132, .w = 96, .h = 28, .value = Value(N::McmFastLimitMb)},
    {.kind = K::Label,  .name = "Label71", .parent = "TabSheet9", .x = 10, .y = 178, .caption = "Attention! MCM can freeze on some files!", .look = L::Warning},
    {.kind = K::Link,   .name = "Label47", .parent = "TabSheet9", .x = 10, .y = 214, .caption = "MCM 0.84 by Mathieu Chartier",
     .hint = "MCM 0.84 (c) 2015 Google Inc., Mathieu Chartier", .page = "McmSourceUrl"},

    {.kind = K::Sheet,  .name = "TabSheet4", .parent = "PageControl1", .caption = "ZPAQ"},
    {.kind = K::Check,  .name = "CheckBox27", .parent = "TabSheet4", .x = 10, .y = 6, .caption = "Enable ZPAQ", .value = On(S::Zpaq)},
    {.kind = K::Check,  .name = "CheckBox28", .parent = "TabSheet4", .x = 30, .y = 36, .caption = "Enable ZPAQ -m5 (slowest)", .value = On(S::ZpaqM5)},
    {.kind = K::Label,  .name = "Label55", .parent = "TabSheet4", .x = 260, .y = 38, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit16", .parent = "TabSheet4", .x = 412, .y = 32, .w = 96, .h = 28, .value = Value(N::ZpaqM5LimitMb)},
    {.kind = K::Check,  .name = "CheckBox29", .parent = "TabSheet4", .x = 30, .y = 66, .caption = "Enable ZPAQ -m4 (slow)", .value = On(S::ZpaqM4)},
    {.kind = K::Label,  .name = "Label56", .parent = "TabSheet4", .x = 260, .y = 68, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit17", .parent = "TabSheet4", .x = 412, .y = 62, .w = 96, .h = 28, .value = Value(N::ZpaqM4LimitMb)},
    {.kind = K::Check,  .name = "CheckBox30", .parent = "TabSheet4", .x = 30, .y = 96, .caption = "Enable ZPAQ -m3 (normal)", .value = On(S::ZpaqM3)},
    {.kind = K::Label,  .name = "Label57", .parent = "TabSheet4", .x = 260, .y = 98, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit18", .parent = "TabSheet4", .x = 412, .y = 92, .w = 96, .h = 28, .value = Value(N::ZpaqM3LimitMb)},
    {.kind = K::Check,  .name = "CheckBox31", .parent = "TabSheet4", .x = 30, .y = 126, .caption = "Enable ZPAQ -m2 (fast)", .value = On(S::ZpaqM2)},
    {.kind = K::Label,  .name = "Label58", .parent = "TabSheet4", .x = 260, .y = 128, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit19", .parent = "TabSheet4", .x = 412, .y = 122, .w = 96, .h = 28, .value = Value(N::ZpaqM2LimitMb)},
    {.kind = K::Check,  .name = "CheckBox32", .parent = "TabSheet4", .x = 30, .y = 156, .caption = "Enable ZPAQ -m1 (fastest)", .value = On(S::ZpaqM1)},
    {.kind = K::Label,  .name = "Label59", .parent = "TabSheet4", .x = 260, .y = 158, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit20", .parent = "TabSheet4", .x = 412, .y = 152, .w = 96, .h = 28, .value = Value(N::ZpaqM1LimitMb)},
    {.kind = K::Label,  .name = "Label54", .parent = "TabSheet4", .x = 30, .y = 196, .caption = "Threads"},
    {.kind = K::Spin,   .name = "SpinEdit21", .parent = "TabSheet4", .x = 130, .y = 190, .w = 80, .h = 28, .value = Value(N::ZpaqThreads), .min = Min(N::ZpaqThreads), .max = Max(N::ZpaqThreads)},
    {.kind = K::Link,   .name = "Label53", .parent = "TabSheet4", .x = 10, .y = 234, .caption = "ZPAQ 7.15 by Matt Mahoney",
     .hint = "ZPAQ 7.15: public domain; libzpaq under the MIT licence; divsufsort (c) Yuta Mori; by Matt Mahoney", .page = "ZpaqPageUrl"},

    {.kind = K::Sheet,  .name = "TabSheet7", .parent = "PageControl1", .caption = "LPAQ8"},
    {.kind = K::Check,  .name = "CheckBox35", .parent = "TabSheet7", .x = 10, .y = 12, .caption = "Enable LPAQ8", .value = On(S::Lpaq8)},
    {.kind = K::Label,  .name = "Label66", .parent = "TabSheet7", .x = 30, .y = 50, .caption = "(Size limit, Mb)"},
    {.kind = K::Spin,   .name = "SpinEdit22", .parent = "TabSheet7", .x = 190, .y = 44, .w = 96, .h = 28, .value = Value(N::Lpaq8LimitMb)},
    {.kind = K::Link,   .name = "Label63", .parent = "TabSheet7", .x = 10, .y = 96, .caption = "lpaq8 by Alexander Rhatushnyak and Matt Mahoney", .page = "Lpaq8PageUrl"},

    {.kind = K::Sheet,  .name = "TabSheet5", .parent = "PageControl1", .caption = "PAQ8px"},
    {.kind = K::Check,  .name = "CheckBox33", .parent = "TabSheet5", .x = 10, .y = 12, .caption = "Enable PAQ8px (v.159 fast mode -3)", .value = On(S::Paq8px)},
    {.kind = K::Label,  .name = "Label60", .parent = "TabSheet5", .x = 30, .y = 50, .caption = "(Size limit, Mb)"},
    {.kind = K::Float,  .name = "FloatSpinEdit1", .parent = "TabSheet5", .x = 190, .y = 44, .w = 96, .h = 28, .value = Value(N::Paq8pxLimitMb), .step = 0.1},
    {.kind = K::Link,   .name = "Label61", .parent = "TabSheet5", .x = 10, .y = 96, .caption = "paq8px v159 by Jan Ondrus and contributors",
     .hint = "paq8px: Matt Mahoney, Serge Osnach, Alexander Ratushnyak, Bill Pettis, Przemyslaw Skibinski, Matthew Fite, "
             "wowtiger, Andrew Paterson, Jan Ondrus, Andreas Morphis, Pavel L. Holoborodko, Kaido Orav, Simon Berger, "
             "Neill Corlett, Marcio Pais, Andrew Epstein, Mauro Vezzosi, Zoltan Gotthardt, Sebastian Schmidt", .page = "Paq8pxSourceUrl"},

    {.kind = K::Sheet,  .name = "TabSheet8", .parent = "PageControl1", .caption = "FP8"},
    {.kind = K::Check,  .name = "CheckBox34", .parent = "TabSheet8", .x = 10, .y = 12, .caption = "Enable FP8v6", .value = On(S::Fp8)},
    {.kind = K::Label,  .name = "Label65", .parent = "TabSheet8", .x = 30, .y = 50, .caption = "(Size limit, Mb)"},
    {.kind = K::Float,  .name = "FloatSpinEdit2", .parent = "TabSheet8", .x = 190, .y = 44, .w = 96, .h = 28, .value = Value(N::Fp8LimitMb), .step = 0.1},
    {.kind = K::Label,  .name = "Label70", .parent = "TabSheet8", .x = 10, .y = 90, .caption = "Attention! FP8 can freeze on some files!", .look = L::Warning},
    {.kind = K::Link,   .name = "Label64", .parent = "TabSheet8", .x = 10, .y = 126, .caption = "fp8 v6 by Jan Ondrus", .page = "Fp8ThreadUrl"},

    // Buttons and the donation picture.
    {.kind = K::Button, .name = "Button3", .x = 546, .y = 248, .w = 139, .h = 45, .caption = "Clear list of files"},
    {.kind = K::Button, .name = "Button2", .x = 696, .y = 248, .w = 140, .h = 45, .caption = "Use Defaults"},
    {.kind = K::Image,  .name = "Image1", .x = 936, .y = 248, .w = 112, .h = 82, .page = "DonatePageUrl"},
    {.kind = K::Button, .name = "Button4", .x = 546, .y = 304, .w = 290, .h = 49, .caption = "A new version is available!", .visible = false},

    // Progress: title on the left, value on the right.
    {.kind = K::Label,  .name = "Label15", .x = 546, .y = 362, .caption = "Status - "},
    {.kind = K::Label,  .name = "Label16", .x = 700, .y = 362, .w = 350, .h = 20, .caption = "Ready to start", .look = L::RedBold},
    {.kind = K::Label,  .name = "Label17", .x = 546, .y = 382, .caption = "Files in the queue:"},
    {.kind = K::Label,  .name = "Label18", .x = 700, .y = 382, .w = 350, .h = 20, .caption = "0", .look = L::RedBold},
    {.kind = K::Label,  .name = "Label27", .x = 546, .y = 402, .caption = "Start - "},
    {.kind = K::Label,  .name = "Label29", .x = 700, .y = 402, .w = 350, .h = 20, .look = L::HighlightBold},
    {.kind = K::Label,  .name = "Label28", .x = 546, .y = 422, .caption = "Finish - "},
    {.kind = K::Label,  .name = "Label30", .x = 700, .y = 422, .w = 350, .h = 20, .look = L::HighlightBold},
    {.kind = K::Label,  .name = "Label19", .x = 546, .y = 442, .caption = "Current archive -"},
    {.kind = K::Label,  .name = "Label20", .x = 700, .y = 442, .w = 350, .h = 20, .look = L::HighlightBold},
    {.kind = K::Label,  .name = "Label21", .x = 546, .y = 462, .caption = "Progress - "},
    {.kind = K::Label,  .name = "Label22", .x = 700, .y = 462, .w = 350, .h = 20, .look = L::RedBold},
    {.kind = K::Label,  .name = "Label23", .x = 546, .y = 482, .caption = "Count trials -"},
    {.kind = K::Label,  .name = "Label24", .x = 700, .y = 482, .w = 350, .h = 20, .look = L::HighlightBold},

    // Statistics: megabytes saved and files made smaller.
    {.kind = K::Label,  .name = "Label4", .x = 546, .y = 514, .caption = "Saved disk space (Mb):", .look = L::Bold},
    {.kind = K::Label,  .name = "Label5", .x = 546, .y = 536, .caption = "Last File (Mb):"},
    {.kind = K::Label,  .name = "Label9", .x = 790, .y = 536, .w = 260, .h = 20, .caption = "0", .look = L::HighlightBold},
    {.kind = K::Label,  .name = "Label6", .x = 546, .y = 556, .caption = "Total last session (Mb):"},
    {.kind = K::Label,  .name = "Label10", .x = 790, .y = 556, .w = 260, .h = 20, .caption = "0", .look = L::HighlightBold},
    {.kind = K::Label,  .name = "Label7", .x = 546, .y = 576, .caption = "Total (Mb):"},
    {.kind = K::Label,  .name = "Label11", .x = 790, .y = 576, .w = 260, .h = 20, .caption = "0", .look = L::GreenBold},
    {.kind = K::Label,  .name = "Label8", .x = 546, .y = 596, .caption = "Optimized files (Total):"},
    {.kind = K::Label,  .name = "Label13", .x = 790, .y = 596, .w = 260, .h = 20, .caption = "0", .look = L::HighlightBold},
    {.kind = K::Label,  .name = "Label12", .x = 546, .y = 616, .caption = "Files (current session):"},
    {.kind = K::Label,  .name = "Label14", .x = 790, .y = 616, .w = 260, .h = 20, .caption = "0", .look = L::HighlightBold},

    // Run options.
    {.kind = K::Check,  .name = "CheckBox3", .x = 10, .y = 590, .caption = "Create new archive instead of deleting (with \"_optimized\" name)", .value = On(S::KeepInput)},
    {.kind = K::Check,  .name = "CheckBox1", .x = 10, .y = 610, .caption = "Run in background (without console output)", .value = On(S::RunHidden)},
    {.kind = K::Check,  .name = "CheckBox6", .x = 10, .y = 630, .caption = "Low CPU usage (background, only 1 thread)(slow)", .value = On(S::SingleThread)},
    {.kind = K::Check,  .name = "CheckBox7", .x = 10, .y = 650, .caption = "Parallel processing of tasks (faster, but more CPU usage and memory)", .value = On(S::ParallelTasks)},
    {.kind = K::Check,  .name = "CheckBox4", .x = 10, .y = 670, .caption = "High CPU usage for LZMA2 (>2 threads) - worse compression, more mem", .value = On(S::ManyLzmaThreads),
     .enabled = false, .visible = false},
    {.kind = K::Spin,   .name = "SpinEdit1", .x = 592, .y = 648, .w = 52, .h = 28, .value = D.taskCount, .min = shared::TaskCountRange.min, .max = shared::TaskCountRange.max},
    {.kind = K::Label,  .name = "Label31", .x = 648, .y = 650, .caption = "number of tasks (1-6)"},

    // Pictures and Start!
    {.kind = K::Image,  .name = "Image3", .x = 496, .y = 672, .w = 82, .h = 19, .page = "AdvertPageUrl"},
    {.kind = K::Image,  .name = "Image2", .x = 10, .y = 690, .w = 909, .h = 111},
    {.kind = K::Button, .name = "Button1", .x = 936, .y = 710, .w = 109, .h = 71, .caption = "Start!"},
};
// clang-format on

} // namespace

// Hands out the whole table as a read-only span in row order, so callers meet each parent before
// its children, the queue list first and Start! last. The array has static storage, so the span
// stays valid for the whole run, and adding or removing a row changes its size with no other edit
// here. Rows with value 1 and enabled false, such as CheckBox15 or CheckBox18, show a switch that
// is on and cannot be cleared; CheckBox4 and Button4 start hidden.
std::span<const ControlDef> WindowControls() { return Controls; }

// Returns the item texts of the drop-down with this name, built anew on each call, so a caller may
// change the list it gets without touching anyone else's. The name is matched exactly and
// case-sensitively against the five combo names used in the table, and must point to a
// nul-terminated string.
QStringList ComboItems(const char* name)
{
    // std::strcmp returns zero for equal strings, hence the negation. The ten LZMA dictionary
    // sizes run from 64 Mb up to 1536 Mb, with 128 Mb marked default at index 2; the larger sizes
    // name the RAM they need in the item text.
    if (!std::strcmp(name, "ComboBox1"))
        return {"64 Mb",
                "96 Mb",
                "128 Mb (default)",
                "192 Mb",
                "256 Mb (need 3Gb Ram)",
                "384 Mb (need 4.5Gb Ram)",
                "512 Mb (need 5.5Gb Ram)",
                "768 Mb (need 8.5Gb Ram)",
                "1024 Mb (need 11Gb Ram)",
                "1536 Mb (need 17Gb Ram)"};
    // Six LZMA word size items; the first carries an fb prefix and the rest are bare numbers, with
    // 128 marked default at index 2 and 273 last.
    if (!std::strcmp(name, "ComboBox2"))
        return {"fb64", "96", "128 (Default)", "192", "256", "273"};
    // Eleven PPMD memory sizes from 64 Mb to 2048 Mb; the item marked default, 512 Mb, sits at
    // index 6.
    if (!std::strcmp(name, "ComboBox3"))
        return {"64 Mb",  "96 Mb ",  "128 Mb",  "192 Mb", "256 Mb", "384 Mb", "512 Mb (Default)",
                "768 Mb", "1024 Mb", "1536 Mb", "2048 Mb"};
    // PPMD order list, built rather than written out: 32 first, then 2 through 31, 31 items in
    // all.
    if (!std::strcmp(name, "ComboBox4")) {
        // Starting with 32 puts the highest order at index 0, so from index 1 on an item's index
        // is its order minus one.
        QStringList items{"32"};
        // Appends orders 2 to 31 in turn and tags 16 as the default. Tracing it, items[1] is "2",
        // items[14] is "15" and items[15] is "16 (Default)", so order 16 sits at index 15.
        for (int order = 2; order <= 31; ++order)
            items << (order == 16 ? QStringLiteral("16 (Default)") : QString::number(order));
        return items;
    }
    // The level preset list is not fixed here: it takes one item per entry of shared::Presets(),
    // in that order, so adding or reordering a preset changes this combo's items and which preset
    // each index selects.
    if (!std::strcmp(name, "ComboBox5")) {
        QStringList items;
        // Each preset's item field becomes a QString read as Latin-1, one byte per character.
        for (const shared::Preset& preset : shared::Presets())
            items << QString::fromLatin1(preset.item);
        return items;
    }
    // Any other name, including those of list, spin or check box controls and misspelt names, gets
    // an empty list rather than an error.
    return {};
}

} // namespace app
