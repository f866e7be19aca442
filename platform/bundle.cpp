/*
 * A process-wide map from bundle identifier to an immutable shared Bundle, built on first use with
 * the plug-in's own bundle, whose dictionary holds the build's version under the short-version
 * key. Lookups return the shared entry or null, registering replaces any entry with the same
 * identifier, and resetBundles empties the map and adds the plug-in bundle again.
 */
#include "platform/bundle.h"

namespace platform {

const char *const kPluginBundleIdentifier = VESK_PLUGIN_BUNDLE_ID;
const char *const kPluginVersion = VESK_PLUGIN_VERSION;
const char *const kBundleShortVersionKey = "CFBundleShortVersionString";

namespace {

using Registry = std::map<std::string, std::shared_ptr<const Bundle>>;

void addPluginBundle(Registry *registry) {
  (*registry)[kPluginBundleIdentifier] = std::make_shared<const Bundle>(
      kPluginBundleIdentifier,
      std::map<std::string, String>{{kBundleShortVersionKey, String::fromASCII(kPluginVersion)}});
}

Registry &registry() {
  // Allocated once and never deleted, so the map is still there for calls made during static
  // destruction.
  static Registry *bundles = [] {
    auto *r = new Registry;
    addPluginBundle(r);
    return r;
  }();
  return *bundles;
}

}  // namespace

std::shared_ptr<const Bundle> Bundle::withIdentifier(const std::string &identifier) {
  auto it = registry().find(identifier);
  return it == registry().end() ? nullptr : it->second;
}

const String *Bundle::objectForInfoDictionaryKey(const std::string &key) const {
  auto it = info_.find(key);
  return it == info_.end() ? nullptr : &it->second;
}

void registerBundle(const std::string &identifier, std::map<std::string, String> info) {
  registry()[identifier] = std::make_shared<const Bundle>(identifier, std::move(info));
}

void unregisterBundle(const std::string &identifier) { registry().erase(identifier); }

void resetBundles() {
  registry().clear();
  addPluginBundle(&registry());
}

}  // namespace platform
