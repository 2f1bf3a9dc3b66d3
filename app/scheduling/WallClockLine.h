#pragma once
// The wall clock's readings over a stretch of time, as straight pieces: the
// reading grows with time and jumps only where the zone's offset changes
// (forward over a skipped hour, back to repeat one). The schedule decides in
// readings; this turns its answers back into moments.
#include <optional>
#include <vector>

#include "app/calendar/Calendar.h"

namespace kestovar::scheduling {

class WallClockLine {
public:
    // Offsets are looked up for (from, to]; beyond it the nearest piece's
    // offset is taken to hold on.
    WallClockLine(const Calendar& calendar, Date from, Date to);

    double reading(Date date) const;
    // The first moment at or after `from` at which the reading is `wall` or
    // later: where the clock skips over `wall`, the moment it jumps.
    Date firstReaching(double wall, Date from) const;
    // The first moment at or after `from` at which the reading lies outside
    // [start, end): it reaches `end`, or a jump takes it out.
    Date firstOutside(double start, double end, Date from) const;
    // The moment since which the reading has stayed in [start, end) up to
    // `now` (which reads within it).
    Date heldSince(double start, double end, Date now) const;
    // The first offset change in (after, until), if any.
    std::optional<Date> nextChange(Date after, Date until) const;

private:
    struct Piece {
        Date begin;     // the first piece begins before every moment asked about
        double offset;  // reading minus seconds since 1970
    };
    std::size_t pieceAt(Date date) const;
    // The end of piece `index` (the next one's begin); none for the last.
    std::optional<Date> endOf(std::size_t index) const;

    std::vector<Piece> pieces_;
};

}  // namespace kestovar::scheduling
