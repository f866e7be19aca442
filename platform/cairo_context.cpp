// The raster drawing context on cairo. cairo keeps one source colour, so the fill and stroke
// colours and the line width live in our own state stack beside cairo's, and a transform
// that cairo cannot take (zero scale, non-finite numbers) turns drawing off until the state
// is restored, instead of putting the cairo context into its permanent error state.
#include "platform/cairo_context.h"

#include <cairo.h>

#include <cmath>
#include <vector>

namespace platform {

namespace {

// Drawing state kept beside cairo's: saveState pushes a copy onto saved together with cairo_save,
// and restoreState pops it together with cairo_restore, so the two stacks stay in step.
struct State {
  Color fill = Color::black();
  Color stroke = Color::black();
  float lineWidth = 1;
  // Set by translate or scale when given a non-finite or zero value; it is cleared only when
  // restoreState brings back a state saved before it was set.
  bool singular = false;  // the transform maps everything to nothing: draw nothing
};

[[nodiscard]] bool finite(float v) { return std::isfinite(v); }
[[nodiscard]] bool finite(const Rect &r) {
  return finite(r.x) && finite(r.y) && finite(r.width) && finite(r.height);
}

}  // namespace

struct CairoContext::Impl {
  cairo_surface_t *surface = nullptr;
  cairo_t *cr = nullptr;
  State state;
  std::vector<State> saved;

  ~Impl() {
    if (cr) cairo_destroy(cr);
    if (surface) cairo_surface_destroy(surface);
  }
  // False when construction stopped early or cairo has entered its error state; every drawing call
  // then does nothing, and drawing() also requires a non-singular transform.
  bool usable() const { return cr != nullptr && cairo_status(cr) == CAIRO_STATUS_SUCCESS; }
  bool drawing() const { return usable() && !state.singular; }
  void useColor(const Color &c) const {
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
  }
};

CairoContext::CairoContext(int width, int height) : impl_(new Impl) {
  // Outside 0..32767 cr stays null, so ok() is false and width and height stay 0.
  if (width < 0 || height < 0 || width > 32767 || height > 32767) return;
  impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(impl_->surface) != CAIRO_STATUS_SUCCESS) return;
  impl_->cr = cairo_create(impl_->surface);
  if (cairo_status(impl_->cr) != CAIRO_STATUS_SUCCESS) return;
  width_ = width;
  height_ = height;
  // Start y-up: origin at the bottom-left corner.
  cairo_translate(impl_->cr, 0, height);
  cairo_scale(impl_->cr, 1, -1);
  cairo_set_line_width(impl_->cr, 1);
}

CairoContext::~CairoContext() = default;

bool CairoContext::ok() const { return impl_->usable(); }

bool CairoContext::writePNG(const std::string &path) const {
  if (!ok()) return false;
  cairo_surface_flush(impl_->surface);
  return cairo_surface_write_to_png(impl_->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

Pixel CairoContext::pixelAt(int x, int y) const {
  Pixel pixel;
  if (!ok() || x < 0 || y < 0 || x >= width_ || y >= height_) return pixel;
  cairo_surface_flush(impl_->surface);
  const unsigned char *data = cairo_image_surface_get_data(impl_->surface);
  const int stride = cairo_image_surface_get_stride(impl_->surface);
  // ARGB32: one native-endian 32-bit word per pixel, colour premultiplied by alpha.
  const uint32_t word = *reinterpret_cast<const uint32_t *>(
      data + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * 4);
  // Alpha is the top byte of the word; the colour bytes below it are premultiplied by it.
  const uint32_t a = word >> 24;
  // Undoes premultiplication with rounding: a = 128 and a stored red of 64 give (16320 + 64) / 128
  // = 128; a = 0 gives 0 for every colour.
  auto straight = [a](uint32_t c) {
    return static_cast<uint8_t>(a == 0 ? 0 : (c * 255 + a / 2) / a);
  };
  pixel.alpha = static_cast<uint8_t>(a);
  pixel.red = straight((word >> 16) & 0xFF);
  pixel.green = straight((word >> 8) & 0xFF);
  pixel.blue = straight(word & 0xFF);
  return pixel;
}

void CairoContext::saveState() {
  if (!impl_->usable()) return;
  impl_->saved.push_back(impl_->state);
  cairo_save(impl_->cr);
}

void CairoContext::restoreState() {
  // A restore without a matching save is ignored, so cairo's own save stack is never popped past
  // its base.
  if (!impl_->usable() || impl_->saved.empty()) return;
  impl_->state = impl_->saved.back();
  impl_->saved.pop_back();
  cairo_restore(impl_->cr);
}

void CairoContext::translate(float tx, float ty) {
  if (!impl_->drawing()) return;
  if (!finite(tx) || !finite(ty)) {
    impl_->state.singular = true;
    return;
  }
  cairo_translate(impl_->cr, tx, ty);
}

void CairoContext::scale(float sx, float sy) {
  if (!impl_->drawing()) return;
  // Zero or non-finite scales are not handed to cairo, which would enter its error state; drawing
  // stops instead.
  if (!finite(sx) || !finite(sy) || sx == 0 || sy == 0) {
    impl_->state.singular = true;
    return;
  }
  cairo_scale(impl_->cr, sx, sy);
}

void CairoContext::setFillColor(const Color &color) { impl_->state.fill = color; }
void CairoContext::setStrokeColor(const Color &color) { impl_->state.stroke = color; }
void CairoContext::setLineWidth(float width) {
  // A non-finite or non-positive width is stored as 0, which makes strokeRect and strokePath draw
  // nothing.
  impl_->state.lineWidth = finite(width) && width > 0 ? width : 0;
}

void CairoContext::fillRect(const Rect &r) {
  if (!impl_->drawing() || !finite(r)) return;
  cairo_new_path(impl_->cr);
  cairo_rectangle(impl_->cr, r.x, r.y, r.width, r.height);
  impl_->useColor(impl_->state.fill);
  cairo_fill(impl_->cr);
}

void CairoContext::strokeRect(const Rect &r) {
  if (!impl_->drawing() || impl_->state.lineWidth <= 0 || !finite(r)) return;
  cairo_new_path(impl_->cr);
  cairo_rectangle(impl_->cr, r.x, r.y, r.width, r.height);
  impl_->useColor(impl_->state.stroke);
  cairo_set_line_width(impl_->cr, impl_->state.lineWidth);
  cairo_stroke(impl_->cr);
}

void CairoContext::fillEllipseInRect(const Rect &r) {
  // A zero width or height would scale by zero below, so such ellipses are skipped.
  if (!impl_->drawing() || !finite(r) || r.width == 0 || r.height == 0) return;
  cairo_t *cr = impl_->cr;
  cairo_new_path(cr);
  // The unit circle is built under a temporary translate and scale; cairo keeps the path in device
  // space, so restoring before the fill leaves the ellipse in place and the caller's transform
  // unchanged.
  cairo_save(cr);
  cairo_translate(cr, r.x + r.width / 2.0, r.y + r.height / 2.0);
  cairo_scale(cr, r.width / 2.0, r.height / 2.0);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  impl_->useColor(impl_->state.fill);
  cairo_fill(cr);
}

void CairoContext::beginPath() {
  if (impl_->usable()) cairo_new_path(impl_->cr);
}

void CairoContext::moveToPoint(float x, float y) {
  if (impl_->drawing() && finite(x) && finite(y)) cairo_move_to(impl_->cr, x, y);
}

void CairoContext::addLineToPoint(float x, float y) {
  if (impl_->drawing() && finite(x) && finite(y)) cairo_line_to(impl_->cr, x, y);
}

void CairoContext::strokePath() {
  if (!impl_->usable()) return;
  // The path built so far is discarded even when nothing is stroked, so it does not join the next
  // path.
  if (impl_->state.singular || impl_->state.lineWidth <= 0) {
    cairo_new_path(impl_->cr);
    return;
  }
  impl_->useColor(impl_->state.stroke);
  cairo_set_line_width(impl_->cr, impl_->state.lineWidth);
  cairo_stroke(impl_->cr);
}

}  // namespace platform
