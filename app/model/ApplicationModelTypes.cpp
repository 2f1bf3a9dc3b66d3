/*
 * Registers the application's node classes with the shared model factory.
 */
#include "app/model/ApplicationModelTypes.h"

#include "shared/model/ModelTypes.h"

namespace kestovar {

void installApplicationModelFactory() {
    ModelFactory::install(ModelFactoryFor<ApplicationModelTypes>::shared());
}

}  // namespace kestovar
