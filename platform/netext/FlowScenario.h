#pragma once
// A scripted flow scenario: named processes, their flows and a timeline of what
// happens to the flows (opened, data in either direction, endpoints learnt,
// byte reports, closed). Read strictly from JSON: anything unexpected is a
// FlowScenarioError naming where it is (line and column for broken JSON, the
// JSON path for a wrong value), never a crash.
//
// {
//   "processes": { "firefox": { "pid": 4100, "startTime": 812345, "path": "/usr/lib/firefox/firefox",
//                               "uid": 1000, "appIdentifier": "org.mozilla.firefox", "exitAt": 9.5 } },
//   "flows": { "dns": { "process": "firefox", "cookie": 7, "protocol": "udp", "direction": "outbound",
//                       "local": "192.168.1.20:40000", "remote": "192.168.1.1:53",
//                       "hostname": "example.org", "url": "https://example.org/" } },
//   "events": [ { "at": 0.0, "open": "dns" },
//               { "at": 0.1, "data": "dns", "direction": "outbound", "hex": "12 34 01 00 ..." },
//               { "at": 0.2, "data": "dns", "direction": "inbound", "base64": "EjSBgA..." },
//               { "at": 0.3, "endpoints": "dns", "local": "192.168.1.20:40001" },
//               { "at": 1.0, "report": "dns", "in": 120, "out": 40 },
//               { "at": 2.0, "close": "dns", "in": 120, "out": 40 },
//               { "at": 2.5, "waitForFile": "/tmp/run/go" },
//               { "at": 2.5, "open": "dns-again" } ],
//   "verdictLog": "/tmp/run/verdicts.jsonl",
//   "resolvers": [ "192.168.1.1" ]
// }
// Times are seconds after the filter started, in order; after a wait they
// count from when the file appeared (late by as long as the wait lasted).
// Byte counts are the flow's totals so far. Endpoints are "host:port"
// ("[v6]:port" for IPv6). A wait holds every later event until its file
// exists, so that another program can pace the flows. With "verdictLog" every
// verdict is also appended to that file as one line of JSON, for programs
// that watch the replay from outside. Both paths are absolute. "resolvers"
// are the DNS servers of the scenario's network (numeric addresses): the
// filter watches DNS to those, whatever this machine's resolv.conf says.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/netext/FilterFlow.h"

namespace kestovar {

class FlowScenarioError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ScenarioProcess {
    FlowSourceProcess identity;
    // When it ended. Flows are still handed over as written: one opened later
    // stands for a socket the process made before it exited and that is seen
    // late; it carries the identity all the same.
    std::optional<double> exitAt;
};

struct ScenarioFlow {
    std::string process;
    NEFilterSocketFlow::Properties properties;  // with the process's identity filled in
};

struct ScenarioEvent {
    enum class Kind { open, data, endpoints, report, close, wait };
    double at = 0;
    Kind kind = Kind::open;
    std::string flow;                                             // every kind but wait
    std::filesystem::path waitFile;                               // wait
    NETrafficDirection direction = NETrafficDirection::outbound;  // data
    std::vector<std::uint8_t> bytes;                              // data
    std::optional<std::uint64_t> bytesIn, bytesOut;               // report (both), close (optional)
    std::optional<NWHostEndpoint> local, remote;                  // endpoints
};

struct FlowScenario {
    std::map<std::string, ScenarioProcess> processes;
    std::map<std::string, ScenarioFlow> flows;
    std::vector<ScenarioEvent> events;  // in time order
    std::optional<std::filesystem::path> verdictLog;
    std::vector<std::string> resolvers;  // numeric addresses

    // `origin` names the text in error messages (a file name).
    static FlowScenario parse(std::string_view text, std::string_view origin = "scenario");
    static FlowScenario load(const std::filesystem::path& file);
};

const char* description(ScenarioEvent::Kind kind);

}  // namespace kestovar
