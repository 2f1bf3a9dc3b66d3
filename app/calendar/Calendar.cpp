#include "app/calendar/Calendar.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "app/calendar/DateInterval.h"
#include "platform/log/Log.h"

namespace kestovar {
namespace {

QDateTime toQt(Date date, const QTimeZone& zone) {
    if (!isUsableDate(date)) throw std::out_of_range("Date out of range");
    const auto ms = static_cast<qint64>(std::floor(date.timeIntervalSince1970() * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms, zone);
}

Date fromQt(const QDateTime& dt) {
    return Date::sinceUnixEpoch(static_cast<double>(dt.toMSecsSinceEpoch()) / 1000.0);
}

// Qt numbers Monday 1 ... Sunday 7; the calendar numbers Sunday 1 ... Saturday 7.
int calendarWeekday(int qtDayOfWeek) { return qtDayOfWeek % 7 + 1; }

QDate localDate(double secondsSince1970, const QTimeZone& zone) {
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(secondsSince1970), zone).date();
}

// The first moment whose local date is the given day or later. Qt's own start
// of day is invalid for a day the zone skipped entirely, and for a midnight
// that occurs twice it gives the second occurrence; both are searched here.
Date firstMomentOfDay(const QDate& day, const QTimeZone& zone) {
    const QDateTime quick = day.startOfDay(zone);
    if (quick.isValid() && localDate(static_cast<double>(quick.toSecsSinceEpoch()) - 1, zone) < day) return fromQt(quick);
    // Offsets stay within a day of UTC, so the day's first moment lies within
    // 26 hours of its midnight read as UTC. Transitions fall on whole seconds.
    const double asUtc = static_cast<double>(QDateTime(day, QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch());
    double before = asUtc - 26 * 3600.0, onOrAfter = asUtc + 26 * 3600.0;
    while (onOrAfter - before > 1) {
        const double mid = std::floor((before + onOrAfter) / 2);
        (localDate(mid, zone) < day ? before : onOrAfter) = mid;
    }
    return Date::sinceUnixEpoch(onOrAfter);
}

// The first moment of the day when the zone has that day at all.
std::optional<Date> startOfExistingDay(const QDate& day, const QTimeZone& zone) {
    const Date start = firstMomentOfDay(day, zone);
    if (toQt(start, zone).date() != day) return std::nullopt;
    return start;
}

// Start of the unit of `unitSeconds` that contains the date, in local wall time.
Date startOfLocalUnit(Date date, const QTimeZone& zone, double unitSeconds) {
    const double unix = date.timeIntervalSince1970();
    const double offset = zone.offsetFromUtc(toQt(date, zone));
    const double local = std::floor((unix + offset) / unitSeconds) * unitSeconds;
    return Date::sinceUnixEpoch(local - offset);
}

}  // namespace

struct Calendar::Zone {
    QTimeZone zone;
};

Calendar::Calendar(std::unique_ptr<Zone> fixedZone, int firstWeekday)
    : fixedZone_(std::move(fixedZone)), firstWeekday_(firstWeekday) {}

Calendar::~Calendar() = default;

namespace {
QTimeZone zoneOf(const Calendar::Zone* fixed) { return fixed ? fixed->zone : QTimeZone::systemTimeZone(); }
}  // namespace

std::shared_ptr<const Calendar> Calendar::system() {
    return std::shared_ptr<const Calendar>(new Calendar(nullptr, 0));
}

std::shared_ptr<const Calendar> Calendar::fixed(const std::string& timeZoneId, int firstWeekday) {
    QTimeZone zone(QByteArray::fromStdString(timeZoneId));
    if (!zone.isValid()) zone = QTimeZone::utc();
    return std::shared_ptr<const Calendar>(
        new Calendar(std::make_unique<Zone>(Zone{zone}), std::clamp(firstWeekday, 1, 7)));
}

std::string Calendar::timeZoneId() const { return zoneOf(fixedZone_.get()).id().toStdString(); }

int Calendar::firstWeekday() const {
    return fixedZone_ ? firstWeekday_ : calendarWeekday(QLocale::system().firstDayOfWeek());
}

Calendar::Components Calendar::components(Date date) const {
    const QDateTime dt = toQt(date, zoneOf(fixedZone_.get()));
    const QDate d = dt.date();
    const QTime t = dt.time();
    return Components{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), calendarWeekday(d.dayOfWeek())};
}

int Calendar::daysInMonth(int year, int month) { return QDate(year, month, 1).daysInMonth(); }

Date Calendar::startOfMinute(Date date) const { return startOfLocalUnit(date, zoneOf(fixedZone_.get()), 60); }

Date Calendar::startOfHour(Date date) const { return startOfLocalUnit(date, zoneOf(fixedZone_.get()), 3600); }

Date Calendar::startOfDay(Date date) const {
    const QTimeZone zone = zoneOf(fixedZone_.get());
    return firstMomentOfDay(toQt(date, zone).date(), zone);
}

Date Calendar::startOfTomorrow(Date date) const {
    const QTimeZone zone = zoneOf(fixedZone_.get());
    const QDate today = toQt(date, zone).date();
    // A day the zone skipped has no start: the next day that exists follows.
    const Date tomorrow = firstMomentOfDay(today.addDays(1), zone);
    if (isUsableDate(tomorrow)) return tomorrow;
    plainLog("Unable to compute tomorrow date from " + describeDate(date) + ", will use fallback.");
    return firstMomentOfDay(today, zone);
}

Date Calendar::startOfWeek(Date date) const {
    const QTimeZone zone = zoneOf(fixedZone_.get());
    const int first = firstWeekday();
    const QDate day = toQt(date, zone).date();
    // Eight days back: a week, and one more for a day the zone skipped.
    for (int back = 0; back <= 8; ++back) {
        const QDate candidate = day.addDays(-back);
        if (calendarWeekday(candidate.dayOfWeek()) != first) continue;
        const auto start = startOfExistingDay(candidate, zone);
        if (start && *start < date) return *start;
    }
    return date;
}

Date Calendar::nextWeekday(Date date, int weekday) const {
    const QTimeZone zone = zoneOf(fixedZone_.get());
    const QDate day = toQt(date, zone).date();
    for (int ahead = 0; ahead <= 8; ++ahead) {
        const QDate candidate = day.addDays(ahead);
        if (calendarWeekday(candidate.dayOfWeek()) != weekday) continue;
        const auto start = startOfExistingDay(candidate, zone);
        if (start && *start > date) return *start;
    }
    return date;
}

Date Calendar::nextMinute(Date date) const { return startOfMinute(date) + 60.0; }

Date Calendar::startOfMonthlyPeriod(Date date, int startDay) const {
    const QTimeZone zone = zoneOf(fixedZone_.get());
    const int wanted = std::clamp(startDay, 1, 31);
    const QDate day = toQt(date, zone).date();
    // The billing day is cut to the month's length in this month as in the
    // previous one: otherwise, with day 31, 30 April would still belong to the
    // period from 31 March and again to the one that starts on 30 April, and
    // its traffic would count against two periods.
    const int thisMonthDay = std::min(wanted, day.daysInMonth());
    if (day.day() >= thisMonthDay) return firstMomentOfDay(QDate(day.year(), day.month(), thisMonthDay), zone);
    const QDate previous = QDate(day.year(), day.month(), 1).addMonths(-1);
    return firstMomentOfDay(QDate(previous.year(), previous.month(), std::min(wanted, previous.daysInMonth())), zone);
}

double Calendar::wallClockSeconds(Date date) const {
    const QTimeZone zone = zoneOf(fixedZone_.get());
    return date.timeIntervalSince1970() + zone.offsetFromUtc(toQt(date, zone));
}

std::vector<Date> Calendar::clockChanges(Date from, Date to) const {
    std::vector<Date> changes;
    const QTimeZone zone = zoneOf(fixedZone_.get());
    if (!(from < to) || !zone.hasTransitions()) return changes;
    // Qt counts both ends in; the range wanted leaves `from` out.
    for (const auto& transition : zone.transitions(toQt(from, zone), toQt(to, zone))) {
        const Date at = fromQt(transition.atUtc);
        if (at > from && at <= to) changes.push_back(at);
    }
    return changes;
}

std::shared_ptr<const Calendar> sharedCalendar() {
    static const std::shared_ptr<const Calendar> calendar = Calendar::system();
    return calendar;
}

}  // namespace kestovar
