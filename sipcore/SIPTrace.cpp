// The step trace line of the secure input core and the plug-in.
#include "SIPTrace.h"

#include <cstdio>

#include "vesk_zlog.h"

void SIPTraceWriteStep(const char *pszOperation, const char *pszStep, unsigned int nResult) {
  char szTrace[512] = {0};
  const char *pszOp = pszOperation != nullptr ? pszOperation : "";
  const char *pszName = pszStep != nullptr ? pszStep : "";
  if (nResult == 0) {
    snprintf(szTrace, sizeof(szTrace), "%s - %s success", pszOp, pszName);
    TRACE(TRACE_LEVEL_INFO, "%s", szTrace);
  } else {
    snprintf(szTrace, sizeof(szTrace), "%s - %s failed(0x%08x)", pszOp, pszName, nResult);
    TRACE(TRACE_LEVEL_ERROR, "%s", szTrace);
  }
}
