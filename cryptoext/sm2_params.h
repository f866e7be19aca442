// Domain parameters of the two SM2 curves, shared by the object table's group constructor and
// the SM2 arithmetic. Internal to cryptoext.
#ifndef VESK_CRYPTOEXT_SM2_PARAMS_H
#define VESK_CRYPTOEXT_SM2_PARAMS_H

namespace cryptoext {
namespace detail {

// Parameters as big-endian hexadecimal text, 64 digits each; cofactor 1 for both curves.
struct SmCurveParams {
  int nid;              // 920 or 921
  const char *comment;  // the built-in curve list's comment
  const char *p, *a, *b, *gx, *gy, *n;
};

// FindSmCurveParams gives the parameters of curve 920 or 921, nullptr for other numbers.
const SmCurveParams *FindSmCurveParams(int nid);

}  // namespace detail
}  // namespace cryptoext

#endif  // VESK_CRYPTOEXT_SM2_PARAMS_H
