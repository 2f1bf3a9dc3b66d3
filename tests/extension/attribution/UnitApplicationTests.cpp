// A process in a systemd unit that a desktop launcher, Flatpak or snap made for
// an application is listed as that application: keyed by its id (the key a rule
// on the id is kept under), named and shown by its desktop entry. Processes
// outside such units keep the keys they had.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/extension/attribution/AttributionTestSupport.h"

namespace kestovar {
namespace {

class UnitApplicationTest : public test::AttributionTreeTest {
protected:
    // The stream is a temporary, so the file is flushed and closed at the end of its statement,
    // before the path is returned. That path is also what a row expects as its icon: the desktop
    // file itself, not the value of its Icon line.
    std::string entry(const std::string& file, const std::string& body) {
        const auto path = desktopEntries.path() / file;
        std::ofstream(path) << "[Desktop Entry]\n" << body;
        return path.string();
    }
};

TEST_F(UnitApplicationTest, AProcessInAUnitMadeForAnApplicationIsListedAsThatApplication) {
    const std::string desk =
        entry("org.example.Desk.desktop", "Type=Application\nName=Desk Notes\nIcon=desk\nExec=/opt/desk/desk\n");
    const std::string mail = entry("org.example.Mail.desktop", "Type=Application\nName=Mail\nExec=mail\n");
    const std::string firefox = entry("firefox_firefox.desktop", "Type=Application\nName=Firefox\nExec=firefox\n");
    entry("org.example.Hidden.desktop", "Type=Application\nName=Gone\nHidden=true\n");
    const std::string apps = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
    struct Case {
        std::string cgroup, executable;
        std::string key, name, icon;
    };
    // The id is what remains of the unit name without its prefix, launcher and trailing number:
    // app-gnome-org.example.Desk-43.scope gives org.example.Desk. The Dash row's cgroup holds
    // \x2d, systemd's escape for a hyphen, which has to come back as one. Where no usable entry
    // exists, as for Sandboxed, Dash and the hidden one, the id also serves as name and icon.
    const Case cases[] = {
        {apps + "app-org.example.Desk-42.scope", "/opt/desk/desk", "org.example.Desk", "Desk Notes", desk},
        {apps + "app-gnome-org.example.Desk-43.scope", "/opt/desk/helper", "org.example.Desk", "Desk Notes", desk},
        {apps + "app-flatpak-org.example.Sandboxed-4242.scope", "/app/bin/sandboxed", "org.example.Sandboxed",
         "org.example.Sandboxed", "org.example.Sandboxed"},
        {apps + "app-flatpak-org.example.Sandboxed-4242.scope/nested", "/app/libexec/helper", "org.example.Sandboxed",
         "org.example.Sandboxed", "org.example.Sandboxed"},
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/snap.firefox.firefox-1a2b3c.scope",
         "/snap/firefox/5/usr/lib/firefox/firefox", "firefox", "Firefox", firefox},
        {apps + "app-org.example.Mail@3.service", "/usr/bin/mail-client", "org.example.Mail", "Mail", mail},
        {apps + "app-org.example.Dash\\x2dName-5.scope", "/opt/dash/dash", "org.example.Dash-Name",
         "org.example.Dash-Name", "org.example.Dash-Name"},
        {apps + "app-org.example.Hidden-6.scope", "/opt/hidden/hidden", "org.example.Hidden", "org.example.Hidden",
         "org.example.Hidden"},
        // Outside such units: what they had (their program, a protected group).
        {"/user.slice/user-1000.slice/session-2.scope", "/opt/tool/tool", "/opt/tool/tool", "tool", "/opt/tool/tool"},
        {apps + "mail-sync.service", "/opt/sync/sync", "/opt/sync/sync", "sync", "/opt/sync/sync"},
        {apps + "app-org.example.Desk-44.scope", "/usr/sbin/crond", "kestovar.group.Daemons", "", ""},
    };
    pid_t pid = 2000;
    int flow = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cgroup + " " + c.executable);
        ++pid;
        // The process has to be in the tree before the flow that names its pid. Rows share one
        // model, so the second Desk row arrives when that application is already listed and must
        // still get the same key, name and icon.
        root.add(pid, 600, 100 + pid, c.executable, c.cgroup);
        newFlow(socketFlow(flow++, pid));
        const auto process = model->processMap.find(pid);
        // Fatal on purpose: the iterator is dereferenced next, and a missing process would make
        // that undefined.
        ASSERT_NE(process, model->processMap.end());
        const auto bundle = process->second->parentBundle();
        ASSERT_TRUE(bundle);
        EXPECT_EQ(bundle->uniqueKey(), c.key);
        // The crond row runs inside a Desk unit and still stays in its group. Its empty name and
        // icon are fillers, not expected values.
        if (c.key.starts_with("kestovar.group")) continue;
        EXPECT_EQ(bundle->displayName(), c.name);
        EXPECT_EQ(bundle->icon(), c.icon);
        EXPECT_EQ(bundle->parent(), model->root) << "listed as an application of its own";
    }
}

}  // namespace
}  // namespace kestovar
