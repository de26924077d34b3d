// The brand record: gathering from the (simulated) controller and SMBIOS, its
// debug form, and the rewriting of package texts on re-branded machines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lockdown_test_support.h"
#include "process_records.h"
#include "qr_lockdown_mgr/controller_services.h"
#include "qr_lockdown_mgr/qr_pm_module/sebrand_details.h"
#include "qr_tavipmi/TAVIPMIXMLConfig.h"

using namespace ipmisim;
using lockdowntest::LogCapture;
using lockdowntest::SMBIOSManufacturer;
using lockdowntest::TempDir;

namespace
{

// Request byte strings the simulated controller is scripted to answer; each scripted answer is
// tied to one of these exact byte strings.
const Bytes kLockdown = {0x30, 0xD0, 0x01, 0x29, 0x08, 0x00, 0x00, 0x00};
const Bytes kPMStatus = {0x30, 0xA9, 0x12, 0x00, 0x00, 0x00};
const Bytes kDefaultProductName = {0x30, 0xA9, 0x13, 0x00, 0x00, 0x00};
const Bytes kProductName = {0x30, 0xA9, 0x14, 0x00, 0x00, 0x00};
// The system-id query, which the gathering test expects to be sent only when the module status is
// anything but 0.
const Bytes kSystemId = {0x06, 0x59, 0x00, 0xC9, 0x00, 0x00};
// Never answered here; the tests only count how often it is sent.
const Bytes kBeginSecureUpdate = {0x30, 0xA2, 0x21, 0xFA, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

// Holds every term the brand vocabulary rewrites (the maker's name, its legal form, the product
// words and the support address), so one string exercises each rule.
const std::string kPackageText = "<Name>Vorn recommends vornVersion; Vorn, Inc. Vorn QEX Corvane Stolvane Mirelane "
                                 "http://support.vorn.com</Name>";

// An answer carrying text from response byte 5; nullopt gives an error completion code.
Bytes name_answer(const std::optional<std::string>& text)
{
    // 0xCB on its own is a non-zero completion code, so the library gets no text.
    if (!text)
        return {0xCB};
    // Completion code 0x00 and two more bytes; with the two-byte prefix the library adds, the text
    // then starts at response byte 5.
    Bytes b = {0x00, 0x00, 0x00};
    b.insert(b.end(), text->begin(), text->end());
    // The terminating zero that ends the text.
    b.push_back(0x00);
    return b;
}

class BrandDetailsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Clears the simulated controller and stubs, the cached brand record and the remembered
        // start failure, all of which outlive a single test.
        reset_all();
        reset_brand_info();
        forget_controller_start_failure();
        // A settings path nobody writes, so the library's retry defaults apply.
        TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString(dir.file("TAVIPMIConfig.xml")));
    }
    void TearDown() override
    {
        reset_brand_info();
        // Brand gathering must release the controller session it opened.
        EXPECT_EQ(SimulatedController::Get().OpenDevices(), 0);
        TAVIPMIXMLConfig::Instance().SetConfigFile(TAVString("TAVIPMIConfig.xml"));
    }

    TempDir dir;
    LogCapture log;
};

} // namespace

TEST(BrandVocabularyTest, ReplacementsApplyInOrder)
{
    struct Case {
        const char* name;
        SEBrandInfo info;
        std::string text;
        std::string expected;
    };
    // Builds a record with only the three texts the vocabulary reads.
    auto with = [](std::string manufacturer, std::string legal = "", std::string url = "") {
        SEBrandInfo info;
        info.manufacturer_name = std::move(manufacturer);
        info.legal_name = std::move(legal);
        info.url = std::move(url);
        return info;
    };
    // Traced on kPackageText: the legal form and the address vanish when their replacements are
    // empty, each capitalised maker's name becomes the XML-escaped manufacturer, and the product
    // words are removed, leaving their spaces. With no manufacturer, the opening maker's name
    // becomes "The service provider", and its later and lower-case forms are removed too.
    const Case cases[] = {
        {"manufacturer", with("ACME & Co"), kPackageText,
         "<Name>ACME &amp; Co recommends vornVersion;  ACME &amp; Co     </Name>"},
        {"no manufacturer", with(""), kPackageText, "<Name>The service provider recommends Version;       </Name>"},
        // "Vorn, Inc." goes before "Vorn", the address before "Vorn" inside it is touched.
        {"legal name and address", with("M", "L <Ltd>", "u'rl"), "Vorn, Inc.|http://support.vorn.com|Vorn",
         "L &lt;Ltd&gt;|u&apos;rl|M"},
        // The removals come last, so they also cut into an inserted name.
        {"inserted name is not spared", with("QEX Systems"), "Vorn", " Systems"},
        {"case matters", with("M"), "vorn VORN Qex corvane", "vorn VORN Qex corvane"},
        {"adjacent and repeated", with("AB"), "VornVornVorn", "ABABAB"},
    };
    // Every occurrence is rewritten, adjacent ones included, and case must match exactly, so
    // lower-case and all-capital forms survive.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.text;
        apply_brand_vocabulary(text, c.info);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(BrandRecordTest, DebugForm)
{
    SEBrandInfo info;
    info.is_initialized = true;
    info.brand_info_status = SEBISIPMISubSystemFailure;
    info.branding_type = SEBTCompleteRebrand;
    info.manufacturer_name = "ACME \"X\"";
    info.system_id = "08FF";
    info.is_locked = true;
    // Fields print in a fixed order, enums by name, and strings in quotes with inner quotes
    // backslash-escaped; untouched fields show their defaults, including product_code 7.
    EXPECT_EQ(to_debug_string(info), "SEBrandInfo {\n"
                                     "    is_initialized: true,\n"
                                     "    brand_info_status: SEBISIPMISubSystemFailure,\n"
                                     "    branding_type: SEBTCompleteRebrand,\n"
                                     "    manufacturer_name: \"ACME \\\"X\\\"\",\n"
                                     "    system_id: \"08FF\",\n"
                                     "    product_name: \"\",\n"
                                     "    default_product_name: \"\",\n"
                                     "    branding_information_path: \"\",\n"
                                     "    url: \"\",\n"
                                     "    legal_name: \"\",\n"
                                     "    is_locked: true,\n"
                                     "    ipmi_driver_error: 0,\n"
                                     "    branding_information_populated: false,\n"
                                     "    product_code: 7,\n"
                                     "}");
}

TEST_F(BrandDetailsTest, GatheringByIdentityModuleStatus)
{
    struct Case {
        const char* name;
        Bytes pmStatus; // answer from the completion code on
        // The value the lockdown answer carries; any non-zero value means locked.
        uint8_t lockdownByte;
        std::optional<std::string> defaultProductName;
        std::optional<std::string> productName;
        std::optional<std::string> manufacturer; // SMBIOS; nullopt: no table
        SEBrandInfoStatus status;
        SEBrandingType type;
        // The package text expected after update_brand_details.
        std::string expectedText;
        std::vector<std::string> messages; // must appear in the debug log
    };
    const std::string acmeText = "<Name>ACME &amp; Co recommends vornVersion;  ACME &amp; Co     </Name>";
    // Status bytes 0 and 4 leave the text untouched, while 1 to 3 rewrite it with the SMBIOS
    // manufacturer. Completion code 0x05 also counts as de-brand but marks a subsystem failure,
    // and 0xC3 takes the default error path. A complete re-brand with an empty product name is
    // recorded as a subsystem failure as well.
    const Case cases[] = {
        {"no identity module",
         response(0x00, {{5, 0}}),
         0,
         "D",
         "P",
         "ACME & Co",
         SEBISUnavailable,
         SEBTDefault,
         kPackageText,
         {"Default PM or no Identity Module installed, no need to process anything."}},
        {"de-brand with a manufacturer",
         response(0x00, {{5, 1}}),
         0,
         "PowerBox",
         std::nullopt,
         "ACME & Co",
         SEBISAvailable,
         SEBTDebrand,
         acmeText,
         {"default product name is PowerBox", "PM Debrand Mode: Default Product Name is PowerBox",
          "manufacturer name is ACME & Co", "PM Manufacturer Name: ACME & Co", "Default system id is 000A",
          "Default system id: 000A"}},
        {"de-brand by completion code 0x05",
         {0x05},
         0,
         "",
         std::nullopt,
         std::nullopt,
         SEBISIPMISubSystemFailure,
         SEBTDebrand,
         "<Name>The service provider recommends Version;       </Name>",
         {"default product name is ", "PM Debrand Mode: Default Product Name is "}},
        {"string re-brand",
         response(0x00, {{5, 2}}),
         0,
         "Def",
         "Prod",
         "ACME & Co",
         SEBISAvailable,
         SEBTStringRebrand,
         acmeText,
         {"product name is Prod", "PM String Rebrand or Complete Rebrand Mode: Product Name is Prod",
          "PM String Rebrand Mode: "}},
        {"complete re-brand, product name wins over missing default",
         response(0x00, {{5, 3}}),
         0,
         std::nullopt,
         "Prod",
         "ACME & Co",
         SEBISAvailable,
         SEBTCompleteRebrand,
         acmeText,
         {"PM Complete Rebrand Mode: "}},
        {"complete re-brand without product name",
         response(0x00, {{5, 3}}),
         0,
         "Def",
         "",
         "ACME & Co",
         SEBISIPMISubSystemFailure,
         SEBTCompleteRebrand,
         acmeText,
         {"product name is "}},
        {"maker's own brand",
         response(0x00, {{5, 4}}),
         0,
         "D",
         "P",
         "Vorn",
         SEBISAvailable,
         SEBTVornbrand,
         kPackageText,
         {"Default PM or no Identity Module installed, no need to process anything."}},
        {"controller error",
         {0xC3},
         0,
         "D",
         "P",
         "ACME & Co",
         SEBISIPMISubSystemFailure,
         SEBTDefault,
         kPackageText,
         {"PM Default ERROR PATH", "PM Manufacturer Name: ACME & Co"}},
        {"locked without identity module",
         response(0x00, {{5, 0}}),
         1,
         "D",
         "P",
         "ACME & Co",
         SEBISUnavailable,
         SEBTDefault,
         kPackageText,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_all();
        reset_brand_info();
        TempDir smbiosDir;
        SMBIOSManufacturer smbios(smbiosDir, c.manufacturer);
        SimulatedController& bmc = SimulatedController::Get();
        bmc.Reply(kPMStatus, c.pmStatus);
        bmc.Reply(kLockdown, response(0x00, {{10, c.lockdownByte}}));
        bmc.Reply(kDefaultProductName, name_answer(c.defaultProductName));
        bmc.Reply(kProductName, name_answer(c.productName));
        // The id bytes 0x0A and 0x00 come out as the text 000A.
        bmc.Reply(kSystemId, response(0x00, {{4, 0x0A}, {5, 0x00}}));

        std::string text = kPackageText;
        // Gathers the record on first use, then rewrites the text with it.
        update_brand_details(text);
        EXPECT_EQ(text, c.expectedText);

        SEBrandInfo info = get_brand_info();
        EXPECT_TRUE(info.is_initialized);
        EXPECT_EQ(info.brand_info_status, c.status);
        EXPECT_EQ(info.branding_type, c.type);
        EXPECT_EQ(info.is_locked, c.lockdownByte != 0);
        EXPECT_EQ(get_is_locked(), c.lockdownByte != 0);
        EXPECT_EQ(get_branding_type(), c.type);
        // True for every case but status 0, including the error codes 0x05 and 0xC3, which still
        // look up the manufacturer and the system id.
        bool identityModule = c.pmStatus != response(0x00, {{5, 0}});
        EXPECT_EQ(info.manufacturer_name, identityModule && c.manufacturer ? *c.manufacturer : "");
        EXPECT_EQ(info.system_id, identityModule ? "000A" : "");
        // Only the module's own queries differ; status 0 asks nothing further.
        EXPECT_EQ(bmc.SendCount(kSystemId), identityModule ? 1u : 0u);
        EXPECT_EQ(bmc.SendCount(kBeginSecureUpdate), identityModule ? 1u : 0u);
        EXPECT_EQ(info.url, "");
        EXPECT_EQ(info.legal_name, "");
        // product_code stays 7 whatever the controller answers.
        EXPECT_EQ(info.product_code, 7u);

        for (const std::string& message : c.messages) {
            SCOPED_TRACE(message);
            EXPECT_TRUE(log.has_entry(message));
        }
        // The stored record is logged whole.
        EXPECT_TRUE(log.has_entry(to_debug_string(info)));
    }
}

TEST_F(BrandDetailsTest, RecordFilledOnceThenReused)
{
    TempDir smbiosDir;
    SMBIOSManufacturer smbios(smbiosDir, "ACME & Co");
    SimulatedController::Get().Reply(kPMStatus, response(0x00, {{5, 1}}));
    SimulatedController::Get().Reply(kDefaultProductName, name_answer("Box"));
    std::string first = "Vorn";
    update_brand_details(first);
    // The first call gathers the record and rewrites the maker's name to the escaped manufacturer.
    EXPECT_EQ(first, "ACME &amp; Co");
    size_t sent = SimulatedController::Get().Sent().size();
    HostStubs::Get().ClearCalls();

    std::string second = "Vorn Corvane";
    update_brand_details(second);
    // The cached record still drives the rewrite: the product word is removed and its space stays.
    EXPECT_EQ(second, "ACME &amp; Co ");
    EXPECT_EQ(SimulatedController::Get().Sent().size(), sent); // no new request
    EXPECT_TRUE(HostStubs::Get().Calls().empty());             // not even a module check
    // The gathering's log line appears once, from the first call only.
    EXPECT_EQ(log.count("PM data available."), 1u);
}

TEST_F(BrandDetailsTest, UnreachableControllerLeavesTheDefaultsAndIsNotAskedAgain)
{
    SimulatedController::Get().SetPresentPaths({});
    ::testing::internal::CaptureStderr();
    std::string text = kPackageText;
    // The library cannot start, so the text stays as it was and the record stays
    // default-constructed.
    update_brand_details(text);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, kPackageText);
    EXPECT_EQ(get_brand_info(), SEBrandInfo{});
    EXPECT_TRUE(
        log.has(std::vector<std::string>{"Unable to load the TAVIPMI Library. Returning NULL",
                                         "Default PM or no Identity Module installed, no need to process anything."}));
    EXPECT_TRUE(SimulatedController::Get().Sent().empty());

    // The failed start is remembered: with the controller back, the next call
    // logs the same line without touching modules or devices.
    reset_all();
    SimulatedController::Get().Reply(kPMStatus, response(0x00, {{5, 4}}));
    update_brand_details(text);
    EXPECT_FALSE(get_brand_info().is_initialized);
    EXPECT_TRUE(SimulatedController::Get().Opens().empty());
    EXPECT_TRUE(HostStubs::Get().Calls().empty());
    // The second call logged the same failure line without trying again.
    EXPECT_EQ(log.count("Unable to load the TAVIPMI Library. Returning NULL"), 2u);

    // Only a new process (here: the test seam) asks again.
    forget_controller_start_failure();
    update_brand_details(text);
    EXPECT_TRUE(get_brand_info().is_initialized);
    EXPECT_EQ(get_branding_type(), SEBTVornbrand);
}

TEST_F(BrandDetailsTest, ControllerTextsAreMadeValidUTF8)
{
    // SMBIOS texts arrive as UTF-8 already; controller texts are taken as they come.
    TempDir smbiosDir;
    // A lone 0xFF in the SMBIOS manufacturer.
    SMBIOSManufacturer smbios(smbiosDir, std::string("AC\xFFME"));
    SimulatedController::Get().Reply(kPMStatus, response(0x00, {{5, 2}}));
    SimulatedController::Get().Reply(kDefaultProductName, name_answer(std::string("D\xC3")));
    // A stray 0xFF before a valid three-byte UTF-8 sequence; the default product name above ends
    // in a cut-off lead byte 0xC3.
    SimulatedController::Get().Reply(kProductName, name_answer(std::string("Pro\xFF\xE2\x82\xAC")));
    std::string text = "by Vorn";
    update_brand_details(text);
    SEBrandInfo info = get_brand_info();
    // Each invalid byte in a controller text becomes U+FFFD (EF BF BD), while the valid sequence
    // is kept.
    EXPECT_EQ(info.product_name, "Pro\xEF\xBF\xBD\xE2\x82\xAC");
    EXPECT_EQ(info.default_product_name, "D\xEF\xBF\xBD");
    // The SMBIOS 0xFF comes back as C3 BF, the UTF-8 form of U+00FF, rather than as a replacement
    // character, and that form is what the rewrite inserts.
    EXPECT_EQ(info.manufacturer_name, "AC\xC3\xBFME");
    EXPECT_EQ(text, "by AC\xC3\xBFME");
}
