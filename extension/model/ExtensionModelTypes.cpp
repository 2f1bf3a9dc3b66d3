/*
 * Makes the shared model factory build the node classes ExtensionModelTypes lists.
 */
#include "extension/model/ExtensionModelTypes.h"

#include "shared/model/ModelTypes.h"

namespace kestovar {

void installExtensionModelFactory() { ModelFactory::install(ModelFactoryFor<ExtensionModelTypes>::shared()); }

}  // namespace kestovar
