/*
 * Registers a maker with the tree model; the domain table is read only when that maker runs.
 */
#include "app/domains/ApplicationDomainRepository.h"

#include "app/domains/DomainRepository.h"
#include "app/model/PresentationAppTreeModel.h"

namespace kestovar {

void installApplicationDomainRepository() {
    PresentationAppTreeModel::setApplicationDomainRepositoryMaker(
        [] { return std::make_unique<DomainRepository>("domains", "plist"); });
}

}  // namespace kestovar
