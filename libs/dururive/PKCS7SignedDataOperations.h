// PKCS7SignedDataOperations.h: PKCS#7 SignedData (RFC 2315) as the toolkit builds and reads it,
// made with SM2 and SM3 or with RSA, and the SM2Q1 signature encoding.
//
// SM2 signature forms: raw r || s, 64 bytes (two 32-byte big-endian fields), and SM2Q1, the DER
// of SEQUENCE { INTEGER r, INTEGER s }. r and s are written as minimal DER INTEGERs (leading zero
// octets dropped, a 0x00 in front of a set top bit), so an SM2Q1 of a 64-byte signature is
// usually 70 to 72 bytes and shorter when r or s is small. The position readers take r and s
// as non-negative INTEGERs of at most 33 octets below the curve order, right-aligned into the
// 32-byte fields, so messages stored with r and s written at their full 32 bytes (a zero octet
// in front) still read.
//
// Layout as built (tags in hex):
//   30 ContentInfo { 06 contentType (SM2 1.2.156.10197.6.1.4.2.2, RSA 1.2.840.113549.1.7.2),
//     A0 { 30 SignedData {
//       02 version 1,
//       31 { 30 { 06 digest OID, 05 00 } },
//       30 contentInfo { 06 data type (SM2 1.2.156.10197.6.1.4.2.1, RSA 1.2.840.113549.1.7.1),
//                        [A0 { 04 content }] (attached only) },
//       A0 the certificate's DER,
//       31 { 30 SignerInfo {
//         02 version 1, 30 { issuer Name, serial INTEGER }, 30 { 06 digest OID, 05 00 },
//         [A0 signed attributes], 30 { 06 digest encryption OID, 05 00 },
//         signature (by fSignatureEncodedType, below), [A1 unsigned attributes] } } } } }
//
// The position parsers read the same layout as strict DER (DerReader.h): the whole message is
// one element with definite, shortest lengths and nothing after it; the outer content type is
// signedData or SM signedData whatever the signature's form; every element has the tag its
// place calls for (certificates [0] and crls [1] are optional, signed [0] and unsigned [1]
// attributes too). Only the first SignerInfo is read; the certificate handed out is the one of
// the certificates [0] that its issuerAndSerialNumber names.
// Every operation returns a toolkit result code and writes the toolkit's step trace lines.
// Outputs are array-new buffers handed over through optional out-parameter pairs (a NULL data
// pointer skips that output; a data pointer without its size pointer is refused) that the
// caller releases with delete[]; nothing is written on failure.
#ifndef VESK_DURURIVE_PKCS7_SIGNED_DATA_OPERATIONS_H
#define VESK_DURURIVE_PKCS7_SIGNED_DATA_OPERATIONS_H

#include <stdio.h>

#include <vector>

#include <openssl/asn1.h>
#include <openssl/pkcs7.h>
#include <openssl/safestack.h>
#include <openssl/x509.h>

#include "ASN1EngineEx.h"
#include "VeskResultCodes.h"

// Size of a raw SM2 signature r || s.
inline constexpr int SM2_RAW_RS_SIZE = 64;

// fSignatureEncodedType: how Encode_PKCS7Signature writes the signature into the SignerInfo.
// OCTET STRING holding the signature bytes as given (RSA PKCS#1); any length.
inline constexpr unsigned long SIGNATURE_ENCODED_OCTET_STRING = 0x000;
// Two INTEGERs r, s as the SignerInfo's own last children; 64-byte r || s.
inline constexpr unsigned long SIGNATURE_ENCODED_RAW_INTEGERS = 0x100;
// SEQUENCE { INTEGER r, INTEGER s } (the SM2Q1 structure in place); 64-byte r || s.
inline constexpr unsigned long SIGNATURE_ENCODED_SM2Q1_SEQUENCE = 0x200;
// OCTET STRING holding the SM2Q1 DER; 64-byte r || s. Read back only under the SM signedData
// content type.
inline constexpr unsigned long SIGNATURE_ENCODED_SM2Q1_OCTET_STRING = 0x400;

// ---- Parsing by position ----

// ParsePKCS7Signature reads a SignedData from nPKCS7Size bytes. Outputs, each optional:
// the signer's certificate (the DER of the certificate of certificates [0] that the
// SignerInfo's issuerAndSerialNumber names; NULL and 0 when the message holds no certificates);
// the signature (64 raw bytes for the SM2 forms, the OCTET STRING's value for RSA); the content
// (attached only: the value octets of the one element in contentInfo's [0]; NULL and 0 when
// detached; an empty attached content is a buffer of length 0); the digest and digest
// encryption algorithm OIDs as dotted NUL-terminated text (length without the NUL); the whole
// signed [0] and unsigned [1] attribute TLVs (NULL and 0 when absent; not checked here).
// Returns VESK_OK; VESK_ERR_INVALID_ARG for NULL bytes, a size of 0 or less or a data pointer
// without its size pointer; VESK_ERR_FAILED for bytes that are not one strict DER element or
// an OID that does not convert; VESK_ERR_PKCS7_INVALID for a structure other than the layout
// (an element missing, of another tag or beside the layout; an outer content type other than
// the two signedData OIDs; r or s not an INTEGER below the curve order of at most 33 octets, or
// under 28 octets; a certificates [0] element that is not one DER certificate, or none that the
// SignerInfo names); the code of Decode_SM2Q1 for a bad SM2Q1.
VESK_RESULT ParsePKCS7Signature(const unsigned char* pbyPKCS7, int nPKCS7Size,
                                unsigned char** ppbyCert, int* pnCertSize,
                                unsigned char** ppbySignature, int* pnSignatureSize,
                                unsigned char** ppbySourceData, int* pnSourceDataSize,
                                char** ppszDigestAlgOid, int* pnDigestAlgOidLength,
                                char** ppszDigestEncryptionAlgOid,
                                int* pnDigestEncryptionAlgOidLength,
                                unsigned char** ppbySignedAttributes, int* pnSignedAttributesSize,
                                unsigned char** ppbyUnsignedAttributes,
                                int* pnUnsignedAttributesSize);

// ParsePKCS7AttachedSignatureFile reads an attached SignedData from a file open for reading,
// without loading the content: its absolute offset in the file and its length are handed out
// instead (the pair is optional; both pointers or neither). The whole file, from offset 0, is
// the message; element headers are read through a small window, every piece handed out with
// one read of its length. Detached messages are refused (VESK_ERR_PKCS7_INVALID), and so is
// content longer than INT_MAX bytes. The file position is restored on every path. Results as
// ParsePKCS7Signature, and VESK_ERR_INVALID_ARG for a NULL file, VESK_ERR_FAILED for a file
// whose position or size cannot be read, VESK_ERR_READ_FAULT when a piece cannot be read.
VESK_RESULT ParsePKCS7AttachedSignatureFile(FILE* fpPKCS7File, unsigned char** ppbyCert,
                                            int* pnCertSize, unsigned char** ppbySignature,
                                            int* pnSignatureSize, long long* pllSourceDataOffset,
                                            int* pnSourceDataSize, char** ppszDigestAlgOid,
                                            int* pnDigestAlgOidLength,
                                            char** ppszDigestEncryptionAlgOid,
                                            int* pnDigestEncryptionAlgOidLength,
                                            unsigned char** ppbySignedAttributes,
                                            int* pnSignedAttributesSize,
                                            unsigned char** ppbyUnsignedAttributes,
                                            int* pnUnsignedAttributesSize);

// Decode_SM2Q1 hands out the 64 raw bytes r || s of an SM2Q1 of 66 to 72 bytes (both outputs
// required): strict DER SEQUENCE { INTEGER r, INTEGER s } with nothing after it, r and s
// non-negative, of at most 33 octets and below the curve order. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for NULL pointers; VESK_ERR_FAILED for a size outside 66..72, bytes that
// are not one strict DER element, anything but a SEQUENCE of exactly two elements, or r or s
// outside those rules.
VESK_RESULT Decode_SM2Q1(const unsigned char* pbySM2Q1, int nSM2Q1Size,
                         unsigned char** ppbyRawSignature, int* pnRawSignatureSize);

// ParseSignedUnsignedAttributes looks up the attribute pszAttrTypeOid (dotted text) in a whole
// [0] or [1] attributes TLV as the parsers hand it out, and hands out the value octets of its
// attrValues SET (the DER of its values) when both output pointers are given. Attributes are
// checked in order up to the wanted one; later ones are not looked at. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for NULL input or OID text or a size of 0 or less; the codes of
// Encode_ObjectIdentifier; VESK_ERR_INVALID_FORMAT for bytes that do not decode, no attribute,
// an attribute of the wrong shape before or at the wanted one, or no such attribute.
VESK_RESULT ParseSignedUnsignedAttributes(const unsigned char* pbyAttributes, int nAttributesSize,
                                          const char* pszAttrTypeOid,
                                          unsigned char** ppbyAttrValues, int* pnAttrValuesSize);

// ---- Parsing with the crypto library's templates ----
// These types describe the two-INTEGER form (0x100) without attributes. Each has its item
// (X_it), X_new, X_free, d2i_X and i2d_X in the crypto library's form. The library's INTEGER
// reader refuses non-minimal INTEGERs, so these parsers do not read messages whose r or s was
// stored with a needless leading zero; the position parsers above do.

typedef struct sm2pkcs7_content_st {
  ASN1_OBJECT* type;
  ASN1_OCTET_STRING* content;  // [0] EXPLICIT OPTIONAL
} SM2PKCS7_CONTENT;

typedef struct sm2pkcs7_signer_info_st {
  ASN1_INTEGER* version;
  PKCS7_ISSUER_AND_SERIAL* issuer_and_serial;
  X509_ALGOR* digest_alg;
  X509_ALGOR* digest_enc_alg;
  ASN1_INTEGER* enc_digest_r;
  ASN1_INTEGER* enc_digest_s;
} SM2PKCS7_SIGNER_INFO;

DEFINE_STACK_OF(SM2PKCS7_SIGNER_INFO)

typedef struct sm2pkcs7_signed_st {
  ASN1_INTEGER* version;
  STACK_OF(X509_ALGOR) * md_algs;
  SM2PKCS7_CONTENT* contents;
  X509* cert;  // [0] EXPLICIT OPTIONAL, one certificate
  STACK_OF(SM2PKCS7_SIGNER_INFO) * signer_info;
} SM2PKCS7_SIGNED;

typedef struct sm2pkcs7 {
  ASN1_OBJECT* SM2PKCS7SignedDataType;
  SM2PKCS7_SIGNED* SM2PKCS7SignedData;  // [0] EXPLICIT OPTIONAL
} SM2PKCS7;

DECLARE_ASN1_FUNCTIONS(SM2PKCS7_CONTENT)
DECLARE_ASN1_FUNCTIONS(SM2PKCS7_SIGNER_INFO)
DECLARE_ASN1_FUNCTIONS(SM2PKCS7_SIGNED)
DECLARE_ASN1_FUNCTIONS(SM2PKCS7)

// The template parsers take bytes and a size, and optional output pairs; all return VESK_OK,
// VESK_ERR_INVALID_ARG for NULL bytes, a size of 0 or less or a data pointer without its size
// pointer, or VESK_ERR_FAILED for bytes that do not decode or an asked-for part that is missing
// or does not encode.

// ParseSM2P7: the content type as text (the object's long name, e.g. "SM-pkcs7-signed", or
// dotted digits for an OID without a name) and the DER of the SignedData inside [0].
VESK_RESULT ParseSM2P7(const unsigned char* pbySM2P7, int nSM2P7Size, char** ppszContentType,
                       int* pnContentTypeLength, unsigned char** ppbySignedData,
                       int* pnSignedDataSize);

// ParseSM2P7SignedData: from an SM2PKCS7_SIGNED, the DER of the last digest algorithm, of the
// contents, of the certificate and of the last signer info.
VESK_RESULT ParseSM2P7SignedData(const unsigned char* pbySignedData, int nSignedDataSize,
                                 unsigned char** ppbyDigestAlg, int* pnDigestAlgSize,
                                 unsigned char** ppbyContents, int* pnContentsSize,
                                 unsigned char** ppbyCert, int* pnCertSize,
                                 unsigned char** ppbySignerInfo, int* pnSignerInfoSize);

// ParseSM2P7SignerInfo: from an SM2PKCS7_SIGNER_INFO, the DER of the issuer and serial number
// and of the two algorithm identifiers, and r and s as 32-byte fields.
VESK_RESULT ParseSM2P7SignerInfo(const unsigned char* pbySignerInfo, int nSignerInfoSize,
                                 unsigned char** ppbyIssuerAndSerial, int* pnIssuerAndSerialSize,
                                 unsigned char** ppbyDigestAlg, int* pnDigestAlgSize,
                                 unsigned char** ppbyDigestEncAlg, int* pnDigestEncAlgSize,
                                 unsigned char** ppbyR, int* pnRSize, unsigned char** ppbyS,
                                 int* pnSSize);

// ParseSM2PKCS7Signature: from an SM2PKCS7, the certificate's DER, the 64-byte r || s of the
// last signer info, the content (NULL and 0 when absent) and the digest and digest encryption
// OIDs of that signer info as dotted text. A message without its SignedData fails.
VESK_RESULT ParseSM2PKCS7Signature(const unsigned char* pbySM2PKCS7, int nSM2PKCS7Size,
                                   unsigned char** ppbyCert, int* pnCertSize,
                                   unsigned char** ppbySignature, int* pnSignatureSize,
                                   unsigned char** ppbySourceData, int* pnSourceDataSize,
                                   char** ppszDigestAlgOid, int* pnDigestAlgOidLength,
                                   char** ppszDigestEncryptionAlgOid,
                                   int* pnDigestEncryptionAlgOidLength);

// DecodeRSAPKCS7Signature reads a SignedData with the crypto library's PKCS#7 reader: signedData,
// or the SM signedData type (1.2.156.10197.6.1.4.2.2), which is read as signedData. From the
// first signer info it hands out a copy of its certificate (found by issuer and serial number
// among the message's certificates) as a library object that the caller frees with X509_free,
// the number of its digest algorithm in the system's numbering (922 for SM3), its signature
// (the encrypted digest's bytes as they are: an SM2Q1 for type 0x400) and the content (NULL and
// 0 when detached). Every output is optional. Signatures written as INTEGERs (types 0x100 and
// 0x200) are not the library's form and are refused. Returns VESK_OK; VESK_ERR_INVALID_ARG for
// NULL bytes, a size of 0 or less or a data pointer without its size pointer;
// VESK_ERR_PKCS7_INVALID for bytes that are not such a message, no signer info, no matching
// certificate or an unknown digest algorithm; VESK_ERR_FAILED when memory runs out.
VESK_RESULT DecodeRSAPKCS7Signature(const unsigned char* pbyPKCS7, int nPKCS7Size,
                                    X509** ppX509Cert, int* pnDigestAlgNID,
                                    unsigned char** ppbySignature, int* pnSignatureSize,
                                    unsigned char** ppbySourceData, int* pnSourceDataSize);

// ---- Building ----

// ConstructNode_IssuerAndSerialNumber hands out a SEQUENCE leaf whose value is the issuer
// Name's DER followed by the serial INTEGER's DER. Returns VESK_OK; VESK_ERR_INVALID_ARG for
// NULL or empty parts or a NULL output; VESK_ERR_FAILED when memory runs out.
VESK_RESULT ConstructNode_IssuerAndSerialNumber(const unsigned char* pbyIssuer, int nIssuerSize,
                                                const unsigned char* pbySerialNumber,
                                                int nSerialNumberSize,
                                                NodeEx** ppNode_IssuerAndSerialNumber);

// ConstructNode_SM2Q1 hands out SEQUENCE { INTEGER r, INTEGER s } with r and s given as
// unsigned big-endian numbers of any length (an empty one is 0), written as minimal INTEGERs.
// Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL output, a negative size or NULL bytes of a
// positive size; VESK_ERR_FAILED when memory runs out.
VESK_RESULT ConstructNode_SM2Q1(const unsigned char* pbyR, int nRSize, const unsigned char* pbyS,
                                int nSSize, NodeEx** ppNode_SM2Q1);

// Encode_SM2Q1 hands out the DER of ConstructNode_SM2Q1's tree. Same results, and the codes of
// EncodeASN1ToMemory.
VESK_RESULT Encode_SM2Q1(const unsigned char* pbyR, int nRSize, const unsigned char* pbyS,
                         int nSSize, unsigned char** ppbySM2Q1, int* pnSM2Q1Size);

// ConstructNode_Attribute hands out SEQUENCE { OID attrType, SET attrValues } whose SET value is
// the nAttrValuesSize bytes as given (the DER of one or more values). Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL output, a negative size or NULL bytes of a positive size; the
// codes of ConstructNode_ObjectIdentifier; VESK_ERR_FAILED when memory runs out.
VESK_RESULT ConstructNode_Attribute(const char* pszAttrTypeOid, const unsigned char* pbyAttrValues,
                                    int nAttrValuesSize, NodeEx** ppNode_Attribute);

// ConstructNode_SignedAttributes / ConstructNode_UnsignedAttributes hand out an A0 / A1 node
// holding the attribute nodes of the list in order; on success they own every node of the list
// and set each entry to NULL, on failure the list is unchanged. Returns VESK_OK;
// VESK_ERR_INVALID_ARG for a NULL list or output; VESK_ERR_FAILED when memory runs out.
VESK_RESULT ConstructNode_SignedAttributes(std::vector<NodeEx*>* pvetAttributes,
                                           NodeEx** ppNode_SignedAttributes);
VESK_RESULT ConstructNode_UnsignedAttributes(std::vector<NodeEx*>* pvetAttributes,
                                             NodeEx** ppNode_UnsignedAttributes);

// The same for one attribute made by ConstructNode_Attribute, with its results.
VESK_RESULT ConstructNode_SignedAttributes_SingleItem(const char* pszAttrTypeOid,
                                                      const unsigned char* pbyAttrValues,
                                                      int nAttrValuesSize,
                                                      NodeEx** ppNode_SignedAttributes);
VESK_RESULT ConstructNode_UnsignedAttributes_SingleItem(const char* pszAttrTypeOid,
                                                        const unsigned char* pbyAttrValues,
                                                        int nAttrValuesSize,
                                                        NodeEx** ppNode_UnsignedAttributes);

// ConstructNode_SignerInfo hands out the SignerInfo SEQUENCE. The signature type and size, the
// arguments and the combination are checked before any given node is taken: on failure the
// issuer-and-serial and attribute nodes stay with the caller, on success the SignerInfo owns
// them. Types 0x100, 0x200 and 0x400 need 64 bytes r || s. Type 0x100 with unsigned attributes
// is refused: the parsers read the two INTEGERs as the SignerInfo's last two children. Returns
// VESK_OK; VESK_ERR_INVALID_ARG for a NULL node, OID text or output, a negative size or NULL
// signature bytes of a positive size, an unknown type, a wrong size or that combination; the
// codes of Encode_AlgorithmIdentifier and Encode_SM2Q1; VESK_ERR_FAILED when memory runs out.
VESK_RESULT ConstructNode_SignerInfo(int nVersion, NodeEx* pNode_IssuerAndSerialNumber,
                                     const char* pszDigestAlgOid,
                                     NodeEx* pNode_SignedAttributes,
                                     const char* pszDigestEncryptionAlgOid,
                                     const unsigned char* pbySignature, int nSignatureSize,
                                     unsigned long fSignatureEncodedType,
                                     NodeEx* pNode_UnsignedAttributes,
                                     NodeEx** ppNode_SignerInfo);

// ConstructNode_SignedData hands out the SignedData SEQUENCE; on success it owns
// pNode_SignerInfos, on failure that node stays with the caller. When bAttached is true the
// content is a copy of the nSourceDataSize bytes when pbySourceData is given, otherwise the
// whole of fpSourceFile from offset 0 (the node refers to the file, which must stay open until
// the tree is encoded); when it is false the content arguments are not looked at. The
// certificate bytes are copied as given. Returns VESK_OK; VESK_ERR_INVALID_ARG for a NULL OID
// text, node or output, NULL or empty certificate bytes or a negative content size;
// VESK_ERR_FAILED for attached content with neither bytes nor file, a file that cannot be sized
// (not seekable) or is longer than INT_MAX bytes, or lack of memory; the codes of the OID
// builders.
VESK_RESULT ConstructNode_SignedData(int nVersion, const char* pszDigestAlgOid,
                                     const char* pszDataTypeOid,
                                     const unsigned char* pbySourceData, int nSourceDataSize,
                                     FILE* fpSourceFile, bool bAttached,
                                     const unsigned char* pbyCert, int nCertSize,
                                     NodeEx* pNode_SignerInfos, NodeEx** ppNode_SignedData);

// Encode_PKCS7Signature builds a SignedData around a signature the caller has made, in the
// layout above, and hands out its DER in an array-new buffer when ppbyPKCS7 is given, or
// otherwise writes it to fpOutFile at its position (*pnOutFileSize, when given, receives the
// number of bytes written); with neither the message is built and dropped. The certificate
// bytes may be PEM or DER: the message always holds its DER. Content as in
// ConstructNode_SignedData. The attribute nodes (A0 / A1, or NULL) are consumed on every path:
// the message owns them, or they are deleted on failure. A message too long for the int counts
// of a file is refused before anything is written. Returns VESK_OK; VESK_ERR_INVALID_ARG for
// NULL or empty certificate bytes, a NULL OID text or ppbyPKCS7 without pnPKCS7Size; the codes
// of the builders and encoders; VESK_ERR_FAILED for bytes that are not a certificate or a
// message over INT_MAX bytes.
VESK_RESULT Encode_PKCS7Signature(const unsigned char* pbyCert, int nCertSize,
                                  const unsigned char* pbySourceData, int nSourceDataSize,
                                  FILE* fpSourceFile, bool bAttached,
                                  const char* pszContentTypeOid, const char* pszDataTypeOid,
                                  const char* pszDigestAlgOid, NodeEx* pNode_SignedAttributes,
                                  const char* pszDigestEncryptionAlgOid,
                                  const unsigned char* pbySignature, int nSignatureSize,
                                  unsigned long fSignatureEncodedType,
                                  NodeEx* pNode_UnsignedAttributes, unsigned char** ppbyPKCS7,
                                  int* pnPKCS7Size, FILE* fpOutFile, int* pnOutFileSize);

#endif  // VESK_DURURIVE_PKCS7_SIGNED_DATA_OPERATIONS_H
