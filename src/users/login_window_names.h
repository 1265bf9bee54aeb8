#pragma once

// The object names of the login window's controls, the names of the layout it implements (see
// workspace/main_window_names.h for why they are kept).

namespace rs::names::login_window {

inline constexpr char WindowName[] = "Form4";
inline constexpr char Frame[] = "Shape1";
inline constexpr char UserNameField[] = "Text1";
inline constexpr char PasswordField[] = "Text2";
inline constexpr char UserNameCaption[] = "Label1"; // username
inline constexpr char PasswordCaption[] = "Label2"; // password

} // namespace rs::names::login_window
