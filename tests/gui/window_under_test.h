#pragma once

// The main window with a sync model of its own, for tests that have no
// application object: the model is made first and goes last.
#include <memory>
#include <string>

#include "core/sync_model.h"
#include "ui/nimbrel.h"

namespace gui_helpers {

struct ModelHolder {
    explicit ModelHolder(const std::string& sync_dir) : model(std::make_unique<SyncModel>())
    {
        model->settings().set_sync_dir(sync_dir);
    }
    std::unique_ptr<SyncModel> model;
};

class WindowUnderTest : private ModelHolder, public Nimbrel {
public:
    explicit WindowUnderTest(const std::string& sync_dir) : ModelHolder(sync_dir), Nimbrel(*model, sync_dir)
    {
    }
    SyncModel& sync_model() { return *model; }
};

}  // namespace gui_helpers
