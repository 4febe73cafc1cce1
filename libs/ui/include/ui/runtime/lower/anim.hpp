#pragma once
// The animation curves: appear progress, the ease-out cubic of slides,
// glides and ghost fades, and the eased hover level of clickable elements.
#include <gfx/geom.hpp>
#include <ui/runtime/core.hpp>

namespace ui::runtime::lower::anim {

// Progress from `start` over `duration`, clamped to [0, 1]; 1 when the
// duration is not positive.
float progress(float now, float start, float duration);
// 1 − (1 − t)³: fast at first, settling at the end.
float ease_out(float t);
// The rect a glide shows at `now`: from → to along ease_out.
Rect eval_glide(const RectAnim& anim, float now, float duration);
// The hover level after dt seconds toward target (1 hovered, 0 not): time
// constant 0.04 s rising, 0.12 s falling.
float step_hover(float level, float target, float dt);

}  // namespace ui::runtime::lower::anim
