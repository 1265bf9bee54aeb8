#pragma once

#include <QComboBox>
#include <functional>

namespace rs {

// An editable list box that tells a choice of an entry from typing. QComboBox emits `activated` when an entry is
// clicked in the dropped list, taken with Enter there or stepped to with the arrow keys on the closed list, but also
// when its typed text is confirmed (focus leaving the box, Enter in its text, the list dropping down) and happens to
// match an entry. Only the first are a choice: a handler that replaces the report's texts must not run because the
// writer tabbed past a box.
//
// makeChoiceBox makes `box` editable with a text field that marks its confirmations; onEntryChosen runs `chosen`
// for every activation that is not one of them.
void makeChoiceBox(QComboBox* box);
void onEntryChosen(QComboBox* box, QObject* context, std::function<void()> chosen);

} // namespace rs
