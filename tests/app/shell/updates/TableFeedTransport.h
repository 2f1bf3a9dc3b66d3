#pragma once
// A feed transport of the test's own: answers from a table of documents (a
// missing one is a 404), and keeps the completions of "held" addresses for
// the test to release.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/shell/updates/FeedTransport.h"

namespace kestovar::testing {

class TableFeedTransport final : public FeedTransport {
public:
    void fetch(const std::string& address, Completion done) override {
        requests.push_back(address);
        if (held.count(address)) {
            waiting.push_back(std::move(done));
            return;
        }
        const auto found = documents.find(address);
        if (found == documents.end()) done(FeedFetch{std::nullopt, "404 Not Found"});
        else done(FeedFetch{found->second, {}});
    }
    std::map<std::string, QByteArray> documents;
    std::set<std::string> held;
    std::vector<Completion> waiting;
    std::vector<std::string> requests;
};

}  // namespace kestovar::testing
