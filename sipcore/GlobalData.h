// GlobalData.h: the process-wide registry of live input-core handles.
//
// vtrSIPHandleSet holds every live SIPHandle in order of registration and owns the objects:
// removing an entry destroys its object. A pointer is a handle exactly while it is an entry.
// No lock: all calls come from one thread.
#ifndef SIP_GLOBAL_DATA_H
#define SIP_GLOBAL_DATA_H

#include <vector>

class SIPHandle;

// The live handles, in order of registration.
extern std::vector<SIPHandle *> vtrSIPHandleSet;

// IsKnownSIPHandle: true when pSIPHandle is an entry (null: false).
bool IsKnownSIPHandle(SIPHandle *pSIPHandle);
// AddSIPHandle appends pSIPHandle unless it is null or already an entry. Returns false only
// when the registry cannot grow (out of memory); the object is then not registered.
bool AddSIPHandle(SIPHandle *pSIPHandle);
// RemoveSIPHandle destroys an entry's object and erases the entry, keeping the order of the
// others; an unregistered pointer is left alone.
void RemoveSIPHandle(SIPHandle *pSIPHandle);
// GetSIPHandleCounter: the number of entries.
int GetSIPHandleCounter();

#endif  // SIP_GLOBAL_DATA_H
