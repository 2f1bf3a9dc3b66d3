#pragma once
// The application's node classes, for the shared tree and the payload decoding.
#include "app/model/PresentationFlow.h"
#include "app/model/PresentationNodes.h"

namespace kestovar {

struct ApplicationModelTypes {
    using Bundle = PresentationBundle;
    using Process = PresentationProcess;
    using Flow = PresentationFlow;
    using Rule = PresentationRule;
};

// Makes model-sync messages decode into the application's classes. The application
// calls it once at start, before any message can arrive.
void installApplicationModelFactory();

}  // namespace kestovar
