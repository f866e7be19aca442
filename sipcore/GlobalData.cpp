// The registry of live input-core handles.
#include "GlobalData.h"

#include <algorithm>

#include "SIPHandle.h"

std::vector<SIPHandle *> vtrSIPHandleSet;

bool IsKnownSIPHandle(SIPHandle *pSIPHandle) {
  if (pSIPHandle == nullptr) return false;
  // A linear scan that recognises a handle by its address only.
  return std::find(vtrSIPHandleSet.begin(), vtrSIPHandleSet.end(), pSIPHandle) !=
         vtrSIPHandleSet.end();
}

bool AddSIPHandle(SIPHandle *pSIPHandle) {
  if (pSIPHandle == nullptr) return false;
  // A handle that is already listed answers true without a second entry, so each object appears
  // once and RemoveSIPHandle frees it once.
  if (IsKnownSIPHandle(pSIPHandle)) return true;
  try {
    vtrSIPHandleSet.push_back(pSIPHandle);
  } catch (...) {
    return false;
  }
  return true;
}

void RemoveSIPHandle(SIPHandle *pSIPHandle) {
  const auto it = std::find(vtrSIPHandleSet.begin(), vtrSIPHandleSet.end(), pSIPHandle);
  if (pSIPHandle == nullptr || it == vtrSIPHandleSet.end()) return;
  // The entry is erased before the delete, so the registry never lists a destroyed object.
  vtrSIPHandleSet.erase(it);
  delete pSIPHandle;
}

int GetSIPHandleCounter() { return static_cast<int>(vtrSIPHandleSet.size()); }
