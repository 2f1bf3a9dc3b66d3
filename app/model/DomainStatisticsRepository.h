#pragma once
// The per-domain statistics of a bundle or process, kept in presentation domains.
#include "app/model/PresentationDomain.h"
#include "app/model/StatisticsRepository.h"

namespace kestovar {

using DomainStatisticsRepository = StatisticsRepository<PresentationDomain>;

}  // namespace kestovar
