// Bundles: loaded code with an identifier and an information dictionary of text values.
// The plug-in's own bundle is registered at start-up with its identifier
// (kPluginBundleIdentifier, set at build time) and "CFBundleShortVersionString" = the
// project version.
#ifndef VESK_PLATFORM_BUNDLE_H
#define VESK_PLATFORM_BUNDLE_H

#include <map>
#include <memory>
#include <string>

#include "platform/text.h"

namespace platform {

extern const char *const kPluginBundleIdentifier;  // the build's bundle identifier
extern const char *const kPluginVersion;           // the project version, e.g. "1.0.3.2"
extern const char *const kBundleShortVersionKey;   // "CFBundleShortVersionString"

class Bundle {
 public:
  // withIdentifier: the registered bundle with this identifier, or null.
  static std::shared_ptr<const Bundle> withIdentifier(const std::string &identifier);

  const std::string &identifier() const { return identifier_; }
  // The text under key in the information dictionary, or null.
  const String *objectForInfoDictionaryKey(const std::string &key) const;

  Bundle(std::string identifier, std::map<std::string, String> info)
      : identifier_(std::move(identifier)), info_(std::move(info)) {}

 private:
  std::string identifier_;
  std::map<std::string, String> info_;
};

// registerBundle adds a bundle, replacing one with the same identifier.
void registerBundle(const std::string &identifier, std::map<std::string, String> info);
void unregisterBundle(const std::string &identifier);
// Back to the plug-in's own bundle only.
void resetBundles();

}  // namespace platform

#endif  // VESK_PLATFORM_BUNDLE_H
