#pragma once

namespace rs::store {
class DbConnection;
}

namespace rs::setup {

// A starter set a department can begin with: templates of every modality, physicians, hospitals,
// clinical doctors and a dozen fictitious cases.
void addDemoData(store::DbConnection& db);

} // namespace rs::setup
