/*
 * Declares the argument and reply types of the extension's calls in a single table, built on first
 * use and then shared by its callers.
 */
#include "messaging/status/FilterExtensionProtocol.h"

namespace kestovar::filter_protocol {

const xpc::Interface& interface() {
    using xpc::Method;
    using T = XPCType;
    // A function-local static is constructed once even when several threads arrive together, so
    // the reference returned below stays valid until static destruction at exit.
    static const xpc::Interface instance(
        std::string(kName),
        {
            Method::withReply(std::string(kGetInfo), {T::null}, {T::dictionary}),
            Method::withReply(std::string(kGetModelSyncConnectionEndpoint), {T::null}, {T::dictionary, T::null}),
            Method::oneWay(std::string(kRequestFullModelRefresh)),
            Method::withReply(std::string(kSetFilter), {T::boolean}, {T::boolean}),
            Method::oneWay(std::string(kSetOptions), {T::dictionary}),
            Method::oneWay(std::string(kDeleteAllDomainLists)),
            Method::oneWay(std::string(kUpdateDomainList), {T::dictionary}),
            Method::oneWay(std::string(kDeleteDomainListWithId), {T::uuid}),
            Method::withReply(std::string(kGetDNSCache), {T::null}, {T::dictionary}),
            Method::withReply(std::string(kGetModelDump), {T::null}, {T::string}),
        });
    return instance;
}

}  // namespace kestovar::filter_protocol
