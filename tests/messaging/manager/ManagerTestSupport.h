/*
 * Lays out an application bundle and state folder on disk and joins the two managers under test to
 * them, so that a test can run activation without an installed application. SetUp leaves the
 * bundle folder empty, so a test calls shipExtension before it expects an extension to be found.
 * The manager from makeManager passes its requests to the fixture's extension manager and shares
 * its filter object, both working from the same state folder. Filter and manager are given the
 * main queue, which the test thread has to pump with pumpMainUntil. savedConfiguration and
 * writeConfiguration go through separate managers on the same file, so they see and change only
 * what is saved there.
 */
#pragma once
// A temporary application bundle that carries the fake extension program, a
// session extension manager and filter configuration in a temporary state
// folder, and a NetworkExtensionManager working on them over the main queue.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "messaging/manager/NetworkExtensionManager.h"
#include "messaging/status/XPCConnection.h"
#include "platform/log/Log.h"
#include "tests/platform/process/TestSupport.h"

namespace kestovar::testing {

inline const std::string kExtensionId = "local.kestovar.Kestovar.FilterExtension";

// The build number feeds both versions: build "7" gives short version "1.0.7" and bundle version
// "7". Without a program the executable key is left out altogether, rather than naming a file that
// is not there.
inline std::string extensionInfoPlist(const std::string& build, bool withProgram = true) {
    std::string plist = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    plist += "<key>CFBundleIdentifier</key><string>" + kExtensionId + "</string>\n";
    if (withProgram) plist += "<key>CFBundleExecutable</key><string>" + kExtensionId + "</string>\n";
    plist += "<key>CFBundleShortVersionString</key><string>1.0." + build + "</string>\n";
    plist += "<key>CFBundleVersion</key><string>" + build + "</string>\n";
    return plist + "</dict>\n</plist>\n";
}

inline bool pumpMainUntil(const std::function<bool()>& predicate, double seconds = 20.0) {
    return RunLoop::runUntil(predicate, seconds);
}

class ManagerTest : public ::testing::Test {
protected:
    using Status = NetworkExtensionManager::ActivationStatus;

    void SetUp() override {
        // The variables are set before the managers are made, and the state folder in the
        // environment is the same one that is passed to their constructors, so nothing works on
        // two different folders.
        env.set("KESTOVAR_TEST_EXTENSION_LOG", extensionLog().string());
        env.set("KESTOVAR_TEST_EXTENSION_STUBBORN", std::nullopt);
        env.set("KESTOVAR_STATE_DIR", stateDir().string());
        extensions = std::make_unique<SystemExtensionManager>(appBundle(), stateDir());
        filter = FilterConfigurationManager::make(configurationFile(), DispatchQueue::main());
    }
    // SIGKILL cannot be caught or ignored, so it also ends a program that disregards gentler
    // signals.
    void TearDown() override {
        // Leave no extension running behind.
        if (auto pid = extensions->runningExtension(kExtensionId)) ::kill(*pid, SIGKILL);
        // Blocks still queued may refer to the fixture; they run here, while its members exist,
        // and not in the next test.
        DispatchQueue::main()->drain();
    }

    std::filesystem::path appBundle() const { return dir.path() / "Kestovar"; }
    std::filesystem::path stateDir() const { return dir.path() / "state"; }
    std::filesystem::path extensionLog() const { return dir.path() / "extension.log"; }
    std::filesystem::path configurationFile() const { return stateDir() / "filter-configuration.json"; }

    // The application bundle carries the extension of this build.
    void shipExtension(const std::string& build, bool withProgram = true) {
        auto bundle = appBundle() / "Contents" / "Library" / "SystemExtensions" / kExtensionId;
        // The old bundle goes first, so a second call replaces the shipped build completely.
        // Without this copy_file would throw on the program already in place, and a bundle without
        // a program would keep the earlier one.
        std::filesystem::remove_all(bundle);
        writeFile(bundle / "Contents" / "Info.plist", extensionInfoPlist(build, withProgram));
        std::filesystem::create_directories(bundle / "Contents" / "bin");
        if (withProgram) std::filesystem::copy_file(KESTOVAR_FAKE_EXTENSION, bundle / "Contents" / "bin" / kExtensionId);
    }

    // The manager as the application makes it, over the test's folders.
    std::shared_ptr<NetworkExtensionManager> makeManager() {
        // The callbacks hold the fixture by plain pointer, so the manager must not be used after
        // the test has ended.
        return NetworkExtensionManager::make({
            [this]() -> std::optional<std::string> {
                auto located = XPCConnection::locateExtensionBundle(appBundle());
                auto* bundle = std::get_if<Bundle>(&located);
                // Locating yields either a bundle or something else, and everything but a bundle
                // becomes an empty identifier.
                return bundle ? bundle->bundleIdentifier() : std::nullopt;
            },
            [this](std::shared_ptr<SystemExtensionRequest> request) { extensions->submitRequest(std::move(request)); },
            [this] { return filter; },
            DispatchQueue::main(),
            [this](const std::string& identifier) { return extensions->lastStartFailure(identifier); },
        });
    }

    // What another process would read from the saved configuration.
    std::pair<std::optional<FilterConfigurationError>, FilterConfiguration> savedConfiguration() {
        // The calling thread blocks in get() below, so the completion must not depend on that
        // thread pumping the main queue; the reader therefore gets a queue of its own.
        auto queue = DispatchQueue::make("test.manager.reader");
        auto reader = FilterConfigurationManager::make(configurationFile(), queue);
        std::promise<std::optional<FilterConfigurationError>> done;
        reader->loadFromPreferences([&](const auto& error) { done.set_value(error); });
        auto error = done.get_future().get();
        return {error, reader->configuration()};
    }

    // Saves a configuration as another writer would.
    void writeConfiguration(const FilterConfiguration& configuration) {
        auto queue = DispatchQueue::make("test.manager.writer");
        auto writer = FilterConfigurationManager::make(configurationFile(), queue);
        // Turns a load or save with a completion into a blocking call that returns its error,
        // where an empty result means success. The promise may live on the stack because the call
        // does not return before the completion has set it.
        auto step = [&](void (FilterConfigurationManager::*op)(FilterConfigurationManager::Completion)) {
            std::promise<std::optional<FilterConfigurationError>> done;
            ((*writer).*op)([&](const auto& error) { done.set_value(error); });
            return done.get_future().get();
        };
        // Loading comes before the setters and the save, so the new values are put on top of what
        // is stored. A failed ASSERT only leaves this helper; the calling test goes on unless it
        // checks for fatal failures.
        ASSERT_FALSE(step(&FilterConfigurationManager::loadFromPreferences));
        writer->setProviderConfiguration(configuration.providerConfiguration);
        writer->setLocalizedDescription(configuration.localizedDescription);
        writer->setGrade(configuration.grade);
        writer->setEnabled(configuration.enabled);
        ASSERT_FALSE(step(&FilterConfigurationManager::saveToPreferences));
    }

    static FilterConfiguration kestovarFilter(bool enabled) {
        return {enabled, FilterProviderConfiguration{true, false, kExtensionId}, "Kestovar filter", FilterGrade::firewall};
    }

    // Members are destroyed in reverse order, so both managers are gone before the environment is
    // restored and the folder they work in is removed.
    ScopedTempDir dir;
    EnvOverrides env;
    LogCapture logs;
    std::unique_ptr<SystemExtensionManager> extensions;
    std::shared_ptr<FilterConfigurationManager> filter;
};

}  // namespace kestovar::testing
