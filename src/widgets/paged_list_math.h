#pragma once

#include <cmath>
#include <optional>

namespace rs {

// The numbers of one window's list: R rows, the thumb's fixed Left and its track (twips).
struct PagedListGeometry {
    int rows;
    double thumbLeft;
    double trackTop; // Tmin
    double travel;   // the thumb moves from Tmin to Tmin + travel
    double thumbTopAtLoad;
    double thumbTopAfterSearch;
    // A list the user browses (the case list, the search results): it answers the keys and the wheel too, and its
    // thumb in the lowest part of the track shows the last rows, where the others show rows past the end.
    bool browsable = false;
};

inline double clampThumbTop(double top, const PagedListGeometry& g) {
    if (top < g.trackTop)
        top = g.trackTop;
    if (top > g.trackTop + g.travel)
        top = g.trackTop + g.travel;
    return top;
}

// The first index a browsable list can show at the top and still fill its rows.
inline long long lastFirstIndex(long long count, const PagedListGeometry& g) {
    return count > g.rows ? count - g.rows : 0;
}

// The first visible index for a thumb at `top` over `count` rows: 240 twips per row, evaluated as
// floor((T - Tmin) / (240 / (N / R))) in that order; a browsable list stops at its last full page. Nothing when the
// list is empty (the division fails).
inline std::optional<long long> firstVisibleIndex(double top, long long count, const PagedListGeometry& g) {
    if (count <= 0)
        return std::nullopt;
    const double perRow = double(count) / double(g.rows);
    const double scale = 240.0 / perRow;
    const auto first = static_cast<long long>(std::floor((top - g.trackTop) / scale));
    return g.browsable && first > lastFirstIndex(count, g) ? lastFirstIndex(count, g) : first;
}

// Where a browsable list's thumb stands when the list shows `first` at the top (keys and wheel): the top of the
// track for the first row, its bottom for the last page, and in between where a drag would show that row.
inline double thumbTopFor(long long first, long long count, const PagedListGeometry& g) {
    if (count <= 0 || first <= 0)
        return g.trackTop;
    if (first >= lastFirstIndex(count, g))
        return g.trackTop + g.travel;
    const double scale = 240.0 / (double(count) / double(g.rows));
    // A millionth of a row further down, so that the rounding of the division cannot give the row above.
    return clampThumbTop(g.trackTop + (double(first) + 1e-6) * scale, g);
}

// The main window's case list and the ten-row list windows.
inline constexpr PagedListGeometry CaseListGeometry{28, 12950, 400, 8400, 360, 360, true};
inline constexpr PagedListGeometry tenRowGeometry(double thumbLeft) {
    return {10, thumbLeft, 240, 2970, 240, 360};
}

} // namespace rs
