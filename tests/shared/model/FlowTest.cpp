/*
 * Covers the flow class: its enumerations, the traffic class and domain it derives from its
 * endpoint and URL, its wire form, decoding through the model factories, merging of a newer copy,
 * description and equality. Most tests set fields on a backend test flow, encode it, and compare
 * what a factory decodes from the result. Three factories stand for the shared, extension and
 * application types, which differ in the flow class they build and in whether that class derives
 * its domain itself. Where times matter a manual clock is installed before the flow under test is
 * created, because a flow takes its last activity from the clock at that moment.
 */
#include <gtest/gtest.h>

#include <functional>

#include "platform/dispatch/Clock.h"
#include "platform/log/Log.h"
#include "shared/model/AppProcess.h"
#include "shared/model/Flow.h"
#include "tests/shared/model/ModelTestSupport.h"

namespace kestovar {
namespace {

using test::decodingFailure;
using test::encodeToXPC;
using test::TestBackendFlow;
using test::TestBackendStatistics;
using test::TestPresentationFlow;
using test::uuidFrom;

// An update merges only flows with the same identifier, so tests that need a match build both
// sides from this one.
const UUID flowId = uuidFrom("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// The address must be a valid literal, because the parsed result is dereferenced without a check.
Endpoint endpoint(const char* address, std::uint16_t port, std::optional<std::string> name = std::nullopt) {
    return Endpoint(*IPAddress::fromString(address), std::move(name), port);
}

// Decodes with the factory for the shared types, so the result is not one of the test classes.
// Decoding errors pass through to the caller, which is what the rejection tests rely on.
std::shared_ptr<Flow> decodeFlow(const XPCObject& object) {
    std::shared_ptr<Flow> flow;
    XPCDecoder::decodeWith(object,
                           [&](Decoder& d) { flow = ModelFactoryFor<SharedModelTypes>::shared()->decodeFlow(d); });
    return flow;
}

TEST(FlowTest, EnumerationsAcceptOnlyTheirTables) {
    // Raw values outside a table give an empty optional instead of an enumerator that does not
    // exist: direction 2 is outbound, 3 is nothing.
    EXPECT_EQ(flowDirectionFromRaw(2), FlowDirection::outbound);
    EXPECT_FALSE(flowDirectionFromRaw(3));
    EXPECT_EQ(flowTrafficClassFromRaw(3), FlowTrafficClass::remote);
    EXPECT_FALSE(flowTrafficClassFromRaw(4));
    EXPECT_FALSE(flowProtoFromRaw(-1));
    EXPECT_EQ(flowStatusFromRaw(1), FlowStatus::new_);
    EXPECT_EQ(flowVerdictFromRaw(3), FlowVerdict::ask);
    EXPECT_FALSE(flowVerdictFromRaw(4));
    EXPECT_EQ(displayText(FlowVerdict::needsMoreData), "Needs more data");
    EXPECT_EQ(displayText(FlowTrafficClass::loopback), "Loopback");
    EXPECT_EQ(displayText(FlowStatus::closed), "Closed");
    EXPECT_EQ(displayText(FlowProto::UDP), "UDP");
    EXPECT_EQ(displayText(FlowDirection::inbound), "Inbound");
}

TEST(FlowTest, ConnectionClassFromTheRemoteEndpoint) {
    // Loopback covers the whole 127 range, not just 127.0.0.1. An IPv4 loopback address mapped
    // into IPv6 is not unwrapped and counts as remote, as does a flow without any endpoint.
    const std::vector<std::pair<std::optional<const char*>, FlowTrafficClass>> cases{
        {"127.0.0.1", FlowTrafficClass::loopback}, {"127.255.255.254", FlowTrafficClass::loopback},
        {"::1", FlowTrafficClass::loopback},       {"::ffff:127.0.0.1", FlowTrafficClass::remote},
        {"192.168.1.10", FlowTrafficClass::local}, {"fe80::1", FlowTrafficClass::local},
        {"8.8.8.8", FlowTrafficClass::remote},     {std::nullopt, FlowTrafficClass::remote},
    };
    for (const auto& [address, expected] : cases) {
        TestBackendFlow flow(flowId);
        if (address) flow.setRemoteEndpoint(endpoint(*address, 443));
        EXPECT_EQ(flow.connectionClass(), expected) << address.value_or("none");
    }
}

TEST(FlowTest, ConnectionClassIsCachedAndRecomputedOnWrite) {
    TestBackendFlow flow(flowId);
    EXPECT_FALSE(flow.connectionClassComputed());
    EXPECT_EQ(flow.connectionClass(), FlowTrafficClass::remote);
    EXPECT_TRUE(flow.connectionClassComputed());
    // The class was cached as remote just above. Writing a private address must displace that
    // value, or the next read would still say remote.
    flow.setRemoteEndpoint(endpoint("10.0.0.1", 22));
    EXPECT_EQ(flow.connectionClass(), FlowTrafficClass::local);

    XPCObject encoded = encodeToXPC(flow);
    auto decoded = decodeFlow(encoded);
    // The class is not restored from the wire; the decoded flow works it out from its endpoint
    // when first asked.
    EXPECT_FALSE(decoded->connectionClassComputed());
    EXPECT_EQ(decoded->connectionClass(), FlowTrafficClass::local);
}

TEST(FlowTest, IdentifierConstructorStartsNew) {
    ScopedManualClock clock(Date::sinceReferenceDate(1000));
    TestBackendFlow flow(flowId);
    EXPECT_EQ(flow.status(), FlowStatus::new_);
    EXPECT_EQ(flow.verdict(), FlowVerdict::needsMoreData);
    EXPECT_EQ(flow.proto(), FlowProto::any);
    // A new flow has a domain that is present but empty, which is not the same as having none.
    EXPECT_EQ(flow.domain(), std::optional<std::string>(""));
    EXPECT_FALSE(flow.process());
    ASSERT_TRUE(std::dynamic_pointer_cast<TestBackendStatistics>(flow.statistics()));
    // The counters start at zero and the last field, the last activity, is the clock's time at
    // construction.
    EXPECT_EQ(flow.statistics()->value, (StatisticsStruct{0, 0, 0, 0, 1000}));

    // Without a statistics object of its own class the flow still counts.
    Flow plain(flowId, nullptr);
    ASSERT_TRUE(plain.statistics());
    EXPECT_EQ(plain.statistics()->value, (StatisticsStruct{0, 0, 0, 0, 1000}));
}

TEST(FlowTest, LastActivityCountsFromTheReferenceDate) {
    // The offset is the Unix time of the reference date, so the clock stands 60.5 seconds after it
    // and that is the value stored and encoded.
    ScopedManualClock clock(Date::sinceUnixEpoch(978307200.0 + 60.5));
    TestBackendFlow flow(flowId);
    EXPECT_EQ(flow.statistics()->value.lastActivity, 60.5);
    const XPCObject encoded = encodeToXPC(*flow.statistics());
    EXPECT_EQ(encoded.get("lastActivity")->doubleValue(), 60.5);
}

TEST(FlowTest, DomainRules) {
    struct Case {
        std::optional<const char*> url;
        std::optional<Endpoint> remote;
        std::optional<std::string> domain;
    };
    // The rows run in order of precedence: the URL's host beats the endpoint's name, the name
    // beats the bare address, and with neither URL nor endpoint the domain is absent. A URL
    // without a host, such as a mailto address, contributes its full text.
    const std::vector<Case> cases{
        {"https://www.example.com:8443/a?b", endpoint("1.2.3.4", 443, "other.org"), "www.example.com"},
        {"mailto:someone@example.com", std::nullopt, "mailto:someone@example.com"},
        {std::nullopt, endpoint("1.2.3.4", 443, "cdn.example.net"), "cdn.example.net"},
        {std::nullopt, endpoint("fe80::1", 443), "fe80::1"},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TestBackendFlow flow(flowId);
        if (c.url) flow.setRemoteURL(URL::fromString(*c.url));
        flow.setRemoteEndpoint(c.remote);
        // The setters do not derive the domain, so this call is needed. In the last row it also
        // replaces the initial empty domain with an absent one.
        flow.updateDomain();
        EXPECT_EQ(flow.domain(), c.domain) << c.url.value_or("no url");
    }
}

// The URL and a domain with text share one block apart from the flow; each keeps its value
// while the other is set or cleared, and an empty domain stays apart from an absent one.
TEST(FlowTest, UrlAndDomainKeepTheirValuesWhateverTheOtherDoes) {
    TestBackendFlow flow(flowId);
    const auto url = URL::fromString("https://www.example.com/a");
    const std::optional<std::string> absent, empty{std::string()}, named{"cdn.example.net"};
    struct Step {
        const char* what;
        std::function<void()> run;
        bool hasURL;
        std::optional<std::string> domain;
    };
    // The steps act on one flow and each expects the state left by the step before, so their order
    // matters. Setting the URL again leaves the domain absent until updateDomain derives it from
    // the host.
    const std::vector<Step> steps{
        {"url set", [&] { flow.setRemoteURL(url); }, true, empty},
        {"domain set", [&] { flow.setDomain(named); }, true, named},
        {"url cleared", [&] { flow.setRemoteURL(std::nullopt); }, false, named},
        {"domain emptied", [&] { flow.setDomain(empty); }, false, empty},
        {"domain cleared", [&] { flow.setDomain(absent); }, false, absent},
        {"url set again", [&] { flow.setRemoteURL(url); }, true, absent},
        {"domain from the url", [&] { flow.updateDomain(); }, true, std::string("www.example.com")},
        {"domain cleared with the url kept", [&] { flow.setDomain(absent); }, true, absent},
    };
    for (const auto& step : steps) {
        step.run();
        EXPECT_EQ(flow.remoteURL().has_value(), step.hasURL) << step.what;
        // The second condition keeps a missing URL a reported failure instead of dereferencing an
        // empty optional.
        if (step.hasURL && flow.remoteURL()) {
            EXPECT_EQ(*flow.remoteURL(), *url) << step.what;
        }
        EXPECT_EQ(flow.domain(), step.domain) << step.what;
    }
}

TEST(FlowTest, WireFormCarriesOnlyWhatIsSet) {
    TestBackendFlow bare(flowId);
    bare.setStatus(FlowStatus::open);
    bare.setProto(FlowProto::TCP);
    bare.setVerdict(FlowVerdict::allow);
    const XPCObject encoded = encodeToXPC(bare);
    std::vector<std::string> keys;
    for (const auto& [key, value] : encoded.entries()) keys.push_back(key);
    // The flow also has an empty domain and a statistics object, but neither is written. The
    // receiver derives the domain and starts its own counters.
    EXPECT_EQ(keys, (std::vector<std::string>{"identifier", "status", "proto", "verdict"}));
    EXPECT_EQ(encoded.get("identifier")->uuidValue().uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // Enumerations travel as signed 64-bit integers holding the raw value: open is 2, TCP is 1 and
    // allow is 2. The signedness matters, since decoding refuses an unsigned one.
    EXPECT_EQ(encoded.get("status")->type(), XPCType::int64);
    EXPECT_EQ(encoded.get("status")->int64Value(), 2);
    EXPECT_EQ(encoded.get("proto")->int64Value(), 1);
    EXPECT_EQ(encoded.get("verdict")->int64Value(), 2);

    auto flow = std::make_shared<TestBackendFlow>(flowId);
    flow->setLocalEndpoint(endpoint("10.0.0.2", 50000));
    flow->setRemoteEndpoint(endpoint("1.1.1.1", 443, "one.one"));
    flow->setRemoteURL(URL::fromString("https://one.one/"));
    {
        // The parent pid is not stored in the flow; it is read from the owning process at the time
        // of encoding. The block limits that process's lifetime, as the flow does not keep its
        // owner alive.
        auto process = std::make_shared<test::TestBackendProcess>("/usr/bin/curl", 4242);
        process->add(flow);
        const XPCObject owned = encodeToXPC(*flow);
        ASSERT_TRUE(owned.get("parentPid"));
        EXPECT_EQ(owned.get("parentPid")->int64Value(), 4242);
        EXPECT_TRUE(owned.contains("localEndpoint"));
        EXPECT_TRUE(owned.contains("remoteEndpoint"));
        EXPECT_TRUE(owned.contains("remoteDomain"));
    }
    // The process object is gone: no parent pid any more.
    EXPECT_FALSE(encodeToXPC(*flow).contains("parentPid"));
}

TEST(FlowTest, DecodingRestoresTheSharedFieldsAndIgnoresTheInnerParentPid) {
    ScopedManualClock clock(Date::sinceReferenceDate(800'000'000));
    TestBackendFlow flow(flowId);
    flow.setStatus(FlowStatus::closed);
    flow.setProto(FlowProto::UDP);
    flow.setVerdict(FlowVerdict::block);
    flow.setLocalEndpoint(endpoint("10.0.0.2", 5353));
    flow.setRemoteEndpoint(endpoint("224.0.0.251", 5353));
    XPCObject encoded = encodeToXPC(flow);
    // The sender had no process, so the key is added by hand. Decoding a flow on its own must not
    // turn it into a link, and process() stays null.
    encoded.set("parentPid", XPCObject::int64(77));
    auto decoded = decodeFlow(encoded);
    EXPECT_EQ(decoded->identifier(), flowId);
    EXPECT_EQ(decoded->status(), FlowStatus::closed);
    EXPECT_EQ(decoded->proto(), FlowProto::UDP);
    EXPECT_EQ(decoded->verdict(), FlowVerdict::block);
    EXPECT_EQ(decoded->localEndpoint(), flow.localEndpoint());
    EXPECT_EQ(decoded->remoteEndpoint(), flow.remoteEndpoint());
    EXPECT_FALSE(decoded->process());
    // There is no URL and the endpoint has no name, so the domain falls back to the address text.
    EXPECT_EQ(decoded->domain(), std::optional<std::string>("224.0.0.251"));
    StatisticsStruct fresh;
    fresh.lastActivity = 800'000'000;
    EXPECT_EQ(decoded->statistics()->value, fresh) << "nothing moved, and as recent as its arrival";
}

// A decoded flow has moved nothing until its first delta; whatever its class, its
// last activity is when it arrived, never the reference date.
TEST(FlowTest, ADecodedFlowIsAsRecentAsItsArrival) {
    // Encoded before the manual clock takes over, so the time checked below cannot have come from
    // the sender. It is the clock's start plus the advance: 800,000,000 + 12.5.
    const XPCObject encoded = encodeToXPC(TestBackendFlow(flowId));
    ScopedManualClock clock(Date::sinceReferenceDate(800'000'000));
    clock->advance(12.5);
    const std::vector<std::pair<const char*, std::shared_ptr<const ModelFactory>>> factories{
        {"shared", ModelFactoryFor<SharedModelTypes>::shared()},
        {"extension", ModelFactoryFor<test::ExtensionTestTypes>::shared()},
        {"application", ModelFactoryFor<test::ApplicationTestTypes>::shared()},
    };
    for (const auto& [types, factory] : factories) {
        std::shared_ptr<Flow> decoded;
        XPCDecoder::decodeWith(encoded, [&](Decoder& d) { decoded = factory->decodeFlow(d); });
        ASSERT_TRUE(decoded) << types;
        EXPECT_EQ(decoded->statistics()->value.lastActivity, 800'000'012.5) << types;
        EXPECT_EQ(decoded->statistics()->value.input + decoded->statistics()->value.output, 0) << types;
    }
}

TEST(FlowTest, DecodingRejectsBadValues) {
    const XPCObject good = encodeToXPC(TestBackendFlow(flowId));
    // Two kinds of failure are told apart. A value of the right type but outside its table gets a
    // message naming the field, while a wrong XPC type is a mismatch even if the value would fit,
    // as with the unsigned 1 for status.
    const std::vector<std::tuple<const char*, XPCObject, std::string>> cases{
        {"status", XPCObject::int64(4), "Unknown status value"},
        {"proto", XPCObject::int64(3), "Unknown protocol value"},
        {"verdict", XPCObject::int64(-1), "Unknown action value"},
        {"status", XPCObject::uint64(1), "Type mismatch."},
        {"identifier", XPCObject::string("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), "Type mismatch."},
    };
    for (const auto& [key, value, message] : cases) {
        // A fresh copy for each row leaves exactly one bad field in the object.
        XPCObject bad = good.deepCopy();
        bad.set(key, value);
        EXPECT_EQ(decodingFailure([&] { decodeFlow(bad); }), message) << key;
    }
    XPCObject missing = good.deepCopy();
    missing.remove("verdict");
    EXPECT_EQ(decodingFailure([&] { decodeFlow(missing); }), "Could not find key verdict");
}

TEST(FlowTest, UpdateMergesANewerCopy) {
    LogCapture log;
    auto flow = std::make_shared<TestBackendFlow>(flowId);
    flow->setRemoteURL(URL::fromString("https://a.example/"));
    flow->updateDomain();
    // Set apart from the copy's zero so the check after the update shows that the flow keeps its
    // own counters.
    flow->statistics()->value.input = 500;
    auto process = std::make_shared<test::TestBackendProcess>("/bin/app", 10);
    process->add(flow);

    TestBackendFlow copy(flowId);
    copy.setVerdict(FlowVerdict::block);
    copy.setStatus(FlowStatus::closed);
    copy.setProto(FlowProto::TCP);
    copy.setLocalEndpoint(endpoint("10.0.0.3", 1000));
    copy.setRemoteEndpoint(endpoint("127.0.0.1", 80));
    copy.setRemoteURL(URL::fromString("https://a.example/"));
    (void)flow->connectionClass();
    // The flow had no endpoint when its class was computed just before, so remote is in the cache.
    // The update brings in a loopback endpoint and has to refresh that cached class as well.
    flow->update(copy);
    // Same URL: the domain stays, although the remote endpoint changed.
    EXPECT_EQ(flow->domain(), std::optional<std::string>("a.example"));
    EXPECT_EQ(flow->remoteEndpoint(), copy.remoteEndpoint());
    EXPECT_EQ(flow->verdict(), FlowVerdict::block);
    EXPECT_EQ(flow->status(), FlowStatus::closed);
    // The protocol is not merged: the copy says TCP and the flow still says any.
    EXPECT_EQ(flow->proto(), FlowProto::any);
    EXPECT_EQ(flow->localEndpoint(), copy.localEndpoint());
    EXPECT_EQ(flow->connectionClass(), FlowTrafficClass::loopback);
    EXPECT_EQ(flow->statistics()->value.input, 500);
    // The copy belongs to no process, yet the update leaves the flow's owner in place.
    EXPECT_EQ(flow->process(), process);
    EXPECT_FALSE(log.contains("URL Updated"));

    // Only a changed URL is logged and makes the update derive the domain again, which now gives
    // b.example.
    copy.setRemoteURL(URL::fromString("https://b.example/"));
    flow->update(copy);
    EXPECT_TRUE(log.contains("URL Updated"));
    EXPECT_EQ(flow->domain(), std::optional<std::string>("b.example"));
}

TEST(FlowTest, UpdateWithAnUnrelatedFlowChangesNothing) {
    LogCapture log;
    TestBackendFlow flow(flowId);
    flow.setRemoteEndpoint(endpoint("10.0.0.1", 80));
    (void)flow.connectionClass();
    const UUID otherId = uuidFrom("00000000-0000-0000-0000-000000000001");
    // This flow differs in every field the update could take over, so a partial merge before the
    // identifier check would show in one of the expectations below.
    TestBackendFlow other(otherId);
    other.setVerdict(FlowVerdict::block);
    other.setStatus(FlowStatus::closed);
    other.setLocalEndpoint(endpoint("10.0.0.9", 9));
    other.setRemoteEndpoint(endpoint("127.0.0.1", 80));
    other.setRemoteURL(URL::fromString("https://other.example/"));
    flow.update(other);
    EXPECT_EQ(flow.verdict(), FlowVerdict::needsMoreData);
    EXPECT_EQ(flow.status(), FlowStatus::new_);
    EXPECT_FALSE(flow.localEndpoint());
    EXPECT_EQ(flow.remoteEndpoint(), endpoint("10.0.0.1", 80));
    // The class was cached as local before the call; loopback here would mean the other endpoint
    // had been adopted.
    EXPECT_EQ(flow.connectionClass(), FlowTrafficClass::local);
    EXPECT_FALSE(flow.remoteURL());
    EXPECT_EQ(flow.domain(), std::optional<std::string>(""));
    EXPECT_FALSE(log.contains("URL Updated"));
    // The message names the receiving flow first and the rejected one second.
    EXPECT_TRUE(log.contains("", "Trying to update flow with identifier " + flowId.uuidString() +
                                     " with an unrelated flow " + otherId.uuidString()));
}

TEST(FlowTest, ProgramClassDomainDerivationRunsAfterDecoding) {
    TestBackendFlow flow(flowId);
    flow.setRemoteEndpoint(endpoint("1.2.3.4", 443, "a.b.example.com"));
    const XPCObject encoded = encodeToXPC(flow);
    std::shared_ptr<Flow> decoded;
    XPCDecoder::decodeWith(encoded, [&](Decoder& d) {
        decoded = ModelFactoryFor<test::ApplicationTestTypes>::shared()->decodeFlow(d);
    });
    auto presentation = std::dynamic_pointer_cast<TestPresentationFlow>(decoded);
    ASSERT_TRUE(presentation);
    // The shared rule keeps the full host name in domain, while the presentation class adds
    // coalescedDomain, cut to "example.com". Both have to be filled by the time decodeFlow
    // returns.
    EXPECT_EQ(presentation->domain(), std::optional<std::string>("a.b.example.com"));
    EXPECT_EQ(presentation->coalescedDomain, std::optional<std::string>("example.com"));
    EXPECT_TRUE(std::dynamic_pointer_cast<test::TestPresentationStatistics>(presentation->statistics()));
}

// The domain comes from the constructor for classes that keep the shared derivation, and a
// program class's own derivation runs once more, exactly once, after decoding.
TEST(FlowTest, DecodedFlowsHaveTheirDomainWhateverTheirClass) {
    TestBackendFlow flow(flowId);
    flow.setRemoteEndpoint(endpoint("1.2.3.4", 443, "other.org"));
    flow.setRemoteURL(URL::fromString("https://www.sub.example.com:8443/a"));
    const XPCObject encoded = encodeToXPC(flow);
    struct Case {
        const char* types;
        std::shared_ptr<const ModelFactory> factory;
        bool ownDerivation;
    };
    const std::vector<Case> cases{
        {"shared", ModelFactoryFor<SharedModelTypes>::shared(), false},
        {"extension", ModelFactoryFor<test::ExtensionTestTypes>::shared(), false},
        {"application", ModelFactoryFor<test::ApplicationTestTypes>::shared(), true},
    };
    // The constant tells whether the flow class of a type set brings its own derivation. C++ does
    // not dispatch to a derived class's override while the base class is being constructed, so
    // such a class needs a further call once the object is complete.
    EXPECT_FALSE(ModelFactoryFor<SharedModelTypes>::derivesOwnDomain);
    EXPECT_TRUE(ModelFactoryFor<test::ApplicationTestTypes>::derivesOwnDomain);
    for (const auto& c : cases) {
        std::shared_ptr<Flow> decoded;
        XPCDecoder::decodeWith(encoded, [&](Decoder& d) { decoded = c.factory->decodeFlow(d); });
        ASSERT_TRUE(decoded) << c.types;
        EXPECT_EQ(decoded->domain(), std::optional<std::string>("www.sub.example.com")) << c.types;
        auto presentation = std::dynamic_pointer_cast<TestPresentationFlow>(decoded);
        // The cast succeeds just for the application types, so this also confirms that each
        // factory built the class expected of it.
        EXPECT_EQ(static_cast<bool>(presentation), c.ownDerivation) << c.types;
        if (!presentation) continue;
        // A count of 0 would mean the class's own derivation was skipped, and 2 that it was
        // repeated.
        EXPECT_EQ(presentation->domainUpdates, 1) << c.types;
        EXPECT_EQ(presentation->coalescedDomain, std::optional<std::string>("example.com")) << c.types;
    }
}

TEST(FlowTest, DescriptionListsTheFlow) {
    ScopedManualClock clock(Date::sinceReferenceDate(100));
    TestBackendFlow flow(flowId);
    flow.setStatus(FlowStatus::open);
    flow.setProto(FlowProto::TCP);
    flow.setVerdict(FlowVerdict::allow);
    flow.setRemoteEndpoint(endpoint("1.2.3.4", 443, "host.example"));
    flow.updateDomain();
    // The age is the clock minus the last activity, 100 - 96.5 = 3.50 seconds. The 1500 input
    // bytes print as 2 KB, that is 1.5 units of a thousand rounded up.
    flow.statistics()->value = StatisticsStruct{1500, 0, 0, 0, 96.5};
    // The unset local endpoint prints as a question mark. The host name appears twice, first as
    // part of the remote endpoint and then as the flow's domain.
    EXPECT_EQ(flow.description(), flowId.uuidString() +
                                      " Open TCP ? <-> 1.2.3.4:443 host.example Allow host.example "
                                      "2 KB/0 bytes 0 bytes/0 bytes lastAct:3.50s ago");
}

TEST(FlowTest, EqualityIsByIdentifier) {
    TestBackendFlow a(flowId), b(flowId), c(uuidFrom("00000000-0000-0000-0000-000000000002"));
    // A different verdict does not make the flows unequal, so equality cannot be used to detect a
    // changed flow.
    b.setVerdict(FlowVerdict::block);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a == c);
}

}  // namespace
}  // namespace kestovar
