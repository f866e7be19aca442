// Bundle lookup: the plug-in's own bundle carries the project version.
#include "platform/bundle.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Fixture whose teardown calls resetBundles, so bundles a test registers or unregisters do not
// leak into the next test. The second test also calls it mid-way and relies on it bringing back
// the built-in plug-in bundle.
class BundleTest : public ::testing::Test {
 protected:
  void TearDown() override { resetBundles(); }
};

// The built-in plug-in bundle reports VESK_PROJECT_VERSION as its short version and has no
// CFBundleVersion entry. An identifier that no bundle has gives null rather than an empty bundle.
TEST_F(BundleTest, PluginBundleCarriesTheProjectVersion) {
  std::shared_ptr<const Bundle> plugin = Bundle::withIdentifier(kPluginBundleIdentifier);
  ASSERT_NE(plugin, nullptr);
  const String *version = plugin->objectForInfoDictionaryKey("CFBundleShortVersionString");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->utf8(), VESK_PROJECT_VERSION);
  EXPECT_EQ(plugin->objectForInfoDictionaryKey("CFBundleVersion"), nullptr);
  EXPECT_NE(std::string(kPluginBundleIdentifier).find(".npNomerisCtl.MAC.Quarnel.plugin"),
            std::string::npos);
  EXPECT_EQ(Bundle::withIdentifier("org.example.unknown"), nullptr);
}

// registerBundle replaces the plug-in bundle's info dictionary with one holding only 1.300.2.4.
TEST_F(BundleTest, RegisteredBundlesReplaceAndUnregister) {
  registerBundle(kPluginBundleIdentifier,
                 {{kBundleShortVersionKey, String::fromASCII("1.300.2.4")}});
  std::shared_ptr<const Bundle> held = Bundle::withIdentifier(kPluginBundleIdentifier);
  EXPECT_EQ(held->objectForInfoDictionaryKey(kBundleShortVersionKey)->utf8(), "1.300.2.4");
  unregisterBundle(kPluginBundleIdentifier);
  EXPECT_EQ(Bundle::withIdentifier(kPluginBundleIdentifier), nullptr);
  // A bundle looked up before stays readable.
  EXPECT_EQ(held->objectForInfoDictionaryKey(kBundleShortVersionKey)->utf8(), "1.300.2.4");
  resetBundles();
  EXPECT_EQ(Bundle::withIdentifier(kPluginBundleIdentifier)
                ->objectForInfoDictionaryKey(kBundleShortVersionKey)
                ->utf8(),
            VESK_PROJECT_VERSION);
}

}  // namespace
}  // namespace platform
