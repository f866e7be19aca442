// DerReader.h: the toolkit's bounded, strict DER reader for untrusted bytes (SignedData
// messages, SM2 signatures, signed attributes). Internal to the toolkit.
//
// Bytes are read through a cursor: a view of part of a source (a memory buffer, or a file read
// by position) that never owns and only shrinks. One function, DerRead, reads an element's
// header; every other reader is built on it, so the rules hold in one place:
//   - the tag is one octet (no high tag numbers) and never 00;
//   - the length is definite and minimal: short form below 128, otherwise 81..88 followed by the
//     length without leading zero octets (the indefinite form 80 is refused);
//   - the value lies inside what is left of the enclosing element.
// DerCheckTree applies these rules to a whole message: one element that fills the source
// exactly, and every element inside a constructed one (tag bit 0x20) well-formed, at most
// kDerMaxDepth levels deep.
#ifndef VESK_DURURIVE_DER_READER_H
#define VESK_DURURIVE_DER_READER_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "OperationHelpers.h"

namespace dururive {

// Levels of nesting that DerCheckTree accepts (the outermost element is level 1).
inline constexpr size_t kDerMaxDepth = 64;

// DER tags that the toolkit's readers ask for.
inline constexpr unsigned char kDerInteger = 0x02;
inline constexpr unsigned char kDerOctetString = 0x04;
inline constexpr unsigned char kDerObjectIdentifier = 0x06;
inline constexpr unsigned char kDerSequence = 0x30;
inline constexpr unsigned char kDerSet = 0x31;
inline constexpr unsigned char kDerContext0 = 0xA0;
inline constexpr unsigned char kDerContext1 = 0xA1;

// Where the bytes are: nSize bytes of memory, or the first nSize bytes of a file. A file is
// read through a small window, so reading one header after another costs no seek each; the
// file's position is left wherever the last read put it.
class DerSource {
 public:
  DerSource(const unsigned char* pbyData, uint64_t nSize);
  DerSource(FILE* fpFile, uint64_t nSize);
  DerSource(const DerSource&) = delete;
  DerSource& operator=(const DerSource&) = delete;

  uint64_t Size() const { return m_nSize; }
  bool IsFile() const { return NULL != m_fpFile; }

  // Read copies nLength bytes at nPosition to pbyOut. False when they do not lie inside the
  // source or the file cannot be read.
  [[nodiscard]] bool Read(uint64_t nPosition, unsigned char* pbyOut, uint64_t nLength) const;

 private:
  const unsigned char* m_pbyData;
  FILE* m_fpFile;
  uint64_t m_nSize;
  mutable std::vector<unsigned char> m_window;
  mutable uint64_t m_nWindowPosition = 0;
};

// A view of nLength bytes at nPosition of a source.
struct DerCursor {
  const DerSource* pSource = NULL;
  uint64_t nPosition = 0;
  uint64_t nLength = 0;
};

// One element read from a cursor: its tag, where its tag octet lies, the size of its tag and
// length octets, and a cursor over its value octets.
struct DerElement {
  unsigned char byTag = 0;
  uint64_t nStart = 0;
  uint64_t nHeaderLength = 0;
  DerCursor contents;

  bool IsConstructed() const { return 0 != (byTag & 0x20); }
  // The whole element: tag, length and value octets.
  uint64_t Length() const { return nHeaderLength + contents.nLength; }
  DerCursor Whole() const { return DerCursor{contents.pSource, nStart, Length()}; }
};

// DerAll is a cursor over the whole source.
DerCursor DerAll(const DerSource& source);

inline bool DerAtEnd(const DerCursor& in) { return 0 == in.nLength; }

// DerRead reads the next element of *pIn by the rules above and moves *pIn past it. On failure
// *pIn and *pOut are unchanged.
[[nodiscard]] bool DerRead(DerCursor* pIn, DerElement* pOut);

// DerReadTag is DerRead of an element whose tag must be byTag.
[[nodiscard]] bool DerReadTag(DerCursor* pIn, unsigned char byTag, DerElement* pOut);

// DerReadAll reads every element of in into *pElements, at most nMax of them. False when an
// element is malformed or there are more than nMax.
[[nodiscard]] bool DerReadAll(DerCursor in, size_t nMax, std::vector<DerElement>* pElements);

// DerCheckTree reads the source as one element that fills it exactly, with every element
// inside constructed ones well-formed, and hands out the outermost element.
[[nodiscard]] bool DerCheckTree(const DerSource& source, DerElement* pRoot);

// DerCopy copies the bytes of a cursor into a new array-new buffer (one byte at least is
// allocated). False for more than INT_MAX bytes, lack of memory or a failed read.
[[nodiscard]] bool DerCopy(const DerCursor& bytes, ByteArray* pOut);

// DerEquals: whether the bytes of a cursor are exactly nSize bytes equal to pbyExpected.
[[nodiscard]] bool DerEquals(const DerCursor& bytes, const unsigned char* pbyExpected,
                             size_t nSize);

// Size of one half of an SM2 signature r || s.
inline constexpr size_t kSm2IntegerFieldSize = 32;

// DerReadSm2Integer reads r or s of an SM2 signature: an INTEGER of 1 to 33 value octets,
// non-negative and below the order n of the SM2 curve. Leading zero octets are accepted (the
// fixed-width 32-byte form of stored messages). The value goes right-aligned into the 32-byte
// field; *pnOctets (may be NULL) receives the number of value octets.
[[nodiscard]] bool DerReadSm2Integer(DerCursor* pIn, unsigned char* pbyField, uint64_t* pnOctets);

}  // namespace dururive

#endif  // VESK_DURURIVE_DER_READER_H
