#pragma once

// The object names of the main window's controls. They are the names of the layout the window implements (the
// window's own name is Form1; Command14 is 存储病例), kept as they are so that every control can be traced to
// it; the window and the tests use them through these constants.

namespace rs::names::main_window {

inline constexpr char WindowName[] = "Form1";

// The title (Label16) stands on its lighter shadow (Label21).
inline constexpr char TitleLabel[] = "Label16";
inline constexpr char TitleShadowLabel[] = "Label21";

// The report fields.
inline constexpr char ModalityLabel[] = "Label7";     // 分类
inline constexpr char BodyPartBox[] = "Combo2";       // 部位
inline constexpr char PatientNameField[] = "Text7";   // 姓名
inline constexpr char SexBox[] = "Combo1";            // 性别
inline constexpr char AgeBox[] = "Combo3";            // 年龄
inline constexpr char FilmNumberField[] = "Text2";    // 片号
inline constexpr char ClinicalDoctorBox[] = "Combo5"; // 医生
inline constexpr char ExamDateField[] = "Text12";     // 检查日期
inline constexpr char ReportDateField[] = "Text13";   // 报告日期
inline constexpr char ReviewDateField[] = "Text17";   // 审核日期
inline constexpr char ReporterBox[] = "Combo7";       // 报告医生
inline constexpr char ReviewerBox[] = "Combo8";       // 审核医生
inline constexpr char HospitalBox[] = "Combo6";       // the hospital above the title
inline constexpr char TemplateNameBox[] = "Combo4";   // 影像名称
inline constexpr char FindingsText[] = "Text4";       // 影像表现
inline constexpr char DiagnosisText[] = "Text5";      // 诊断意见
inline constexpr char AdviceText[] = "Text14";        // 建议
inline constexpr char NumberLabel[] = "Label20";      // the case's number

// The check boxes that unlock a locked control.
inline constexpr char HospitalLock[] = "Check1";
inline constexpr char PrintA4Lock[] = "Check2";
inline constexpr char ExamDateLock[] = "Check3";
inline constexpr char ReportDateLock[] = "Check4";
inline constexpr char ReviewDateLock[] = "Check7";
inline constexpr char ReporterLock[] = "Check5";
inline constexpr char ReviewerLock[] = "Check6";

// The modality options, in their order on the window.
inline constexpr char XRayOption[] = "Option1";            // X光模版
inline constexpr char CtOption[] = "Option2";              // CT模版
inline constexpr char MrOption[] = "Option3";              // MR模板
inline constexpr char UltrasoundOption[] = "Option4";      // 彩超模板
inline constexpr char EcgOption[] = "Option5";             // 心电模板
inline constexpr char BrainUltrasoundOption[] = "Option6"; // 脑超模板
inline constexpr char LabOption[] = "Option7";             // 化验模版
inline constexpr const char* ModalityOptions[] = {
    XRayOption, CtOption, MrOption, UltrasoundOption, EcgOption, BrainUltrasoundOption, LabOption};

// The buttons.
inline constexpr char TodaysDatesButton[] = "Command20";     // 使用当前日期
inline constexpr char ClearButton[] = "Command11";           // 清空
inline constexpr char ChangePasswordButton[] = "Command24";  // 修改密码
inline constexpr char HospitalsButton[] = "Command18";       // 医院管理
inline constexpr char UsersButton[] = "Command23";           // 用户管理
inline constexpr char PhysiciansButton[] = "Command17";      // 影像医师
inline constexpr char ClinicalDoctorsButton[] = "Command19"; // 临床医师
inline constexpr char AddTemplateButton[] = "Command4";      // 加入模版
inline constexpr char DeleteTemplateButton[] = "Command9";   // 删除模版
inline constexpr char ModifyTemplateButton[] = "Command10";  // 修改模版
inline constexpr char RecallCaseButton[] = "Command8";       // 调用病例 (opens and closes the case list)
inline constexpr char DeleteCaseButton[] = "Command1";       // 删除病例
inline constexpr char ModifyCaseButton[] = "Command3";       // 修改病例
inline constexpr char StoreCaseButton[] = "Command14";       // 存储病例
inline constexpr char PrintB5Button[] = "Command15";         // B5打印
inline constexpr char PrintA4Button[] = "Command13";         // A4打印
inline constexpr char ExitButton[] = "Command5";             // 退出
inline constexpr char RefreshButton[] = "Command12";         // 刷新 (on the case list)
inline constexpr char FindButton[] = "Command16";            // 查找 (on the case list)
inline constexpr char LoginModeLabel[] = "Label18";          // 使用密码进入系统 / 用户直接进入系统

} // namespace rs::names::main_window
