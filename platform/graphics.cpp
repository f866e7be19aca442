// The recording drawing context.
#include "platform/graphics.h"

#include <sstream>

namespace platform {

namespace {

// How describe prints one operation: its name, how many leading args slots it shows, and whether
// it shows the colour instead of the args.
struct OpInfo {
  const char *name;
  int argCount;
  bool hasColor;
};

// Maps each Op to its printed name and arity; each count matches how many floats the matching
// RecordingContext method stores, e.g. 4 for the rectangle calls and 2 for translate.
OpInfo infoOf(DrawCall::Op op) {
  switch (op) {
    case DrawCall::Op::SaveState:
      return {"saveState", 0, false};
    case DrawCall::Op::RestoreState:
      return {"restoreState", 0, false};
    case DrawCall::Op::Translate:
      return {"translate", 2, false};
    case DrawCall::Op::Scale:
      return {"scale", 2, false};
    case DrawCall::Op::SetFillColor:
      return {"setFillColor", 0, true};
    case DrawCall::Op::SetStrokeColor:
      return {"setStrokeColor", 0, true};
    case DrawCall::Op::SetLineWidth:
      return {"setLineWidth", 1, false};
    case DrawCall::Op::FillRect:
      return {"fillRect", 4, false};
    case DrawCall::Op::StrokeRect:
      return {"strokeRect", 4, false};
    case DrawCall::Op::FillEllipseInRect:
      return {"fillEllipseInRect", 4, false};
    case DrawCall::Op::BeginPath:
      return {"beginPath", 0, false};
    case DrawCall::Op::MoveToPoint:
      return {"moveToPoint", 2, false};
    case DrawCall::Op::AddLineToPoint:
      return {"addLineToPoint", 2, false};
    case DrawCall::Op::StrokePath:
      return {"strokePath", 0, false};
  }
  // Reached only for an Op value outside the listed enumerators, which then prints as "?()".
  return {"?", 0, false};
}

}  // namespace

// Slots not given stay zero, and operator== compares all four, so expected calls must leave them
// zero too; e.g. translate(3, 4) stores {3, 4, 0, 0}.
DrawCall DrawCall::make(Op op, std::array<float, 4> args, Color color) {
  DrawCall call;
  call.op = op;
  call.args = args;
  call.color = color;
  return call;
}

// Colour setters print their four components and every other call its first argCount args; e.g.
// FillRect with args {0, 0, 100, 20} prints "fillRect(0, 0, 100, 20)", since default float
// formatting drops trailing zeros.
std::string DrawCall::describe() const {
  const OpInfo info = infoOf(op);
  std::ostringstream out;
  out.precision(9);  // enough digits to tell single-precision values apart
  out << info.name << '(';
  if (info.hasColor) {
    out << color.red << ", " << color.green << ", " << color.blue << ", " << color.alpha;
  } else {
    // The separator goes before every argument but the first, so zero-argument calls print as
    // "name()".
    for (int i = 0; i < info.argCount; ++i) out << (i ? ", " : "") << args[i];
  }
  out << ')';
  return out.str();
}

std::ostream &operator<<(std::ostream &out, const DrawCall &call) { return out << call.describe(); }

// Each drawing method only appends one DrawCall to calls_; nothing is drawn and no state stack is
// kept, so a restoreState with nothing saved is recorded like any other call.
void RecordingContext::saveState() { calls_.push_back(DrawCall::make(DrawCall::Op::SaveState)); }
void RecordingContext::restoreState() {
  calls_.push_back(DrawCall::make(DrawCall::Op::RestoreState));
}
void RecordingContext::translate(float tx, float ty) {
  calls_.push_back(DrawCall::make(DrawCall::Op::Translate, {tx, ty}));
}
void RecordingContext::scale(float sx, float sy) {
  calls_.push_back(DrawCall::make(DrawCall::Op::Scale, {sx, sy}));
}
// The colour goes in the call's color field and args stay all zero; describe prints only the
// colour for this op.
void RecordingContext::setFillColor(const Color &color) {
  calls_.push_back(DrawCall::make(DrawCall::Op::SetFillColor, {}, color));
}
void RecordingContext::setStrokeColor(const Color &color) {
  calls_.push_back(DrawCall::make(DrawCall::Op::SetStrokeColor, {}, color));
}
void RecordingContext::setLineWidth(float width) {
  calls_.push_back(DrawCall::make(DrawCall::Op::SetLineWidth, {width}));
}
// Rectangles are stored as x, y, width, height in that order, the four args describe prints.
void RecordingContext::fillRect(const Rect &r) {
  calls_.push_back(DrawCall::make(DrawCall::Op::FillRect, {r.x, r.y, r.width, r.height}));
}
void RecordingContext::strokeRect(const Rect &r) {
  calls_.push_back(DrawCall::make(DrawCall::Op::StrokeRect, {r.x, r.y, r.width, r.height}));
}
void RecordingContext::fillEllipseInRect(const Rect &r) {
  calls_.push_back(DrawCall::make(DrawCall::Op::FillEllipseInRect, {r.x, r.y, r.width, r.height}));
}
void RecordingContext::beginPath() { calls_.push_back(DrawCall::make(DrawCall::Op::BeginPath)); }
void RecordingContext::moveToPoint(float x, float y) {
  calls_.push_back(DrawCall::make(DrawCall::Op::MoveToPoint, {x, y}));
}
void RecordingContext::addLineToPoint(float x, float y) {
  calls_.push_back(DrawCall::make(DrawCall::Op::AddLineToPoint, {x, y}));
}
void RecordingContext::strokePath() { calls_.push_back(DrawCall::make(DrawCall::Op::StrokePath)); }

// Copies the matching calls in recording order; the result is empty when none match.
std::vector<DrawCall> RecordingContext::callsOf(DrawCall::Op op) const {
  std::vector<DrawCall> out;
  for (const DrawCall &call : calls_)
    if (call.op == op) out.push_back(call);
  return out;
}

}  // namespace platform
