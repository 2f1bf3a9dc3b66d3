// The name sheet over a real edit session: every edit is checked at once,
// trimmed; the reason of a refusal is shown; Return confirms only an
// acceptable name and Escape cancels.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <variant>

#include "app/ui/preferences/profiles/ProfileNameSheet.h"
#include "tests/app/ui/preferences/profiles/ProfilesPaneTestStore.h"
#include "tests/app/ui/support/UiTestSupport.h"

namespace kestovar::ui::test {
namespace {

// Tests ProfileNameSheet with real key events against a ProfileEditSession loaded from a test
// store. The session knows one stored name, Home, and one made but not applied, Pending, so a
// clash can come from either side. makeSheet gives the sheet a callback that passes each name to
// the session's checkName, and the tests read the outcome from the refusal, the confirm button and
// the reason label. That callback uses the fixture's session, so a sheet must not outlive the
// fixture; the tests keep theirs as locals.
class NameSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        homeId = store.addStoredProfile("Home");
        session = store.loadSession(store.defaultProfileId());
        // A fatal failure in SetUp keeps the test body from running, so the tests may use session
        // without checking it.
        ASSERT_TRUE(session);
        // A profile made in this session and not applied yet takes its name as well.
        auto pending = session->createProfile("Pending", {});
        // createProfile gives either an id or a refusal. Without an id there would be no pending
        // name for the nameInUse cases to clash with.
        ASSERT_TRUE(std::holds_alternative<std::int64_t>(pending));
    }

    // Without arguments this is a sheet for a new profile. For a rename, the id in renaming goes
    // to checkName with each name, so that the session can tell which profile the name is meant
    // for.
    std::unique_ptr<ProfileNameSheet> makeSheet(std::optional<QString> initialName = std::nullopt,
                                                std::optional<std::int64_t> renaming = std::nullopt) {
        auto sheet = std::make_unique<ProfileNameSheet>(
            [this, renaming](const std::string& name) { return session->checkName(name, renaming); },
            initialName ? std::optional<QString>(QStringLiteral("Enter a new name")) : std::nullopt, initialName,
            nullptr);
        sheet->show();
        return sheet;
    }

    // Replaces the whole content through key events, as a user would. Empty text has no keys to
    // send, so Backspace removes the selection instead; in a field that is already empty this
    // changes nothing, which is the case NameCase marks with edited set to false.
    static void typeInto(ProfileNameSheet& sheet, const QString& text) {
        sheet.nameField()->selectAll();
        if (text.isEmpty()) {
            QTest::keyClick(sheet.nameField(), Qt::Key_Backspace);
        } else {
            QTest::keyClicks(sheet.nameField(), text);
        }
    }

    ProfilesTestStore store;
    std::int64_t homeId = 0;
    std::unique_ptr<ProfileEditSession> session;
};

// One typed text and the answer expected for it. The label becomes part of the test's name, so it
// must be unique and made of letters and digits only.
struct NameCase {
    const char* label;
    const char* typed;
    // Empty when the name has to be accepted.
    std::optional<ProfileRefusal> refusal;
    bool edited = true;  // false: the field was left as it came
};

// Joins the fixture's store and session with the parameter, so each case runs on a fresh pair.
class NameSheetChecks : public NameSheetTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameSheetChecks, EnablesCreateOnlyForAFreeNameAndSaysWhyNot) {
    const NameCase& c = GetParam();
    auto sheet = makeSheet();
    EXPECT_FALSE(sheet->confirmButton()->isEnabled()) << "a new sheet starts disabled";
    typeInto(*sheet, QString::fromUtf8(c.typed));
    // For "  Home " the expected refusal is nameInUse, which shows that the blanks are dropped
    // before the name is compared.
    EXPECT_EQ(sheet->refusal(), c.refusal);
    EXPECT_EQ(sheet->confirmButton()->isEnabled(), !c.refusal);
    if (c.refusal && !c.edited) {
        // Nothing typed yet: refused, but not said before the user starts.
        EXPECT_FALSE(sheet->reasonLabel()->isVisible());
    } else if (c.refusal) {
        EXPECT_TRUE(sheet->reasonLabel()->isVisible());
        EXPECT_EQ(sheet->reasonLabel()->text().toStdString(), describe(*c.refusal));
        // Plain text keeps the label from interpreting any markup in a reason.
        EXPECT_EQ(sheet->reasonLabel()->textFormat(), Qt::PlainText);
    } else {
        EXPECT_FALSE(sheet->reasonLabel()->isVisible());
    }
}

// The reserved name is tried with other capitals and with blanks at either end, so neither may get
// round the check. Markup is an ordinary free name.
INSTANTIATE_TEST_SUITE_P(
    Names, NameSheetChecks,
    ::testing::Values(NameCase{"Empty", "", ProfileRefusal::emptyName, false},
                      NameCase{"Blank", "   ", ProfileRefusal::emptyName},
                      NameCase{"Reserved", "Default", ProfileRefusal::reservedName},
                      NameCase{"ReservedTrailingSpace", "default ", ProfileRefusal::reservedName},
                      NameCase{"ReservedUpperLeadingSpace", " DEFAULT", ProfileRefusal::reservedName},
                      NameCase{"StoredName", "Home", ProfileRefusal::nameInUse},
                      NameCase{"StoredNameWithBlanks", "  Home ", ProfileRefusal::nameInUse},
                      NameCase{"PendingInTheSession", "Pending", ProfileRefusal::nameInUse},
                      NameCase{"StoredGroupName", "___KVManualProfiles", ProfileRefusal::reservedName},
                      NameCase{"Free", "Work", std::nullopt},
                      NameCase{"Markup", "<b>Work</b>", std::nullopt}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(NameSheetTest, TypingThenErasingDisablesCreateAgainWithNoStaleAnswer) {
    auto sheet = makeSheet();
    QTest::keyClicks(sheet->nameField(), "Work");
    ASSERT_TRUE(sheet->confirmButton()->isEnabled());
    // Four presses, one for each letter of Work, so the checks run through Wor, Wo and W down to
    // the empty field.
    for (int i = 0; i < 4; ++i) QTest::keyClick(sheet->nameField(), Qt::Key_Backspace);
    EXPECT_TRUE(sheet->nameField()->text().isEmpty());
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    EXPECT_EQ(sheet->refusal(), ProfileRefusal::emptyName);
    // Return on the disabled button confirms nothing.
    QSignalSpy accepted(sheet.get(), &QDialog::accepted);
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 0);
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(NameSheetTest, ReturnConfirmsTheTrimmedNameAndEscapeCancels) {
    auto sheet = makeSheet();
    QTest::keyClicks(sheet->nameField(), "  Work  ");
    // A spy records only what is emitted after it is made, so it has to exist before Return is
    // pressed.
    QSignalSpy finished(sheet.get(), &QDialog::finished);
    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    // Must be fatal, since the next line reads the first record.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
    EXPECT_EQ(sheet->chosenName(), "Work");

    // The first sheet has already finished, so Escape needs one of its own.
    auto other = makeSheet();
    QTest::keyClicks(other->nameField(), "Work");
    QSignalSpy cancelled(other.get(), &QDialog::finished);
    QTest::keyClick(other->nameField(), Qt::Key_Escape);
    ASSERT_EQ(cancelled.count(), 1);
    EXPECT_EQ(cancelled.at(0).at(0).toInt(), QDialog::Rejected);
}

// Takes one sheet through Home, Home 2, Pending and Home again. Confirming is possible only at
// Home 2: Pending is taken, and Home is the name the profile already has.
TEST_F(NameSheetTest, ARenameStartsWithTheNameSelectedAndWaitsForAnotherName) {
    auto sheet = makeSheet(QStringLiteral("Home"), homeId);
    EXPECT_EQ(sheet->confirmButton()->text(), QStringLiteral("Rename"));
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Home"));
    // With the old name selected, the first key typed replaces it.
    EXPECT_EQ(sheet->nameField()->selectedText(), QStringLiteral("Home"));
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    typeInto(*sheet, QStringLiteral("Home 2"));
    EXPECT_TRUE(sheet->confirmButton()->isEnabled());
    typeInto(*sheet, QStringLiteral("Pending"));
    EXPECT_EQ(sheet->refusal(), ProfileRefusal::nameInUse);
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
    // Typed back to where it started: nothing to rename.
    typeInto(*sheet, QStringLiteral("Home"));
    EXPECT_FALSE(sheet->confirmButton()->isEnabled());
}

TEST_F(NameSheetTest, TheFieldAndTheButtonsAreNamedForAScreenReader) {
    auto sheet = makeSheet();
    EXPECT_FALSE(sheet->nameField()->accessibleName().isEmpty());
    EXPECT_EQ(sheet->confirmButton()->text(), QStringLiteral("Create"));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    typeInto(*sheet, QStringLiteral("Default"));
    // The reason is also given as the field's description, so it reaches a user who cannot see the
    // label.
    EXPECT_EQ(sheet->nameField()->accessibleDescription().toStdString(), describe(ProfileRefusal::reservedName));
}

}  // namespace
}  // namespace kestovar::ui::test
