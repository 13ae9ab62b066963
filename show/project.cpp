// Projection and blending of dot clouds, in the widths that shape the
// pictures: 16-bit two's complement throughout the projection, exact 32-bit
// products with floor division in the blend.
//
// Left out: any guard against the 16-bit wrap-around; it is part of the
// result, as it was on the 16-bit machine.
#include "show/project.h"

#include "gfx/font.h"
#include "gfx/sine.h"
#include "gfx/spot.h"

namespace show {

namespace {

// Reduces a value to a signed 16-bit one, modulo 2^16.
constexpr int16_t Wrap(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }
constexpr int16_t Mul(int16_t a, int16_t b) { return Wrap(int32_t(a) * b); }
constexpr int16_t Add(int16_t a, int16_t b) { return Wrap(int32_t(a) + b); }
constexpr int16_t Sub(int16_t a, int16_t b) { return Wrap(int32_t(a) - b); }
// Truncating; −32768 div −1 wraps to −32768.
constexpr int16_t Div(int16_t a, int16_t b) { return Wrap(int32_t(a) / b); }

static_assert(Mul(256, 128) == -32768 && Div(-32768, -1) == -32768 && Div(-7, 2) == -3);

// a·u + b·v and a·u − b·v, each term and the result wrapped, divided by 128.
int16_t Turn(int16_t a, int16_t u, int16_t b, int16_t v, bool minus) {
  const int16_t p = Mul(a, u), q = Mul(b, v);
  return Div(minus ? Sub(p, q) : Add(p, q), 128);
}

int16_t Perspective(int16_t v, int16_t offset, int16_t d, int16_t centre) {
  return Add(Div(Mul(Add(v, offset), 128), d), centre);
}

// ⌊v × w / 64⌋ with an exact product.
constexpr int32_t FloorDiv64(int32_t v, int32_t w) {
  const int32_t p = v * w;
  return p >= 0 ? p / 64 : -((-p + 63) / 64);
}

static_assert(FloorDiv64(-64, 1) == -1 && FloorDiv64(-1, 1) == -1 && FloorDiv64(40, 63) == 39);

int16_t Blend(int16_t start, int16_t target, int16_t s) {
  return Wrap(FloorDiv64(start, 63 - s) + FloorDiv64(target, s));
}

}  // namespace

ScreenPoint ProjectPoint(const CloudPoint& p, uint8_t alpha, uint8_t beta, uint8_t gamma, int16_t xoff,
                         int16_t yoff, int16_t dz) {
  const int16_t sa = gfx::Sine(alpha), ca = gfx::Cosine(alpha);
  const int16_t sb = gfx::Sine(beta), cb = gfx::Cosine(beta);
  const int16_t sg = gfx::Sine(gamma), cg = gfx::Cosine(gamma);
  const int16_t x1 = Turn(ca, p.x, sa, p.z, true);
  const int16_t y1 = Turn(cb, p.y, sb, x1, true);
  const int16_t z1 = Turn(ca, p.z, sa, p.x, false);
  const int16_t x2 = Turn(cb, x1, sb, p.y, false);
  const int16_t y2 = Turn(cg, y1, sg, z1, false);
  const int16_t z2 = Turn(cg, z1, sg, y1, true);
  int16_t d = Add(z2, dz);
  if (d == 0) d = 1;
  return {Perspective(x2, xoff, d, 159), Perspective(y2, yoff, d, 99)};
}

void DrawCloud(const PointCloud& cloud, int count, const View& view, uint8_t* page) {
  for (int i = 0; i < count; ++i) {
    const ScreenPoint s = ProjectPoint(cloud[i], view.alpha, view.beta, view.gamma, view.xoff, view.yoff, view.dz);
    gfx::DrawGlyphAdd(static_cast<uint16_t>(s.x - 16), static_cast<uint16_t>(s.y - 16), gfx::LightSpot(), page);
  }
}

void BlendClouds(const PointCloud& start, const PointCloud& target, int16_t s, int count, PointCloud& shown) {
  for (int i = 0; i < count; ++i) {
    const CloudPoint& a = start[i];
    const CloudPoint& b = target[i];
    shown[i] = {Blend(a.x, b.x, s), Blend(a.y, b.y, s), Blend(a.z, b.z, s)};
  }
}

}  // namespace show
