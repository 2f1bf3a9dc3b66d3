#pragma once
// Every settings key of the application, each made once on first use (which
// registers its default) and kept for the process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/settings/DefaultsKey.h"
#include "shared/settings/StoredEnums.h"
#include "shared/settings/TrafficAccounting.h"

namespace kestovar::keys {

using Int = std::int64_t;

const Key<TrafficCounterType>& trafficCounterType();           // "TrafficCounterType", session
const Key<TrafficCounterType>& reportCounterType();            // "ReportCounterType", liveMonitor
const Key<TrafficViewType>& trafficViewType();                 // "TrafficViewType", none
const Key<TrafficAccountingCategory>& trafficAccounting();     // "TrafficAccounting", remote
const Key<AppSortOrder>& applicationSorting();                 // "ApplicationSorting", dataUsage
const Key<Date>& lastHistoryVacuum();                          // "LastHistoryVacuum", the distant past
const Key<bool>& showAllApplications();                        // false
const Key<bool>& privateMode();                                // false
const Key<bool>& disableHistoryRecording();                    // false
const Key<bool>& launchAtStartup();                            // true
const Key<bool>& alwaysOn();                                   // false
const Key<Int>& defaultForUnknownApps();                       // 0
const Key<bool>& showAccessesInMenuBar();                      // true
const Key<bool>& showDockIconForVoiceOver();                   // false
const Key<Version>& lastRunVersion();                          // 0.0.0
const Key<Int>& lastWhatsNewVersion();                         // 0
const Key<Int>& soundType();                                   // 0
const Key<Int>& soundTimeout();                                // -1
const Key<std::optional<std::string>>& soundEffect();          // absent
const Key<Int>& billingStartDay();                             // 1
const Key<ProfileType>& profileType();                         // "ProfileType", none
const Key<std::optional<Int>>& manualProfileId();              // absent
const Key<bool>& showLocalTraffic();                           // false
const Key<bool>& enableScheduledActivation();                  // false
const Key<Int>& scheduleZoom();                                // 100
const Key<Int>& sessionLaunchDelay();                          // 0
const Key<Date>& lastSessionLaunch();                          // suite; the distant past
const Key<std::optional<Date>>& lastUpdateDate();              // absent
const Key<std::optional<Date>>& installDate();                 // absent
const Key<bool>& filterUsedOnce();                             // false
const Key<bool>& reportsUsedOnce();                            // false
const Key<bool>& settingsUsedOnce();                           // false
const Key<std::string>& feedURL();                             // "SUFeedURL", the update feed address
const Key<bool>& doNotShowLocationServicesPrompt();            // false
const Key<bool>& fullLockdown();                               // true
const Key<bool>& forceExtensionUpgrade();                      // false
const Key<Int>& simulateInstallationErrors();                  // 0
const Key<Int>& simulateActivationErrors();                    // 0
const Key<Int>& simulateCheckErrors();                         // 0
const Key<Int>& simulateConnectionErrors();                    // 0
const Key<Rect>& popoverRestorationRect();                     // the zero rectangle
const Key<PopoverMode>& popoverRestorationMode();              // attached
const Key<PopoverBackgroundEffect>& popoverBackgroundState();  // active
const Key<bool>& popoverStaysOnTop();                          // true
const Key<bool>& clickIconToClose();                           // true
const Key<bool>& closeToReattach();                            // true

// Read and written by name, without a declared default (absent reads as
// false or absent), in the standard domain:
// a dictionary from network identity to Bool,
inline constexpr std::string_view kActivationOverrides = "ActivationOverrides";
// a Bool.
inline constexpr std::string_view kOnDemandConnectionsAreExpensive = "OnDemandConnectionsAreExpensive";

struct KeyDescription {
    std::string_view name;
    DefaultsStore store;
};
// Makes every key (registering all defaults) and lists them in declaration order.
std::vector<KeyDescription> declareAll();

}  // namespace kestovar::keys
