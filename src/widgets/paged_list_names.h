#pragma once

// The object names of a paged list's controls, the names of the layout the lists implement (see
// workspace/main_window_names.h for why they are kept).

#include <QString>

namespace rs::names::paged_list {

// The rows are one control array, Label4: the top row is Label4_0.
inline QString rowLabel(int row) {
    return QStringLiteral("Label4_%1").arg(row);
}
inline constexpr char Thumb[] = "Picture1"; // the scroll thumb

} // namespace rs::names::paged_list
