#pragma once

// The object names of the directory windows' controls (影像医师, 使用医院, 临床医师: one design), the names of the
// layout they implement (see workspace/main_window_names.h for why they are kept).

namespace rs::names::directory_window {

inline constexpr char PhysiciansWindowName[] = "Form2";
inline constexpr char HospitalsWindowName[] = "Form3";
inline constexpr char ClinicalDoctorsWindowName[] = "Form8";
inline constexpr char ListFrame[] = "Shape8";
inline constexpr char TitleLabel[] = "Label1";
inline constexpr char EntryIdLabel[] = "Label20"; // the chosen entry's number
inline constexpr char NameField[] = "Text4";
inline constexpr char DeleteButton[] = "Command1";   // 删除
inline constexpr char ModifyButton[] = "Command3";   // 修改
inline constexpr char StoreButton[] = "Command14";   // 存储
inline constexpr char FindButton[] = "Command16";    // 查找
inline constexpr char RefreshButton[] = "Command12"; // 刷新
inline constexpr char ExitButton[] = "Command2";     // 退出

} // namespace rs::names::directory_window
