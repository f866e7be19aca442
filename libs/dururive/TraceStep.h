// TraceStep.h: the step lines that every toolkit operation writes, one per step.
//
// Three shapes, formatted into a zero-filled 512-byte buffer (longer lines are cut) and handed
// to TraceInfo (level 3) or TraceError (level 1):
//   "[file(line)]:(operation -- step)\t\t--OK\n"
//   "[file(line):](operation -- step)\t\t--Failed:(0x%08x) [Reason:reason]\n"
//   "[file(line):](operation -- step)\t\t--Failed:(0x%08x) [Reason:reason] Openssl <error>\n"
// The last shape follows a failed crypto-library call and carries the text of the newest entry
// of the calling thread's error queue (the queue is left as it is). Every success line clears
// the queue, so that entry is one the failed call (or a callee of the step) pushed; a failed
// call that pushed nothing gets the second shape, without library text.
//
// Typical use inside an operation, one short call per step:
//   VESK_CHECK_STEP(NULL == ppBase64EncodedStr, "Check ppBase64EncodeStr", VESK_ERR_INVALID_ARG);
//   VESK_CHECK_CALL(nRet, "Base64DecodeEx", nRet);   // after another toolkit operation
//   if (1 != nResult) return VESK_STEP_FAILED_SSL("RAND_bytes", VESK_ERR_FAILED, "1 != nResult");
//   VESK_STEP_OK("RAND_bytes");
// The macros take the operation name from the enclosing function (__func__); call the
// TraceStep* functions directly where the operation name differs from the function's name.
#ifndef VESK_TRACE_STEP_H
#define VESK_TRACE_STEP_H

#include "VeskResultCodes.h"

// Size of one trace line buffer, terminating NUL included.
inline constexpr int VESK_TRACE_LINE_SIZE = 512;

// The reason written when a step's callee (another toolkit operation) failed. It is one fixed
// text whatever the caller names the variable holding the callee's result.
#define VESK_REASON_CALLEE_FAILED "VESK_OK != nResult"

// TraceSourceFile returns file without the source-root prefix that the build puts in front of
// the compiler's file name (a name outside the source root is returned unchanged).
const char* TraceSourceFile(const char* file);

// TraceStepOK writes the success line of one step at level 3 and clears the calling thread's
// error queue (the step's call succeeded, so what the queue holds is stale).
void TraceStepOK(const char* file, int line, const char* operation, const char* step);
// TraceStepWriteFailed writes the failure line of one step at level 1, in the library shape
// (the newest error text of the crypto library appended) when withLibraryError and the queue
// holds an entry; the queue is left as it is.
void TraceStepWriteFailed(const char* file, int line, const char* operation, const char* step,
                          VESK_RESULT code, const char* reason, bool withLibraryError);
// TraceStepFailed writes the failure line of one step at level 1 and returns code. Inline, so
// that the analyser sees the code come back unchanged (a failed step never reads as success).
[[nodiscard]] inline VESK_RESULT TraceStepFailed(const char* file, int line, const char* operation,
                                                 const char* step, VESK_RESULT code,
                                                 const char* reason) {
  TraceStepWriteFailed(file, line, operation, step, code, reason, false);
  return code;
}
// TraceStepFailedOpenssl writes the failure line of a step whose crypto-library call failed,
// with the library's newest error text appended, at level 1 and returns code.
[[nodiscard]] inline VESK_RESULT TraceStepFailedOpenssl(const char* file, int line,
                                                        const char* operation, const char* step,
                                                        VESK_RESULT code, const char* reason) {
  TraceStepWriteFailed(file, line, operation, step, code, reason, true);
  return code;
}

#define VESK_STEP_OK(step) TraceStepOK(__FILE__, __LINE__, __func__, (step))
#define VESK_STEP_FAILED(step, code, reason) \
  TraceStepFailed(__FILE__, __LINE__, __func__, (step), (code), (reason))
#define VESK_STEP_FAILED_SSL(step, code, reason) \
  TraceStepFailedOpenssl(__FILE__, __LINE__, __func__, (step), (code), (reason))

// VESK_CHECK_STEP: when the failure condition holds, writes the failure line with the
// condition's source text as the reason and returns code from the enclosing function;
// otherwise writes the success line.
#define VESK_CHECK_STEP(failed, step, code)                                         \
  do {                                                                              \
    if (failed) return TraceStepFailed(__FILE__, __LINE__, __func__, (step), (code), #failed); \
    TraceStepOK(__FILE__, __LINE__, __func__, (step));                              \
  } while (0)
// VESK_CHECK_STEP_SSL: the same after a crypto-library call (library shape on failure).
#define VESK_CHECK_STEP_SSL(failed, step, code)                                     \
  do {                                                                              \
    if (failed)                                                                     \
      return TraceStepFailedOpenssl(__FILE__, __LINE__, __func__, (step), (code), #failed); \
    TraceStepOK(__FILE__, __LINE__, __func__, (step));                              \
  } while (0)

// VESK_CHECK_CALL: after a call of another toolkit operation that returned result: when result
// is not VESK_OK, writes the failure line with the reason VESK_REASON_CALLEE_FAILED and returns
// code from the enclosing function (usually result itself: the callee's code is passed on);
// otherwise writes the success line.
#define VESK_CHECK_CALL(result, step, code) VESK_CHECK_OP_CALL(__func__, result, step, code)
// VESK_CHECK_CALL_SSL: the same with the library shape on failure, for a callee whose failure
// leaves the crypto library's error text to report.
#define VESK_CHECK_CALL_SSL(result, step, code) VESK_CHECK_OP_CALL_SSL(__func__, result, step, code)

// The same checks for a helper that writes the step lines of the operation it serves, whose
// name it is given (the lines then read as the operation's own).
#define VESK_OP_STEP_OK(operation, step) TraceStepOK(__FILE__, __LINE__, (operation), (step))
#define VESK_CHECK_OP_STEP(operation, failed, step, code)                                 \
  do {                                                                                     \
    if (failed)                                                                            \
      return TraceStepFailed(__FILE__, __LINE__, (operation), (step), (code), #failed);    \
    TraceStepOK(__FILE__, __LINE__, (operation), (step));                                  \
  } while (0)
#define VESK_CHECK_OP_STEP_SSL(operation, failed, step, code)                             \
  do {                                                                                     \
    if (failed)                                                                            \
      return TraceStepFailedOpenssl(__FILE__, __LINE__, (operation), (step), (code),       \
                                    #failed);                                              \
    TraceStepOK(__FILE__, __LINE__, (operation), (step));                                  \
  } while (0)

// VESK_CHECK_OP_STEP_AS: VESK_CHECK_OP_STEP with the reason text given instead of the
// condition's source text.
#define VESK_CHECK_OP_STEP_AS(operation, failed, step, code, reason)                       \
  do {                                                                                     \
    if (failed) return TraceStepFailed(__FILE__, __LINE__, (operation), (step), (code), (reason)); \
    TraceStepOK(__FILE__, __LINE__, (operation), (step));                                  \
  } while (0)
// VESK_CHECK_OP_STEP_SSL_AS: the same after a crypto-library call (library shape on failure).
#define VESK_CHECK_OP_STEP_SSL_AS(operation, failed, step, code, reason)                   \
  do {                                                                                     \
    if (failed)                                                                            \
      return TraceStepFailedOpenssl(__FILE__, __LINE__, (operation), (step), (code),       \
                                    (reason));                                             \
    TraceStepOK(__FILE__, __LINE__, (operation), (step));                                  \
  } while (0)

// VESK_CHECK_OP_CALL: VESK_CHECK_CALL for a helper that writes the lines of operation.
#define VESK_CHECK_OP_CALL(operation, result, step, code) \
  VESK_CHECK_OP_STEP_AS(operation, VESK_OK != (result), step, code, VESK_REASON_CALLEE_FAILED)
// VESK_CHECK_OP_CALL_SSL: the same with the library shape on failure.
#define VESK_CHECK_OP_CALL_SSL(operation, result, step, code) \
  VESK_CHECK_OP_STEP_SSL_AS(operation, VESK_OK != (result), step, code, VESK_REASON_CALLEE_FAILED)

#endif  // VESK_TRACE_STEP_H
