#pragma once
// The application's classes for the bundles, processes and rules of the tree.
#include "app/model/PresentationBundle.h"
#include "app/model/PresentationProcess.h"
#include "app/model/PresentationRootBundle.h"
