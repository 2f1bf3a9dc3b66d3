#pragma once
// Helpers for the model tests: coding through the XPC message coder, a
// directory of installed applications that tests fill, and two sets of node
// classes shaped like the extension's and the application's.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "messaging/coder/XPCDecoder.h"
#include "messaging/coder/XPCEncoder.h"
#include "shared/model/AppBundle.h"
#include "shared/model/AppProcess.h"
#include "shared/model/AppTreeModel.h"
#include "shared/model/ApplicationDirectory.h"
#include "shared/model/DomainList.h"
#include "shared/model/Flow.h"
#include "shared/model/ModelTypes.h"
#include "shared/model/Rule.h"

namespace kestovar::test {

template <class T>
XPCObject encodeToXPC(const T& value) {
    return XPCEncoder::encode(value);
}

template <class T>
T decodeFromXPC(const XPCObject& object) {
    return XPCDecoder::decode<T>(object);
}

// Builds an object of a class with a decoding constructor in place.
template <class T>
std::shared_ptr<T> decodeShared(const XPCObject& object) {
    std::shared_ptr<T> result;
    XPCDecoder::decodeWith(object, [&](Decoder& d) { result = std::make_shared<T>(d); });
    return result;
}

// The message text of a decoding failure, or "" when decoding succeeded.
template <class F>
std::string decodingFailure(F&& decode) {
    try {
        decode();
    } catch (const DecodingError& error) {
        return error.debugDescription();
    }
    return "";
}

// Installed applications as the tests declare them.
class FakeApplicationDirectory : public ApplicationDirectory {
public:
    std::map<std::string, std::string> applicationsByName;        // "Some.app" -> path
    std::map<std::string, std::string> applicationsByIdentifier;  // "org.some" -> path
    std::map<std::string, std::string> displayNames;              // path -> shown name
    std::map<std::string, std::string> signingIdentifiers;        // path -> identifier
    std::map<std::string, std::string> bundleNames;               // bundle path -> its own display name

    std::optional<std::string> pathForApplication(const std::string& name) const override {
        return find(applicationsByName, name);
    }
    std::optional<std::string> pathForBundleIdentifier(const std::string& id) const override {
        return find(applicationsByIdentifier, id);
    }
    std::string displayName(const std::string& path) const override {
        if (auto name = find(displayNames, path)) return *name;
        return ApplicationDirectory::displayName(path);
    }
    std::optional<std::string> signingIdentifier(const std::string& path) const override {
        return find(signingIdentifiers, path);
    }
    std::optional<std::string> bundleDisplayName(const std::string& path) const override {
        return find(bundleNames, path);
    }

private:
    static std::optional<std::string> find(const std::map<std::string, std::string>& map,
                                           const std::string& key) {
        auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    }
};

// Installs a fake directory for the life of a test.
class ScopedApplicationDirectory {
public:
    ScopedApplicationDirectory() : directory(std::make_shared<FakeApplicationDirectory>()) {
        ApplicationDirectory::install(directory);
    }
    ~ScopedApplicationDirectory() { ApplicationDirectory::install(nullptr); }
    std::shared_ptr<FakeApplicationDirectory> directory;
};

// Installs a model factory for the life of a test, then removes it again.
class ScopedModelFactory {
public:
    explicit ScopedModelFactory(std::shared_ptr<const ModelFactory> factory) {
        ModelFactory::install(std::move(factory));
    }
    ~ScopedModelFactory() { ModelFactory::install(nullptr); }
    ScopedModelFactory(const ScopedModelFactory&) = delete;
    ScopedModelFactory& operator=(const ScopedModelFactory&) = delete;
};

// ---- Extension-shaped classes ----

class TestBackendStatistics : public Statistics {
public:
    TestBackendStatistics() = default;
    explicit TestBackendStatistics(Decoder& d) : Statistics(d) {}
    std::int64_t lastTotalInput = 0;
    std::int64_t lastTotalOutput = 0;
};

class TestBackendFlow : public Flow {
public:
    explicit TestBackendFlow(const UUID& id) : Flow(id, std::make_shared<TestBackendStatistics>()) {}
    explicit TestBackendFlow(Decoder& d) : Flow(d, std::make_shared<TestBackendStatistics>()) {}
};

class TestBackendBundle : public AppBundle {
public:
    using AppBundle::AppBundle;
    bool evaluateRules = false;
};

class TestBackendProcess : public AppProcess {
public:
    using AppProcess::AppProcess;
};

struct ExtensionTestTypes {
    using Bundle = TestBackendBundle;
    using Process = TestBackendProcess;
    using Flow = TestBackendFlow;
    using Rule = kestovar::Rule;
};

// ---- Application-shaped classes ----

class TestPresentationStatistics : public Statistics {
public:
    TestPresentationStatistics() = default;
    explicit TestPresentationStatistics(Decoder& d) : Statistics(d) {}
    double rateDampening = 0.25;
};

class TestPresentationFlow : public Flow {
public:
    explicit TestPresentationFlow(Decoder& d) : Flow(d, std::make_shared<TestPresentationStatistics>()) {}
    explicit TestPresentationFlow(const UUID& id)
        : Flow(id, std::make_shared<TestPresentationStatistics>()) {}
    // Runs the shared part first, then derives the grouping domain.
    void updateDomain() override {
        Flow::updateDomain();
        coalescedDomain = DomainName::baseDomain(domain());
        ++domainUpdates;
    }
    std::optional<std::string> coalescedDomain;
    int domainUpdates = 0;
};

class TestPresentationBundle : public AppBundle {
public:
    using AppBundle::AppBundle;
    void add(const std::shared_ptr<AppProcess>& process) override {
        AppBundle::add(process);
        ++displaySyncRequests;
    }
    void removeAllChildren() override {
        AppBundle::removeAllChildren();
        ++displaySyncRequests;
    }
    int displaySyncRequests = 0;
};

class TestPresentationProcess : public AppProcess {
public:
    using AppProcess::AppProcess;
};

class TestPresentationRule : public Rule {
public:
    using Rule::Rule;
};

struct ApplicationTestTypes {
    using Bundle = TestPresentationBundle;
    using Process = TestPresentationProcess;
    using Flow = TestPresentationFlow;
    using Rule = TestPresentationRule;
};

inline UUID uuidFrom(const char* text) {
    return *UUID::fromString(text);
}

// An address from its text; a test that gives a bad one fails.
inline IPAddress ip(const char* text) {
    auto address = IPAddress::fromString(text);
    EXPECT_TRUE(address) << text;
    return *address;
}

// The tree model over the application-side test nodes.
class TestTreeModel : public AppTreeModel<ApplicationTestTypes> {
public:
    using AppTreeModel::AppTreeModel;
};

}  // namespace kestovar::test
