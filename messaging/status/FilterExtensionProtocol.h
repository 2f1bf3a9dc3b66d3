#pragma once
// The calls the application makes on the extension's service. Both programs
// build this same interface: the extension exports it, the application's
// client calls it, and each side checks calls and replies against it.
#include <string_view>

#include "platform/xpcservice/Interface.h"

namespace kestovar::filter_protocol {

inline constexpr std::string_view kName = "FilterExtensionProtocol";

inline constexpr std::string_view kGetInfo = "getInfo:";
inline constexpr std::string_view kGetModelSyncConnectionEndpoint = "getModelSyncConnectionEndpoint:";
inline constexpr std::string_view kRequestFullModelRefresh = "requestFullModelRefresh";
inline constexpr std::string_view kSetFilter = "setFilter:reply:";
inline constexpr std::string_view kSetOptions = "setOptions:";
inline constexpr std::string_view kDeleteAllDomainLists = "deleteAllDomainLists";
inline constexpr std::string_view kUpdateDomainList = "updateDomainList:";
inline constexpr std::string_view kDeleteDomainListWithId = "deleteDomainListWithId:";
inline constexpr std::string_view kGetDNSCache = "getDNSCache:";
inline constexpr std::string_view kGetModelDump = "getModelDump:";

// Keys of the getInfo reply.
inline constexpr std::string_view kShortVersionKey = "CFBundleShortVersionString";
inline constexpr std::string_view kBuildKey = "CFBundleVersion";
inline constexpr std::string_view kActiveEndpointsKey = "ActiveEndpoints";
inline constexpr std::string_view kIdentifierKey = "Identifier";

// The only key of the global options dictionary.
inline constexpr std::string_view kFullLockdownOption = "FullLockdown";

// The ten methods, in their declared order. The endpoint reply is an archived
// listener endpoint (a dictionary) or null; a domain list travels archived as a dictionary.
const xpc::Interface& interface();

}  // namespace kestovar::filter_protocol
