/*
 * Defines the application's settings keys, each behind an accessor function that builds its Key on
 * the first call and hands out the same object afterwards. Building a Key registers its default
 * with its store, so a by-name read of the store sees that default only once the accessor has run.
 * declareAll calls the accessors one after another, which registers the defaults together, and
 * returns the name and store of each key.
 */
#include "shared/settings/Keys.h"

namespace kestovar::keys {
namespace {
// Passed as the last macro argument by a key that belongs in the shared suite; keys without it
// take the constructor's default, the standard store.
constexpr auto kSuite = DefaultsStore::groupSuite;
}

// Each key is a function-local static: made once, on first use, under the
// language's once-only guard.
#define KESTOVAR_KEY(function, Type, ...)       \
    const Key<Type>& function() {               \
        static const Key<Type> key(__VA_ARGS__); \
        return key;                             \
    }

// The arguments after the type go unchanged to Key's constructor: stored name, default and, if
// given, store. The quoted name is what the store knows, so changing it makes values saved under
// the old name unreachable, while the function can be renamed freely. Changing a type matters too:
// a saved value of the wrong kind reads as the default.
KESTOVAR_KEY(trafficCounterType, TrafficCounterType, "TrafficCounterType", TrafficCounterType::session)
KESTOVAR_KEY(reportCounterType, TrafficCounterType, "ReportCounterType", TrafficCounterType::liveMonitor)
KESTOVAR_KEY(trafficViewType, TrafficViewType, "TrafficViewType", TrafficViewType::none)
KESTOVAR_KEY(trafficAccounting, TrafficAccountingCategory, "TrafficAccounting", TrafficAccountingCategory::remote)
KESTOVAR_KEY(applicationSorting, AppSortOrder, "ApplicationSorting", AppSortOrder::dataUsage)
KESTOVAR_KEY(lastHistoryVacuum, Date, "LastHistoryVacuum", Date::distantPast())
KESTOVAR_KEY(showAllApplications, bool, "ShowAllApplications", false)
KESTOVAR_KEY(privateMode, bool, "PrivateMode", false)
KESTOVAR_KEY(disableHistoryRecording, bool, "DisableHistoryRecording", false)
KESTOVAR_KEY(launchAtStartup, bool, "LaunchAtStartup", true)
KESTOVAR_KEY(alwaysOn, bool, "AlwaysOn", false)
KESTOVAR_KEY(defaultForUnknownApps, Int, "DefaultForUnknownApps", 0)
KESTOVAR_KEY(showAccessesInMenuBar, bool, "ShowAccessesInMenuBar", true)
KESTOVAR_KEY(showDockIconForVoiceOver, bool, "ShowDockIconForVoiceOver", false)
KESTOVAR_KEY(lastRunVersion, Version, "LastRunVersion", Version::zero())
KESTOVAR_KEY(lastWhatsNewVersion, Int, "LastWhatsNewVersion", 0)
KESTOVAR_KEY(soundType, Int, "SoundType", 0)
KESTOVAR_KEY(soundTimeout, Int, "SoundTimeout", -1)
KESTOVAR_KEY(soundEffect, std::optional<std::string>, "SoundEffect", std::nullopt)
KESTOVAR_KEY(billingStartDay, Int, "BillingStartDay", 1)
KESTOVAR_KEY(profileType, ProfileType, "ProfileType", ProfileType::none)
KESTOVAR_KEY(manualProfileId, std::optional<Int>, "ManualProfileId", std::nullopt)
KESTOVAR_KEY(showLocalTraffic, bool, "ShowLocalTraffic", false)
KESTOVAR_KEY(enableScheduledActivation, bool, "EnableScheduledActivation", false)
KESTOVAR_KEY(scheduleZoom, Int, "ScheduleZoom", 100)
KESTOVAR_KEY(sessionLaunchDelay, Int, "SessionLaunchDelay", 0)
KESTOVAR_KEY(lastSessionLaunch, Date, "LastSessionLaunch", Date::distantPast(), kSuite)
KESTOVAR_KEY(lastUpdateDate, std::optional<Date>, "LastUpdateDate", std::nullopt)
KESTOVAR_KEY(installDate, std::optional<Date>, "InstallDate", std::nullopt)
KESTOVAR_KEY(filterUsedOnce, bool, "FilterUsedOnce", false)
KESTOVAR_KEY(reportsUsedOnce, bool, "ReportsUsedOnce", false)
KESTOVAR_KEY(settingsUsedOnce, bool, "SettingsUsedOnce", false)
KESTOVAR_KEY(feedURL, std::string, "SUFeedURL", "https://updates.kestovar.local/app/appcast-v3-public.xml")
KESTOVAR_KEY(doNotShowLocationServicesPrompt, bool, "DoNotShowLocationServicesPrompt", false)
KESTOVAR_KEY(fullLockdown, bool, "FullLockdown", true)
KESTOVAR_KEY(forceExtensionUpgrade, bool, "ForceExtensionUpgrade", false)
KESTOVAR_KEY(simulateInstallationErrors, Int, "SimulateInstallationErrors", 0)
KESTOVAR_KEY(simulateActivationErrors, Int, "SimulateActivationErrors", 0)
KESTOVAR_KEY(simulateCheckErrors, Int, "SimulateCheckErrors", 0)
KESTOVAR_KEY(simulateConnectionErrors, Int, "SimulateConnectionErrors", 0)
KESTOVAR_KEY(popoverRestorationRect, Rect, "PopoverRestorationRect", Rect{})
KESTOVAR_KEY(popoverRestorationMode, PopoverMode, "PopoverRestorationMode", PopoverMode::attached)
KESTOVAR_KEY(popoverBackgroundState, PopoverBackgroundEffect, "PopoverBackgroundState",
             PopoverBackgroundEffect::active)
KESTOVAR_KEY(popoverStaysOnTop, bool, "PopoverStaysOnTop", true)
KESTOVAR_KEY(clickIconToClose, bool, "ClickIconToClose", true)
KESTOVAR_KEY(closeToReattach, bool, "CloseToReattach", true)

#undef KESTOVAR_KEY

std::vector<KeyDescription> declareAll() {
    std::vector<KeyDescription> all;
    // Generic because every Key<T> is a type of its own; just the name and the store, which do not
    // depend on T, are kept. The registration happens in the accessor call that supplies the
    // argument, before this body runs.
    auto add = [&all](const auto& key) { all.push_back({key.name(), key.store()}); };
    // Kept by hand beside the definitions above. A key left out here would still work, but its
    // default would be registered only at its first use, and it would be missing from the result.
    add(trafficCounterType());
    add(reportCounterType());
    add(trafficViewType());
    add(trafficAccounting());
    add(applicationSorting());
    // Defaults to the distant past, so readers get a plain date to compare and need no case for
    // "not yet".
    add(lastHistoryVacuum());
    add(showAllApplications());
    add(privateMode());
    add(disableHistoryRecording());
    add(launchAtStartup());
    add(alwaysOn());
    add(defaultForUnknownApps());
    add(showAccessesInMenuBar());
    add(showDockIconForVoiceOver());
    // Stored as text; text that does not parse as a version reads as Version::zero().
    add(lastRunVersion());
    add(lastWhatsNewVersion());
    add(soundType());
    add(soundTimeout());
    // An absent default has no stored form, so building this key registers nothing. It is listed
    // all the same, as are the other optional keys.
    add(soundEffect());
    add(billingStartDay());
    add(profileType());
    add(manualProfileId());
    add(showLocalTraffic());
    add(enableScheduledActivation());
    add(scheduleZoom());
    add(sessionLaunchDelay());
    // The key here that lives in the group suite, so this call opens that suite if nothing has
    // done so before.
    add(lastSessionLaunch());
    add(lastUpdateDate());
    add(installDate());
    add(filterUsedOnce());
    add(reportsUsedOnce());
    add(settingsUsedOnce());
    // Listed as "SUFeedURL": the description carries the stored name, not the accessor's.
    add(feedURL());
    add(doNotShowLocationServicesPrompt());
    add(fullLockdown());
    add(forceExtensionUpgrade());
    add(simulateInstallationErrors());
    add(simulateActivationErrors());
    add(simulateCheckErrors());
    add(simulateConnectionErrors());
    // Stored as a dictionary of four numbers. If one is missing or not a number, the whole
    // rectangle falls back to Rect{}.
    add(popoverRestorationRect());
    add(popoverRestorationMode());
    // Enumeration keys store the raw integer, so a number that names no case reads as the default,
    // here the active effect.
    add(popoverBackgroundState());
    add(popoverStaysOnTop());
    add(clickIconToClose());
    add(closeToReattach());
    // Entries stand in the order of the calls above. A second call builds a new list but registers
    // nothing again, because the keys already exist.
    return all;
}

}  // namespace kestovar::keys
