// Drawing contexts: the recording context keeps every call; the cairo context draws y-up
// like the surface the box is drawn on, survives transforms cairo cannot take, and writes a
// PNG of the right size whose pixels match what was drawn.
#include "platform/graphics.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/cairo_context.h"

namespace platform {
namespace {

using Op = DrawCall::Op;

// The drawing of a small box the way the edit control draws: flip to y-down, background,
// border, a dot, a caret line. The caller chooses the context.
void drawSample(DrawingContext *cg, float w, float h) {
  cg->saveState();
  cg->translate(0, h);
  cg->scale(1, -1);
  cg->setFillColor(Color::white());
  cg->fillRect({0, 0, w, h});
  cg->setStrokeColor(Color::calibratedRGB(0, 0, 1, 1));
  cg->setLineWidth(2);
  cg->strokeRect({0, 0, w, h});
  cg->setFillColor(Color::calibratedRGB(1, 0, 0, 1));
  cg->fillRect({4, 2, 6, 4});  // a red block near the top-left corner
  cg->setFillColor(Color::black());
  cg->fillEllipseInRect({20, 5, 10, 10});
  cg->setStrokeColor(Color::calibratedRGB(0, 1, 0, 1));
  cg->setLineWidth(1);
  cg->beginPath();
  cg->moveToPoint(35.5f, h / 6);
  cg->addLineToPoint(35.5f, h * 5 / 6);
  cg->strokePath();
  cg->restoreState();
}

TEST(RecordingContextTest, KeepsEveryCallWithItsSinglePrecisionArguments) {
  RecordingContext cg;
  drawSample(&cg, 40, 20);
  const Color blue = Color::calibratedRGB(0, 0, 1, 1);
  const Color red = Color::calibratedRGB(1, 0, 0, 1);
  const Color green = Color::calibratedRGB(0, 1, 0, 1);
  const std::vector<DrawCall> expected = {
      DrawCall::make(Op::SaveState),
      DrawCall::make(Op::Translate, {0, 20}),
      DrawCall::make(Op::Scale, {1, -1}),
      DrawCall::make(Op::SetFillColor, {}, Color::white()),
      DrawCall::make(Op::FillRect, {0, 0, 40, 20}),
      DrawCall::make(Op::SetStrokeColor, {}, blue),
      DrawCall::make(Op::SetLineWidth, {2}),
      DrawCall::make(Op::StrokeRect, {0, 0, 40, 20}),
      DrawCall::make(Op::SetFillColor, {}, red),
      DrawCall::make(Op::FillRect, {4, 2, 6, 4}),
      DrawCall::make(Op::SetFillColor, {}, Color::black()),
      DrawCall::make(Op::FillEllipseInRect, {20, 5, 10, 10}),
      DrawCall::make(Op::SetStrokeColor, {}, green),
      DrawCall::make(Op::SetLineWidth, {1}),
      DrawCall::make(Op::BeginPath),
      DrawCall::make(Op::MoveToPoint, {35.5f, 20.0f / 6}),
      DrawCall::make(Op::AddLineToPoint, {35.5f, 20.0f * 5 / 6}),
      DrawCall::make(Op::StrokePath),
      DrawCall::make(Op::RestoreState),
  };
  EXPECT_EQ(cg.calls(), expected);
  ASSERT_EQ(cg.callsOf(Op::FillRect).size(), 2u);
  EXPECT_EQ(cg.callsOf(Op::FillRect)[1].describe(), "fillRect(4, 2, 6, 4)");
  // Single precision is kept exactly: h / 6 in float, not in double.
  EXPECT_EQ(cg.callsOf(Op::MoveToPoint)[0].args[1], 20.0f / 6);
}

const Pixel kWhite{255, 255, 255, 255};
const Pixel kRed{255, 0, 0, 255};
const Pixel kBlue{0, 0, 255, 255};
const Pixel kGreen{0, 255, 0, 255};
const Pixel kBlack{0, 0, 0, 255};
const Pixel kClear{0, 0, 0, 0};

struct PixelCase {
  int x, y;
  Pixel expected;
  const char *what;
};

// Image coordinates, top-left origin, for drawSample on 40 x 20.
const PixelCase kSamplePixels[] = {
    {20, 0, kBlue, "top border"},
    {0, 10, kBlue, "left border"},
    {39, 10, kBlue, "right border"},
    {20, 19, kBlue, "bottom border"},
    {5, 3, kRed, "block at the top-left"},
    {5, 15, kWhite, "background below the block"},
    {25, 10, kBlack, "dot centre"},
    {35, 10, kGreen, "caret line"},
    {35, 2, kWhite, "caret starts below y = 3.33"},
};

TEST(CairoContextTest, DrawsLikeTheBoxSurface) {
  CairoContext cg(40, 20);
  ASSERT_TRUE(cg.ok());
  drawSample(&cg, 40, 20);
  for (const PixelCase &c : kSamplePixels) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cg.pixelAt(c.x, c.y), c.expected);
  }
  EXPECT_EQ(cg.pixelAt(40, 0), kClear);  // outside the image
}

TEST(CairoContextTest, WritesAPngOfTheImage) {
  char dir[] = "/tmp/vesk-platform-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/box.png";

  CairoContext cg(40, 20);
  drawSample(&cg, 40, 20);
  ASSERT_TRUE(cg.writePNG(path));

  cairo_surface_t *png = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(png), 40);
  EXPECT_EQ(cairo_image_surface_get_height(png), 20);
  const unsigned char *data = cairo_image_surface_get_data(png);
  const int stride = cairo_image_surface_get_stride(png);
  for (const PixelCase &c : kSamplePixels) {
    SCOPED_TRACE(c.what);
    const uint32_t word = *reinterpret_cast<const uint32_t *>(data + c.y * stride + c.x * 4);
    // Every sampled pixel is opaque, so premultiplied and straight values agree.
    EXPECT_EQ(word, (uint32_t{c.expected.alpha} << 24) | (uint32_t{c.expected.red} << 16) |
                        (uint32_t{c.expected.green} << 8) | c.expected.blue);
  }
  cairo_surface_destroy(png);

  EXPECT_FALSE(cg.writePNG(std::string(dir) + "/missing-dir/box.png"));
  unlink(path.c_str());
  rmdir(dir);
}

TEST(CairoContextTest, ATransformCairoCannotTakeOnlyBlanksDrawingUntilRestore) {
  CairoContext cg(10, 10);
  cg.restoreState();  // nothing saved: ignored
  cg.saveState();
  cg.scale(0, 1);
  cg.fillRect({0, 0, 10, 10});
  cg.translate(1, 1);
  cg.restoreState();
  EXPECT_TRUE(cg.ok());
  EXPECT_EQ(cg.pixelAt(5, 5), kClear);

  cg.setFillColor(Color::calibratedRGB(1, 0, 0, 1));
  cg.fillEllipseInRect({0, 0, 0, 10});  // empty ellipse: nothing, and no error
  cg.fillRect({0, 0, 10, 10});
  EXPECT_TRUE(cg.ok());
  EXPECT_EQ(cg.pixelAt(5, 5), kRed);
}

TEST(CairoContextTest, AnImpossibleSizeGivesAContextThatDrawsNothing) {
  for (int size : {-1, 40000}) {
    CairoContext cg(size, 10);
    EXPECT_FALSE(cg.ok());
    drawSample(&cg, 40, 20);
    EXPECT_FALSE(cg.writePNG("/nonexistent/never-written.png"));
    EXPECT_EQ(cg.pixelAt(0, 0), kClear);
  }
}

}  // namespace
}  // namespace platform
