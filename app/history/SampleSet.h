#pragma once
// One batch of traffic to save, and the per-application, per-domain maps
// the history reads and writes. An absent domain name is the "Other" entry.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/calendar/DateInterval.h"
#include "app/history/Session.h"
#include "platform/coding/UUID.h"
#include "shared/model/Statistics.h"

namespace kestovar {

using DomainTraffic = std::map<std::optional<std::string>, StatisticsDelta>;

struct SampleSet {
    struct Entry {
        std::optional<DomainTraffic> local;
        std::optional<DomainTraffic> remote;
    };

    DateInterval interval;
    UUID sessionId;
    Session::SessionType sessionType = Session::SessionType::monitoring;
    std::int64_t profileId = 0;
    std::map<std::string, Entry> entries;  // by application key
};

// The traffic of one application over a report interval, split by side.
struct AppDomainTraffic {
    DomainTraffic local;
    DomainTraffic remote;
};
using TrafficByApp = std::map<std::string, AppDomainTraffic>;

// A profile's traffic since the start of its limit period.
struct ProfileTraffic {
    StatisticsStruct local;
    StatisticsStruct remote;
};

}  // namespace kestovar
