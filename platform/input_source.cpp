// The in-memory text input source registry.
#include "platform/input_source.h"

#include <algorithm>

namespace platform {

const char *const kInputSourceIDUS = "com.apple.keylayout.US";
const char *const kInputSourceIDFrench = "com.apple.keylayout.French";

// Process-wide state behind the TIS functions: sources in installation order, counters of select
// and enable attempts, and a switch that makes listing fail. As the friend of InputSource it is
// the only code here that writes a source's fields.
struct InputSourceRegistry {
  std::vector<std::shared_ptr<InputSource>> sources;
  int selectCount = 0;
  int enableCount = 0;
  bool listingFails = false;

  // Built once on first use and never deleted; it starts with the US layout installed, enabled,
  // select-capable, ASCII-capable and selected.
  static InputSourceRegistry &get() {
    static InputSourceRegistry *registry = [] {
      auto *r = new InputSourceRegistry;
      r->install({kInputSourceIDUS, InputSourceCategory::Keyboard, true, true, true, true});
      return r;
    }();
    return *registry;
  }

  // Matches by pointer identity, not by ID, so a reference to a source later replaced by an
  // install with the same ID is no longer found.
  std::shared_ptr<InputSource> find(const InputSource *source) const {
    for (const auto &s : sources)
      if (s.get() == source) return s;
    return nullptr;
  }

  // Selecting a keyboard source first clears selected_ on every keyboard source, so at most one
  // stays selected; a palette or ink source is marked without touching the others.
  void select(InputSource *source) {
    if (source->category_ == InputSourceCategory::Keyboard)
      for (const auto &s : sources)
        if (s->category_ == InputSourceCategory::Keyboard) s->selected_ = false;
    source->selected_ = true;
  }

  void enable(InputSource *source) { source->enabled_ = true; }

  // A source with an existing ID replaces the old one in the same position, so installation order
  // is kept; old references keep the old object alive but the registry no longer holds it.
  void install(const InputSourceDescription &d) {
    auto source = std::make_shared<InputSource>();
    // An ID that fromUTF8 rejects becomes a default-constructed String.
    source->id_ = String::fromUTF8(d.id).value_or(String());
    source->category_ = d.category;
    source->enabled_ = d.enabled;
    source->selectCapable_ = d.selectCapable;
    source->asciiCapable_ = d.asciiCapable;
    auto same = std::find_if(sources.begin(), sources.end(),
                             [&](const auto &s) { return s->id_ == source->id_; });
    if (same != sources.end())
      *same = source;
    else
      sources.push_back(source);
    // Selection runs after the source is stored, so select's loop also sees it and clears the
    // other keyboard sources.
    if (d.selected) select(source.get());
  }
};

std::optional<InputSourceList> TISCreateInputSourceList(const String *idFilter,
                                                        bool includeAllInstalled) {
  InputSourceRegistry &registry = InputSourceRegistry::get();
  // Returns nullopt rather than an empty list, so callers can tell a failed listing from one with
  // no matches.
  if (registry.listingFails) return std::nullopt;
  InputSourceList list;
  for (const auto &s : registry.sources) {
    // Both filters apply together; e.g. a disabled US source with idFilter set to its ID is listed
    // only when includeAllInstalled is true.
    if (idFilter && s->id() != *idFilter) continue;
    if (!includeAllInstalled && !s->isEnabled()) continue;
    list.push_back(s);
  }
  return list;
}

OSStatus TISSelectInputSource(const InputSourceRef &source) {
  InputSourceRegistry &registry = InputSourceRegistry::get();
  // Counted before any check, so refused calls count too.
  ++registry.selectCount;
  std::shared_ptr<InputSource> installed = registry.find(source.get());
  // A null reference finds nothing, as every stored pointer comes from make_shared; it gets
  // paramErr like a stale, disabled or non-select-capable source.
  if (!installed || !installed->isEnabled() || !installed->isSelectCapable()) return paramErr;
  registry.select(installed.get());
  return noErr;
}

OSStatus TISEnableInputSource(const InputSourceRef &source) {
  InputSourceRegistry &registry = InputSourceRegistry::get();
  ++registry.enableCount;
  std::shared_ptr<InputSource> installed = registry.find(source.get());
  // Unlike selection, enabling needs only that the source is installed; enabling an already
  // enabled source still returns noErr.
  if (!installed) return paramErr;
  registry.enable(installed.get());
  return noErr;
}

void resetInputSources() {
  InputSourceRegistry &registry = InputSourceRegistry::get();
  // Leaves no sources at all, not even the US layout installed at start.
  registry.sources.clear();
  registry.selectCount = 0;
  registry.enableCount = 0;
  registry.listingFails = false;
}

void installInputSource(const InputSourceDescription &description) {
  InputSourceRegistry::get().install(description);
}

void setUpUSLayoutSelected() {
  resetInputSources();
  // The four flags are enabled, selectCapable, asciiCapable and selected, in
  // InputSourceDescription's field order.
  installInputSource({kInputSourceIDUS, InputSourceCategory::Keyboard, true, true, true, true});
}

void setUpFrenchLayoutWithUSEnabled() {
  resetInputSources();
  installInputSource({kInputSourceIDFrench, InputSourceCategory::Keyboard, true, true, true, true});
  // US is installed second and unselected, so French stays the selected keyboard source and
  // listing order is French then US.
  installInputSource({kInputSourceIDUS, InputSourceCategory::Keyboard, true, true, true, false});
}

std::string selectedKeyboardInputSourceID() {
  for (const auto &s : InputSourceRegistry::get().sources)
    if (s->category() == InputSourceCategory::Keyboard && s->isSelected()) return s->id().utf8();
  return std::string();
}

bool isInputSourceEnabled(const std::string &id) {
  for (const auto &s : InputSourceRegistry::get().sources)
    if (s->id().utf8() == id) return s->isEnabled();
  // An unknown ID reads as false, the same as an installed but disabled source.
  return false;
}

int inputSourceSelectCount() { return InputSourceRegistry::get().selectCount; }
int inputSourceEnableCount() { return InputSourceRegistry::get().enableCount; }
// Stays set until changed here or by resetInputSources; only listing is affected, and selecting
// and enabling still work.
void setInputSourceListingFails(bool fails) { InputSourceRegistry::get().listingFails = fails; }

}  // namespace platform
