// NomerisCtlHandle: creation and destruction, page parameters, the operations that page
// script reaches, drawing, redraw requests and script calls into the page. The event side
// (keys, focus, input sources, caret timer) is in NomerisCtlHandleEvents.cpp.
#include "NomerisCtlHandle.h"

#include <openssl/crypto.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <string>

#include "SIPInterface.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"
#include "vesk_zlog.h"
#include "wiped_memory.h"

#ifndef VESK_SERVER_SM2_PUBLIC_KEY
#error "VESK_SERVER_SM2_PUBLIC_KEY (the server's SM2 public key, X || Y in Base64) must be defined"
#endif

namespace {

// The deployment's server SM2 public key: X then Y, 32 bytes each, as 88 Base64 characters.
// The client random is encrypted under it for the server. Set at build time.
const char kServerSM2PublicKey[] = VESK_SERVER_SM2_PUBLIC_KEY;
static_assert(sizeof(kServerSM2PublicKey) == 88 + 1, "the server key is 88 Base64 characters");

constexpr int kTraceLevelInfo = TRACE_LEVEL_INFO;
constexpr uint32_t kResultOK = 0;

// Border widths the page may choose.
constexpr int64_t kMinBorderWidth = 1;
constexpr int64_t kMaxBorderWidth = 20;

// A NUL-terminated, writable copy of text for the input core's char* parameters, made in one
// allocation and wiped when it goes (it may hold a server random or an expression about the
// value). Throws std::bad_alloc when memory runs out.
cryptoext::WipedBuffer<char> writableCopy(const char *text) {
  cryptoext::WipedBuffer<char> copy(text, std::strlen(text) + 1);
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}

const platform::String *orNull(const std::optional<platform::String> &text) {
  return text ? &*text : nullptr;
}

// encryptedText runs call(&value) for one of the input core's encrypted texts and traces it as
// step pszStep of pszOperation. On success *text takes the text; on failure *text is left alone
// and the code returned (VESK_ERR_INVALID_ARG, step pszCheckStep, for a null text).
template <class Call>
uint32_t encryptedText(const char *pszOperation, const char *pszCheckStep, const char *pszStep,
                       char **text, Call call) {
  if (text == nullptr) return SIPTraceStep(pszOperation, pszCheckStep, VESK_ERR_INVALID_ARG);
  char *value = nullptr;
  const uint32_t nResult = SIPTraceStep(pszOperation, pszStep, call(&value));
  if (nResult != kResultOK) {
    delete[] value;
    return nResult;
  }
  *text = value;
  return kResultOK;
}

// A length setting from the page: decimal digits only (no sign, blanks, exponent or base
// prefix), at most the largest length the input core and script can hold. Nothing for any
// other text, so an invalid value keeps the current setting instead of becoming 0 or a
// different number than the page wrote.
std::optional<int64_t> lengthFromString(const platform::String &text) {
  if (text.isEmpty()) return std::nullopt;
  int64_t value = 0;
  for (char16_t c : text.units()) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
    if (value > INT32_MAX) return std::nullopt;
  }
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Creation and destruction

NomerisCtlHandle *NomerisCtlHandle::initWithNomerisCtlPluginHandle(
    NomerisCtlPluginHandle *pluginHandle, PluginInstance *pluginInstance) {
  NomerisCtlHandle *control = nullptr;
  try {
    control = new NomerisCtlHandle(pluginHandle, pluginInstance);
  } catch (const std::exception &) {
    return nullptr;
  }
  // Without an input-core handle the box could take no key and release no value: it is not
  // made at all, rather than shown as a box that swallows what the user types.
  if (control->_sipHandle == nullptr) {
    // The creator's reference is the only one, so this release deletes the control; the
    // analyser does not follow the reference count.
    control->release();
    return nullptr;  // NOLINT(clang-analyzer-cplusplus.NewDeleteLeaks)
  }
  return control;
}

NomerisCtlHandle::NomerisCtlHandle(NomerisCtlPluginHandle *pluginHandle,
                                   PluginInstance *pluginInstance)
    : _pluginInstance(pluginInstance), _nomerisCtlPluginHandle(pluginHandle) {
  void *handle = nullptr;
  const uint32_t nResult = InitializeSIPHandle(&handle);
  _sipHandle = nResult == kResultOK ? handle : nullptr;
  traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle init>InitializeSIPHandle nResult 0x%08X",
                 nResult);
}

NomerisCtlHandle::~NomerisCtlHandle() { dealloc(); }

void NomerisCtlHandle::dealloc() {
  traceWithLevel(kTraceLevelInfo, "NomerisCtlHandle dealloc");
  relinquishFocusGuards();
  if (_sipHandle != nullptr) {
    const uint32_t nResult = UninitializeSIPHadle(_sipHandle);
    _sipHandle = nullptr;
    traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle dealloc>UninitializeSIPHadle nResult 0x%08X",
                   nResult);
  }
  forgetCharacterSizes();
}

void NomerisCtlHandle::forgetCharacterSizes() {
  if (!_inputCharacterSizes.empty())
    OPENSSL_cleanse(_inputCharacterSizes.data(), _inputCharacterSizes.size());
  _inputCharacterSizes.clear();
}

void NomerisCtlHandle::nomerisPluginInstanceDestroy() {
  traceWithLevel(kTraceLevelInfo,
                 "<NomerisCtlHandle>nomerisPluginInstanceDestroy, _pluginInstance:%p",
                 static_cast<void *>(_pluginInstance));
  _pluginInstance = nullptr;
  relinquishFocusGuards();
}

void NomerisCtlHandle::nomerisPluginDestroy() {
  traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle>nomerisPluginDestroy, _pluginInstance:%p",
                 static_cast<void *>(_pluginInstance));
  _pluginInstance = nullptr;
  _nomerisCtlPluginHandle = nullptr;
  relinquishFocusGuards();
}

// ---------------------------------------------------------------------------------------------
// Page parameters

int NomerisCtlHandle::setNomerisParameters(int32_t argc, char **argn, char **argv) {
  if (argc <= 0 || argn == nullptr || argv == nullptr) return 0;
  try {
    // Texts that go into the input-core handle; only their lengths are traced.
    struct HandleTextParameter {
      const char *name;
      const char *lengthTrace;
      unsigned int (*set)(void *, char *);
      const char *resultTrace;
    };
    static const HandleTextParameter kHandleTexts[] = {
        {"ServerRandom", "<setNomerisParameters>Plugin parameter ServerRandom length is: %d",
         SetServerRandom, "<setNomerisParameters>SetServerRandom nResult %d"},
        {"IntensityRegExp", "Plugin parameter IntensityRegExp length is: %d", SetMatchReg,
         "<setNomerisParameters>SetMatchReg nResult %d"},
    };
    // Later pairs win; pairs without a name or value, or not in UTF-8, are skipped. The texts
    // for the handle are not copied here (one may be a server random): only the pair that
    // wins is remembered.
    std::map<std::string, platform::String> parameters;
    std::map<std::string, int32_t> handleTextPairs;
    for (int32_t k = 0; k < argc; ++k) {
      if (argn[k] == nullptr || argv[k] == nullptr) continue;
      auto name = platform::String::fromUTF8CString(argn[k]);
      if (!name) continue;
      std::string key = name->utf8();
      const bool forHandle =
          std::any_of(std::begin(kHandleTexts), std::end(kHandleTexts),
                      [&key](const HandleTextParameter &text) { return key == text.name; });
      if (forHandle) {
        if (platform::String::lengthOfUTF8(argv[k])) handleTextPairs.insert_or_assign(key, k);
        continue;
      }
      auto value = platform::String::fromUTF8CString(argv[k]);
      if (!value) continue;
      parameters.insert_or_assign(key, *value);
    }
    auto find = [&parameters](const char *name) -> const platform::String * {
      auto it = parameters.find(name);
      return it == parameters.end() ? nullptr : &it->second;
    };

    if (const platform::String *value = find("id")) {
      traceWithLevel(kTraceLevelInfo, "Plugin parameter id is: %@", value);
      _nomerisPluginID = *value;
    }
    struct LengthParameter {
      const char *name;
      const char *trace;
      int64_t NomerisCtlHandle::*member;
    };
    static const LengthParameter kLengths[] = {
        {"MinLength", "Plugin parameter MinLength is: %@", &NomerisCtlHandle::_minLength},
        {"MaxLength", "Plugin parameter MaxLength is: %@", &NomerisCtlHandle::_maxLength},
    };
    for (const LengthParameter &length : kLengths) {
      if (const platform::String *value = find(length.name)) {
        traceWithLevel(kTraceLevelInfo, length.trace, value);
        if (const std::optional<int64_t> parsed = lengthFromString(*value)) {
          this->*length.member = *parsed;
        } else {
          traceWithLevel(kTraceLevelInfo,
                         "<setNomerisParameters>%s invalid, keeps %lld", length.name,
                         static_cast<long long>(this->*length.member));
        }
      }
    }
    if (const platform::String *value = find("OutputValueType")) {
      traceWithLevel(kTraceLevelInfo, "Plugin parameter OutputValueType is: %@", value);
      const int64_t type = value->integerValue();
      _outputValueType = (type == 1 || type == 2) ? type : 1;
    }
    if (const platform::String *value = find("CipherType")) {
      traceWithLevel(kTraceLevelInfo, "Plugin parameter CipherType is: %@", value);
      const int64_t type = value->integerValue();
      _cipherType = (type == 0 || type == 1) ? type : 0;
    }
    for (const HandleTextParameter &parameter : kHandleTexts) {
      auto pair = handleTextPairs.find(parameter.name);
      if (pair == handleTextPairs.end()) continue;
      const char *value = argv[pair->second];
      const size_t length = platform::String::lengthOfUTF8(value).value_or(0);
      traceWithLevel(kTraceLevelInfo, parameter.lengthTrace, static_cast<int>(length));
      if (length == 0) continue;
      cryptoext::WipedBuffer<char> text = writableCopy(value);
      const uint32_t nResult = parameter.set(_sipHandle, text.get());
      traceWithLevel(kTraceLevelInfo, parameter.resultTrace, static_cast<int>(nResult));
    }
    struct ColorParameter {
      const char *name;
      const char *trace;
      platform::Color NomerisCtlHandle::*member;
    };
    static const ColorParameter kColors[] = {
        {"BorderColorNormal", "Plugin parameter BorderColorNormal is: %@",
         &NomerisCtlHandle::_normalBorderColor},
        {"BorderColorFocused", "Plugin parameter BorderColorFocused is: %@",
         &NomerisCtlHandle::_focusedBorderColor},
        {"BackgroundColorNormal", "Plugin parameter BackgroundColorNormal is: %@",
         &NomerisCtlHandle::_normalBackgroundColor},
        {"BackgroundColorFocused", "Plugin parameter BackgroundColorFocused is: %@",
         &NomerisCtlHandle::_focusedBackgroundColor},
    };
    for (const ColorParameter &color : kColors) {
      if (const platform::String *value = find(color.name)) {
        traceWithLevel(kTraceLevelInfo, color.trace, value);
        if (auto parsed = colorFromString(*value)) this->*color.member = *parsed;
      }
    }
    struct WidthParameter {
      const char *name;
      const char *trace;
      int64_t NomerisCtlHandle::*member;
    };
    static const WidthParameter kWidths[] = {
        {"BorderWidthNormal", "Plugin parameter BorderWidthNormal is: %@",
         &NomerisCtlHandle::_normalBorderWidth},
        {"BorderWidthFocused", "Plugin parameter BorderWidthFocused is: %@",
         &NomerisCtlHandle::_focusedBorderWidth},
    };
    for (const WidthParameter &width : kWidths) {
      if (const platform::String *value = find(width.name)) {
        traceWithLevel(kTraceLevelInfo, width.trace, value);
        const int64_t parsed = value->integerValue();
        if (parsed >= kMinBorderWidth && parsed <= kMaxBorderWidth) this->*width.member = parsed;
      }
    }
    if (const platform::String *value = find("TextChangeCallBackFunc")) {
      traceWithLevel(kTraceLevelInfo, "Plugin parameter TextChangeCallBackFunc length : %d",
                     static_cast<int>(value->length()));
      if (!value->isEmpty()) _textChangeCallbackFunc = *value;
    }
  } catch (const std::exception &) {
    // Out of memory while reading the parameters: what was applied stays applied.
  }
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Operations

int32_t NomerisCtlHandle::inputCharactersLength() {
  int length = 0;
  const uint32_t nResult = GetInputCharacterLength(_sipHandle, &length);
  traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle>GetInputCharacterLength nResult %d",
                 static_cast<int>(nResult));
  return nResult == kResultOK ? length : 0;
}

void NomerisCtlHandle::clearAllInputCharacters() {
  if (inputCharactersLength() == 0) return;
  const uint32_t nResult = ClearAllCharacters(_sipHandle);
  traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle>ClearAllCharacters nResult %d",
                 static_cast<int>(nResult));
  if (nResult != kResultOK) return;
  forgetCharacterSizes();
  redrawNomeris();
  execTextChangeCallbackFunc();
}

bool NomerisCtlHandle::checkLengthIntensity() {
  const int64_t length = inputCharactersLength();
  return length <= _maxLength && length >= _minLength;
}

bool NomerisCtlHandle::checkComplexIntensity() {
  bool isMatch = false;
  const uint32_t nResult =
      SIPTraceStep("-[NomerisCtlHandle checkComplexIntensity]", "CheckCharactersMatchSelfReg",
                   CheckCharactersMatchSelfReg(_sipHandle, &isMatch));
  return nResult == kResultOK && isMatch;
}

bool NomerisCtlHandle::checkMatchRegex(const char *regex) {
  bool isMatch = false;
  uint32_t nResult = VESK_ERR_INVALID_ARG;
  if (regex != nullptr) {
    try {
      cryptoext::WipedBuffer<char> text = writableCopy(regex);
      nResult = CheckCharactersMatchReg(_sipHandle, text.get(), &isMatch);
    } catch (const std::exception &) {
      nResult = VESK_ERR_INVALID_ARG;
    }
  }
  SIPTraceStep("-[NomerisCtlHandle checkMatchRegex:]", "CheckCharactersMatchReg", nResult);
  return nResult == kResultOK && isMatch;
}

uint32_t NomerisCtlHandle::getBase64EncryptedInputValue(char **text) {
  return encryptedText("-[NomerisCtlHandle getBase64EncryptedInputValue:]",
                       "Check pszBase64EncryptedValue", "GetEncryptedValue", text,
                       [this](char **value) {
                         return GetEncryptedValue(_sipHandle, static_cast<int>(_cipherType),
                                                  static_cast<int>(_outputValueType), value);
                       });
}

uint32_t NomerisCtlHandle::getBase64EncryptedClientRandom(char **text) {
  // Cipher type 0 has no server key: the input core refuses the empty key text.
  char serverKey[sizeof(kServerSM2PublicKey)] = {};
  if (_cipherType != 0)
    std::copy(std::begin(kServerSM2PublicKey), std::end(kServerSM2PublicKey), serverKey);
  constexpr int kStringTypeBase64 = 0;
  return encryptedText("-[NomerisCtlHandle getBase64EncryptedClientRandom:]",
                       "Check pszBase64EncryptedClientRandom", "GetEncryptedClientRandom", text,
                       [&](char **random) {
                         return GetEncryptedClientRandom(_sipHandle,
                                                         static_cast<int>(_cipherType), serverKey,
                                                         kStringTypeBase64, random);
                       });
}

// ---------------------------------------------------------------------------------------------
// Drawing

void NomerisCtlHandle::cgDrawTextInCGContext(CGContextRef context) {
  if (_pluginInstance == nullptr || context == nullptr) return;
  const float w = static_cast<float>(_pluginInstance->window.width);
  const float h = static_cast<float>(_pluginInstance->window.height);
  // One dot per character, however many bytes of UTF-8 it took (never more dots than bytes).
  const int64_t count = std::min<int64_t>(static_cast<int64_t>(_inputCharacterSizes.size()),
                                          std::max<int32_t>(inputCharactersLength(), 0));

  context->saveState();
  // y grows downwards from the top edge.
  context->translate(0.0f, h);
  context->scale(1.0f, -1.0f);

  const platform::Rect box{0.0f, 0.0f, w, h};
  context->setFillColor(_isFocused ? _focusedBackgroundColor : _normalBackgroundColor);
  context->fillRect(box);
  context->setStrokeColor(_isFocused ? _focusedBorderColor : _normalBorderColor);
  context->setLineWidth(static_cast<float>(_isFocused ? _focusedBorderWidth : _normalBorderWidth));
  context->strokeRect(box);

  // As many dots as fit; before the window size is known nothing fits.
  context->setFillColor(platform::Color::black());
  const float diameter = 2.0f * (0.125f * h);
  const float pitch = 2.0f + diameter;
  const float room = (w - 3.0f - 1.0f - 2.0f) / pitch;
  const int64_t fit = room > 0.0f ? static_cast<int64_t>(room) : 0;
  const int64_t dots = std::min(count, fit);
  const float y = 0.5f * h - 0.125f * h;
  for (int64_t i = 0; i < dots; ++i) {
    const float x = i == 0 ? 4.0f : static_cast<float>(i) * pitch + 2.0f + 2.0f;
    context->fillEllipseInRect(platform::Rect{x, y, diameter, diameter});
  }

  // The caret after the last dot, kept inside the box.
  if (_isFocused && _isFocusIndicated) {
    const float x = dots == 0 ? 5.0f : static_cast<float>(dots) * pitch + 2.0f + 3.0f;
    if (x <= w) {
      context->setStrokeColor(platform::Color::black());
      context->setLineWidth(1.0f);
      context->beginPath();
      context->moveToPoint(x, h / 6.0f);
      context->addLineToPoint(x, h * 5.0f / 6.0f);
      context->strokePath();
    }
  }
  context->restoreState();
}

void NomerisCtlHandle::redrawNomeris() {
  if (browser == nullptr || _pluginInstance == nullptr) return;
  traceWithLevel(kTraceLevelInfo, "redrawNomeris npp:%p",
                 static_cast<void *>(_pluginInstance->npp));
  auto edge = [](uint32_t value) {
    return static_cast<uint16_t>(std::min<uint32_t>(value, 0xFFFF));
  };
  NPRect rect{};
  rect.top = 0;
  rect.left = 0;
  rect.bottom = edge(_pluginInstance->window.height);
  rect.right = edge(_pluginInstance->window.width);
  NPN_InvalidateRect(_pluginInstance->npp, &rect);
}

// ---------------------------------------------------------------------------------------------
// Script calls into the page

NPError NomerisCtlHandle::execJavascriptFunction(const platform::String &javascriptFunction) {
  traceWithLevel(kTraceLevelInfo,
                 "<NomerisCtlHandle execJavascriptFunction>javascriptFunction.length %zi",
                 static_cast<ssize_t>(javascriptFunction.length()));
  if (_pluginInstance == nullptr || javascriptFunction.isEmpty()) return NPERR_NO_ERROR;
  const std::string url = platform::formatString("javascript:%@", &javascriptFunction);
  const NPError npErr = NPN_GetURL(_pluginInstance->npp, url.c_str(), "_self");
  traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle execJavascriptFunction>npErr %d",
                 static_cast<int>(npErr));
  return npErr;
}

void NomerisCtlHandle::execTextChangeCallbackFunc() {
  const int32_t length = inputCharactersLength();
  traceWithLevel(
      kTraceLevelInfo,
      "<NomerisCtlHandle execTextChangeCallbackFunc>_nomerisPluginID %@, "
      "_textChangeCallbackFunc length %zi, length:%d",
      orNull(_nomerisPluginID),
      static_cast<ssize_t>(_textChangeCallbackFunc ? _textChangeCallbackFunc->length() : 0),
      static_cast<int>(length));
  if (!_nomerisPluginID || _nomerisPluginID->isEmpty() || !_textChangeCallbackFunc ||
      _textChangeCallbackFunc->isEmpty())
    return;
  // The id goes into a single-quoted script string: escaped, so it stays one string.
  const platform::String id = escapeForScriptString(*_nomerisPluginID);
  const auto script = platform::String::fromUTF8(platform::formatString(
      "%@('%@', %d)", &*_textChangeCallbackFunc, &id, static_cast<int>(length)));
  if (script) execJavascriptFunction(*script);
}

// ---------------------------------------------------------------------------------------------
// Helpers

platform::String NomerisCtlHandle::escapeForScriptString(const platform::String &text) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string out;
  out.reserve(text.length());
  // prefix, then the low `digits` hexadecimal digits of c, most significant first.
  auto appendEscape = [&out](const char16_t *prefix, char16_t c, int digits) {
    out += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
      out.push_back(kHex[(c >> shift) & 0xF]);
  };
  for (char16_t c : text.units()) {
    switch (c) {
      case u'\\':
      case u'\'':
      case u'"':
        out.push_back(u'\\');
        out.push_back(c);
        break;
      case u'%':  // the browser percent-decodes the URL before running it
      case u'#':  // a fragment mark in the URL
        appendEscape(u"\\x", c, 2);
        break;
      case u'\u2028':  // line terminators inside script strings
      case u'\u2029':
        appendEscape(u"\\u", c, 4);
        break;
      default:
        if (c < 0x20 || c == 0x7F) {  // control characters, line breaks and NUL
          appendEscape(u"\\x", c, 2);
        } else {
          out.push_back(c);
        }
        break;
    }
  }
  // Only ASCII escapes were added and every surrogate pair was kept: still well-formed.
  return platform::String::fromUTF16(out).value_or(platform::String());
}

void NomerisCtlHandle::traceWithLevel(int level, const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  try {
    text = platform::formatStringV(format, args);
  } catch (const std::exception &) {
    va_end(args);
    return;
  }
  va_end(args);
  TRACE(level, "%s", text.c_str());
}

int NomerisCtlHandle::decimalFromHex(char16_t digit) {
  if (digit >= u'0' && digit <= u'9') return digit - u'0';
  if (digit >= u'A' && digit <= u'F') return digit - u'A' + 10;
  if (digit >= u'a' && digit <= u'f') return digit - u'a' + 10;
  return 0;
}

std::optional<platform::Color> NomerisCtlHandle::colorFromString(const platform::String &text) {
  const size_t length = text.length();
  if (length != 4 && length != 7) {
    traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle colorFromString>%@ length invalid", &text);
    return std::nullopt;
  }
  auto isHexDigit = [](char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
  };
  bool valid = text.characterAtIndex(0) == u'#';
  for (size_t k = 1; valid && k < length; ++k) valid = isHexDigit(text.characterAtIndex(k));
  if (!valid) {
    traceWithLevel(kTraceLevelInfo, "<NomerisCtlHandle colorFromString>%@ invalid", &text);
    return std::nullopt;
  }
  int bytes[3];
  for (int k = 0; k < 3; ++k) {
    if (length == 4) {
      const int digit = decimalFromHex(text.characterAtIndex(1 + k));
      bytes[k] = digit * 16 + digit;
    } else {
      bytes[k] = decimalFromHex(text.characterAtIndex(1 + 2 * k)) * 16 +
                 decimalFromHex(text.characterAtIndex(2 + 2 * k));
    }
  }
  return platform::Color::calibratedRGB(static_cast<float>(bytes[0]) / 255.0f,
                                        static_cast<float>(bytes[1]) / 255.0f,
                                        static_cast<float>(bytes[2]) / 255.0f, 1.0f);
}
