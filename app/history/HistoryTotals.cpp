/*
 * Turns rows of the report statements into plain structs by column position, so a statement's
 * select list must keep the order read here. Traffic rows share columns 0 to 8 and the timed
 * variant adds column 9, while profile rows have a shorter layout of their own. Columns that may
 * be NULL go through the optional readers.
 */
#include "app/history/HistoryTotals.h"

#include <fmt/format.h>

#include "app/calendar/DateInterval.h"
#include "app/history/SqlValues.h"

namespace kestovar {
Totals Totals::fromRow(SQLite::Statement& row) {
    Totals r;
    r.input = requiredInt64(row.getColumn(0));
    r.output = requiredInt64(row.getColumn(1));
    r.inputFiltered = requiredInt64(row.getColumn(2));
    r.outputFiltered = requiredInt64(row.getColumn(3));
    r.name = optionalText(row.getColumn(4));
    r.base = optionalText(row.getColumn(5));
    // A sample without a domain has no side: it counts as local, under no name.
    r.remote = optionalInt64(row.getColumn(6)).value_or(0) != 0;
    r.app = requiredText(row.getColumn(7));
    // Without a session there is no type; no answer reads it.
    r.sessionType = optionalInt64(row.getColumn(8)).value_or(0);
    return r;
}

TimedTotals TimedTotals::fromRow(SQLite::Statement& row) {
    TimedTotals totals;
    // Assigns only the base part, from columns 0 to 8; lastAct is filled separately below.
    static_cast<Totals&>(totals) = Totals::fromRow(row);
    totals.lastAct = requiredInt64(row.getColumn(9));
    return totals;
}

ProfileTotals ProfileTotals::fromRow(SQLite::Statement& row) {
    ProfileTotals totals;
    totals.input = requiredInt64(row.getColumn(0));
    totals.output = requiredInt64(row.getColumn(1));
    totals.inputFiltered = requiredInt64(row.getColumn(2));
    totals.outputFiltered = requiredInt64(row.getColumn(3));
    // Any nonzero value counts as remote, not just 1.
    totals.remote = requiredInt64(row.getColumn(4)) != 0;
    totals.minStartTime = requiredInt64(row.getColumn(5));
    totals.maxEndTime = requiredInt64(row.getColumn(6));
    return totals;
}

std::string ProfileTotals::description() const {
    // Both times are whole seconds from the reference date, widened to double for Date.
    return fmt::format("input:{} output:{} inputFiltered:{} outputFiltered:{} remote:{} startTime:{} endTimer:{}", input,
                       output, inputFiltered, outputFiltered, remote ? "true" : "false",
                       describeDate(Date::sinceReferenceDate(static_cast<double>(minStartTime))),
                       describeDate(Date::sinceReferenceDate(static_cast<double>(maxEndTime))));
}

}  // namespace kestovar
