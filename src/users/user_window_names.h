#pragma once

// The object names of the user window's (注册用户管理) controls, the names of the layout it implements (see
// workspace/main_window_names.h for why they are kept).

namespace rs::names::user_window {

inline constexpr char WindowName[] = "Form7";
inline constexpr char FieldsFrame[] = "Shape1";
inline constexpr char ListFrame[] = "Shape8";
inline constexpr char TitleLabel[] = "Label1";      // 注册用户管理
inline constexpr char UserIdLabel[] = "Label20";    // the chosen user's number
inline constexpr char UserNameCaption[] = "Label2"; // 用户名：
inline constexpr char PasswordCaption[] = "Label3"; // 密  码：
inline constexpr char UserNameField[] = "Text2";
inline constexpr char PasswordField[] = "Text1";
inline constexpr char DeleteButton[] = "Command4"; // 删除
inline constexpr char AddButton[] = "Command1";    // 添加
inline constexpr char ExitButton[] = "Command2";   // 退出

} // namespace rs::names::user_window
