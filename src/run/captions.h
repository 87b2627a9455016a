#pragma once
// Trial captions numbered by position: "1 / {TrialTotal}", "2 / {TrialTotal}"
// and so on, given to the rows of a table while compiling, so that no row
// carries its number by hand. A row whose caption is NextNumber takes the
// next number; one whose caption is SameNumber takes the number of the row
// before it (alternatives of which only one runs); any other caption is
// kept as it is and takes no number.
#include "run/trialrow.h"
#include "shared/arcargs.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace shared {

inline constexpr std::string_view NextNumber = "{#}";
inline constexpr std::string_view SameNumber = "{#=}";

namespace captions {

// The highest number a family reaches.
inline constexpr int MaxNumber = 64;

constexpr size_t Digits(int n) { return n >= 10 ? 2 : 1; }

// "n / total" for n = 1 .. MaxNumber, each in a slot of fixed width.
template <Lit total>
struct Texts {
    static constexpr size_t width = 2 + 3 + total.View().size();
    static constexpr auto texts = [] {
        std::array<std::array<char, width>, MaxNumber> out{};
        for (int n = 1; n <= MaxNumber; ++n) {
            auto& t = out[size_t(n - 1)];
            size_t i = 0;
            if (n >= 10)
                t[i++] = char('0' + n / 10);
            t[i++] = char('0' + n % 10);
            for (char c : std::string_view(" / "))
                t[i++] = c;
            for (char c : total.View())
                t[i++] = c;
        }
        return out;
    }();
    static constexpr std::string_view At(int n)
    {
        return {texts[size_t(n - 1)].data(), Digits(n) + 3 + total.View().size()};
    }
};

} // namespace captions

// Numbers the captions of rows from `first`; the family's total is `total`.
template <Lit total, size_t N>
constexpr std::array<TrialRow, N> Numbered(int first, std::array<TrialRow, N> rows)
{
    int next = first;
    for (TrialRow& row : rows) {
        if (row.run.caption == NextNumber) {
            if (next > captions::MaxNumber)
                throw "too many numbered rows";
            row.run.caption = captions::Texts<total>::At(next++);
        } else if (row.run.caption == SameNumber) {
            if (next == first)
                throw "no number to repeat";
            row.run.caption = captions::Texts<total>::At(next - 1);
        }
    }
    return rows;
}

// The number after the last one rows show, for a table that goes on counting.
template <size_t N>
constexpr int After(const std::array<TrialRow, N>& rows)
{
    int last = 0;
    for (const TrialRow& row : rows) {
        const std::string_view caption = row.run.caption;
        const size_t slash = caption.find(" / ");
        if (slash == 0 || slash == std::string_view::npos)
            continue;
        int n = 0;
        for (size_t i = 0; i < slash && n >= 0; ++i)
            n = caption[i] >= '0' && caption[i] <= '9' ? n * 10 + (caption[i] - '0') : -1;
        if (n > 0)
            last = n;
    }
    return last + 1;
}

} // namespace shared
