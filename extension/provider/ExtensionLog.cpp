/*
 * Gives the extension's code its loggers, each made once on first use with the main bundle's
 * identifier, which is looked up a single time.
 */
#include "extension/provider/ExtensionLog.h"

#include "messaging/status/XPCConnection.h"
#include "platform/bundle/Bundle.h"

namespace kestovar {

const std::string& extensionSubsystem() {
    // Neither this string nor the loggers below are ever deleted, so a thread that still logs
    // while the process exits does not meet a destroyed object.
    static const std::string* subsystem = [] {
        auto identifier = Bundle::main().bundleIdentifier();
        if (!identifier || identifier->empty())
            fatalError("The main bundle " + Bundle::main().bundlePath().string() + " has no bundle identifier");
        return new std::string(*identifier);
    }();
    return *subsystem;
}

const Logger& providerLog() {
    static const auto* log = new Logger(extensionSubsystem(), "FilterDataProvider");
    return *log;
}

const Logger& filterEngineLog() {
    static const auto* log = new Logger(extensionSubsystem(), "FilterEngine");
    return *log;
}

}  // namespace kestovar
