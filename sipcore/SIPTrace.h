// SIPTrace.h: the step trace line of the secure input core and the plug-in.
//
// Each step of an operation writes one line through the logging facade:
//   "<operation> - <step> success"            at TRACE_LEVEL_INFO (3), or
//   "<operation> - <step> failed(0x%08x)"     at TRACE_LEVEL_ERROR (1),
// the code as eight lower-case hexadecimal digits. Lines carry names, lengths and result codes
// only: never the typed value, nor a random, nor a key.
#ifndef SIP_TRACE_H
#define SIP_TRACE_H

// Step names shared by every operation that allocates.
#define SIP_STEP_ALLOCATE_MEMORY "ALLOCATE_MEMORY : New buffer"
#define SIP_STEP_ALLOCATE_OBJECT "ALLOCATE_OBJECT : New object"

// SIPTraceWriteStep writes the step line of pszOperation's step pszStep: the success line when
// nResult is 0, the failure line with nResult otherwise. The line is formatted into a zeroed
// 512-byte buffer (longer lines are cut at 511 characters) and handed to TRACE as text, never as
// a format. A null name is written as the empty text.
void SIPTraceWriteStep(const char *pszOperation, const char *pszStep, unsigned int nResult);

// SIPTraceStep writes the step line (SIPTraceWriteStep) and returns nResult, so that a step can
// be traced and its code returned in one line:
//   if (pszReg == nullptr)
//     return SIPTraceStep("CheckRegexMatch", "Check pszReg", VESK_ERR_INVALID_ARG);
// Inline, so that the analyser sees the code come back unchanged.
inline unsigned int SIPTraceStep(const char *pszOperation, const char *pszStep,
                                 unsigned int nResult) {
  SIPTraceWriteStep(pszOperation, pszStep, nResult);
  return nResult;
}

// SIPTraceCheck traces a checking step of pszOperation: the success line when bPassed, else the
// failure line with nFailure. Returns 0 or nFailure:
//   if ((nResult = SIPTraceCheck(kOp, "Check pszSalt", pszSalt != nullptr,
//                                VESK_ERR_INVALID_ARG)) != 0)
//     return nResult;
// Inline, so that the analyser knows after such a check that the condition held.
inline unsigned int SIPTraceCheck(const char *pszOperation, const char *pszStep, bool bPassed,
                                  unsigned int nFailure) {
  const unsigned int nResult = bPassed ? 0 : nFailure;
  SIPTraceWriteStep(pszOperation, pszStep, nResult);
  return nResult;
}

// SIP_TRACE_STEP traces a step of the enclosing function, whose name is the operation's name.
#define SIP_TRACE_STEP(pszStep, nResult) SIPTraceStep(__func__, (pszStep), (nResult))

#endif  // SIP_TRACE_H
