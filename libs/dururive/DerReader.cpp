// DerReader.cpp: the strict DER reader.
#include "DerReader.h"

#include <limits.h>
#include <string.h>
#include <sys/types.h>

#include <new>

namespace dururive {

namespace {

// Bytes a file source reads at once; element headers are read one after another from it.
constexpr size_t kWindowSize = 16384;
// The longest length field read: eight octets after the first.
constexpr size_t kMaxLengthOctets = 8;

// The order n of the SM2 curve, big-endian.
const unsigned char kSm2Order[kSm2IntegerFieldSize] = {
    0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x72, 0x03, 0xDF, 0x6B, 0x21, 0xC6, 0x05, 0x2B, 0x53, 0xBB, 0xF4, 0x09, 0x39, 0xD5, 0x41, 0x23};

// Takes nLength bytes off the front of *pIn into *pOut: the one place where a length is
// compared with what is left.
[[nodiscard]] bool Take(DerCursor* pIn, uint64_t nLength, DerCursor* pOut) {
  if (nLength > pIn->nLength) return false;
  *pOut = DerCursor{pIn->pSource, pIn->nPosition, nLength};
  pIn->nPosition += nLength;
  pIn->nLength -= nLength;
  return true;
}

// The bytes of a cursor of at most sizeof-buffer length, read from its source.
[[nodiscard]] bool Fetch(const DerCursor& bytes, unsigned char* pbyOut) {
  return bytes.pSource->Read(bytes.nPosition, pbyOut, bytes.nLength);
}

}  // namespace

DerSource::DerSource(const unsigned char* pbyData, uint64_t nSize)
    : m_pbyData(pbyData), m_fpFile(NULL), m_nSize(NULL != pbyData ? nSize : 0) {}

DerSource::DerSource(FILE* fpFile, uint64_t nSize)
    : m_pbyData(NULL), m_fpFile(fpFile), m_nSize(NULL != fpFile ? nSize : 0) {}

bool DerSource::Read(uint64_t nPosition, unsigned char* pbyOut, uint64_t nLength) const {
  if (nPosition > m_nSize || nLength > m_nSize - nPosition) return false;
  if (0 == nLength) return true;
  if (NULL != m_pbyData) {
    memcpy(pbyOut, m_pbyData + nPosition, static_cast<size_t>(nLength));
    return true;
  }
  // Inside the window: no file access.
  if (nPosition >= m_nWindowPosition && nPosition - m_nWindowPosition <= m_window.size() &&
      nLength <= m_window.size() - (nPosition - m_nWindowPosition)) {
    memcpy(pbyOut, m_window.data() + (nPosition - m_nWindowPosition), static_cast<size_t>(nLength));
    return true;
  }
  if (fseeko(m_fpFile, static_cast<off_t>(nPosition), SEEK_SET) != 0) return false;
  if (nLength > kWindowSize) {
    // A long piece goes straight to its buffer.
    return fread(pbyOut, 1, static_cast<size_t>(nLength), m_fpFile) == nLength;
  }
  const uint64_t nLeft = m_nSize - nPosition;
  const size_t nFill = static_cast<size_t>(nLeft < kWindowSize ? nLeft : kWindowSize);
  try {
    m_window.resize(kWindowSize);
  } catch (...) {
    m_window.clear();
    return false;
  }
  const size_t nRead = fread(m_window.data(), 1, nFill, m_fpFile);
  m_window.resize(nRead);
  m_nWindowPosition = nPosition;
  if (nRead < nLength) return false;
  memcpy(pbyOut, m_window.data(), static_cast<size_t>(nLength));
  return true;
}

DerCursor DerAll(const DerSource& source) { return DerCursor{&source, 0, source.Size()}; }

bool DerRead(DerCursor* pIn, DerElement* pOut) {
  DerCursor in = *pIn;
  DerCursor first;
  unsigned char byHeader[2];
  if (!Take(&in, 2, &first) || !Fetch(first, byHeader)) return false;
  const unsigned char byTag = byHeader[0];
  // One-octet tags only; 00 would be an end-of-contents marker.
  if (0 == byTag || 0x1F == (byTag & 0x1F)) return false;

  uint64_t nValueLength = byHeader[1];
  uint64_t nHeaderLength = 2;
  if (byHeader[1] >= 0x80) {
    const size_t nOctets = byHeader[1] & 0x7F;
    // 80 is the indefinite form; more than eight octets cannot be a length here.
    if (0 == nOctets || nOctets > kMaxLengthOctets) return false;
    DerCursor lengthBytes;
    unsigned char byLength[kMaxLengthOctets];
    if (!Take(&in, nOctets, &lengthBytes) || !Fetch(lengthBytes, byLength)) return false;
    // Minimal: no leading zero octet, and nothing the short form could hold.
    if (0 == byLength[0]) return false;
    nValueLength = 0;
    for (size_t i = 0; i < nOctets; ++i) nValueLength = (nValueLength << 8) | byLength[i];
    if (nValueLength < 0x80) return false;
    nHeaderLength += nOctets;
  }
  DerCursor contents;
  if (!Take(&in, nValueLength, &contents)) return false;

  pOut->byTag = byTag;
  pOut->nStart = pIn->nPosition;
  pOut->nHeaderLength = nHeaderLength;
  pOut->contents = contents;
  *pIn = in;
  return true;
}

bool DerReadTag(DerCursor* pIn, unsigned char byTag, DerElement* pOut) {
  DerCursor in = *pIn;
  DerElement element;
  if (!DerRead(&in, &element) || element.byTag != byTag) return false;
  *pIn = in;
  *pOut = element;
  return true;
}

bool DerReadAll(DerCursor in, size_t nMax, std::vector<DerElement>* pElements) {
  std::vector<DerElement> elements;
  while (!DerAtEnd(in)) {
    DerElement element;
    if (elements.size() >= nMax || !DerRead(&in, &element)) return false;
    try {
      elements.push_back(element);
    } catch (...) {
      return false;
    }
  }
  *pElements = std::move(elements);
  return true;
}

bool DerCheckTree(const DerSource& source, DerElement* pRoot) {
  DerCursor all = DerAll(source);
  DerElement root;
  if (!DerRead(&all, &root) || !DerAtEnd(all)) return false;
  // The contents of the constructed elements still being read, innermost last.
  std::vector<DerCursor> open;
  try {
    open.reserve(kDerMaxDepth);
  } catch (...) {
    return false;
  }
  if (root.IsConstructed()) open.push_back(root.contents);
  while (!open.empty()) {
    if (DerAtEnd(open.back())) {
      open.pop_back();
      continue;
    }
    DerElement element;
    if (!DerRead(&open.back(), &element)) return false;
    if (element.IsConstructed() && !DerAtEnd(element.contents)) {
      // The root and the open elements are the levels above this one's contents.
      if (open.size() + 1 >= kDerMaxDepth) return false;
      open.push_back(element.contents);
    }
  }
  *pRoot = root;
  return true;
}

bool DerCopy(const DerCursor& bytes, ByteArray* pOut) {
  if (bytes.nLength > static_cast<uint64_t>(INT_MAX)) return false;
  ByteArray copy(NewZeroedArray<unsigned char>(0 == bytes.nLength ? 1 : bytes.nLength));
  if (NULL == copy || !bytes.pSource->Read(bytes.nPosition, copy.get(), bytes.nLength)) {
    return false;
  }
  *pOut = std::move(copy);
  return true;
}

bool DerEquals(const DerCursor& bytes, const unsigned char* pbyExpected, size_t nSize) {
  if (bytes.nLength != nSize) return false;
  ByteArray copy;
  return DerCopy(bytes, &copy) && 0 == memcmp(copy.get(), pbyExpected, nSize);
}

bool DerReadSm2Integer(DerCursor* pIn, unsigned char* pbyField, uint64_t* pnOctets) {
  DerCursor in = *pIn;
  DerElement integer;
  if (!DerReadTag(&in, kDerInteger, &integer)) return false;
  const uint64_t nOctets = integer.contents.nLength;
  unsigned char byValue[kSm2IntegerFieldSize + 1];
  if (0 == nOctets || nOctets > sizeof(byValue) || !Fetch(integer.contents, byValue)) return false;
  // A set top bit is a negative number.
  if (0 != (byValue[0] & 0x80)) return false;
  // 33 octets: the first is a sign octet and must be zero, else the value is 2^256 or more.
  size_t nSkip = 0;
  if (nOctets > kSm2IntegerFieldSize) {
    if (0 != byValue[0]) return false;
    nSkip = 1;
  }
  unsigned char byField[kSm2IntegerFieldSize] = {0};
  const size_t nDigits = static_cast<size_t>(nOctets) - nSkip;
  memcpy(byField + (kSm2IntegerFieldSize - nDigits), byValue + nSkip, nDigits);
  if (memcmp(byField, kSm2Order, sizeof(byField)) >= 0) return false;

  memcpy(pbyField, byField, sizeof(byField));
  if (NULL != pnOctets) *pnOctets = nOctets;
  *pIn = in;
  return true;
}

}  // namespace dururive
