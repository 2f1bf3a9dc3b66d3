/*
 * Cuts the time line into pieces of constant offset between the wall clock and Unix time, so that
 * within a piece a reading turns into a moment by subtraction. The queries find their piece with
 * pieceAt() and walk forward from it, or backward in heldSince(). The first and last pieces extend
 * outward without limit, so clock changes outside the constructor's two dates are not seen.
 */
#include "app/scheduling/WallClockLine.h"

#include <algorithm>

namespace kestovar::scheduling {

WallClockLine::WallClockLine(const Calendar& calendar, Date from, Date to) {
    pieces_.push_back(Piece{from, calendar.wallClockSeconds(from) - from.timeIntervalSince1970()});
    for (const Date change : calendar.clockChanges(from, to))
        pieces_.push_back(Piece{change, calendar.wallClockSeconds(change) - change.timeIntervalSince1970()});
}

std::size_t WallClockLine::pieceAt(Date date) const {
    // The last piece that begins at or before the date; the first for earlier dates.
    const auto after = std::upper_bound(pieces_.begin() + 1, pieces_.end(), date,
                                        [](Date d, const Piece& p) { return d < p.begin; });
    return static_cast<std::size_t>(after - pieces_.begin()) - 1;
}

std::optional<Date> WallClockLine::endOf(std::size_t index) const {
    if (index + 1 >= pieces_.size()) return std::nullopt;
    return pieces_[index + 1].begin;
}

double WallClockLine::reading(Date date) const { return date.timeIntervalSince1970() + pieces_[pieceAt(date)].offset; }

Date WallClockLine::firstReaching(double wall, Date from) const {
    for (std::size_t i = pieceAt(from);; ++i) {
        const Date begin = std::max(from, pieces_[i].begin);
        const double offset = pieces_[i].offset;
        // Covers readings already reached and skipped ones: if the clock jumps from 02:00 to
        // 03:00, 02:30 is reached at the jump.
        if (begin.timeIntervalSince1970() + offset >= wall) return begin;
        const Date reached = Date::sinceUnixEpoch(wall - offset);
        const auto end = endOf(i);
        if (!end || reached < *end) return reached;
    }
}

Date WallClockLine::firstOutside(double start, double end, Date from) const {
    for (std::size_t i = pieceAt(from);; ++i) {
        const Date begin = std::max(from, pieces_[i].begin);
        const double offset = pieces_[i].offset;
        const double wall = begin.timeIntervalSince1970() + offset;
        // Tested at each piece's start, since a change may carry the reading past the end or back
        // before the start.
        if (!(start <= wall && wall < end)) return begin;
        const Date reached = Date::sinceUnixEpoch(end - offset);
        const auto pieceEnd = endOf(i);
        if (!pieceEnd || reached < *pieceEnd) return reached;
    }
}

Date WallClockLine::heldSince(double start, double end, Date now) const {
    for (std::size_t i = pieceAt(now);; --i) {
        const double offset = pieces_[i].offset;
        const Date entered = Date::sinceUnixEpoch(start - offset);
        // The span was entered within this piece, or there is no earlier piece to look at.
        if (i == 0 || entered > pieces_[i].begin) return std::min(entered, now);
        // Held at this piece's first moment: held just before it too, when the
        // reading there (approached from below) lies within the span.
        const double before = pieces_[i].begin.timeIntervalSince1970() + pieces_[i - 1].offset;
        // With clocks set back from 03:00 to 02:00, a span 01:00 to 04:00 continues into the
        // earlier piece, while 02:00 to 02:30 was over there and begins anew at the change.
        if (!(start < before && before <= end)) return pieces_[i].begin;
    }
}

std::optional<Date> WallClockLine::nextChange(Date after, Date until) const {
    const auto end = endOf(pieceAt(after));
    // A change exactly at `until` is not reported, and one exactly at `after` already belongs to
    // the current piece, so repeated calls move forward.
    if (end && *end < until) return end;
    return std::nullopt;
}

}  // namespace kestovar::scheduling
