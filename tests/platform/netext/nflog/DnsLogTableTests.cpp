// Our nft table, made over netlink in a private network namespace: what nft
// lists of it, and that it lives exactly as long as the socket that made it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/netext/nflog/DnsLogTable.h"
#include "tests/extension/program/PrivateNetwork.h"
#include "tests/platform/netext/nflog/NftListing.h"

namespace kestovar {
namespace {

using ::testing::HasSubstr;
using testing::nftOutput;
using testing::nftTable;
using testing::nftTablesNamed;

// Gives each test a network namespace of its own, so the fixed table name cannot meet a table of
// the host.
class DnsLogTableTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running. The nft check comes last
    // because nft starts in the calling thread's namespace, which has to be the private one by
    // then.
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "nft tables need root: run the test as root";
        if (!network.ready()) GTEST_SKIP() << "cannot make a private network namespace";
        if (!nftOutput({"list", "tables"})) GTEST_SKIP() << "nft cannot run here";
    }
    static DnsLogRules rules() {
        DnsLogRules r;
        r.table = "kestovar_table_test";
        r.group = 4242;
        return r;
    }
    // Built before SetUp and destroyed after the test body, so the tables a test declares are gone
    // before their namespace is.
    program_test::PrivateNetwork network;
};

TEST_F(DnsLogTableTest, CopiesDnsBothWaysToTheGroupAndGoesWhenRemoved) {
    DnsLogTable table(rules());
    // install() gives nothing on success and the reason as text on failure, hence the comparison
    // with nullopt.
    ASSERT_EQ(table.install(), std::nullopt);
    EXPECT_TRUE(table.installed());
    const auto listing = nftTable(rules().table);
    ASSERT_TRUE(listing) << "nft does not list the table";
    EXPECT_THAT(*listing, HasSubstr("flags owner"));
    for (const char* rule : {"udp dport 53 log prefix \"kestovar-dns-out\" group 4242",
                             "tcp dport 53 log prefix \"kestovar-dns-out\" group 4242",
                             "udp sport 53 log prefix \"kestovar-dns-in\" group 4242",
                             "tcp sport 53 log prefix \"kestovar-dns-in\" group 4242",
                             "udp sport 5353 log prefix \"kestovar-dns-in\" group 4242"})
        EXPECT_THAT(*listing, HasSubstr(rule));
    EXPECT_THAT(*listing, HasSubstr("hook output priority mangle; policy accept;"));
    EXPECT_THAT(*listing, HasSubstr("hook input priority mangle; policy accept;"));

    EXPECT_EQ(table.remove(), std::nullopt);
    EXPECT_FALSE(table.installed());
    EXPECT_FALSE(nftTable(rules().table)) << "the table is still there after remove()";
    EXPECT_EQ(table.remove(), std::nullopt) << "removing twice is no error";
}

TEST_F(DnsLogTableTest, GoesWithTheProgramThatMadeItEvenWhenKilledOutright) {
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    // The child stays in the private namespace of the thread that forked it, so the parent's nft
    // sees the table the child makes.
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        DnsLogTable table(rules());
        // A returned value is an error, so 'n' stands for a failed install and 'y' for a table in
        // place.
        const char installed = table.install() ? 'n' : 'y';
        [[maybe_unused]] auto written = ::write(ready[1], &installed, 1);
        // The child must never leave this block: returning would run the table's destructor and
        // carry on with the test run in a second process. SIGKILL ends it with no cleanup, which
        // is the case under test.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char installed = 0;
    // Waits until the child has tried to install. The parent has closed its own write end, so a
    // child that dies early gives end of file (0) here instead of blocking for good.
    ASSERT_EQ(::read(ready[0], &installed, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(installed, 'y');
    EXPECT_TRUE(nftTable(rules().table)) << "the table is not there while its program runs";

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // waitpid has returned by now, so the child has ended and its descriptors are closed; listing
    // sooner could still find the table.
    EXPECT_FALSE(nftTable(rules().table)) << "the table outlived the program that made it";

    // Nor does a table outlive its object (a program that ends without removing it).
    {
        DnsLogTable table(rules());
        ASSERT_EQ(table.install(), std::nullopt);
    }
    EXPECT_FALSE(nftTable(rules().table));
}

TEST_F(DnsLogTableTest, ReplacesATableNobodyOwnsAndRefusesOneAnotherOwns) {
    // A table of the name without an owner, as nft makes one: replaced by ours.
    ASSERT_TRUE(nftOutput({"add", "table", "inet", rules().table}));
    // The chain serves as a mark: if install() merged into the old table instead of replacing it,
    // "leftover" would still be listed.
    ASSERT_TRUE(nftOutput({"add", "chain", "inet", rules().table, "leftover"}));
    DnsLogTable first(rules());
    ASSERT_EQ(first.install(), std::nullopt);
    auto listing = nftTable(rules().table);
    ASSERT_TRUE(listing);
    EXPECT_THAT(*listing, HasSubstr("flags owner"));
    EXPECT_THAT(*listing, ::testing::Not(HasSubstr("leftover")));
    EXPECT_EQ(nftTablesNamed(rules().table), 1);

    // While ours lives, nobody else can take the name, and ours stays whole.
    DnsLogTable second(rules());
    // Here a value is the expected outcome, the text of the refusal. The table is listed again
    // afterwards to show that the failed attempt did not alter the first one's rules.
    const auto refused = second.install();
    ASSERT_TRUE(refused) << "a second table took the name";
    EXPECT_THAT(*refused, HasSubstr("another program owns the table"));
    EXPECT_FALSE(second.installed());
    listing = nftTable(rules().table);
    ASSERT_TRUE(listing);
    EXPECT_THAT(*listing, HasSubstr("udp dport 53 log prefix \"kestovar-dns-out\""));
    // nftOutput returns nothing when nft exits with an error, so false means that the deletion was
    // refused.
    EXPECT_FALSE(nftOutput({"delete", "table", "inet", rules().table})) << "nft could delete a table it does not own";

    // Once the owner is gone, the name is free again.
    ASSERT_EQ(first.remove(), std::nullopt);
    // The object that was refused above is used again, so a failed install must leave it able to
    // try once more.
    EXPECT_EQ(second.install(), std::nullopt);
    EXPECT_EQ(nftTablesNamed(rules().table), 1);
}

// An empty name, a space, a semicolon and a slash must each be turned down with the name as the
// stated reason, not with some later netlink error.
TEST_F(DnsLogTableTest, RefusesANameNftWouldNotTake) {
    for (const char* name : {"", "two words", "semi;colon", "a/b"}) {
        DnsLogRules bad = rules();
        bad.table = name;
        DnsLogTable table(bad);
        const auto why = table.install();
        ASSERT_TRUE(why) << "accepted \"" << name << "\"";
        EXPECT_THAT(*why, HasSubstr("invalid table name"));
        EXPECT_FALSE(table.installed());
    }
}

}  // namespace
}  // namespace kestovar
