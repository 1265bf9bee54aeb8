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
};

inline double clampThumbTop(double top, const PagedListGeometry& g) {
    if (top < g.trackTop)
        top = g.trackTop;
    if (top > g.trackTop + g.travel)
        top = g.trackTop + g.travel;
    return top;
}

// The first visible index for a thumb at `top` over `count` rows: 240 twips per row, evaluated as
// floor((T - Tmin) / (240 / (N / R))) in that order. Nothing when the list is empty (the division fails).
inline std::optional<long long> firstVisibleIndex(double top, long long count, const PagedListGeometry& g) {
    if (count <= 0)
        return std::nullopt;
    const double perRow = double(count) / double(g.rows);
    const double scale = 240.0 / perRow;
    return static_cast<long long>(std::floor((top - g.trackTop) / scale));
}

// The main window's case list and the ten-row list windows.
inline constexpr PagedListGeometry CaseListGeometry{28, 12950, 400, 8400, 360, 360};
inline constexpr PagedListGeometry tenRowGeometry(double thumbLeft) {
    return {10, thumbLeft, 240, 2970, 240, 360};
}

} // namespace rs
