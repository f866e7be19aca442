// THE DEMONSTRATION SERVER KEY. NOT A SECRET, NEVER FOR A DEPLOYMENT.
//
// The SM2 key pair whose public half is the default of the build setting
// VESK_SERVER_SM2_PUBLIC_KEY (the server key built into the password box). Its private half is
// published here so that tests and the demonstration can play the page's server: decrypt the
// client random the box hands out, and with it the value. A deployment sets its own server's
// public key at build time and keeps the private key on its server.
#ifndef VESK_TESTS_DEMO_SERVER_KEY_H
#define VESK_TESTS_DEMO_SERVER_KEY_H

namespace demo_server_key {

// Public key X || Y (32 bytes each, big-endian) as Base64: the build's default server key.
inline constexpr char kPublicKeyBase64[] =
    "siblM3dl5AhMY7z4MVl0Grul024m5kzu8Q7SEJHab3Xxly/ESm4zEgzqrHIWcfPHAkJby+oVariEhavXtyKeIw==";

// The same coordinates in upper-case hexadecimal.
inline constexpr char kPublicKeyXHex[] =
    "B226E5337765E4084C63BCF83159741ABBA5D36E26E64CEEF10ED21091DA6F75";
inline constexpr char kPublicKeyYHex[] =
    "F1972FC44A6E33120CEAAC721671F3C702425BCBEA156AB88485ABD7B7229E23";

// DEMONSTRATION private key: the 32-byte scalar in upper-case hexadecimal.
inline constexpr char kPrivateKeyHex[] =
    "13DEBC7F5187104642679F0E73C0E37B19311198D860A3D5D7B6365E72A5A733";

// DEMONSTRATION private key as PKCS#8 PEM (SM2 curve), for OpenSSL's PEM readers.
inline constexpr char kPrivateKeyPem[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqBHM9VAYItBG0wawIBAQQgE968f1GHEEZCZ58O\n"
    "c8DjexkxEZjYYKPV17Y2XnKlpzOhRANCAASyJuUzd2XkCExjvPgxWXQau6XTbibm\n"
    "TO7xDtIQkdpvdfGXL8RKbjMSDOqschZx88cCQlvL6hVquISFq9e3Ip4j\n"
    "-----END PRIVATE KEY-----\n";

}  // namespace demo_server_key

#endif  // VESK_TESTS_DEMO_SERVER_KEY_H
