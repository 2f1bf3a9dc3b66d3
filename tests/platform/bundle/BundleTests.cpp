/*
 * Tests how a bundle folder is read: its Info.plist, executable, resources and property lists, and
 * how the main bundle is chosen from the environment or from the executable's place. Fixed
 * expectations use the sample bundle named by the build, while odd or broken input is written into
 * temporary folders. A missing file is an ordinary empty result, but an unreadable one is logged
 * as well, so several tests capture the log. The last tests cover localized texts, whose
 * translator is shared by the whole program and has to be reset after use.
 */
#include "platform/bundle/Bundle.h"

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdio.h>

#include <array>
#include <fstream>

#include "platform/bundle/DecimalInteger.h"
#include "platform/bundle/Localized.h"
#include "platform/bundle/PropertyListReader.h"
#include "platform/log/Log.h"
#include "tests/platform/defaults/DefaultsTestSupport.h"

namespace kestovar {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

const std::filesystem::path kSample = KESTOVAR_SAMPLE_BUNDLE;

void writeInfo(const std::filesystem::path& bundle, const std::string& dictBody) {
    std::filesystem::create_directories(bundle / "Contents");
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" << dictBody
        << "</dict></plist>\n";
}

TEST(Bundle, ReadsTheInformationDictionary) {
    Bundle bundle(kSample);
    EXPECT_EQ(bundle.bundleIdentifier(), "local.kestovar.Sample");
    EXPECT_EQ(bundle.executableName(), "Sample");
    // The path is put together from the executable name, Sample, and the bundle's Contents/bin
    // folder.
    EXPECT_EQ(bundle.executablePath(), kSample / "Contents" / "bin" / "Sample");
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleShortVersionString"), PlistValue("2.1.3-beta"));
    auto ne = bundle.objectForInfoDictionaryKey("NetworkExtension");
    ASSERT_TRUE(ne);
    EXPECT_EQ(ne->find("NEMachServiceName")->stringValue(), "QK5ZR2WX9T.local.kestovar.Sample.service");
    EXPECT_EQ(bundle.objectForInfoDictionaryKey("Missing"), std::nullopt);
    EXPECT_EQ(bundle.buildNumber(), 417);
}

TEST(Bundle, ABundleWithoutInfoIsEmptyNotAnError) {
    TempDir dir;
    LogCapture capture;
    Bundle bundle(dir.path());
    EXPECT_TRUE(bundle.infoDictionary().empty());
    EXPECT_EQ(bundle.bundleIdentifier(), std::nullopt);
    EXPECT_EQ(bundle.executablePath(), std::nullopt);
    EXPECT_EQ(bundle.buildNumber(), 0);
    // Absence of Info.plist is normal and must stay silent; the next test shows the other case,
    // where a file exists but cannot be read.
    EXPECT_TRUE(capture.records().empty());
}

TEST(Bundle, UnreadableInfoIsLoggedAndReadsEmpty) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "Contents");
    std::ofstream(dir.path() / "Contents" / "Info.plist") << "<plist><dict><key>open";
    // The capture has to exist before the bundle is made, or a record written while the file is
    // read could be missed.
    LogCapture capture;
    Bundle bundle(dir.path());
    EXPECT_TRUE(bundle.infoDictionary().empty());
    EXPECT_TRUE(capture.contains("Bundle", "Cannot read"));
}

// The whole text must be one integer within 64 bits. 9223372036854775807 is kept, while
// 9223372036854775808, one more, gives 0 instead of wrapping or stopping at the limit. Because
// failure also reads as 0, callers cannot tell it from a real build number 0.
TEST(Bundle, BuildNumberReadsAnIntegerTextOrZero) {
    struct Case {
        std::string plistValue;  // empty: no CFBundleVersion at all
        std::int64_t expected;
    } cases[] = {
        {"", 0},
        {"<string>417</string>", 417},
        {"<string>+5</string>", 5},
        {"<string>-7</string>", -7},
        {"<string>007</string>", 7},
        {"<string>9223372036854775807</string>", INT64_MAX},
        {"<string>-9223372036854775808</string>", INT64_MIN},
        {"<string>9223372036854775808</string>", 0},
        {"<string>1.2</string>", 0},
        {"<string> 5</string>", 0},
        {"<string>5 </string>", 0},
        {"<string>12a</string>", 0},
        {"<string></string>", 0},
        {"<string>+</string>", 0},
        {"<string>-</string>", 0},
        {"<string>+-5</string>", 0},
        {"<string>--5</string>", 0},
        {"<integer>12</integer>", 0},  // not text: read as "0"
        {"<true/>", 0},
    };
    for (const auto& c : cases) {
        TempDir dir;
        writeInfo(dir.path(), c.plistValue.empty() ? "" : "<key>CFBundleVersion</key>" + c.plistValue);
        EXPECT_EQ(Bundle(dir.path()).buildNumber(), c.expected) << c.plistValue;
    }
}

TEST(Bundle, DecimalIntegersTakeOneSignAndDigitsOnly) {
    EXPECT_EQ(parseDecimalInt64("+0"), 0);
    EXPECT_EQ(parseDecimalInt64("-0"), 0);
    EXPECT_EQ(parseDecimalInt64("+12"), 12);
    // The x makes the whole text invalid; the leading 0 is not returned as a partial result.
    EXPECT_EQ(parseDecimalInt64("0x10"), std::nullopt);
    EXPECT_EQ(parseDecimalInt64("-+1"), std::nullopt);
    // Twenty nines exceed even the unsigned 64-bit range, so the overflow must be noticed while
    // digits are read. Here failure is nullopt, and so distinct from a parsed 0.
    EXPECT_EQ(parseDecimalInt64("99999999999999999999"), std::nullopt);
}

TEST(Bundle, FindsResources) {
    Bundle bundle(kSample);
    EXPECT_EQ(bundle.resourcePath(), kSample / "Contents" / "Resources");
    EXPECT_EQ(bundle.pathForResource("greeting", "txt"), kSample / "Contents" / "Resources" / "greeting.txt");
    // A dot at the start of the extension is accepted and not doubled, and with an empty extension
    // the name is used whole.
    EXPECT_EQ(bundle.pathForResource("greeting", ".txt"), kSample / "Contents" / "Resources" / "greeting.txt");
    EXPECT_EQ(bundle.pathForResource("greeting.txt", ""), kSample / "Contents" / "Resources" / "greeting.txt");
    EXPECT_EQ(bundle.pathForResource("greeting", "png"), std::nullopt);
    EXPECT_EQ(bundle.pathForResource("", ""), std::nullopt);  // the folder itself is no resource
}

TEST(Bundle, ReadsResourcePropertyLists) {
    Bundle bundle(kSample);
    auto sample = bundle.propertyListResource("sample");
    ASSERT_TRUE(sample);
    const PlistValue* system = sample->find("Applications")->find("System");
    ASSERT_TRUE(system);
    EXPECT_EQ(system->find("type")->stringValue(), "group");
    EXPECT_EQ(system->find("hidden")->boolValue(), true);
    EXPECT_EQ(system->find("prefixes")->arrayValue(), (PlistArray{"/usr/lib/systemd/", "/usr/sbin/"}));
    EXPECT_EQ(sample->find("negative")->integerValue(), -42);
    EXPECT_EQ(sample->find("ratio")->doubleValue(), 0.25);
    // The sample's date lies 86400 seconds, one day, after the reference date.
    EXPECT_EQ(sample->find("since")->dateValue(), Date::sinceReferenceDate(86400));
    EXPECT_EQ(sample->find("bytes")->dataValue(), (PlistData{0xde, 0xad, 0xbe, 0xef}));
    EXPECT_EQ(sample->find("off")->boolValue(), false);

    EXPECT_EQ(bundle.propertyListResource("missing"), std::nullopt);
    // Capturing starts after the lookup of the missing resource, so the record found below can
    // only come from the broken one.
    LogCapture capture;
    EXPECT_EQ(bundle.propertyListResource("broken"), std::nullopt);
    EXPECT_TRUE(capture.contains("Cannot read"));
}

TEST(Bundle, ReadsBinaryPropertyListsToo) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "name", plist_new_string("value"));
    // The cast stores -3 as 18446744073709551613, the same 64 bits read as unsigned. The parser
    // must give back the signed -3.
    plist_dict_set_item(dict, "count", plist_new_uint(static_cast<uint64_t>(-3)));
    char* bin = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bin, &length);
    plist_free(dict);
    // The length is passed along because binary data may contain zero bytes, at which a plain C
    // string would end.
    auto value = parsePropertyList(std::string_view(bin, length));
    // The buffer is freed before the value is looked at, so the parsed value must own its texts
    // and not point into the input.
    std::free(bin);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, PlistValue(PlistDictionary{{"name", "value"}, {"count", -3}}));
}

TEST(Bundle, DeepNestingIsRefused) {
    std::string xml = "<plist version=\"1.0\">";
    // The 500 arrays are all closed again, so the text is well formed and its depth is the only
    // reason left to refuse it.
    for (int i = 0; i < 500; ++i) xml += "<array>";
    for (int i = 0; i < 500; ++i) xml += "</array>";
    xml += "</plist>";
    std::string error;
    EXPECT_EQ(parsePropertyList(xml, &error), std::nullopt);
    EXPECT_FALSE(error.empty());
}

TEST(Bundle, URLIsAFileURLOfTheFolder) {
    EXPECT_EQ(Bundle("/opt/Kestovar").bundleURL(), "file:///opt/Kestovar/");
    // Spaces and non-ASCII characters are percent-encoded byte by byte: ü is C3 BC in UTF-8 and
    // becomes %C3%BC. The slash at the end marks a folder.
    EXPECT_EQ(Bundle("/tmp/With Space/ü").bundleURL(), "file:///tmp/With%20Space/%C3%BC/");
}

// The test binary lies in no bundle: the environment names one (see CMakeLists).
TEST(Bundle, MainBundleFollowsTheEnvironment) {
    EXPECT_EQ(Bundle::main().bundlePath(), kSample);
    EXPECT_EQ(Bundle::main().bundleIdentifier(), "local.kestovar.Sample");
}

// Runs the probe program and returns the two lines it prints, path and identifier. The override is
// lifted while it runs, because the child inherits the environment and would otherwise report the
// sample bundle.
std::array<std::string, 2> probe(const std::filesystem::path& exe) {
    ScopedEnv noOverride("KESTOVAR_BUNDLE_PATH", nullptr);
    // The command goes through a shell; the single quotes keep a path with spaces in one piece.
    FILE* out = ::popen(("'" + exe.string() + "'").c_str(), "r");
    std::string text;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    EXPECT_EQ(::pclose(out), 0);
    auto newline = text.find('\n');
    // Takes the text up to the first newline, then what lies between the first and the second. For
    // "/a\nid\n" the newlines are at 2 and 5, so the second part starts at 3 and has 5 - 2 - 1 = 2
    // characters.
    return {text.substr(0, newline), text.substr(newline + 1, text.find('\n', newline + 1) - newline - 1)};
}

TEST(Bundle, MainBundleIsFoundFromTheExecutable) {
    TempDir dir;
    const auto bundle = dir.path() / "Probe";
    writeInfo(bundle, "<key>CFBundleIdentifier</key><string>local.kestovar.Probe</string>");
    std::filesystem::create_directories(bundle / "Contents" / "bin");
    // The probe is copied, not linked, into Contents/bin, so the running executable really lies
    // inside the new bundle.
    std::filesystem::copy_file(KESTOVAR_BUNDLE_PROBE, bundle / "Contents" / "bin" / "probe");
    EXPECT_EQ(probe(bundle / "Contents" / "bin" / "probe"), (std::array<std::string, 2>{bundle.string(), "local.kestovar.Probe"}));

    // Outside a bundle, the executable's folder is the main bundle.
    const std::filesystem::path loose = KESTOVAR_BUNDLE_PROBE;
    // The "-" is what the probe prints when there is no identifier.
    EXPECT_EQ(probe(loose), (std::array<std::string, 2>{loose.parent_path().string(), "-"}));
}

TEST(Localized, TextIsUnchangedUntilATranslatorIsSet) {
    EXPECT_EQ(localized("Quit", "button"), "Quit");
    setLocalizationTranslator([](std::string_view text, std::string_view comment) {
        return std::string(text) + "|" + std::string(comment);
    });
    EXPECT_EQ(localized("Quit", "button"), "Quit|button");
    // Removes the translator again; it is global, and later tests would otherwise get texts such
    // as "Quit|button".
    setLocalizationTranslator(nullptr);
    EXPECT_EQ(localized("Quit"), "Quit");
}

// Names from outside (profiles, applications) fill the formats: they go in as they stand.
TEST(Localized, FormatsFillTheirPlaceholdersInOrderOrByPosition) {
    // An argument that itself reads "%@" is inserted once and not scanned again, so it cannot use
    // up the next argument. A placeholder without an argument becomes empty, as %5$@ does with one
    // argument given, and a percent sign that starts no placeholder stays.
    const struct {
        const char* format;
        std::vector<std::string> args;
        const char* expected;
    } cases[] = {
        {"Profile \"%@\" has unsaved modifications", {"Home"}, "Profile \"Home\" has unsaved modifications"},
        {"turn %1$@ at %2$@ %3$@", {"on", "10:00", "today"}, "turn on at 10:00 today"},
        {"%2$@, then %1$@", {"first", "second"}, "second, then first"},
        {"%@ and %@", {"%@", "b"}, "%@ and b"},
        {"missing %@ and %@", {"one"}, "missing one and "},
        {"100% sure, %5$@", {"a"}, "100% sure, "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fillLocalizedFormat(c.format, c.args), c.expected) << c.format;
    }
}

}  // namespace
}  // namespace kestovar
