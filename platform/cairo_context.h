// CairoContext: a drawing context that rasterises into an RGBA image with cairo and can
// write it as a PNG. Its user space starts y-up with the origin at the bottom-left corner of
// the image, like the surface the plug-in draws on; pixelAt reads in image coordinates
// (origin top-left, y down).
#ifndef VESK_PLATFORM_CAIRO_CONTEXT_H
#define VESK_PLATFORM_CAIRO_CONTEXT_H

#include <cstdint>
#include <memory>
#include <string>

#include "platform/graphics.h"

namespace platform {

// One pixel, straight (not premultiplied) alpha.
struct Pixel {
  uint8_t red = 0, green = 0, blue = 0, alpha = 0;
  bool operator==(const Pixel &o) const {
    return red == o.red && green == o.green && blue == o.blue && alpha == o.alpha;
  }
};

class CairoContext : public DrawingContext {
 public:
  // An image of width x height pixels, fully transparent. A size cairo cannot make (negative,
  // or above 32767) gives a context that draws nothing and reports !ok().
  CairoContext(int width, int height);
  ~CairoContext() override;
  CairoContext(const CairoContext &) = delete;
  CairoContext &operator=(const CairoContext &) = delete;

  bool ok() const;
  int width() const { return width_; }
  int height() const { return height_; }
  // Writes the image as a PNG file; false when the context is not ok or writing failed.
  bool writePNG(const std::string &path) const;
  // The pixel at column x, row y from the top; transparent black outside the image.
  Pixel pixelAt(int x, int y) const;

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

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int width_ = 0, height_ = 0;
};

}  // namespace platform

#endif  // VESK_PLATFORM_CAIRO_CONTEXT_H
