// The window system's clipboard through SDL. SDL's clipboard needs its
// video subsystem, which the window backend starts; the handle starts
// nothing itself and fails while SDL's video is down.
#include <SDL.h>

#include <string>

#include "clipboard/terminal.hpp"

namespace gfx::clipboard::detail {

namespace {

std::string sdl_error(const char* what) {
  const char* e = SDL_GetError();
  return std::string(what) + ": " + (e && *e ? e : "unknown SDL error");
}

error::Error no_window() {
  return error::Error::Window("no window or terminal is running");
}

class SdlClipboard final : public Clipboard {
 public:
  error::Result<std::string> get_text() override {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return tarn::err(no_window());
    // SDL answers an empty text both for an empty clipboard and on failure.
    if (SDL_HasClipboardText() == SDL_FALSE) return std::string();
    char* text = SDL_GetClipboardText();
    if (!text) return tarn::err(error::Error::Window(sdl_error("clipboard read")));
    std::string out(text);
    SDL_free(text);
    return out;
  }

  error::Result<void> set_text(std::string_view text) override {
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return tarn::err(no_window());
    const std::string copy(text);
    if (SDL_SetClipboardText(copy.c_str()) != 0) {
      return tarn::err(error::Error::Window(sdl_error("clipboard write")));
    }
    return {};
  }
};

}  // namespace

error::Result<std::unique_ptr<Clipboard>> open_sdl() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return tarn::err(no_window());
  return std::unique_ptr<Clipboard>(std::make_unique<SdlClipboard>());
}

}  // namespace gfx::clipboard::detail
