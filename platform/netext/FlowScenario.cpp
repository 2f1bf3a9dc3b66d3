/*
 * Reads a JSON scenario of processes, flows and timed events into a FlowScenario, or throws a
 * FlowScenarioError that says where the input is wrong. load() limits and reads the file, then
 * hands its text to parse(). There parseJson builds the document and refuses duplicate keys, and a
 * Checker converts the values one by one. The sections are taken in order of need: flows copy the
 * identity of processes already read, and events name flows already read. Events must also be in
 * time order and respect each flow's life from open to close.
 */
#include "platform/netext/FlowScenario.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace kestovar {
namespace {

using json = nlohmann::ordered_json;
using Kind = ScenarioEvent::Kind;

// Bounds that keep a scenario a test fixture, not a memory hazard.
constexpr std::uintmax_t maximumFileSize = 64 * 1024 * 1024;
// Applies to the decoded bytes of one data event, not to the longer hex or base64 text.
constexpr std::size_t maximumChunkSize = 1024 * 1024;

// Turns single JSON values into checked C++ values. The path handed to each method serves only the
// error message, and a value that does not fit ends in fail(), so callers can use a result without
// testing it.
class Checker {
public:
    explicit Checker(std::string_view origin) : origin_(origin) {}

    // An empty path means the document itself and prints as "/". Being [[noreturn]], it lets a
    // method such as direction() end here without returning a value.
    [[noreturn]] void fail(const std::string& path, const std::string& what) const {
        throw FlowScenarioError(fmt::format("{}: at {}: {}", origin_, path.empty() ? "/" : path, what));
    }

    // Unknown keys are errors because a misspelled optional key would otherwise be ignored without
    // a word. The value comes back unchanged so that a caller can check and bind it in one
    // statement.
    const json& object(const json& value, const std::string& path, std::initializer_list<std::string_view> allowed) const {
        if (!value.is_object()) fail(path, fmt::format("expected an object, found {}", value.type_name()));
        for (const auto& item : value.items()) {
            bool known = false;
            for (auto key : allowed) known = known || item.key() == key;
            if (!known) fail(path + "/" + item.key(), "unknown key");
        }
        return value;
    }

    // The pointer leads into the document and is good only while that lives. A key whose value is
    // null counts as present, and is then refused by the typed check that follows.
    const json* optional(const json& object, const std::string& key) const {
        auto it = object.find(key);
        return it == object.end() ? nullptr : &*it;
    }

    const json& required(const json& object, const std::string& path, const std::string& key) const {
        auto* value = optional(object, key);
        // Reported at the object's own path, since a missing key has no place of its own.
        if (!value) fail(path, fmt::format("missing \"{}\"", key));
        return *value;
    }

    std::string text(const json& value, const std::string& path) const {
        if (!value.is_string()) fail(path, fmt::format("expected a string, found {}", value.type_name()));
        return value.get<std::string>();
    }

    // Like text(), but for values where an empty string would mean nothing, such as the name of a
    // flow or process.
    std::string name(const json& value, const std::string& path) const {
        auto result = text(value, path);
        if (result.empty()) fail(path, "expected a name, found an empty string");
        return result;
    }

    std::uint64_t unsignedInteger(const json& value, const std::string& path, std::uint64_t maximum) const {
        // A number written as 5.0 is a floating-point value to the JSON reader and is refused,
        // though it is whole.
        if (!value.is_number_integer()) fail(path, fmt::format("expected a whole number, found {}", value.type_name()));
        // The reader stores non-negative integers as unsigned, so values above the signed 64-bit
        // range arrive here intact.
        if (value.is_number_unsigned()) {
            auto number = value.get<std::uint64_t>();
            if (number > maximum) fail(path, fmt::format("{} is larger than {}", number, maximum));
            return number;
        }
        auto number = value.get<std::int64_t>();
        // Has to come before the cast below, which would turn -1 into 18446744073709551615.
        if (number < 0) fail(path, fmt::format("{} is negative", number));
        if (static_cast<std::uint64_t>(number) > maximum) fail(path, fmt::format("{} is larger than {}", number, maximum));
        return static_cast<std::uint64_t>(number);
    }

    double time(const json& value, const std::string& path) const {
        if (!value.is_number()) fail(path, fmt::format("expected a number of seconds, found {}", value.type_name()));
        double seconds = value.get<double>();
        if (!std::isfinite(seconds) || seconds < 0) fail(path, "expected a time of 0 seconds or later");
        return seconds;
    }

    NETrafficDirection direction(const json& value, const std::string& path) const {
        auto word = text(value, path);
        if (word == "inbound") return NETrafficDirection::inbound;
        if (word == "outbound") return NETrafficDirection::outbound;
        fail(path, fmt::format("expected \"inbound\" or \"outbound\", found \"{}\"", word));
    }

    // Splits "host:port" into its two parts. The host may be a name or an address and is not
    // checked further. For "[::1]:443" the "]:" is found at index 4, which gives host "::1" and
    // port "443".
    NWHostEndpoint endpoint(const json& value, const std::string& path) const {
        auto word = text(value, path);
        std::string host, port;
        if (!word.empty() && word.front() == '[') {
            auto close = word.find("]:");
            if (close == std::string::npos) fail(path, fmt::format("expected \"[address]:port\", found \"{}\"", word));
            host = word.substr(1, close - 1);
            port = word.substr(close + 2);
        } else {
            auto colon = word.rfind(':');
            // The first colon must also be the last. A bare IPv6 address is refused here, because
            // its last group could not be told from a port.
            if (colon == std::string::npos || word.find(':') != colon)
                fail(path, fmt::format("expected \"host:port\" (IPv6 in brackets), found \"{}\"", word));
            host = word.substr(0, colon);
            port = word.substr(colon + 1);
        }
        if (host.empty()) fail(path, fmt::format("no host in \"{}\"", word));
        // At most five digits get through, and the test below short-circuits, so std::stoul never
        // sees text that would make it throw.
        bool digits = !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoul(port) > 65535) fail(path, fmt::format("port \"{}\" is not a number from 0 to 65535", port));
        // Going through a number drops leading zeros: "00443" becomes "443", which matters
        // wherever ports are compared as text.
        return NWHostEndpoint{host, std::to_string(std::stoul(port))};
    }

    // An IPv4 or IPv6 address in numeric form, as written.
    std::string numericAddress(const json& value, const std::string& path) const {
        auto word = text(value, path);
        // Sized for IPv6, the larger of the two. The bytes are discarded, as only the success of
        // the conversion counts.
        std::uint8_t bytes[16];
        if (::inet_pton(AF_INET, word.c_str(), bytes) != 1 && ::inet_pton(AF_INET6, word.c_str(), bytes) != 1)
            fail(path, fmt::format("\"{}\" is not a numeric IPv4 or IPv6 address", word));
        return word;
    }

    std::filesystem::path absolutePath(const json& value, const std::string& path) const {
        std::filesystem::path result = text(value, path);
        if (!result.is_absolute()) fail(path, fmt::format("expected an absolute path, found \"{}\"", result.string()));
        return result;
    }

    // Reads pairs of digits into bytes, with blanks, colons, tabs or newlines allowed between
    // pairs. Both "4f0a" and "4F:0A" give the bytes 0x4F and 0x0A.
    std::vector<std::uint8_t> hex(const json& value, const std::string& path) const {
        auto word = text(value, path);
        std::vector<std::uint8_t> bytes;
        // Holds the first digit of a pair until the second arrives; -1 means none is waiting.
        int high = -1;
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = word[i];
            if (c == ' ' || c == ':' || c == '\n' || c == '\t') {
                // A separator inside a pair is an error, so "4 f" fails instead of being read as
                // 0x4F.
                if (high >= 0) fail(path, fmt::format("odd hexadecimal digit before offset {}", i));
                continue;
            }
            int nibble = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (nibble < 0) fail(path, fmt::format("'{}' at offset {} is not a hexadecimal digit", c, i));
            if (high < 0) {
                high = nibble;
            } else {
                bytes.push_back(static_cast<std::uint8_t>(high << 4 | nibble));
                high = -1;
            }
        }
        if (high >= 0) fail(path, "odd number of hexadecimal digits");
        return bytes;
    }

    // Collects six bits per digit and emits a byte as soon as eight are there. For "TWE=" the
    // digits are 19, 22 and 4: after the second, 12 bits give 77 and leave 4, and after the third,
    // 10 bits give 97, so the result is the two bytes of "Ma". Unlike in hex(), blanks and line
    // breaks are errors.
    std::vector<std::uint8_t> base64(const json& value, const std::string& path) const {
        auto word = text(value, path);
        std::vector<std::uint8_t> bytes;
        std::uint32_t buffer = 0;
        int bits = 0;
        std::size_t padding = 0;
        for (std::size_t i = 0; i < word.size(); ++i) {
            char c = word[i];
            if (c == '=') {
                ++padding;
                continue;
            }
            int sextet = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
                         : c == '+' ? 62 : c == '/' ? 63 : -1;
            // Once a "=" was seen, another digit is refused, so padding can stand only at the end.
            if (sextet < 0 || padding > 0) fail(path, fmt::format("'{}' at offset {} does not belong in base64", c, i));
            // Bits already emitted are not cleared. They move up and out of the unsigned buffer,
            // and the cast to one byte below cuts off what remains of them.
            buffer = buffer << 6 | static_cast<std::uint32_t>(sextet);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<std::uint8_t>(buffer >> bits));
            }
        }
        std::size_t digits = word.size() - padding;
        // One digit left over holds six bits, too few for a byte. Padding may be left out, but
        // where it is given it must fill the last group of four: "TWE" and "TWE=" pass, "TWE=="
        // does not.
        if (digits % 4 == 1 || padding > 2 || (padding > 0 && (digits + padding) % 4 != 0))
            fail(path, "base64 text of a wrong length");
        return bytes;
    }

private:
    // A copy, since the string_view given to the constructor does not own its text.
    std::string origin_;
};

// Finds duplicate keys, which the JSON reader would otherwise settle silently by keeping the last.
class DuplicateKeyFinder {
public:
    // The JSON reader calls this for each step of its parse. The stack of frames mirrors the
    // objects and arrays now open, so it yields both the keys already seen in an object and the
    // path to the current value.
    bool operator()(int, json::parse_event_t event, json& parsed) {
        switch (event) {
        case json::parse_event_t::object_start: frames_.emplace_back(false); break;
        case json::parse_event_t::array_start: frames_.emplace_back(true); break;
        case json::parse_event_t::key: {
            auto key = parsed.get<std::string>();
            auto& frame = frames_.back();
            // Only the first duplicate is kept. The path is built without the innermost frame,
            // whose key still names the member before this one.
            if (!frame.keys.insert(key).second && !duplicate_) duplicate_ = enclosingPath() + "/" + key;
            frame.key = key;
            break;
        }
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            frames_.pop_back();
            // Comes after the pop, so that a finished object or array counts as one element of the
            // array around it.
            elementDone();
            break;
        case json::parse_event_t::value: elementDone(); break;
        }
        // Tells the reader to keep the value; false would drop it from the document.
        return true;
    }
    const std::optional<std::string>& duplicate() const { return duplicate_; }
    // Where the reader is now: the key or index of the value it is reading.
    std::string currentPath() const {
        // Works for a value that failed midway, because its key is already set or its index not
        // yet advanced. For {"events":[{"at":1e400}]} the result is "/events/0/at".
        std::string result;
        for (const auto& frame : frames_) result += "/" + (frame.array ? std::to_string(frame.index) : frame.key);
        return result.empty() ? "/" : result;
    }

private:
    // One open object or array. Arrays use index, objects use key and keys.
    struct Frame {
        explicit Frame(bool isArray) : array(isArray) {}
        bool array;
        std::size_t index = 0;
        std::string key;
        std::set<std::string> keys;
    };
    void elementDone() {
        // Only arrays count their elements, as the place in an object is given by its key. At the
        // end of the document the stack is empty and nothing is counted.
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    }
    // Where the innermost object sits.
    std::string enclosingPath() const {
        std::string result;
        // Stops before the last frame. Writing i + 1 on the left avoids the wrap that size() - 1
        // would give on an empty stack.
        for (std::size_t i = 0; i + 1 < frames_.size(); ++i)
            result += "/" + (frames_[i].array ? std::to_string(frames_[i].index) : frames_[i].key);
        return result;
    }

    std::vector<Frame> frames_;
    std::optional<std::string> duplicate_;
};

std::pair<std::size_t, std::size_t> lineAndColumn(std::string_view text, std::size_t byte) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i + 1 < byte && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

json parseJson(std::string_view text, std::string_view origin) {
    DuplicateKeyFinder duplicates;
    json document;
    try {
        // The parser holds its callback in a std::function, which copies what it is given. Without
        // std::ref the findings would end up in a copy and be lost here.
        document = json::parse(text.begin(), text.end(), std::ref(duplicates));
    } catch (const json::parse_error& error) {
        auto [line, column] = lineAndColumn(text, error.byte);
        std::string what = error.what();
        // The reader's own text after its "parse error at ...: " prefix says what it met.
        auto colon = what.find(": ", what.find("parse error"));
        throw FlowScenarioError(fmt::format("{}: line {}, column {}: {}", origin, line, column,
                                            colon == std::string::npos ? what : what.substr(colon + 2)));
    } catch (const json::exception& error) {
        // A number beyond what a double holds (1e400) ends the reading with out_of_range, not a parse error.
        std::string what = error.what();
        auto open = what.find('\'');
        // Passes npos on when there is no opening quote, so one test below covers both missing
        // quotes.
        auto close = open == std::string::npos ? open : what.find('\'', open + 1);
        std::string detail = close == std::string::npos ? "the value cannot be read"
                                                        : fmt::format("{} is out of range", what.substr(open + 1, close - open - 1));
        // This exception carries no byte position, so the place comes from the path the finder has
        // tracked.
        throw FlowScenarioError(fmt::format("{}: at {}: {}", origin, duplicates.currentPath(), detail));
    }
    // Checked once the whole text has been read, so a syntax error anywhere is reported ahead of a
    // duplicate key.
    if (duplicates.duplicate()) throw FlowScenarioError(fmt::format("{}: at {}: duplicate key", origin, *duplicates.duplicate()));
    return document;
}

// A colon in a host can only come from a bracketed address, so one on either side makes the flow
// IPv6. A flow with no endpoints, or with host names only, counts as IPv4.
int familyOf(const NEFilterSocketFlow::Properties& p) {
    for (const auto* endpoint : {&p.remoteEndpoint, &p.localEndpoint})
        if (*endpoint && (*endpoint)->hostname.find(':') != std::string::npos) return AF_INET6;
    return AF_INET;
}

}  // namespace

const char* description(ScenarioEvent::Kind kind) {
    switch (kind) {
    case ScenarioEvent::Kind::open: return "open";
    case ScenarioEvent::Kind::data: return "data";
    case ScenarioEvent::Kind::endpoints: return "endpoints";
    case ScenarioEvent::Kind::report: return "report";
    case ScenarioEvent::Kind::close: return "close";
    case ScenarioEvent::Kind::wait: return "wait";
    }
    return "unknown";
}

FlowScenario FlowScenario::parse(std::string_view text, std::string_view origin) {
    const Checker check(origin);
    const json document = parseJson(text, origin);
    // The empty path makes the members come out as "/flows" or "/events" in messages. All sections
    // are optional, so "{}" is a valid, empty scenario.
    check.object(document, "", {"processes", "flows", "events", "verdictLog", "resolvers"});
    FlowScenario scenario;
    if (auto* v = check.optional(document, "verdictLog")) scenario.verdictLog = check.absolutePath(*v, "/verdictLog");
    if (auto* resolvers = check.optional(document, "resolvers")) {
        if (!resolvers->is_array()) check.fail("/resolvers", fmt::format("expected an array, found {}", resolvers->type_name()));
        for (std::size_t i = 0; i < resolvers->size(); ++i)
            scenario.resolvers.push_back(check.numericAddress((*resolvers)[i], "/resolvers/" + std::to_string(i)));
    }

    if (auto* processes = check.optional(document, "processes")) {
        if (!processes->is_object()) check.fail("/processes", fmt::format("expected an object, found {}", processes->type_name()));
        for (const auto& item : processes->items()) {
            const std::string path = "/processes/" + item.key();
            const auto& p = check.object(item.value(), path, {"pid", "startTime", "path", "uid", "appIdentifier", "exitAt"});
            ScenarioProcess process;
            // The limit is the largest pid_t, so the cast cannot change the value.
            process.identity.pid = static_cast<pid_t>(
                check.unsignedInteger(check.required(p, path, "pid"), path + "/pid", std::numeric_limits<pid_t>::max()));
            if (process.identity.pid == 0) check.fail(path + "/pid", "a process identifier is never 0");
            if (auto* v = check.optional(p, "startTime"))
                process.identity.startTime = check.unsignedInteger(*v, path + "/startTime", std::numeric_limits<std::uint64_t>::max());
            process.identity.executablePath = check.text(check.required(p, path, "path"), path + "/path");
            // The highest uid_t is left out because it equals (uid_t)-1, which POSIX calls such as
            // chown take to mean "no change".
            if (auto* v = check.optional(p, "uid"))
                process.identity.userId = static_cast<uid_t>(check.unsignedInteger(*v, path + "/uid", std::numeric_limits<uid_t>::max() - 1));
            if (auto* v = check.optional(p, "appIdentifier")) process.identity.appIdentifier = check.name(*v, path + "/appIdentifier");
            if (auto* v = check.optional(p, "exitAt")) process.exitAt = check.time(*v, path + "/exitAt");
            scenario.processes.emplace(item.key(), std::move(process));
        }
    }

    // All cookies in use, first those written in the scenario and later the assigned ones, so that
    // no two flows share one.
    std::set<std::uint64_t> cookies;
    std::vector<std::pair<std::string, std::string>> withoutCookie;  // flow name, path
    if (auto* flows = check.optional(document, "flows")) {
        if (!flows->is_object()) check.fail("/flows", fmt::format("expected an object, found {}", flows->type_name()));
        for (const auto& item : flows->items()) {
            const std::string path = "/flows/" + item.key();
            const auto& f = check.object(item.value(), path,
                                         {"process", "cookie", "protocol", "direction", "local", "remote", "hostname", "url"});
            ScenarioFlow flow;
            flow.process = check.name(check.required(f, path, "process"), path + "/process");
            auto process = scenario.processes.find(flow.process);
            if (process == scenario.processes.end())
                check.fail(path + "/process", fmt::format("no process named \"{}\"", flow.process));
            auto& p = flow.properties;
            // A copy, so the flow keeps the whole identity by itself. This is why processes must
            // be read before flows.
            p.sourceProcess = process->second.identity;
            if (auto* v = check.optional(f, "cookie")) {
                p.socketCookie = check.unsignedInteger(*v, path + "/cookie", std::numeric_limits<std::uint64_t>::max());
                if (p.socketCookie == 0) check.fail(path + "/cookie", "a socket cookie is never 0");
                if (!cookies.insert(p.socketCookie).second)
                    check.fail(path + "/cookie", fmt::format("cookie {} belongs to another flow", p.socketCookie));
            } else {
                // Put off until all flows are read, because a later flow may claim a number that
                // would look free now.
                withoutCookie.emplace_back(item.key(), path);
            }
            std::string protocol = "tcp";
            if (auto* v = check.optional(f, "protocol")) protocol = check.text(*v, path + "/protocol");
            if (protocol == "tcp") {
                p.socketType = SOCK_STREAM;
                p.socketProtocol = kSocketProtocolTCP;
            } else if (protocol == "udp") {
                p.socketType = SOCK_DGRAM;
                p.socketProtocol = kSocketProtocolUDP;
            } else {
                check.fail(path + "/protocol", fmt::format("expected \"tcp\" or \"udp\", found \"{}\"", protocol));
            }
            if (auto* v = check.optional(f, "direction")) p.direction = check.direction(*v, path + "/direction");
            if (auto* v = check.optional(f, "local")) p.localEndpoint = check.endpoint(*v, path + "/local");
            if (auto* v = check.optional(f, "remote")) p.remoteEndpoint = check.endpoint(*v, path + "/remote");
            if (auto* v = check.optional(f, "hostname")) p.remoteHostname = check.name(*v, path + "/hostname");
            if (auto* v = check.optional(f, "url")) p.url = check.name(*v, path + "/url");
            // Has to follow the reads of both endpoints, which it inspects.
            p.socketFamily = familyOf(p);
            scenario.flows.emplace(item.key(), std::move(flow));
        }
    }
    // Flows without a cookie of their own get the lowest free ones, in the order written.
    std::uint64_t next = 1;
    // With cookies 1 and 3 written in the scenario, three flows without one get 2, 4 and 5.
    for (const auto& [name, path] : withoutCookie) {
        while (cookies.count(next)) ++next;
        cookies.insert(next);
        scenario.flows.at(name).properties.socketCookie = next;
    }

    // declared must stay first: the map lookup below creates a missing entry with value zero,
    // which has to mean that the flow was not opened yet.
    enum class Stage { declared, open, closed };
    std::map<std::string, Stage> stages;
    if (auto* events = check.optional(document, "events")) {
        if (!events->is_array()) check.fail("/events", fmt::format("expected an array, found {}", events->type_name()));
        double previous = 0;
        for (std::size_t i = 0; i < events->size(); ++i) {
            const std::string path = "/events/" + std::to_string(i);
            const auto& e = check.object((*events)[i], path,
                                         {"at", "open", "data", "endpoints", "report", "close", "direction", "hex",
                                          "base64", "in", "out", "local", "remote", "waitForFile"});
            ScenarioEvent event;
            event.at = check.time(check.required(e, path, "at"), path + "/at");
            // Equal times are fine, and such events keep the order in which they are written.
            if (event.at < previous)
                check.fail(path + "/at", fmt::format("{} s comes before the previous event's {} s", event.at, previous));
            previous = event.at;

            // The key that names the kind also holds the flow's name, as in {"at": 1, "open":
            // "a"}. Each kind key found is counted, so that none and several can both be refused.
            // The set starts with "at" and grows with the keys this kind may have.
            int kinds = 0;
            std::set<std::string> allowed{"at"};
            for (auto [key, kind] : {std::pair{"open", Kind::open}, {"data", Kind::data}, {"endpoints", Kind::endpoints},
                                     {"report", Kind::report}, {"close", Kind::close}}) {
                if (auto* v = check.optional(e, key)) {
                    ++kinds;
                    event.kind = kind;
                    event.flow = check.name(*v, path + "/" + key);
                    allowed.insert(key);
                }
            }
            if (auto* v = check.optional(e, "waitForFile")) {
                ++kinds;
                event.kind = Kind::wait;
                event.waitFile = check.absolutePath(*v, path + "/waitForFile");
                allowed.insert("waitForFile");
            }
            if (kinds != 1)
                check.fail(path, "expected exactly one of \"open\", \"data\", \"endpoints\", \"report\", \"close\", \"waitForFile\"");
            // A wait concerns no flow, so it leaves before the flow and stage checks and may hold
            // only "at" and "waitForFile".
            if (event.kind == Kind::wait) {
                for (const auto& item : e.items())
                    if (!allowed.count(item.key())) check.fail(path + "/" + item.key(), "does not belong to a \"wait\" event");
                scenario.events.push_back(std::move(event));
                continue;
            }
            // Relies on description() returning the very key used in the JSON for these five
            // kinds. Changing those words would make error paths point to keys that do not exist.
            const std::string kindPath = path + "/" + description(event.kind);
            if (!scenario.flows.count(event.flow)) check.fail(kindPath, fmt::format("no flow named \"{}\"", event.flow));
            Stage& stage = stages[event.flow];
            if (event.kind == Kind::open) {
                // Also catches a flow opened again after its close, since closed is final.
                if (stage != Stage::declared) check.fail(kindPath, fmt::format("flow \"{}\" is opened twice", event.flow));
                stage = Stage::open;
            } else {
                if (stage == Stage::declared) check.fail(kindPath, fmt::format("flow \"{}\" is not open yet", event.flow));
                if (stage == Stage::closed) check.fail(kindPath, fmt::format("flow \"{}\" is already closed", event.flow));
                if (event.kind == Kind::close) stage = Stage::closed;
            }

            switch (event.kind) {
            case Kind::open:
            // Waits have already left the loop body; the case is here so that the switch names
            // every kind.
            case Kind::wait: break;
            case Kind::data: {
                allowed.insert({"direction", "hex", "base64"});
                event.direction = check.direction(check.required(e, path, "direction"), path + "/direction");
                auto* hex = check.optional(e, "hex");
                auto* base64 = check.optional(e, "base64");
                // Equal results mean both keys or neither, and either way the bytes would be
                // unclear.
                if ((hex != nullptr) == (base64 != nullptr)) check.fail(path, "expected exactly one of \"hex\" and \"base64\"");
                event.bytes = hex ? check.hex(*hex, path + "/hex") : check.base64(*base64, path + "/base64");
                if (event.bytes.empty()) check.fail(path + (hex ? "/hex" : "/base64"), "no bytes");
                if (event.bytes.size() > maximumChunkSize)
                    check.fail(path, fmt::format("{} bytes are more than one chunk may hold ({})", event.bytes.size(), maximumChunkSize));
                break;
            }
            case Kind::endpoints:
                allowed.insert({"local", "remote"});
                if (auto* v = check.optional(e, "local")) event.local = check.endpoint(*v, path + "/local");
                if (auto* v = check.optional(e, "remote")) event.remote = check.endpoint(*v, path + "/remote");
                // Either side may be given alone, but an event that changes neither is refused.
                if (!event.local && !event.remote) check.fail(path, "expected \"local\" or \"remote\"");
                break;
            case Kind::report:
                // A report needs both counts, while a close below may leave out either and then
                // keeps the event's initial value.
                event.bytesIn = check.unsignedInteger(check.required(e, path, "in"), path + "/in", std::numeric_limits<std::int64_t>::max());
                event.bytesOut = check.unsignedInteger(check.required(e, path, "out"), path + "/out", std::numeric_limits<std::int64_t>::max());
                allowed.insert({"in", "out"});
                break;
            case Kind::close:
                allowed.insert({"in", "out"});
                if (auto* v = check.optional(e, "in")) event.bytesIn = check.unsignedInteger(*v, path + "/in", std::numeric_limits<std::int64_t>::max());
                if (auto* v = check.optional(e, "out")) event.bytesOut = check.unsignedInteger(*v, path + "/out", std::numeric_limits<std::int64_t>::max());
                break;
            }
            // Runs after the switch because only then is the set complete. A "hex" in a close
            // event passes the general key check above, as some event may have it, and is caught
            // here.
            for (const auto& item : e.items())
                if (!allowed.count(item.key()))
                    check.fail(path + "/" + item.key(), fmt::format("does not belong to a \"{}\" event", description(event.kind)));
            scenario.events.push_back(std::move(event));
        }
    }
    return scenario;
}

FlowScenario FlowScenario::load(const std::filesystem::path& file) {
    std::error_code ec;
    // The overload with an error code does not throw for a missing file, so the failure can be
    // reported as a FlowScenarioError like the others.
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) throw FlowScenarioError(fmt::format("{}: {}", file.string(), ec.message()));
    // Checked before any content is read, so an oversized file is not pulled into memory.
    if (size > maximumFileSize)
        throw FlowScenarioError(fmt::format("{}: {} bytes is more than a scenario may hold ({})", file.string(), size, maximumFileSize));
    std::ifstream in(file, std::ios::binary);
    if (!in) throw FlowScenarioError(fmt::format("{}: cannot be opened", file.string()));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw FlowScenarioError(fmt::format("{}: cannot be read", file.string()));
    // The file name becomes the origin that starts each message from parse(). An empty file gets
    // this far and fails there as a JSON syntax error.
    return parse(text.str(), file.string());
}

}  // namespace kestovar
