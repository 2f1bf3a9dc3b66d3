#pragma once
// Small desktop services on a private bus: the portal's appearance settings,
// the accessibility bus's screen-reader status and the file manager's ShowItems.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/platform/dbus/BusTestSupport.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar::ui::test {

// The private folders every test of this binary points the process at.
struct ScopedTestDirs {
    // Must stay the first member: the initialisers below build their paths from dir, and members
    // are destroyed in reverse order, so the folder outlives the environment settings that point
    // into it.
    testing::TempDir dir;
    testing::ScopedEnv config{"KESTOVAR_CONFIG_DIR", (dir.path() / "config").string()};
    testing::ScopedEnv state{"KESTOVAR_STATE_DIR", (dir.path() / "state").string()};
    testing::ScopedEnv runtime{"KESTOVAR_RUNTIME_DIR", (dir.path() / "run").string()};
    testing::ScopedEnv xdgRuntime{"XDG_RUNTIME_DIR", dir.path().string()};
    testing::ScopedEnv xdgConfig{"XDG_CONFIG_HOME", (dir.path() / "xdg-config").string()};
    testing::ScopedEnv xdgData{"XDG_DATA_HOME", (dir.path() / "xdg-data").string()};
};

// Runs the main queue until `done` holds (at most 20 s of real time).
inline bool mainQueueUntil(const std::function<bool()>& done) { return RunLoop::runUntil(done, 20.0); }

// A private bus and a client connection to it; skipped without dbus-daemon.
struct BusFixture : ::testing::Test {
    // Both the skip and the failed assertion return from SetUp, and GoogleTest then leaves out the
    // test body, so a test may use client without a null check.
    void SetUp() override {
        if (!bus.running()) GTEST_SKIP() << "dbus-daemon is not available";
        std::string error;
        client = dbus::Connection::open(bus.address(), &error);
        ASSERT_NE(client, nullptr) << error;
    }
    // Declared before the bus and the client, so the environment already points at the private
    // folders when those are constructed. The client comes last and is therefore released first.
    ScopedTestDirs dirs;
    testing::PrivateBus bus;
    std::shared_ptr<dbus::Connection> client;
};

class FakePortal {
public:
    // Without a connection the constructor returns early and ok_ keeps its false. Otherwise ok_
    // gathers the result of every registration step, and the first failure short-circuits the
    // steps after it.
    FakePortal(const testing::PrivateBus& bus, std::uint32_t colorScheme, std::uint32_t contrast, bool screenReader)
        : thread_(bus), colorScheme_(colorScheme), contrast_(contrast), screenReader_(screenReader) {
        if (!thread_.connected()) return;
        thread_.run([this](sd_bus* b) {
            sd_bus_slot* slot = nullptr;
            ok_ = sd_bus_add_object_vtable(b, &slot, "/org/freedesktop/portal/desktop",
                                           "org.freedesktop.portal.Settings", settingsTable(), this) >= 0;
            thread_.keep(slot);
            // Cleared so that a skipped or failed second registration hands keep a null slot and
            // not the first slot again.
            slot = nullptr;
            ok_ = ok_ && sd_bus_add_object_vtable(b, &slot, "/org/a11y/bus", "org.a11y.Status", statusTable(), this) >= 0;
            thread_.keep(slot);
            // The names are claimed after both objects exist, so a client that finds an owner for
            // a name also finds the object behind it.
            ok_ = ok_ && sd_bus_request_name(b, "org.freedesktop.portal.Desktop", 0) >= 0;
            ok_ = ok_ && sd_bus_request_name(b, "org.a11y.Bus", 0) >= 0;
        });
    }
    // Calls still held carry a reference taken in readAll, which is dropped here without an
    // answer. This runs in the destructor body, while thread_ and held_ are both still alive.
    ~FakePortal() {
        thread_.run([&](sd_bus*) {
            for (sd_bus_message* m : held_) sd_bus_message_unref(m);
            held_.clear();
        });
    }
    bool ok() const { return ok_; }

    // Published besides the appearance namespace by the next reads: GNOME's interface or Plasma's globals, as
    // their portals do (a boolean or a text value).
    void publish(const std::string& ns, const std::string& key, bool value) {
        // Each call appends its own entry, so two keys of one namespace are sent as two entries of
        // that namespace and not merged. The empty text marks the value as a boolean.
        thread_.run([&](sd_bus*) { desktop_.push_back({ns, key, value, {}}); });
    }
    void publish(const std::string& ns, const std::string& key, const std::string& text) {
        // The flag is a filler here: answerReadAll looks at the text first and ignores the flag
        // when there is one.
        thread_.run([&](sd_bus*) { desktop_.push_back({ns, key, false, text}); });
    }
    // reduced-motion in the appearance namespace of the next reads (1 unless set).
    void setReducedMotion(std::uint32_t value) {
        thread_.run([&](sd_bus*) { reducedMotion_ = value; });
    }
    // Counts ReadAll replies that were sent successfully, released ones included; a held call
    // counts only once it is released. The lambda fills a local by reference, which relies on run
    // finishing it before returning.
    std::size_t readsAnswered() {
        std::size_t n = 0;
        thread_.run([&](sd_bus*) { n = answered_; });
        return n;
    }
    void changeSettingToBool(const char* ns, const char* key, bool value) {
        thread_.run([&](sd_bus* b) {
            sd_bus_emit_signal(b, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                               "SettingChanged", "ssv", ns, key, "b", value ? 1 : 0);
        });
    }

    // Only emits the signal and leaves colorScheme_ and contrast_ alone, so a later read still
    // reports the constructor's values. With a scheme of 2 and a signal carrying 1, a read
    // released afterwards still answers 2, which lets a test check that an old answer does not
    // undo a newer change.
    void changeSetting(const char* ns, const char* key, std::uint32_t value) {
        thread_.run([&](sd_bus* b) {
            sd_bus_emit_signal(b, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                               "SettingChanged", "ssv", ns, key, "u", value);
        });
    }
    // A setting of an unexpected type: a text where a number belongs.
    void changeSettingToText(const char* ns, const char* key, const std::string& value) {
        thread_.run([&](sd_bus* b) {
            sd_bus_emit_signal(b, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                               "SettingChanged", "ssv", ns, key, "s", value.c_str());
        });
    }
    // While held, ReadAll calls wait unanswered until released.
    void holdReads() {
        thread_.run([&](sd_bus*) { holding_ = true; });
    }
    std::size_t heldReads() {
        std::size_t n = 0;
        thread_.run([&](sd_bus*) { n = held_.size(); });
        return n;
    }
    void releaseReads() {
        thread_.run([&](sd_bus*) {
            // Cleared in the same step that answers the waiting calls, so reads handled after this
            // one are answered at once.
            holding_ = false;
            for (sd_bus_message* m : held_) {
                answerReadAll(m);
                sd_bus_message_unref(m);
            }
            held_.clear();
        });
    }
    void setScreenReader(bool on) {
        thread_.run([&](sd_bus* b) {
            // Set before the signal: the property is declared as emitting its change, so sd-bus
            // calls getScreenReader to put the value into the message.
            screenReader_ = on;
            sd_bus_emit_properties_changed(b, "/org/a11y/bus", "org.a11y.Status", "ScreenReaderEnabled", nullptr);
        });
    }

private:
    static int readAll(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakePortal*>(userdata);
        if (self->holding_) {
            // The message belongs to sd-bus and would go away after the callback, so an extra
            // reference keeps it for releaseReads. Returning 1 marks the call as handled without
            // sending a reply.
            self->held_.push_back(sd_bus_message_ref(m));
            return 1;
        }
        return self->answerReadAll(m);
    }
    // Builds one array entry per namespace: the appearance entry with its 3 key and value pairs,
    // then one entry with a single pair for each published setting. The namespaces the caller
    // asked for are not read, so the answer is the same for any request. After a failed step r
    // stays negative and the remaining steps are skipped. For a direct call, sd-bus turns the
    // negative result into an error reply.
    int answerReadAll(sd_bus_message* m) {
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "{sa{sv}}");
        if (r >= 0)
            r = sd_bus_message_append(reply, "{sa{sv}}", "org.freedesktop.appearance", 3, "color-scheme", "u",
                                      colorScheme_, "contrast", "u", contrast_, "reduced-motion", "u", reducedMotion_);
        for (const auto& setting : desktop_) {
            if (r < 0) break;
            if (setting.text)
                r = sd_bus_message_append(reply, "{sa{sv}}", setting.ns.c_str(), 1, setting.key.c_str(), "s",
                                          setting.text->c_str());
            else
                r = sd_bus_message_append(reply, "{sa{sv}}", setting.ns.c_str(), 1, setting.key.c_str(), "b",
                                          setting.flag ? 1 : 0);
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        if (r >= 0) ++answered_;
        return r < 0 ? r : 1;
    }
    struct DesktopSetting {
        std::string ns;
        std::string key;
        bool flag;
        // Chooses the type on the wire: a text is sent as "s", even an empty one, and without a
        // text the flag is sent as "b".
        std::optional<std::string> text;
    };
    static int getScreenReader(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                               sd_bus_error*) {
        return sd_bus_message_append(reply, "b", static_cast<FakePortal*>(userdata)->screenReader_ ? 1 : 0);
    }
    static const sd_bus_vtable* settingsTable() {
        // Static because sd-bus keeps using the table after registration; it has to outlive every
        // slot made from it.
        static const sd_bus_vtable table[] = {SD_BUS_VTABLE_START(0),
                                              SD_BUS_METHOD("ReadAll", "as", "a{sa{sv}}", &FakePortal::readAll, 0),
                                              SD_BUS_SIGNAL("SettingChanged", "ssv", 0), SD_BUS_VTABLE_END};
        return table;
    }
    static const sd_bus_vtable* statusTable() {
        static const sd_bus_vtable table[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_PROPERTY("ScreenReaderEnabled", "b", &FakePortal::getScreenReader, 0,
                            SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
            SD_BUS_VTABLE_END};
        return table;
    }

    testing::ServiceThread thread_;
    bool ok_ = false;
    bool holding_ = false;
    std::vector<sd_bus_message*> held_;
    std::uint32_t colorScheme_;
    std::uint32_t contrast_;
    bool screenReader_;
    std::uint32_t reducedMotion_ = 1;
    std::size_t answered_ = 0;
    std::vector<DesktopSetting> desktop_;
};

class FakeFileManager {
public:
    explicit FakeFileManager(const testing::PrivateBus& bus) : thread_(bus) {
        if (!thread_.connected()) return;
        thread_.run([this](sd_bus* b) {
            sd_bus_slot* slot = nullptr;
            ok_ = sd_bus_add_object_vtable(b, &slot, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                                           table(), this) >= 0;
            thread_.keep(slot);
            ok_ = ok_ && sd_bus_request_name(b, "org.freedesktop.FileManager1", 0) >= 0;
        });
    }
    bool ok() const { return ok_; }
    // Every ShowItems call: its URIs, then its startup id.
    std::vector<std::vector<std::string>> calls() {
        std::vector<std::vector<std::string>> copy;
        thread_.run([&](sd_bus*) { copy = calls_; });
        return copy;
    }

private:
    // Stores one flat list per call, so a call with two URIs and an empty startup id becomes three
    // strings, the last one empty. The URI array and its strings are allocated for the reader and
    // freed here, while startup points into the message and must not be freed.
    static int showItems(sd_bus_message* m, void* userdata, sd_bus_error*) {
        char** uris = nullptr;
        const char* startup = nullptr;
        int r = sd_bus_message_read_strv(m, &uris);
        if (r >= 0) r = sd_bus_message_read(m, "s", &startup);
        if (r < 0) return r;
        std::vector<std::string> call;
        for (char** u = uris; u && *u; ++u) {
            call.emplace_back(*u);
            free(*u);
        }
        free(uris);
        call.emplace_back(startup ? startup : "");
        static_cast<FakeFileManager*>(userdata)->calls_.push_back(std::move(call));
        return sd_bus_reply_method_return(m, "");
    }
    static const sd_bus_vtable* table() {
        static const sd_bus_vtable t[] = {SD_BUS_VTABLE_START(0),
                                          SD_BUS_METHOD("ShowItems", "ass", "", &FakeFileManager::showItems, 0),
                                          SD_BUS_VTABLE_END};
        return t;
    }

    testing::ServiceThread thread_;
    bool ok_ = false;
    std::vector<std::vector<std::string>> calls_;
};

}  // namespace kestovar::ui::test
