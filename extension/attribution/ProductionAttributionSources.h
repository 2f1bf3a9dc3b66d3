#pragma once
// The attribution sources of the filter program: processes from /proc with a
// warm cache, coalescing and service parents from the program's coalescing
// table and the running applications, names from the DNS answer cache, and
// trust from the ownership of the executable's folders.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "extension/dns/DnsCache.h"
#include "extension/model/AttributionSources.h"
#include "platform/process/ProcessIdentity.h"
#include "shared/apps/OverrideRepository.h"

namespace kestovar::attribution {

struct ProductionSourcesOptions {
    // Made from the main bundle's "coalescing" resource when absent.
    std::shared_ptr<const OverrideRepository> repository;
    // Whose running applications a service process may work for, when the
    // repository is made here; this process's user when absent (the filter
    // program runs as root, the applications as the session's user).
    std::optional<uid_t> applicationsUser;
    // This machine's /proc when absent.
    std::shared_ptr<const Pid> pid;
    // The program's shared cache when absent; must outlive the sources.
    DnsCache* names = nullptr;
    // Where the desktop entries of applications named by their id are looked
    // for; the data folders and the exports of Flatpak and snap when absent.
    std::optional<std::vector<std::filesystem::path>> applicationFolders;
};

// Also asks for a first reading of the running applications (on the
// observer's queue), so a service's first look-up has a list to search.
AttributionSources makeAttributionSources(ProductionSourcesOptions options = {});

}  // namespace kestovar::attribution
