#pragma once
// The schedule editor's clipboard record: the values of a copied or cut
// period, not a reference to it, so that a cut period can still be pasted and
// later edits leave the copy alone. Copy and cut take the period's whole
// group, so that pasting a cut repetition or range brings the group back.
// Kept in memory by the pane only.
#include <optional>
#include <string>
#include <vector>

namespace kestovar {

struct ActivationPeriodPasteboardItem {
    // One period of the copied group: where it lay.
    struct Member {
        int dayOfWeek = 1;
        double startTime = 0;
        double duration = 3600;
        bool operator==(const Member&) const = default;
    };

    int dayOfWeek = 1;  // 1 = Sunday ... 7 = Saturday
    double startTime = 43200;
    double duration = 3600;
    std::optional<std::string> profileName;  // the profile's stored name; none: automatic
    bool repeatType = false;                 // the period repeats (is linked to others)
    bool type = false;                       // forces the filter off
    bool range = false;                      // the group is a range over several days
    std::vector<Member> linkedMembers;       // the group's other periods, by day

    bool operator==(const ActivationPeriodPasteboardItem&) const = default;
};

}  // namespace kestovar
