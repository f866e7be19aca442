// Colours, rectangles and the drawing context the plug-in draws its box into. The context
// works like a y-up drawing surface (origin at the bottom-left corner of the box), with a
// state stack holding the transform, fill and stroke colours and line width. All numbers are
// single precision.
//
// Two implementations: RecordingContext keeps every call with its arguments, for tests to
// compare against the expected geometry; CairoContext (cairo_context.h) rasterises.
#ifndef VESK_PLATFORM_GRAPHICS_H
#define VESK_PLATFORM_GRAPHICS_H

#include <array>
#include <ostream>
#include <string>
#include <vector>

namespace platform {

// An RGB colour with alpha, each component in 0..1.
struct Color {
  float red = 0, green = 0, blue = 0, alpha = 1;

  static Color calibratedRGB(float red, float green, float blue, float alpha) {
    return Color{red, green, blue, alpha};
  }
  static Color black() { return Color{0, 0, 0, 1}; }
  static Color white() { return Color{1, 1, 1, 1}; }

  bool operator==(const Color &o) const {
    return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
  }
  bool operator!=(const Color &o) const { return !(*this == o); }
};

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
};

class DrawingContext {
 public:
  virtual ~DrawingContext() = default;

  virtual void saveState() = 0;     // pushes transform, colours and line width
  virtual void restoreState() = 0;  // pops them; ignored on an empty stack
  virtual void translate(float tx, float ty) = 0;
  virtual void scale(float sx, float sy) = 0;
  virtual void setFillColor(const Color &color) = 0;
  virtual void setStrokeColor(const Color &color) = 0;
  virtual void setLineWidth(float width) = 0;
  virtual void fillRect(const Rect &rect) = 0;
  virtual void strokeRect(const Rect &rect) = 0;  // the line is centred on the rectangle's edge
  virtual void fillEllipseInRect(const Rect &rect) = 0;
  // A path: beginPath, moveToPoint, addLineToPoint..., strokePath (which consumes the path).
  virtual void beginPath() = 0;
  virtual void moveToPoint(float x, float y) = 0;
  virtual void addLineToPoint(float x, float y) = 0;
  virtual void strokePath() = 0;
};

// One recorded call: the operation, up to four numbers in the order of the call's arguments
// (x, y, width, height for rectangles) and, for the colour setters, the colour.
struct DrawCall {
  enum class Op {
    SaveState,
    RestoreState,
    Translate,
    Scale,
    SetFillColor,
    SetStrokeColor,
    SetLineWidth,
    FillRect,
    StrokeRect,
    FillEllipseInRect,
    BeginPath,
    MoveToPoint,
    AddLineToPoint,
    StrokePath,
  };
  Op op = Op::SaveState;
  std::array<float, 4> args{};
  Color color{};

  static DrawCall make(Op op, std::array<float, 4> args = {}, Color color = {});
  bool operator==(const DrawCall &o) const {
    return op == o.op && args == o.args && color == o.color;
  }
  bool operator!=(const DrawCall &o) const { return !(*this == o); }
  // For example "fillRect(0, 0, 100, 20)" or "setFillColor(1, 1, 1, 1)".
  std::string describe() const;
};

std::ostream &operator<<(std::ostream &out, const DrawCall &call);

class RecordingContext : public DrawingContext {
 public:
  void saveState() override;
  void restoreState() override;
  void translate(float tx, float ty) override;
  void scale(float sx, float sy) override;
  void setFillColor(const Color &color) override;
  void setStrokeColor(const Color &color) override;
  void setLineWidth(float width) override;
  void fillRect(const Rect &rect) override;
  void strokeRect(const Rect &rect) override;
  void fillEllipseInRect(const Rect &rect) override;
  void beginPath() override;
  void moveToPoint(float x, float y) override;
  void addLineToPoint(float x, float y) override;
  void strokePath() override;

  const std::vector<DrawCall> &calls() const { return calls_; }
  // The recorded calls of one kind, in order.
  std::vector<DrawCall> callsOf(DrawCall::Op op) const;
  void clear() { calls_.clear(); }

 private:
  std::vector<DrawCall> calls_;
};

}  // namespace platform

#endif  // VESK_PLATFORM_GRAPHICS_H
