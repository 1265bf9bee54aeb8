#pragma once

namespace rs {
class ReportView;
}

namespace rs::templates {

// The buttons 加入模版, 修改模版 and 删除模版, on the current modality's template table.
void addTemplate(ReportView& view);
void modifyTemplate(ReportView& view);
void deleteTemplate(ReportView& view);

} // namespace rs::templates
