#pragma once
// The extension's node classes, for the master tree and the payload decoding.
#include "extension/model/BackendNodes.h"
#include "shared/model/Rule.h"

namespace kestovar {

struct ExtensionModelTypes {
    using Bundle = BackendAppBundle;
    using Process = BackendAppProcess;
    using Flow = BackendFlow;
    using Rule = kestovar::Rule;
};

// Makes model-sync messages decode into the extension's classes. The filter
// program calls it once at start, before any message can arrive.
void installExtensionModelFactory();

}  // namespace kestovar
