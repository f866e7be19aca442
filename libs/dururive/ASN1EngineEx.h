// ASN1EngineEx.h: NodeEx, the toolkit's ASN.1 DER/BER node tree.
//
// One node per TLV with a one-octet tag. Trees are built from the leaves up and encoded as DER
// into one memory buffer or straight into a file; decoding from memory or from a file copies
// nothing: decoded nodes refer to their source by position, and the source must outlive the
// tree. Decoding treats tags 0x00-0x1F and 0x80-0x8F as primitive and every other tag as
// constructed, reads BER indefinite lengths, and accepts 127 nested levels; encoding accepts 128.
#ifndef VESK_DURURIVE_ASN1_ENGINE_EX_H
#define VESK_DURURIVE_ASN1_ENGINE_EX_H

#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "VeskResultCodes.h"

inline constexpr int MAX_RECURSIVE_DEEP_LEVEL = 128;
// Largest in-memory encoding (50 MiB).
inline constexpr uint64_t MAX_ASN1_DATA_MEMORY_SIZE = 0x3200000;
// Chunk in which the encoders copy the content of file-region nodes (3 MiB).
inline constexpr uint64_t ASN1_FILE_CHUNK_SIZE = 0x300000;
// Node budget of one decode: at most this many nodes, or one node per
// ASN1_BYTES_PER_EXTRA_NODE bytes of the source when that is more. A decoded node costs about
// 150 bytes of memory, so the tree of a source packed with two-byte nodes stays within
// 160 MiB (or about 0.6 times the source's size) instead of growing to 70 times the source.
inline constexpr uint64_t ASN1_MAX_DECODED_NODES = 1048576;
inline constexpr uint64_t ASN1_BYTES_PER_EXTRA_NODE = 256;
// ValueLength and TotalLength of a decoded node while its indefinite length is unresolved.
inline constexpr uint64_t ASN1_INFINITE_LENGTH = 0xFFFFFFFF;

inline constexpr unsigned char ASN1_TAG_P_OBJECT_IDENTIFIER = 0x06;
inline constexpr unsigned char ASN1_TAG_C_SEQUENCE = 0x30;
inline constexpr unsigned char ASN1_TAG_C_SET_OF = 0x31;

// Kinds of node that builders make:
// - leaf in memory: Tag, Value (array new, owned), ValueLength = ValueSize = its length;
// - constructed node: Tag and children added with AddChild, no Value;
// - header-only node: ValueLength = the declared content length, ValueSize 0, no content
//   source; the encoders write its tag and length octets only;
// - file-region node: File, StartPosition = offset of the content in that file,
//   ValueLength = ValueSize = its length; the encoders copy the content from the file.
class NodeEx {
 public:
  NodeEx() = default;
  ~NodeEx();
  NodeEx(const NodeEx&) = delete;
  NodeEx& operator=(const NodeEx&) = delete;

  // AddChild appends child (a complete subtree) and grows this node's ValueLength and
  // ValueSize by the child's encoded sizes; the node then owns the child. A NULL child is
  // ignored. Returns false, leaving child with the caller, only when memory runs out.
  [[nodiscard]] bool AddChild(NodeEx* child);
  // GetTotalRequiredSize: the full encoded size, declared content included.
  uint64_t GetTotalRequiredSize() const;
  // GetCurrentRequiredLength: the size the memory encoder allocates for this tree.
  uint64_t GetCurrentRequiredLength() const;

  FILE* File = nullptr;              // source file (decoded or file-region node); not owned
  const unsigned char* Buffer = nullptr;  // source buffer of a node decoded from memory
  int64_t StartPosition = 0;         // offset of the value octets in File or Buffer
  unsigned char Tag = 0;             // the one identifier octet
  uint64_t LengthOctetsSize = 0;     // number of length octets
  uint64_t ValueLength = 0;          // L as written in (or read from) the length octets
  uint64_t ValueSize = 0;            // content bytes the memory encoder writes for this subtree
  unsigned char* Value = nullptr;    // content of a leaf built in memory; owned
  uint64_t TotalLength = 0;          // 1 + LengthOctetsSize + ValueLength (decoded nodes)
  uint64_t FileLength = 0;           // size of the decode source
  uint16_t InfiniteLength = 0;       // 1 while an indefinite length is unresolved
  NodeEx* Parent = nullptr;          // not owned
  std::vector<NodeEx*> vetNodes;     // children in order; owned
};

// EncodeASN1Length returns the number of DER length octets of nLength (1 to 9), and when
// ppbyLengthOctets is not NULL hands out an array-new copy of them (release with delete[]).
// Returns -1 for a negative length or when memory runs out (nothing handed out).
int EncodeASN1Length(long long nLength, unsigned char** ppbyLengthOctets);

// ASN1Encode hands out one primitive TLV (tag, length octets, the nValueLength bytes at
// pbyValue) in an array-new buffer. Returns VESK_OK, or VESK_ERR_FAILED for a NULL output, a
// negative length, NULL value bytes of a positive length, an encoding over INT_MAX bytes or
// lack of memory.
VESK_RESULT ASN1Encode(unsigned char byTag, unsigned char* pbyValue, int nValueLength,
                       unsigned char** ppbyEncodedData, int* pnEncodedDataSize);

// EncodeASN1ToMemory hands out the DER of the tree under pNode in one array-new buffer. Pass
// *ppEncodedData = NULL; *pnEncodedDataSize receives the length. pnCurrentDeepLevel points at a
// level counter starting at 0 (or is NULL); trees deeper than 128 levels are refused either way.
// Returns VESK_OK; VESK_ERR_FAILED for NULL arguments, a non-NULL *ppEncodedData or a node whose
// content does not fit the counted size; VESK_ERR_ASN1_TOO_DEEP; VESK_ERR_ASN1_TOO_LARGE above
// MAX_ASN1_DATA_MEMORY_SIZE; VESK_ERR_READ_FAULT when a file region cannot be read in full.
// On failure nothing is handed out.
VESK_RESULT EncodeASN1ToMemory(NodeEx* pNode, unsigned char** ppEncodedData,
                               int* pnEncodedDataSize, int* pnCurrentDeepLevel);

// EncodeASN1ToFile writes the DER of the tree under pNode to fpOutFile at its position;
// *pnEncodedDataSize grows by every byte written. Returns VESK_OK; VESK_ERR_FAILED for NULL
// arguments or a count beyond INT_MAX; VESK_ERR_ASN1_TOO_DEEP; VESK_ERR_READ_FAULT when a file
// region cannot be read in full; VESK_ERR_WRITE_FAULT when a write comes up short.
VESK_RESULT EncodeASN1ToFile(NodeEx* pNode, FILE* fpOutFile, int* pnEncodedDataSize,
                             int* pnCurrentDeepLevel);

// DecodeASN1MemoryEx decodes the DER/BER at pbyASN1Data (nASN1DataSize bytes) into a tree that
// refers to that buffer. Returns VESK_OK; VESK_ERR_INVALID_FORMAT when the source holds more
// nodes than its budget (ASN1_MAX_DECODED_NODES); VESK_ERR_FAILED otherwise. When the root's
// header is read, *ppRootNode receives the root even if its contents fail to parse: the tree
// then holds the children parsed completely before the failure (never a part of the failed
// one), and the caller deletes it on failure as on success. When the root's header cannot be
// read, *ppRootNode is left as it was.
VESK_RESULT DecodeASN1MemoryEx(unsigned char* pbyASN1Data, unsigned long nASN1DataSize,
                               NodeEx** ppRootNode);

// DecodeASN1FileEx decodes the whole file from its start (whatever its position) into a tree
// that keeps reading fpFile. Same results as DecodeASN1MemoryEx. The headers are read through a
// 64 KiB window of the file, so the file's position afterwards is not defined.
VESK_RESULT DecodeASN1FileEx(FILE* fpFile, NodeEx** ppRootNode);

// DuplicateNodeEx hands out in *ppNewNode a copy of pExistingNode with its own copy of Value;
// the copy keeps the Parent of pExistingNode. With bDeep the children are duplicated too, each
// copied child's Parent being the copy it belongs to (so the copy stays sound once the original
// tree is deleted); otherwise the copy has no children. A duplicate of a decoded node refers to
// the same source. Returns VESK_OK or VESK_ERR_FAILED; on failure nothing is handed out.
VESK_RESULT DuplicateNodeEx(NodeEx* pExistingNode, NodeEx** ppNewNode, bool bDeep);

// PrintNodeEx traces the node's tag, value length and start position; returns what the
// logging facade returns (-1 for a NULL node).
int PrintNodeEx(NodeEx* pNode);

#endif  // VESK_DURURIVE_ASN1_ENGINE_EX_H
