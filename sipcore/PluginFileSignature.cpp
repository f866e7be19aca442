// PluginFileSignature.cpp: a file checked against its detached PKCS#1 signature file.
#include "PluginFileSignature.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <openssl/objects.h>

#include "RSADataSigning.h"
#include "SIPTrace.h"
#include "VeskResultCodes.h"

namespace {

struct FileCloser {
  void operator()(FILE *fp) const { fclose(fp); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

}  // namespace

unsigned int ReadFileSimple(FILE *fpFile, unsigned char **ppbyData, int *pnLength) {
  static const char kOperation[] = "ReadFileSimple";
  unsigned int nResult = 0;
  if ((nResult = SIPTraceCheck(kOperation, "Check parameter",
                               fpFile != nullptr && ppbyData != nullptr && pnLength != nullptr,
                               VESK_ERR_INVALID_ARG)) != 0)
    return nResult;

  // A pipe or a terminal cannot seek; a directory opens but has no size of its own (ext4 gives
  // LONG_MAX); a file of INT_MAX bytes or more does not fit the length.
  long nFileSize = -1;
  if (fseek(fpFile, 0, SEEK_END) == 0) nFileSize = ftell(fpFile);
  if ((nResult =
           SIPTraceCheck(kOperation, "Check file size",
                         nFileSize >= 0 && nFileSize < INT_MAX && fseek(fpFile, 0, SEEK_SET) == 0,
                         VESK_ERR_INVALID_ARG)) != 0)
    return nResult;

  const size_t nLength = static_cast<size_t>(nFileSize);
  std::unique_ptr<unsigned char[]> pbyData(new (std::nothrow) unsigned char[nLength + 1]());
  if (pbyData == nullptr)
    return SIPTraceStep(kOperation, SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  SIPTraceStep(kOperation, SIP_STEP_ALLOCATE_MEMORY, VESK_OK);

  // A short read without an error (the file shrank) leaves zeros; an error is a failure.
  const size_t nRead = fread(pbyData.get(), 1, nLength, fpFile);
  if ((nResult = SIPTraceCheck(kOperation, "fread", nRead == nLength || ferror(fpFile) == 0,
                               VESK_ERR_INVALID_ARG)) != 0)
    return nResult;

  *ppbyData = pbyData.release();
  *pnLength = static_cast<int>(nFileSize);
  return 0;
}

unsigned int VerifyPluginFileSignature(const char *pszSrcFilePath, const char *pszPKCS1SigFilePath,
                                       const char *pszBase64VerifyCert) {
  static const char kOperation[] = "VerifyPluginFileSignature";
  unsigned int nResult = 0;
  if ((nResult = SIPTraceCheck(kOperation, "Check pszSrcFilePath", pszSrcFilePath != nullptr,
                               VESK_ERR_INVALID_ARG)) != 0)
    return nResult;
  if ((nResult = SIPTraceCheck(kOperation, "Check pszPKCS1SigFilePath",
                               pszPKCS1SigFilePath != nullptr, VESK_ERR_INVALID_ARG)) != 0)
    return nResult;
  if ((nResult = SIPTraceCheck(kOperation, "Check pszBase64VerifyCert",
                               pszBase64VerifyCert != nullptr, VESK_ERR_INVALID_ARG)) != 0)
    return nResult;

  FilePtr fpSrcFile(fopen(pszSrcFilePath, "rb"));
  if ((nResult = SIPTraceCheck(kOperation, "fopen pszSrcFilePath", fpSrcFile != nullptr,
                               VESK_ERR_INVALID_ARG)) != 0)
    return nResult;
  FilePtr fpPkcs1SigFile(fopen(pszPKCS1SigFilePath, "rb"));
  if ((nResult = SIPTraceCheck(kOperation, "fopen pszPKCS1SigFilePath", fpPkcs1SigFile != nullptr,
                               VESK_ERR_INVALID_ARG)) != 0)
    return nResult;

  unsigned char *pbySigFileData = nullptr;
  int nSigFileSize = 0;
  nResult = ReadFileSimple(fpPkcs1SigFile.get(), &pbySigFileData, &nSigFileSize);
  std::unique_ptr<unsigned char[]> sigFileData(pbySigFileData);
  if (SIPTraceStep(kOperation, "ReadFileSimple for fpPkcs1SigFile", nResult) != 0) return nResult;

  // The text ends at the first NUL: a NUL inside the file shortens it, and the decoding or the
  // signature then fails.
  const char *pszSigFileText = reinterpret_cast<const char *>(sigFileData.get());
  const size_t nTextLength = strlen(pszSigFileText);
  std::unique_ptr<char[]> pszPKCS1Signature(new (std::nothrow) char[nTextLength + 1]);
  if (pszPKCS1Signature == nullptr)
    return SIPTraceStep(kOperation, SIP_STEP_ALLOCATE_MEMORY, VESK_ERR_FAILED);
  SIPTraceStep(kOperation, SIP_STEP_ALLOCATE_MEMORY, VESK_OK);
  memcpy(pszPKCS1Signature.get(), pszSigFileText, nTextLength + 1);

  nResult = RSA_VerifyFileSignature_PKCS1(fpSrcFile.get(), pszBase64VerifyCert, NID_sha1,
                                          pszPKCS1Signature.get());
  return SIPTraceStep(kOperation, "RSA_VerifyFileSignature_PKCS1", nResult);
}
