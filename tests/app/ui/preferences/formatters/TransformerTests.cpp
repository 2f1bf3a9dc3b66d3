// The transformers found by name, in their registration order, and what each
// gives for the values it takes and for the ones it does not.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

#include "app/ui/preferences/formatters/ValueTransformers.h"
#include "platform/log/Log.h"

namespace kestovar::ui::test {
namespace {

// Looks up each value transformer by its registered name and compares what it gives with literal
// results. The fixture fixes the locale and registers the standard set before a test, and the two
// static helpers then do the lookup and pass one QVariant forward or back. Results come back as
// QVariants, so a refused value is seen as an invalid variant or, for byte counts, as an empty
// text. The helpers use the looked-up pointer unchecked, so a test has to pass them a registered
// name.
class TransformerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected texts hold a comma for thousands and a point for decimals, as in "1,000 MB"
        // and "1.23 GB"; under another default locale they could differ.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        registerStandardValueTransformers();
    }
    void TearDown() override { QLocale::setDefault(QLocale::system()); }
    static QVariant forward(const char* name, const QVariant& value) {
        return valueTransformer(QString::fromLatin1(name))->transformedValue(value);
    }
    static QVariant reverse(const char* name, const QVariant& value) {
        return valueTransformer(QString::fromLatin1(name))->reverseTransformedValue(value);
    }
};

TEST_F(TransformerTest, AllSixAreRegisteredInOrderUnderTheirNames) {
    // QStringList equality looks at order too, so moving a registration fails here even when all
    // six names are present.
    EXPECT_EQ(valueTransformerNames(),
              (QStringList{"IconTransformer", "ByteCountTransformer", "DateTransformer", "PercentTransformer",
                           "ProfileNameTransformer", "IpAddressTransformer"}));
    // Registering again replaces, never duplicates.
    registerStandardValueTransformers();
    EXPECT_EQ(valueTransformerNames().size(), 6);
    EXPECT_EQ(valueTransformer(QStringLiteral("NoSuchTransformer")), nullptr);
    for (const char* name : {"PercentTransformer", "IpAddressTransformer"})
        EXPECT_TRUE(valueTransformer(QString::fromLatin1(name))->allowsReverseTransformation()) << name;
    // These four refuse the way back: a rounded "1.23 GB", for example, no longer tells the exact
    // number of bytes.
    for (const char* name : {"IconTransformer", "ByteCountTransformer", "DateTransformer", "ProfileNameTransformer"})
        EXPECT_FALSE(valueTransformer(QString::fromLatin1(name))->allowsReverseTransformation()) << name;
}

struct ByteCase {
    // A QVariant, because the cases mix qint64, int, double, text and no value at all.
    QVariant input;
    const char* shown;
};

TEST_F(TransformerTest, ByteCountsInMegabytesBelowAGigabyte) {
    const ByteCase cases[] = {
        {QVariant::fromValue<qint64>(999'999'999), "1,000 MB"},
        {QVariant::fromValue<qint64>(1'000'000'000), "1 GB"},
        {QVariant::fromValue<qint64>(5'000'000'000), "5 GB"},
        {QVariant::fromValue<qint64>(1'234'567'890), "1.23 GB"},
        {QVariant::fromValue<qint64>(1'250'000), "1.3 MB"},
        {QVariant::fromValue<qint64>(0), "0 MB"},
        {QVariant::fromValue<qint64>(-5'000'000), "-5 MB"},
        {QVariant(42), "0 MB"},
        {QVariant(2.5e9), "2.5 GB"},
        {QVariant(QStringLiteral("1000")), ""},
        {QVariant(), ""},
    };
    for (const ByteCase& c : cases)
        EXPECT_EQ(forward("ByteCountTransformer", c.input).toString(), QString::fromUtf8(c.shown))
            << c.input.toString().toStdString();
}

TEST_F(TransformerTest, DatesOrNever) {
    const QDateTime date(QDate(2026, 3, 14), QTime(15, 9, 26), QTimeZone::utc());
    const QString shown = forward("DateTransformer", date).toString();
    EXPECT_TRUE(shown.contains(QStringLiteral("26")) || shown.contains(QStringLiteral("2026"))) << shown.toStdString();
    EXPECT_NE(shown, QStringLiteral("Never"));
    EXPECT_EQ(forward("DateTransformer", QVariant()).toString(), QStringLiteral("Never"));
    // The variant holds a QDateTime here, but a null one, so checking the variant's type alone
    // would not lead to "Never".
    EXPECT_EQ(forward("DateTransformer", QDateTime()).toString(), QStringLiteral("Never"));
    // QVariant could convert this ISO text to a date; the transformer has to look at the stored
    // type instead.
    EXPECT_EQ(forward("DateTransformer", QStringLiteral("2026-03-14")).toString(), QStringLiteral("Never"));
}

TEST_F(TransformerTest, PercentsForwardAndBackKeepTheFraction) {
    EXPECT_DOUBLE_EQ(forward("PercentTransformer", 0.25).toDouble(), 25.0);
    EXPECT_DOUBLE_EQ(forward("PercentTransformer", 0.8).toDouble(), 80.0);
    // 0.29 × 100 is 28.999…: read back it must stay 29 %, not drop to 28 %.
    for (double fraction : {0.29, 0.57, 0.58, 0.07, 0.0, 1.0, 0.99}) {
        const QVariant shown = forward("PercentTransformer", fraction);
        EXPECT_DOUBLE_EQ(reverse("PercentTransformer", shown).toDouble(), fraction) << fraction;
    }
    EXPECT_DOUBLE_EQ(reverse("PercentTransformer", 29).toDouble(), 0.29);
    // Rounding is to the nearest percent in both directions: 25.9 gives 26 and so 0.26, while 80.4
    // below gives 80 and so 0.80.
    EXPECT_DOUBLE_EQ(reverse("PercentTransformer", 25.9).toDouble(), 0.26);
    EXPECT_DOUBLE_EQ(reverse("PercentTransformer", 80.4).toDouble(), 0.80);
    EXPECT_FALSE(forward("PercentTransformer", QStringLiteral("0.5")).isValid());
    EXPECT_FALSE(reverse("PercentTransformer", QStringLiteral("50")).isValid());
    EXPECT_FALSE(forward("PercentTransformer", QVariant()).isValid());
}

TEST_F(TransformerTest, ReservedProfileNamesAreShownAsTheirTexts) {
    // The match is exact: another case or a trailing space makes an ordinary name, which passes
    // through unchanged, as does the number 7.
    const std::pair<QVariant, QVariant> cases[] = {
        {QStringLiteral("___KVNoProfile"), QStringLiteral("Default")},
        {QStringLiteral("___KVAutoProfiles"), QStringLiteral("Automatically created")},
        {QStringLiteral("___KVManualProfiles"), QStringLiteral("User created")},
        {QStringLiteral("___kvnoprofile"), QStringLiteral("___kvnoprofile")},
        {QStringLiteral("___KVNoProfile "), QStringLiteral("___KVNoProfile ")},
        {QStringLiteral("Work"), QStringLiteral("Work")},
        {QVariant(7), QVariant(7)},
    };
    for (const auto& [input, shown] : cases)
        EXPECT_EQ(forward("ProfileNameTransformer", input), shown) << input.toString().toStdString();
    EXPECT_FALSE(forward("ProfileNameTransformer", QVariant()).isValid());
}

TEST_F(TransformerTest, IpAddressesGiveNothingAndSaySoEachTime) {
    // The capture has to exist before the first call, since the count at the end covers all three
    // calls, including the one with an empty value.
    LogCapture capture;
    EXPECT_FALSE(forward("IpAddressTransformer", QStringLiteral("10.0.0.1")).isValid());
    EXPECT_FALSE(reverse("IpAddressTransformer", QStringLiteral("10.0.0.1")).isValid());
    EXPECT_FALSE(forward("IpAddressTransformer", QVariant()).isValid());
    EXPECT_EQ(capture.count("IpAddressTransformed : not implemented"), 3u);
}

}  // namespace
}  // namespace kestovar::ui::test
