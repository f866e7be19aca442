// The scriptable object: its class record and callbacks, the method and property dispatch to
// the edit control, and the conversion of output texts into script values.
#include "NomerisCtlPluginHandle.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "NomerisCtlHandle.h"
#include "SIPTrace.h"
#include "platform/bundle.h"
#include "platform/object.h"
#include "vesk_zlog.h"

NPClass pluginNPClass = {
    NP_CLASS_STRUCT_VERSION,
    pluginNPObjectAllocate,
    pluginNPObjectDeallocate,
    nullptr,  // invalidate
    pluginNPObjectHasMethod,
    pluginNPObjectInvoke,
    nullptr,  // invoke-default
    pluginNPObjectHasProperty,
    pluginNPObjectGetProperty,
    pluginNPObjectSetProperty,
    nullptr,  // remove-property
    nullptr,  // enumerate
    nullptr,  // construct
};

namespace {

constexpr uint32_t kResultOK = 0;
constexpr uint32_t kResultFailed = 0xFFFFFFFFu;
// Result code of the step lines for a bad "CheckMatchRegex" argument.
constexpr uint32_t kResultBadRegexArgument = 9;

// Script names, in the order of the dispatch below. Case matters: the browser interns each
// name as it is.
enum MethodIndex {
  kGetVersion,
  kGetLengthIntensity,
  kGetComplexIntensity,
  kGetValue,
  kGetClientRandom,
  kCheckMatchRegex,
  kGetInputLength,
  kClear,
  kMethodCount
};
const NPUTF8 *methodIdentifierNames[kMethodCount] = {
    "GetVersion",      "GetLengthIntensity", "GetComplexIntensity", "GetValue",
    "GetClientRandom", "CheckMatchRegex",    "GetInputLength",      "Clear",
};

enum PropertyIndex { kCipherType, kMinLength, kMaxLength, kOutputValueType, kPropertyCount };
const NPUTF8 *propertyIdentifierNames[kPropertyCount] = {
    "CipherType",
    "MinLength",
    "MaxLength",
    "OutputValueType",
};

// The browser's identifiers for the names above. They are resolved once, as soon as the
// browser's table is there: an object made before the browser handed over its table must not
// leave every method unknown for the life of the process.
NPIdentifier methodIdentifiers[kMethodCount];
NPIdentifier propertyIdentifiers[kPropertyCount];
bool identifiersResolved = false;
std::mutex identifiersMutex;

// Resolves the identifier tables unless done; false while the browser cannot give them.
[[nodiscard]] bool resolveIdentifiers() {
  std::lock_guard<std::mutex> lock(identifiersMutex);
  if (identifiersResolved) return true;
  if (browser == nullptr) return false;
  NPIdentifier methods[kMethodCount] = {};
  NPIdentifier properties[kPropertyCount] = {};
  NPN_GetStringIdentifiers(methodIdentifierNames, kMethodCount, methods);
  NPN_GetStringIdentifiers(propertyIdentifierNames, kPropertyCount, properties);
  for (NPIdentifier id : methods)
    if (id == nullptr) return false;
  for (NPIdentifier id : properties)
    if (id == nullptr) return false;
  std::memcpy(methodIdentifiers, methods, sizeof(methods));
  std::memcpy(propertyIdentifiers, properties, sizeof(properties));
  identifiersResolved = true;
  return true;
}

// The index of name in table (count entries), or -1; a null name is never found.
[[nodiscard]] int indexOf(NPIdentifier name, const NPIdentifier *table, int count) {
  if (name == nullptr || !resolveIdentifiers()) return -1;
  for (int k = 0; k < count; ++k)
    if (table[k] == name) return k;
  return -1;
}

NomerisCtlPluginHandle *asPluginHandle(NPObject *npobj) {
  // The object header is the first member: the object and its header share their address.
  return reinterpret_cast<NomerisCtlPluginHandle *>(npobj);
}

// The plug-in's version from its bundle, four decimal components packed one byte each: the
// first shifted to the top, the others contributing their low byte. Each component is read
// into a field of at most 7 characters; missing or non-numeric components count 0. 0 when the
// bundle or its version text is missing.
int32_t packedPluginVersion() {
  const auto bundle = platform::Bundle::withIdentifier(platform::kPluginBundleIdentifier);
  if (!bundle) return 0;
  const platform::String *version = bundle->objectForInfoDictionaryKey("CFBundleShortVersionString");
  if (version == nullptr) return 0;
  const std::string text = version->utf8();
  char fields[4][8] = {};
  std::sscanf(text.c_str(), "%7[^.].%7[^.].%7[^.].%7s", fields[0], fields[1], fields[2], fields[3]);
  uint32_t parts[4];
  for (int k = 0; k < 4; ++k)
    parts[k] = static_cast<uint32_t>(std::strtol(fields[k], nullptr, 10));
  const uint32_t packed = parts[0] << 24 | (parts[1] & 0xFFu) << 16 | (parts[2] & 0xFFu) << 8 |
                          (parts[3] & 0xFFu);
  return static_cast<int32_t>(packed);
}

// A NUL-terminated copy of a script string, wiped when released (it is an expression about
// the typed value).
struct WipedText {
  void operator()(char *text) const {
    OPENSSL_cleanse(text, size);
    delete[] text;
  }
  size_t size;
};
using NulTerminatedText = std::unique_ptr<char[], WipedText>;

// ConverNPStringtoNULLEndString copies the UTF-8 bytes of text into a fresh buffer one byte
// longer and terminates it; null for a string without characters or when memory runs out.
NulTerminatedText ConverNPStringtoNULLEndString(const NPString &text) {
  if (text.UTF8Characters == nullptr) return NulTerminatedText(nullptr, WipedText{0});
  const size_t size = static_cast<size_t>(text.UTF8Length) + 1;
  char *buffer = new (std::nothrow) char[size];
  SIPTraceCheck("ConverNPStringtoNULLEndString", SIP_STEP_ALLOCATE_MEMORY, buffer != nullptr,
                kResultFailed);
  if (buffer == nullptr) return NulTerminatedText(nullptr, WipedText{0});
  std::memcpy(buffer, text.UTF8Characters, text.UTF8Length);
  buffer[text.UTF8Length] = '\0';
  return NulTerminatedText(buffer, WipedText{size});
}

[[nodiscard]] bool invokeCheckMatchRegex(NomerisCtlHandle *control, const NPVariant *args,
                                         uint32_t argCount, NPVariant *result) {
  TRACE(TRACE_LEVEL_INFO, "Check matchRegex argCount is:%d", static_cast<int>(argCount));
  const bool argumentOK = argCount == 1 && args != nullptr &&
                          args[0].type == NPVariantType_String &&
                          args[0].value.stringValue.UTF8Length != 0;
  if (SIPTraceCheck("pluginNPObjectInvoke", "Check argCount match regex args value type and length",
                    argumentOK, kResultBadRegexArgument) != kResultOK)
    return false;
  const NulTerminatedText regex = ConverNPStringtoNULLEndString(args[0].value.stringValue);
  if (SIPTraceCheck("pluginNPObjectInvoke", "Check match regex switch to char",
                    regex && regex[0] != '\0', kResultBadRegexArgument) != kResultOK)
    return false;
  // An embedded NUL ends the expression there.
  NPVariantSetBool(result, control->checkMatchRegex(regex.get()));
  return true;
}

// "GetValue" and "GetClientRandom": the control's Base64 text as a script string.
[[nodiscard]] bool invokeEncryptedText(NomerisCtlHandle *control, bool clientRandom,
                                       NPVariant *result) {
  char *text = nullptr;
  const uint32_t nResult = clientRandom ? control->getBase64EncryptedClientRandom(&text)
                                        : control->getBase64EncryptedInputValue(&text);
  SIPTraceStep("pluginNPObjectInvoke",
               clientRandom ? "getBase64EncryptedClientRandom" : "getBase64EncryptedInputValue",
               nResult);
  const std::unique_ptr<char[]> owned(text);
  if (nResult != kResultOK) return false;
  ConvertStringToNPVariant(owned.get(), result);
  return true;
}

[[nodiscard]] bool invokeMethod(NomerisCtlHandle *control, int method, const NPVariant *args,
                                uint32_t argCount, NPVariant *result) {
  switch (method) {
    case kGetVersion: {
      const int32_t version = packedPluginVersion();
      TRACE(TRACE_LEVEL_INFO, "Verison is %d", version);
      NPVariantSetInt32(result, version);
      return true;
    }
    case kGetInputLength: {
      const int32_t length = control->inputCharactersLength();
      TRACE(TRACE_LEVEL_INFO, "Get current input length: %d", length);
      NPVariantSetInt32(result, length);
      return true;
    }
    case kGetLengthIntensity: {
      const bool ok = control->checkLengthIntensity();
      TRACE(TRACE_LEVEL_INFO, "Check length intensity result: %d", ok ? 1 : 0);
      NPVariantSetBool(result, ok);
      return true;
    }
    case kGetComplexIntensity: {
      const bool ok = control->checkComplexIntensity();
      TRACE(TRACE_LEVEL_INFO, "Check complex intensity result: %d", ok ? 1 : 0);
      NPVariantSetBool(result, ok);
      return true;
    }
    case kCheckMatchRegex:
      return invokeCheckMatchRegex(control, args, argCount, result);
    case kGetValue:
      return invokeEncryptedText(control, false, result);
    case kGetClientRandom:
      return invokeEncryptedText(control, true, result);
    case kClear:
      TRACE(TRACE_LEVEL_INFO, "Clear all input characters.");
      control->clearAllInputCharacters();
      NPVariantSetBool(result, true);
      return true;
    default:
      return false;
  }
}

}  // namespace

NomerisCtlPluginHandle *createNomerisCtlPluginHandle(NPP instance, PluginInstance *pluginInstance) {
  NPObject *object = NPN_CreateObject(instance, &pluginNPClass);
  if (object == nullptr) return nullptr;
  NomerisCtlPluginHandle *pluginHandle = asPluginHandle(object);
  NomerisCtlHandle *control =
      NomerisCtlHandle::initWithNomerisCtlPluginHandle(pluginHandle, pluginInstance);
  if (control == nullptr) {
    NPN_ReleaseObject(object);
    return nullptr;
  }
  pluginHandle->nomerisCtlHandle = control;
  return pluginHandle;
}

NomerisCtlHandle *controlOfInstance(NPP instance) {
  if (instance == nullptr) return nullptr;
  const PluginInstance *record = static_cast<const PluginInstance *>(instance->pdata);
  if (record == nullptr || record->pluginHandle == nullptr) return nullptr;
  return record->pluginHandle->nomerisCtlHandle;
}

void ConvertStringToNPVariant(const char *pszSourceString, NPVariant *npvDestString) {
  const char *const kOperation = "ConvertStringToNPVariant";
  if (pszSourceString == nullptr || pszSourceString[0] == '\0') {
    SIPTraceStep(kOperation, "Check pszSourceString", kResultFailed);
    if (npvDestString != nullptr) NPVariantSetNull(npvDestString);
    return;
  }
  SIPTraceStep(kOperation, "Check pszSourceString", kResultOK);
  if (npvDestString == nullptr) {
    SIPTraceStep(kOperation, "Check npvDestString", kResultFailed);
    return;
  }
  SIPTraceStep(kOperation, "Check npvDestString", kResultOK);
  const size_t length = std::strlen(pszSourceString);
  // The browser's allocator takes a 32-bit size: the text and its NUL must fit.
  void *buffer = length < UINT32_MAX ? NPN_MemAlloc(static_cast<uint32_t>(length + 1)) : nullptr;
  SIPTraceCheck(kOperation, SIP_STEP_ALLOCATE_MEMORY, buffer != nullptr, kResultFailed);
  if (buffer == nullptr) {
    NPVariantSetNull(npvDestString);
    return;
  }
  std::memcpy(buffer, pszSourceString, length + 1);
  NPVariantSetString(npvDestString, static_cast<const NPUTF8 *>(buffer),
                     static_cast<uint32_t>(length));
}

NPObject *pluginNPObjectAllocate(NPP, NPClass *) {
  // Resolved early when the browser can; a failure here is retried at every lookup (indexOf).
  static_cast<void>(resolveIdentifiers());
  auto *pluginHandle = new (std::nothrow) NomerisCtlPluginHandle{};
  return pluginHandle != nullptr ? &pluginHandle->header : nullptr;
}

void pluginNPObjectDeallocate(NPObject *npobj) {
  TRACE(TRACE_LEVEL_INFO, "pluginNPObjectDeallocate");
  if (npobj == nullptr) return;
  NomerisCtlPluginHandle *pluginHandle = asPluginHandle(npobj);
  if (NomerisCtlHandle *control = pluginHandle->nomerisCtlHandle) {
    pluginHandle->nomerisCtlHandle = nullptr;
    control->nomerisPluginDestroy();
    control->release();  // the object's reference: the control ends unless a timer holds it
  }
  delete pluginHandle;
}

bool pluginNPObjectHasMethod(NPObject *, NPIdentifier name) {
  return indexOf(name, methodIdentifiers, kMethodCount) >= 0;
}

bool pluginNPObjectInvoke(NPObject *npobj, NPIdentifier name, const NPVariant *args,
                          uint32_t argCount, NPVariant *result) {
  NomerisCtlPluginHandle *pluginHandle = asPluginHandle(npobj);
  if (pluginHandle == nullptr || pluginHandle->nomerisCtlHandle == nullptr) {
    TRACE(TRACE_LEVEL_ERROR,
          "pluginNPObjectInvoke nomerisCtlPluginHandle or nomerisCtlHandle invalid!");
    return false;
  }
  if (result == nullptr) {
    TRACE(TRACE_LEVEL_ERROR, "pluginNPObjectInvoke result invalid!");
    return false;
  }
  const int method = indexOf(name, methodIdentifiers, kMethodCount);
  if (method < 0) return false;
  try {
    // The call may reach the page, which may end the instance and release the object: the
    // control stays alive until the call is over.
    const platform::Ref<NomerisCtlHandle> control(pluginHandle->nomerisCtlHandle);
    return invokeMethod(control.get(), method, args, argCount, result);
  } catch (...) {
    return false;
  }
}

bool pluginNPObjectHasProperty(NPObject *, NPIdentifier name) {
  return indexOf(name, propertyIdentifiers, kPropertyCount) >= 0;
}

bool pluginNPObjectGetProperty(NPObject *npobj, NPIdentifier name, NPVariant *result) {
  NomerisCtlPluginHandle *pluginHandle = asPluginHandle(npobj);
  if (pluginHandle == nullptr || pluginHandle->nomerisCtlHandle == nullptr) {
    TRACE(TRACE_LEVEL_ERROR,
          "pluginNPObjectGetProperty nomerisCtlPluginHandle or nomerisCtlHandle invalid!");
    return false;
  }
  if (result == nullptr) return false;
  const NomerisCtlHandle *control = pluginHandle->nomerisCtlHandle;
  int64_t value = 0;
  switch (indexOf(name, propertyIdentifiers, kPropertyCount)) {
    case kCipherType:
      value = control->cipherType();
      break;
    case kMinLength:
      value = control->minLength();
      break;
    case kMaxLength:
      value = control->maxLength();
      break;
    case kOutputValueType:
      value = control->outputValueType();
      break;
    default:
      return false;
  }
  // Every setting lies within 32 bits (lengths are refused beyond INT32_MAX when the page
  // gives them): script reads exactly the value the box uses.
  if (value < INT32_MIN || value > INT32_MAX) return false;
  NPVariantSetInt32(result, static_cast<int32_t>(value));
  return true;
}

bool pluginNPObjectSetProperty(NPObject *, NPIdentifier, const NPVariant *) { return false; }
