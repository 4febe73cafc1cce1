/*
 * Records drawing calls as commands at the end of one list, in call order, without drawing
 * anything. Shapes, images and shadows take effect under the clips, transforms and opacities
 * pushed before them and not yet popped, so each push needs its pop. offset wraps the list
 * recorded so far as a whole.
 */
#include <gfx/scene.hpp>

namespace gfx::scene {

void Scene::fill(Rect rect, Color color) { cmds.push_back(DrawCmd::FillRounded{rect, color, 0}); }

void Scene::fill_rounded(Rect rect, Color color, float radius) {
  cmds.push_back(DrawCmd::FillRounded{rect, color, radius});
}

void Scene::border_rounded(Rect rect, Color color, float radius) {
  cmds.push_back(DrawCmd::BorderRounded{rect, color, radius});
}

void Scene::fill_path(geom::Path path, Color color) {
  cmds.push_back(DrawCmd::Path{std::move(path), std::nullopt, color, 0});
}

void Scene::stroke_path(geom::Path path, Color color, float width) {
  cmds.push_back(DrawCmd::Path{std::move(path), Stroke{{}, color, width, 0, LineCap::Square},
                               std::nullopt, 0});
}

void Scene::image(Rect rect, bitmap::Bitmap bitmap) {
  cmds.push_back(DrawCmd::Image{rect, std::move(bitmap)});
}

void Scene::shadow(Rect rect, Color color, float radius, float blur, Vec2 offset) {
  cmds.push_back(DrawCmd::Shadow{rect, color, radius, blur, offset});
}

void Scene::push_clip(Rect rect) { cmds.push_back(DrawCmd::PushClip{rect}); }
void Scene::pop_clip() { cmds.push_back(DrawCmd::PopClip{}); }
void Scene::push_transform(Affine2 transform) { cmds.push_back(DrawCmd::PushTransform{transform}); }
void Scene::pop_transform() { cmds.push_back(DrawCmd::PopTransform{}); }
void Scene::push_alpha(float alpha) { cmds.push_back(DrawCmd::PushAlpha{alpha}); }
void Scene::pop_alpha() { cmds.push_back(DrawCmd::PopAlpha{}); }

void Scene::offset(float dx, float dy) {
  if (cmds.empty()) return;
  if (dx == 0 && dy == 0) return;  // float comparison: -0 counts as 0, NaN does not
  // Being outermost, the shift applies after the scene's own transforms and is not scaled by them;
  // two calls add up. A surplus pop_transform in the list would end it early, and commands added
  // later are not moved.
  cmds.insert(cmds.begin(), DrawCmd::PushTransform{Affine2::translate(dx, dy)});
  cmds.push_back(DrawCmd::PopTransform{});
}

}  // namespace gfx::scene
