// Text input sources (keyboard layouts, input methods, palettes) in an in-memory registry.
// The registry starts with one source, the US keyboard layout, enabled and selected; tests
// and the host set up other machines with installInputSource or the scenario helpers.
// At most one keyboard source is selected at a time: selecting one deselects the others.
#ifndef VESK_PLATFORM_INPUT_SOURCE_H
#define VESK_PLATFORM_INPUT_SOURCE_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/text.h"

namespace platform {

enum class InputSourceCategory { Keyboard, Palette, Ink };

// IDs of the layouts the scenario helpers install.
extern const char *const kInputSourceIDUS;      // "com.apple.keylayout.US"
extern const char *const kInputSourceIDFrench;  // "com.apple.keylayout.French"

// What installInputSource installs.
struct InputSourceDescription {
  std::string id;
  InputSourceCategory category = InputSourceCategory::Keyboard;
  bool enabled = true;
  bool selectCapable = true;
  bool asciiCapable = true;
  bool selected = false;
};

// One installed source. Its properties are read live: a source selected after it was
// listed reads as selected.
class InputSource {
 public:
  const String &id() const { return id_; }
  InputSourceCategory category() const { return category_; }
  bool isEnabled() const { return enabled_; }
  bool isSelected() const { return selected_; }
  bool isSelectCapable() const { return selectCapable_; }
  bool isASCIICapable() const { return asciiCapable_; }

 private:
  friend struct InputSourceRegistry;
  String id_;
  InputSourceCategory category_ = InputSourceCategory::Keyboard;
  bool enabled_ = false, selected_ = false, selectCapable_ = false, asciiCapable_ = false;
};

using InputSourceRef = std::shared_ptr<const InputSource>;
using InputSourceList = std::vector<InputSourceRef>;

// TISCreateInputSourceList lists the sources in installation order: only those with the
// given ID when idFilter is not null, and only enabled ones unless includeAllInstalled.
// Nothing when listing has been made to fail (setInputSourceListingFails).
std::optional<InputSourceList> TISCreateInputSourceList(const String *idFilter,
                                                        bool includeAllInstalled);
// TISSelectInputSource selects an enabled, select-capable source; paramErr otherwise
// (also for a null or no longer installed source). Counted.
OSStatus TISSelectInputSource(const InputSourceRef &source);
// TISEnableInputSource enables an installed source; paramErr for null or uninstalled.
// Counted.
OSStatus TISEnableInputSource(const InputSourceRef &source);

// Registry set-up and inspection.
// resetInputSources: no sources, counters at 0, listing works.
void resetInputSources();
// installInputSource adds a source, or replaces the one with the same ID.
void installInputSource(const InputSourceDescription &description);
// A user on the US layout (selected) and nothing else.
void setUpUSLayoutSelected();
// A user on the French layout (selected) with the US layout enabled but not selected.
void setUpFrenchLayoutWithUSEnabled();
// The ID of the selected keyboard source; empty when none is selected.
std::string selectedKeyboardInputSourceID();
// Whether the source with this ID is installed and enabled.
bool isInputSourceEnabled(const std::string &id);
// Successful and refused calls of TISSelectInputSource and TISEnableInputSource.
int inputSourceSelectCount();
int inputSourceEnableCount();
void setInputSourceListingFails(bool fails);

}  // namespace platform

#endif  // VESK_PLATFORM_INPUT_SOURCE_H
