#pragma once

// The main window with a sync model of its own, for tests that have no
// application object: the model is made first and goes last.
#include <memory>
#include <string>

#include "core/sync_model.h"
#include "gui/gui_helpers.h"
#include "ui/file_list_page.h"
#include "ui/main_window.h"

namespace gui_helpers {

struct ModelHolder {
    ModelHolder(const std::string& sync_dir, const std::string& client)
        : model(client.empty() ? std::make_unique<SyncModel>() : std::make_unique<SyncModel>(client))
    {
        model->settings().set_sync_dir(sync_dir);
    }
    std::unique_ptr<SyncModel> model;
};

class WindowUnderTest : private ModelHolder, public MainWindow {
public:
    // With `client`, the model runs that client executable (a stand-in whose
    // reports the test writes) instead of the one it finds.
    explicit WindowUnderTest(const std::string& sync_dir, const std::string& client = {})
        : ModelHolder(sync_dir, client), MainWindow(*model, sync_dir),
          // Found while the list is short: benchmarks ask at every turn of the loop.
          m_files(find_first<FileListPage>(*this))
    {
    }
    SyncModel& sync_model() { return *model; }
    // Every listed entry has its row.
    bool file_list_complete() const { return m_files->complete(); }

private:
    FileListPage* m_files;
};

}  // namespace gui_helpers
