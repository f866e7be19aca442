// The browser plug-in interface as this plug-in and its host speak it: instances, error
// values, the window record, scriptable objects and their class record, identifiers, script
// values, streams, the browser's function table and the plug-in's function table, and the
// key, mouse, focus, draw and text-input events with the drawing context.
//
// C-shaped declarations (plain structures, function pointers, C linkage for the function
// types), for C++ translation units: the event record's text and drawing handle are the
// platform layer's String and DrawingContext.
//
// Every structure shared with a browser has the interface's binary layout, field for field,
// so that the plug-in works in any browser of that interface and not only in npbrowser (the
// window record is the Cocoa one, without the X11 display field). Table slots that neither
// the plug-in nor npbrowser uses are plain `void *`: they keep their place and size.
#ifndef VESK_PLATFORM_NPAPI_H
#define VESK_PLATFORM_NPAPI_H

#include <cstdint>

namespace platform {
class String;
class DrawingContext;
}  // namespace platform

// Text of the event record and the drawing context of draw events.
typedef platform::String NPNSString;
typedef platform::DrawingContext *CGContextRef;

extern "C" {

typedef unsigned char NPBool;
typedef int16_t NPError;
typedef int16_t NPReason;
typedef char NPUTF8;
typedef char *NPMIMEType;

// Error values.
constexpr NPError NPERR_NO_ERROR = 0;
constexpr NPError NPERR_GENERIC_ERROR = 1;
constexpr NPError NPERR_INVALID_INSTANCE_ERROR = 2;
constexpr NPError NPERR_INVALID_FUNCTABLE_ERROR = 3;
constexpr NPError NPERR_OUT_OF_MEMORY_ERROR = 5;
constexpr NPError NPERR_INCOMPATIBLE_VERSION_ERROR = 8;

// An instance: one embedded box. pdata belongs to the plug-in, ndata to the browser.
typedef struct NPP_t {
  void *pdata;
  void *ndata;
} NPP_t;
typedef NPP_t *NPP;

// A rectangle in 16-bit window coordinates.
typedef struct NPRect {
  uint16_t top;
  uint16_t left;
  uint16_t bottom;
  uint16_t right;
} NPRect;

typedef void *NPRegion;

typedef enum : int32_t {
  NPWindowTypeWindow = 1,
  NPWindowTypeDrawable = 2,
} NPWindowType;

// The window record handed to the plug-in's set-window call.
typedef struct NPWindow {
  void *window;
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
  NPRect clipRect;
  NPWindowType type;
} NPWindow;

// Saved instance data (handed over at destruction; this plug-in saves none).
typedef struct NPSavedData {
  int32_t len;
  void *buf;
} NPSavedData;

// A data stream between browser and plug-in.
typedef struct NPStream {
  void *pdata;
  void *ndata;
  const char *url;
  uint32_t end;
  uint32_t lastmodified;
  void *notifyData;
  const char *headers;
} NPStream;

typedef struct NPByteRange {
  int32_t offset;
  uint32_t length;
  struct NPByteRange *next;
} NPByteRange;

// Print requests are opaque to this plug-in.
typedef struct NPPrint NPPrint;

// Stream type: the stream is delivered as a file only.
constexpr uint16_t NP_ASFILEONLY = 4;

// Values the plug-in asks the browser for (get-value).
typedef enum : int32_t {
  NPNVsupportsCoreGraphicsBool = 2001,
  NPNVsupportsCocoaBool = 3001,
} NPNVariable;

// Values of the plug-in: asked by the browser (get-value) or set by the plug-in (set-value).
typedef enum : int32_t {
  NPPVpluginScriptableNPObject = 15,
  NPPVpluginDrawingModel = 1000,
  NPPVpluginEventModel = 1001,
} NPPVariable;

// The values set for NPPVpluginDrawingModel and NPPVpluginEventModel.
constexpr int32_t NPDrawingModelCoreGraphics = 1;
constexpr int32_t NPEventModelCocoa = 1;

// Identifiers of script names (strings) or indices (integers), interned by the browser.
typedef void *NPIdentifier;

// UTF-8 text of a script value: not NUL-terminated; the length counts bytes.
typedef struct NPString {
  const NPUTF8 *UTF8Characters;
  uint32_t UTF8Length;
} NPString;

typedef enum : int32_t {
  NPVariantType_Void = 0,
  NPVariantType_Null = 1,
  NPVariantType_Bool = 2,
  NPVariantType_Int32 = 3,
  NPVariantType_Double = 4,
  NPVariantType_String = 5,
  NPVariantType_Object = 6,
} NPVariantType;

// Scriptable objects: a header (class, reference count) that the plug-in's object begins
// with; the browser keeps the count and calls deallocate when it reaches 0.
struct NPClass;
typedef struct NPObject {
  struct NPClass *_class;
  uint32_t referenceCount;
} NPObject;

// A script value. A String's characters returned to the browser come from its allocator.
typedef struct NPVariant {
  NPVariantType type;
  union {
    bool boolValue;
    int32_t intValue;
    double doubleValue;
    NPString stringValue;
    NPObject *objectValue;
  } value;
} NPVariant;

typedef NPObject *(*NPAllocateFunctionPtr)(NPP npp, struct NPClass *aClass);
typedef void (*NPDeallocateFunctionPtr)(NPObject *npobj);
typedef void (*NPInvalidateFunctionPtr)(NPObject *npobj);
typedef bool (*NPHasMethodFunctionPtr)(NPObject *npobj, NPIdentifier name);
typedef bool (*NPInvokeFunctionPtr)(NPObject *npobj, NPIdentifier name, const NPVariant *args,
                                    uint32_t argCount, NPVariant *result);
typedef bool (*NPInvokeDefaultFunctionPtr)(NPObject *npobj, const NPVariant *args,
                                           uint32_t argCount, NPVariant *result);
typedef bool (*NPHasPropertyFunctionPtr)(NPObject *npobj, NPIdentifier name);
typedef bool (*NPGetPropertyFunctionPtr)(NPObject *npobj, NPIdentifier name, NPVariant *result);
typedef bool (*NPSetPropertyFunctionPtr)(NPObject *npobj, NPIdentifier name,
                                         const NPVariant *value);
typedef bool (*NPRemovePropertyFunctionPtr)(NPObject *npobj, NPIdentifier name);
typedef bool (*NPEnumerationFunctionPtr)(NPObject *npobj, NPIdentifier **value, uint32_t *count);
typedef bool (*NPConstructFunctionPtr)(NPObject *npobj, const NPVariant *args, uint32_t argCount,
                                       NPVariant *result);

// The structure version of a class record with every field below.
constexpr uint32_t NP_CLASS_STRUCT_VERSION = 3;

// A class record; absent callbacks are null.
typedef struct NPClass {
  uint32_t structVersion;
  NPAllocateFunctionPtr allocate;
  NPDeallocateFunctionPtr deallocate;
  NPInvalidateFunctionPtr invalidate;
  NPHasMethodFunctionPtr hasMethod;
  NPInvokeFunctionPtr invoke;
  NPInvokeDefaultFunctionPtr invokeDefault;
  NPHasPropertyFunctionPtr hasProperty;
  NPGetPropertyFunctionPtr getProperty;
  NPSetPropertyFunctionPtr setProperty;
  NPRemovePropertyFunctionPtr removeProperty;
  NPEnumerationFunctionPtr enumerate;
  NPConstructFunctionPtr construct;
} NPClass;

// ---- The browser's function table ----

typedef NPError (*NPN_GetURLProcPtr)(NPP instance, const char *url, const char *window);
typedef NPError (*NPN_PostURLProcPtr)(NPP instance, const char *url, const char *window,
                                      uint32_t len, const char *buf, NPBool file);
typedef NPError (*NPN_RequestReadProcPtr)(NPStream *stream, NPByteRange *rangeList);
typedef NPError (*NPN_NewStreamProcPtr)(NPP instance, NPMIMEType type, const char *window,
                                        NPStream **stream);
typedef int32_t (*NPN_WriteProcPtr)(NPP instance, NPStream *stream, int32_t len, void *buffer);
typedef NPError (*NPN_DestroyStreamProcPtr)(NPP instance, NPStream *stream, NPReason reason);
typedef void (*NPN_StatusProcPtr)(NPP instance, const char *message);
typedef const char *(*NPN_UserAgentProcPtr)(NPP instance);
typedef void *(*NPN_MemAllocProcPtr)(uint32_t size);
typedef void (*NPN_MemFreeProcPtr)(void *ptr);
typedef uint32_t (*NPN_MemFlushProcPtr)(uint32_t size);
typedef void (*NPN_ReloadPluginsProcPtr)(NPBool reloadPages);
typedef NPError (*NPN_GetURLNotifyProcPtr)(NPP instance, const char *url, const char *window,
                                           void *notifyData);
typedef NPError (*NPN_PostURLNotifyProcPtr)(NPP instance, const char *url, const char *window,
                                            uint32_t len, const char *buf, NPBool file,
                                            void *notifyData);
typedef NPError (*NPN_GetValueProcPtr)(NPP instance, NPNVariable variable, void *value);
typedef NPError (*NPN_SetValueProcPtr)(NPP instance, NPPVariable variable, void *value);
typedef void (*NPN_InvalidateRectProcPtr)(NPP instance, NPRect *rect);
typedef void (*NPN_InvalidateRegionProcPtr)(NPP instance, NPRegion region);
typedef void (*NPN_ForceRedrawProcPtr)(NPP instance);
typedef NPIdentifier (*NPN_GetStringIdentifierProcPtr)(const NPUTF8 *name);
typedef void (*NPN_GetStringIdentifiersProcPtr)(const NPUTF8 **names, int32_t nameCount,
                                                NPIdentifier *identifiers);
typedef NPIdentifier (*NPN_GetIntIdentifierProcPtr)(int32_t intid);
typedef bool (*NPN_IdentifierIsStringProcPtr)(NPIdentifier identifier);
typedef NPUTF8 *(*NPN_UTF8FromIdentifierProcPtr)(NPIdentifier identifier);
typedef int32_t (*NPN_IntFromIdentifierProcPtr)(NPIdentifier identifier);
typedef NPObject *(*NPN_CreateObjectProcPtr)(NPP npp, NPClass *aClass);
typedef NPObject *(*NPN_RetainObjectProcPtr)(NPObject *obj);
typedef void (*NPN_ReleaseObjectProcPtr)(NPObject *obj);
typedef bool (*NPN_InvokeProcPtr)(NPP npp, NPObject *obj, NPIdentifier methodName,
                                  const NPVariant *args, uint32_t argCount, NPVariant *result);
typedef bool (*NPN_InvokeDefaultProcPtr)(NPP npp, NPObject *obj, const NPVariant *args,
                                         uint32_t argCount, NPVariant *result);
typedef bool (*NPN_EvaluateProcPtr)(NPP npp, NPObject *obj, NPString *script, NPVariant *result);
typedef bool (*NPN_GetPropertyProcPtr)(NPP npp, NPObject *obj, NPIdentifier propertyName,
                                       NPVariant *result);
typedef bool (*NPN_SetPropertyProcPtr)(NPP npp, NPObject *obj, NPIdentifier propertyName,
                                       const NPVariant *value);
typedef bool (*NPN_RemovePropertyProcPtr)(NPP npp, NPObject *obj, NPIdentifier propertyName);
typedef bool (*NPN_HasPropertyProcPtr)(NPP npp, NPObject *obj, NPIdentifier propertyName);
typedef bool (*NPN_HasMethodProcPtr)(NPP npp, NPObject *obj, NPIdentifier methodName);
typedef void (*NPN_ReleaseVariantValueProcPtr)(NPVariant *variant);
typedef void (*NPN_SetExceptionProcPtr)(NPObject *obj, const NPUTF8 *message);
typedef bool (*NPN_EnumerateProcPtr)(NPP npp, NPObject *obj, NPIdentifier **identifiers,
                                     uint32_t *count);
typedef void (*NPN_PluginThreadAsyncCallProcPtr)(NPP instance, void (*func)(void *),
                                                 void *userData);
typedef bool (*NPN_ConstructProcPtr)(NPP npp, NPObject *obj, const NPVariant *args,
                                     uint32_t argCount, NPVariant *result);

// size: the table's size in bytes; version: major in the high byte, minor in the low byte.
// A browser fills the slots it has; entries past the size field are not there at all.
typedef struct NPNetscapeFuncs {
  uint16_t size;
  uint16_t version;
  NPN_GetURLProcPtr geturl;
  NPN_PostURLProcPtr posturl;
  NPN_RequestReadProcPtr requestread;
  NPN_NewStreamProcPtr newstream;
  NPN_WriteProcPtr write;
  NPN_DestroyStreamProcPtr destroystream;
  NPN_StatusProcPtr status;
  NPN_UserAgentProcPtr uagent;
  NPN_MemAllocProcPtr memalloc;
  NPN_MemFreeProcPtr memfree;
  NPN_MemFlushProcPtr memflush;
  NPN_ReloadPluginsProcPtr reloadplugins;
  void *getJavaEnv;
  void *getJavaPeer;
  NPN_GetURLNotifyProcPtr geturlnotify;
  NPN_PostURLNotifyProcPtr posturlnotify;
  NPN_GetValueProcPtr getvalue;
  NPN_SetValueProcPtr setvalue;
  NPN_InvalidateRectProcPtr invalidaterect;
  NPN_InvalidateRegionProcPtr invalidateregion;
  NPN_ForceRedrawProcPtr forceredraw;
  NPN_GetStringIdentifierProcPtr getstringidentifier;
  NPN_GetStringIdentifiersProcPtr getstringidentifiers;
  NPN_GetIntIdentifierProcPtr getintidentifier;
  NPN_IdentifierIsStringProcPtr identifierisstring;
  NPN_UTF8FromIdentifierProcPtr utf8fromidentifier;
  NPN_IntFromIdentifierProcPtr intfromidentifier;
  NPN_CreateObjectProcPtr createobject;
  NPN_RetainObjectProcPtr retainobject;
  NPN_ReleaseObjectProcPtr releaseobject;
  NPN_InvokeProcPtr invoke;
  NPN_InvokeDefaultProcPtr invokeDefault;
  NPN_EvaluateProcPtr evaluate;
  NPN_GetPropertyProcPtr getproperty;
  NPN_SetPropertyProcPtr setproperty;
  NPN_RemovePropertyProcPtr removeproperty;
  NPN_HasPropertyProcPtr hasproperty;
  NPN_HasMethodProcPtr hasmethod;
  NPN_ReleaseVariantValueProcPtr releasevariantvalue;
  NPN_SetExceptionProcPtr setexception;
  void *pushpopupsenabledstate;
  void *poppopupsenabledstate;
  NPN_EnumerateProcPtr enumerate;
  NPN_PluginThreadAsyncCallProcPtr pluginthreadasynccall;
  NPN_ConstructProcPtr construct;
  void *getvalueforurl;
  void *setvalueforurl;
  void *getauthenticationinfo;
  void *scheduletimer;
  void *unscheduletimer;
  void *popupcontextmenu;
  void *convertpoint;
  void *handleevent;
  void *unfocusinstance;
  void *urlredirectresponse;
} NPNetscapeFuncs;

// ---- The plug-in's function table ----

typedef NPError (*NPP_NewProcPtr)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc,
                                  char *argn[], char *argv[], NPSavedData *saved);
typedef NPError (*NPP_DestroyProcPtr)(NPP instance, NPSavedData **save);
typedef NPError (*NPP_SetWindowProcPtr)(NPP instance, NPWindow *window);
typedef NPError (*NPP_NewStreamProcPtr)(NPP instance, NPMIMEType type, NPStream *stream,
                                        NPBool seekable, uint16_t *stype);
typedef NPError (*NPP_DestroyStreamProcPtr)(NPP instance, NPStream *stream, NPReason reason);
typedef void (*NPP_StreamAsFileProcPtr)(NPP instance, NPStream *stream, const char *fname);
typedef int32_t (*NPP_WriteReadyProcPtr)(NPP instance, NPStream *stream);
typedef int32_t (*NPP_WriteProcPtr)(NPP instance, NPStream *stream, int32_t offset, int32_t len,
                                    void *buffer);
typedef void (*NPP_PrintProcPtr)(NPP instance, NPPrint *platformPrint);
typedef int16_t (*NPP_HandleEventProcPtr)(NPP instance, void *event);
typedef void (*NPP_URLNotifyProcPtr)(NPP instance, const char *url, NPReason reason,
                                     void *notifyData);
typedef NPError (*NPP_GetValueProcPtr)(NPP instance, NPPVariable variable, void *value);
typedef NPError (*NPP_SetValueProcPtr)(NPP instance, NPNVariable variable, void *value);

typedef struct NPPluginFuncs {
  uint16_t size;
  uint16_t version;
  NPP_NewProcPtr newp;
  NPP_DestroyProcPtr destroy;
  NPP_SetWindowProcPtr setwindow;
  NPP_NewStreamProcPtr newstream;
  NPP_DestroyStreamProcPtr destroystream;
  NPP_StreamAsFileProcPtr asfile;
  NPP_WriteReadyProcPtr writeready;
  NPP_WriteProcPtr write;
  NPP_PrintProcPtr print;
  NPP_HandleEventProcPtr event;
  NPP_URLNotifyProcPtr urlnotify;
  void *javaClass;  // not used by this plug-in, which leaves it untouched
  NPP_GetValueProcPtr getvalue;
  NPP_SetValueProcPtr setvalue;
  // Later additions to the table; this plug-in leaves them untouched too.
  void *gotfocus;
  void *lostfocus;
  void *urlredirectnotify;
  void *clearsitedata;
  void *getsitesforclearing;
  void *didComposite;
} NPPluginFuncs;

// ---- Events ----

typedef enum : int32_t {
  NPCocoaEventDrawRect = 1,
  NPCocoaEventMouseDown = 2,
  NPCocoaEventMouseUp = 3,
  NPCocoaEventMouseMoved = 4,
  NPCocoaEventMouseEntered = 5,
  NPCocoaEventMouseExited = 6,
  NPCocoaEventMouseDragged = 7,
  NPCocoaEventKeyDown = 8,
  NPCocoaEventKeyUp = 9,
  NPCocoaEventFlagsChanged = 10,
  NPCocoaEventFocusChanged = 11,
  NPCocoaEventWindowFocusChanged = 12,
  NPCocoaEventScrollWheel = 13,
  NPCocoaEventTextInput = 14,
} NPCocoaEventType;

// Modifier bits of key and mouse events.
constexpr uint32_t NPCocoaModifierCapsLock = 0x10000;
constexpr uint32_t NPCocoaModifierShift = 0x20000;
constexpr uint32_t NPCocoaModifierControl = 0x40000;
constexpr uint32_t NPCocoaModifierOption = 0x80000;
constexpr uint32_t NPCocoaModifierCommand = 0x100000;
constexpr uint32_t NPCocoaModifierFunction = 0x800000;

// An event: its type, the record's format version (0), then the data of its kind.
typedef struct NPCocoaEvent {
  NPCocoaEventType type;
  uint32_t version;
  union {
    struct {  // mouse down, up, moved, entered, exited, dragged; scroll wheel
      uint32_t modifierFlags;
      double pluginX;
      double pluginY;
      int32_t buttonNumber;
      int32_t clickCount;
      double deltaX;  // scroll and drag distances
      double deltaY;
      double deltaZ;
    } mouse;
    struct {  // key down, key up, flags changed
      uint32_t modifierFlags;
      const NPNSString *characters;  // UTF-16 code units
      const NPNSString *charactersIgnoringModifiers;
      NPBool isARepeat;
      uint16_t keyCode;  // the virtual key code
    } key;
    struct {  // focus changed, window focus changed
      NPBool hasFocus;
    } focus;
    struct {  // draw: the context to draw into and the area to draw
      CGContextRef context;
      double x;
      double y;
      double width;
      double height;
    } draw;
    struct {  // text input: text composed by an input method
      const NPNSString *text;
    } text;
  } data;
} NPCocoaEvent;

}  // extern "C"

// Small helpers to set script values.
inline void NPVariantSetVoid(NPVariant *v) { v->type = NPVariantType_Void; }
inline void NPVariantSetNull(NPVariant *v) { v->type = NPVariantType_Null; }
inline void NPVariantSetBool(NPVariant *v, bool value) {
  v->type = NPVariantType_Bool;
  v->value.boolValue = value;
}
inline void NPVariantSetInt32(NPVariant *v, int32_t value) {
  v->type = NPVariantType_Int32;
  v->value.intValue = value;
}
inline void NPVariantSetDouble(NPVariant *v, double value) {
  v->type = NPVariantType_Double;
  v->value.doubleValue = value;
}
// The variant refers to chars (not copied) of length bytes.
inline void NPVariantSetString(NPVariant *v, const NPUTF8 *chars, uint32_t length) {
  v->type = NPVariantType_String;
  v->value.stringValue.UTF8Characters = chars;
  v->value.stringValue.UTF8Length = length;
}

#endif  // VESK_PLATFORM_NPAPI_H
