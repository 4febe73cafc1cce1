// The tessellation statistics line on standard error, switched on by the
// presence of "GFX_DEBUG_TESS". The flag is read once per process, so it is
// set before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "window/gpu/tessellate.hpp"

namespace {

using namespace gfx::window::gpu;

// An empty value switches it on too.
const int set_flag = ::setenv("GFX_DEBUG_TESS", "", 1);

TEST(TessDebug, OneSquareFillReportsOneRect) {
  ASSERT_EQ(set_flag, 0);
  EXPECT_TRUE(tessellate::static_debug_tess());
  gfx::scene::Scene s;
  s.fill({1, 1, 1, 1}, {0, 0, 1, 1});
  const renderer::GlyphAtlas atlas;
  testing::internal::CaptureStderr();
  const auto t = tessellate::tessellate(s, 4, atlas, {}, 800, 600);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.vertices.size(), 4u);
  EXPECT_EQ(err, "tess: rect=1(4v) border=0(0v) text=0(0v) poly=0(0v) image=0(0v) -> 4 verts\n");

  // Later changes of the environment change nothing.
  ::unsetenv("GFX_DEBUG_TESS");
  testing::internal::CaptureStderr();
  tessellate::tessellate(gfx::scene::Scene{}, 4, atlas, {}, 800, 600);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tess: rect=0(0v) border=0(0v) text=0(0v) poly=0(0v) image=0(0v) -> 0 verts\n");
}

}  // namespace
