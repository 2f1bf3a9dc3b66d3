#pragma once
// The known applications in the configuration store: every bundle the
// extension reports is recorded, the whole tree is reconciled with the store
// before a full refresh, and the stored applications come back as
// placeholders. The model queue never waits for the store: the bundles' fields
// are copied on the model queue and the store works on the copies on its own
// queue; loaded records are entered on the model queue afterwards.
//
// A record stays until the user removes the application, even when nothing is
// on disk at its path right now (an unmounted volume, a package between
// removal and reinstallation): it is the user's only record of the choice.
#include <memory>
#include <string>
#include <vector>

#include "app/model/PresentationModelPersistenceProtocol.h"
#include "app/profiles/Application.h"
#include "platform/log/Log.h"

namespace kestovar {

class ConfigurationStore;

class PresentationModelPersistence : public PresentationModelPersistenceProtocol,
                                     public std::enable_shared_from_this<PresentationModelPersistence> {
public:
    // The copy of a bundle's stored fields.
    using Record = Application;

    explicit PresentationModelPersistence(std::shared_ptr<ConfigurationStore> store);

    void storeBundle(std::shared_ptr<PresentationBundle> bundle) override;
    void save(PresentationAppTreeModel& model) override;
    void load(PresentationAppTreeModel& model) override;
    // Waits until the store has run what was handed to it so far (shutdown, tests).
    void flush();

    static Record record(const PresentationBundle& bundle);
    // Parents first: by number of key components, stable.
    static std::vector<Record> orderedForLoading(std::vector<Record> records);
    // The parent key of a stored key ("__RootBundle" for one component).
    static std::string parentKey(const std::string& uniqueId);

private:
    void write(const std::vector<Record>& records, const char* context);

    std::shared_ptr<ConfigurationStore> store_;
    Logger log_{"PresentatioModelPersistence"};
};

}  // namespace kestovar
