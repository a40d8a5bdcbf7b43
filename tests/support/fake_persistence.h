#pragma once
// A persistence service over an in-memory store, for tests of the services that read settings,
// favourites or history.
#include "core/settings/persistence_service.h"
#include "support/fake_preferences.h"

#include <memory>

namespace vv::test {

struct FakePersistence {
    explicit FakePersistence(PrefMap initial = {}, bool portMigrated = false)
        : store(std::make_shared<FakePreferencesStore>(std::move(initial))),
          service(std::make_shared<PersistenceService>(store, portMigrated))
    {}
    std::shared_ptr<FakePreferencesStore> store;
    std::shared_ptr<PersistenceService> service;
};

} // namespace vv::test
