/*
 * Redirects the program's folders into a temporary one for a test run, and writes network settings
 * into an in-memory store under the keys a snapshot is read from. The builder methods overwrite
 * whatever is at their keys, so a test can set up a base and then call one again to change it.
 */
#pragma once
// Store contents for network snapshot tests, and the temporary folders every
// test of these suites runs with.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/netenv/InMemoryDynamicStore.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar::testing {

// Points the configuration, state, runtime and XDG folders at a temporary folder for the whole run.
class TempFoldersEnvironment : public ::testing::Environment {
public:
    // Each variable gets its own subfolder, named after it and created before the variable is set.
    void SetUp() override {
        dir_ = std::make_unique<TempDir>();
        for (const char* name : {"KESTOVAR_CONFIG_DIR", "KESTOVAR_STATE_DIR", "KESTOVAR_RUNTIME_DIR", "XDG_CONFIG_HOME",
                                 "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            auto path = dir_->path() / name;
            std::filesystem::create_directories(path);
            env_.push_back(std::make_unique<ScopedEnv>(name, path.c_str()));
        }
    }
    void TearDown() override {
        // The variables are dropped first, so that none is still held for the folder when it goes.
        env_.clear();
        dir_.reset();
    }

private:
    std::unique_ptr<TempDir> dir_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// A store shaped like a machine with a Wi-Fi service and an Ethernet service.
struct StoreBuilder {
    InMemoryDynamicStore& store;

    void global(const std::string& primaryService, const std::string& primaryInterface) {
        store.setValue("State:/Network/Global/IPv4",
                       {{"PrimaryService", primaryService}, {"PrimaryInterface", primaryInterface}});
    }
    // Ids may name services that have no entries. The default interface list need not match the
    // devices used: tests with wlan0 or eth0 leave it at en0 and still get their services.
    void order(std::vector<std::string> ids, std::vector<std::string> interfaces = {"en0"}) {
        store.setValue("State:/Network/Interface", {{"Interfaces", interfaces}});
        store.setValue("Setup:/Network/Global/IPv4", {{"ServiceOrder", ids}});
    }
    void ethernet(const std::string& id, const std::string& device, bool active, bool expensive,
                  const std::string& name = "Ethernet") {
        store.setValue("Setup:/Network/Service/" + id, {{"UserDefinedName", name + " service"}});
        store.setValue("Setup:/Network/Service/" + id + "/Interface",
                       {{"Type", std::string("Ethernet")}, {"DeviceName", device}, {"UserDefinedName", name}});
        // Active is stored as a boolean and Expensive as an integer, true becoming 1, so both
        // forms a reader must accept occur.
        store.setValue("State:/Network/Interface/" + device + "/Link",
                       {{"Active", active}, {"Expensive", std::int64_t{expensive}}});
    }
    // Writes the same entries as a wired service, always active and with the type still Ethernet;
    // the Wi-Fi name and the AirPort entry make the difference.
    void wifi(const std::string& id, const std::string& device, const std::string& ssid, StoreBytes bssid,
              bool expensive = false) {
        ethernet(id, device, true, expensive, "Wi-Fi");
        StoreDictionary airPort{{"SSID_STR", ssid}};
        // An empty address leaves the key out altogether.
        if (!bssid.empty()) airPort["BSSID"] = bssid;
        store.setValue("State:/Network/Interface/" + device + "/AirPort", airPort);
    }
    void ipsec(const std::string& id, const std::string& interface) {
        store.setValue("Setup:/Network/Service/" + id, {{"UserDefinedName", std::string("VPN")}});
        store.setValue("Setup:/Network/Service/" + id + "/Interface", {{"Type", std::string("IPSec")}});
        store.setValue("State:/Network/Service/" + id + "/IPv4", {{"InterfaceName", interface}});
    }
    // Without a name the setup entry is still written, as an empty dictionary.
    void ppp(const std::string& id, const std::string& interface, std::optional<std::string> name = std::nullopt) {
        StoreDictionary setup;
        if (name) setup["UserDefinedName"] = *name;
        store.setValue("Setup:/Network/Service/" + id, setup);
        store.setValue("Setup:/Network/Service/" + id + "/Interface", {{"Type", std::string("PPP")}});
        store.setValue("State:/Network/Service/" + id + "/PPP", {{"InterfaceName", interface}});
    }
};

inline const StoreBytes kRealBssid = {0x88, 0x11, 0x22, 0x33, 0x44, 0x55};

}  // namespace kestovar::testing
