#include "app/calendar/Calendar.h"

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/calendar/DateInterval.h"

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
    return fromQt(toQt(date, zone).date().startOfDay(zone));
}

Date Calendar::startOfTomorrow(Date date) const {
    const QTimeZone zone = zoneOf(fixedZone_.get());
    return fromQt(toQt(date, zone).date().addDays(1).startOfDay(zone));
}

Date Calendar::startOfWeek(Date date) const {
    const QTimeZone zone = zoneOf(fixedZone_.get());
    const int first = firstWeekday();
    const QDate day = toQt(date, zone).date();
    for (int back = 0; back <= 7; ++back) {
        const QDate candidate = day.addDays(-back);
        if (calendarWeekday(candidate.dayOfWeek()) != first) continue;
        const Date start = fromQt(candidate.startOfDay(zone));
        if (start < date) return start;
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
    if (day.day() >= thisMonthDay) return fromQt(QDate(day.year(), day.month(), thisMonthDay).startOfDay(zone));
    const QDate previous = QDate(day.year(), day.month(), 1).addMonths(-1);
    return fromQt(QDate(previous.year(), previous.month(), std::min(wanted, previous.daysInMonth())).startOfDay(zone));
}

std::shared_ptr<const Calendar> sharedCalendar() {
    static const std::shared_ptr<const Calendar> calendar = Calendar::system();
    return calendar;
}

}  // namespace kestovar
