#pragma once

// The object names of the password window's (修改密码) controls, the names of the layout it implements (see
// workspace/main_window_names.h for why they are kept).

namespace rs::names::password_window {

inline constexpr char WindowName[] = "Form6";
inline constexpr char WindowFrame[] = "Shape3";
inline constexpr char PasswordsFrame[] = "Shape1";
inline constexpr char ButtonsFrame[] = "Shape2";
inline constexpr char OldPasswordCaption[] = "Label3"; // 输入原密码：
inline constexpr char OldPasswordField[] = "Text3";
inline constexpr char NewPasswordCaption[] = "Label1"; // 输入新密码：
inline constexpr char NewPasswordField[] = "Text1";
inline constexpr char NewPasswordAgainCaption[] = "Label2"; // 再输新密码：
inline constexpr char NewPasswordAgainField[] = "Text2";
inline constexpr char OkButton[] = "Command1";   // 确定
inline constexpr char ExitButton[] = "Command2"; // 退出

} // namespace rs::names::password_window
