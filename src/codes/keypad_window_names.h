#pragma once

// The object names of the letter keypad's controls, the names of the layout it implements (see
// workspace/main_window_names.h for why they are kept).

#include <QString>

namespace rs::names::keypad_window {

inline constexpr char WindowName[] = "Form5";
inline constexpr char CodeField[] = "Text1";      // the letters so far
inline constexpr char ClearButton[] = "Command3"; // 清除
inline constexpr char BackButton[] = "Command1";  // 返回
// The letter buttons are one control array, Command2: a is Command2_0, z is Command2_25.
inline QString letterButton(QChar letter) {
    return QStringLiteral("Command2_%1").arg(letter.unicode() - u'a');
}

} // namespace rs::names::keypad_window
