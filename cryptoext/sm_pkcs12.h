// PKCS#12 files whose authenticated safe has the SM data type (928, 1.2.156.10197.6.1.4.2.1),
// and SM data safes inside a PFX.
//
// The library's PKCS12 is opaque and takes only data (21) as the authenticated safe's type, so
// D2iPkcs12 rewrites an SM data type to data in the DER before the library decodes it
// (sm_content_types.h). The MAC covers only the safe's content octets, so it still verifies:
// the library's PKCS12_verify_mac, PKCS12_gen_mac and PKCS12_parse then work unchanged on the
// result, which holds the standard type. The library cannot make a PKCS12 of another type
// either, so a PKCS12 object never holds 928 and those need no version of their own; to write
// a PFX whose authenticated safe is SM data, I2dPkcs12SmData encodes a PKCS12 the library made
// (PKCS12_create, PKCS12_set_mac...) and rewrites the type in its DER, which leaves the MAC
// valid for the same reason.
//
// Inside the authenticated safe, a safe of type 928 is read as data by Pkcs12UnpackP7data and
// skipped by the library's PKCS12_parse, which reads only data and encrypted-data safes.
#ifndef VESK_CRYPTOEXT_SM_PKCS12_H
#define VESK_CRYPTOEXT_SM_PKCS12_H

#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>

namespace cryptoext {

// D2iPkcs12 is d2i_PKCS12 for files whose authenticated safe is data or SM data: the same
// arguments and results (*a is filled or replaced when a is given; *in advances past the PFX
// in the caller's bytes). NULL when the bytes do not decode as a PFX.
PKCS12 *D2iPkcs12(PKCS12 **a, const unsigned char **in, long len);

// I2dPkcs12SmData is i2d_PKCS12 with the authenticated safe's type written as SM data (928) in
// place of data, with the i2d conventions: out NULL gives the length only; *out NULL gets a new
// buffer (freed with OPENSSL_free); otherwise the DER is written at *out, which then advances
// past it. Returns the DER's length, or -1 (with a PKCS12 error queued) for a NULL p12, a PFX
// whose authenticated safe is not data, or no memory. D2iPkcs12 reads the result back, and its
// MAC verifies under the password that p12's MAC was made with.
int I2dPkcs12SmData(const PKCS12 *p12, unsigned char **out);

// Pkcs12UnpackAuthsafes is PKCS12_unpack_authsafes with the safes read by the SM_PKCS7 item
// (sm_pkcs7.h), so that a safe of type 928 holds its content as data. Free the stack with
// SmPkcs7StackFree (SmPkcs7StackPtr), never with PKCS7_free. NULL on failure.
STACK_OF(PKCS7) *Pkcs12UnpackAuthsafes(const PKCS12 *p12);

// Pkcs12UnpackP7data is PKCS12_unpack_p7data for a safe of type 21 or 928: its bags, or NULL
// with PKCS12_R_CONTENT_TYPE_NOT_DATA for other types. p7 must come from
// Pkcs12UnpackAuthsafes or the SM_PKCS7 item: the library's own reader holds a 928 safe as raw
// bytes, which this function cannot tell apart.
STACK_OF(PKCS12_SAFEBAG) *Pkcs12UnpackP7data(PKCS7 *p7);

}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM_PKCS12_H
