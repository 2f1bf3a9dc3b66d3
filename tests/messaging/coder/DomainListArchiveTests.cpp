/*
 * Checks that a domain list survives archiving and unarchiving except for its use count, and that
 * an archive of the wrong shape yields a null list and a specific log line.
 */
#include <gtest/gtest.h>

#include "messaging/coder/DomainListArchive.h"
#include "messaging/coder/XPCEncoder.h"
#include "platform/log/Log.h"

using namespace kestovar;

namespace {

UUID listId() { return *UUID::fromString("6F9619FF-8B86-D011-B42D-00C04FC964FF"); }

}  // namespace

TEST(DomainListArchive, RoundTripsWithUseCountReset) {
    DomainList list(listId(), "Trackers", {"ads.example.com", "tracker.example.net"});
    // A count of 0 here would make the reset invisible; starting from 7, the 0 expected below can
    // only come from the round trip.
    list.useCount = 7;
    XPCObject archive = archiveDomainList(list);
    ASSERT_TRUE(archive.get("lowLevelObject").has_value());

    auto back = unarchiveDomainList(archive);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->identifier(), listId());
    EXPECT_EQ(back->name(), "Trackers");
    EXPECT_EQ(back->domains, list.domains);
    EXPECT_EQ(back->useCount, 0);
}

TEST(DomainListArchive, EachFailureLogsItsLineAndGivesNoList) {
    XPCObject badList = XPCObject::dictionary();
    // Name and domains have the right types, so the identifier alone makes this list fail.
    badList.set("identifier", XPCObject::string("not a uuid"));
    badList.set("name", XPCObject::string("x"));
    badList.set("domains", XPCObject::array());
    XPCObject badArchive = XPCObject::dictionary();
    badArchive.set("lowLevelObject", badList);
    XPCObject notDictionary = XPCObject::dictionary();
    notDictionary.set("lowLevelObject", XPCObject::string("text"));

    const struct {
        XPCObject archive;
        const char* line;
    } cases[] = {
        {XPCObject::array(), "Decoder is not an NSXPCDecoder, unable to decode low-level object"},
        {XPCObject::dictionary(), "Unable to decode low-level object, not a dictionary"},
        {notDictionary, "Unable to decode low-level object, not a dictionary"},
        {badArchive, "Unable to decode low-level object: "},
    };
    for (const auto& c : cases) {
        // A fresh capture for each case, since two cases expect the same line and an earlier
        // case's log must not satisfy the next.
        LogCapture capture;
        EXPECT_EQ(unarchiveDomainList(c.archive), nullptr) << c.line;
        EXPECT_TRUE(capture.contains(c.line)) << c.line;
    }
}
