#include "app/window.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <SDL.h>
#include <SDL_opengl.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <stb/stb_image.h>

#include "app/app.h"
#include "app/assets.h"
#include "app/fonts.h"
#include "app/main_window.h"

namespace orbivane {

PixelSize window_size(float width, float height, int screen_width, int screen_height, bool fit_to_screen) {
  auto side = [fit_to_screen](float v, int screen, int minimum) {
    float top = float(std::max(fit_to_screen ? screen : MAX_SIDE, minimum));
    if (!(v >= float(minimum))) return minimum;  // NaN, negative, too small
    return v >= top ? int(top) : int(v);
  };
  return {side(width, screen_width, MIN_WIDTH), side(height, screen_height, MIN_HEIGHT)};
}

bool no_display(const char* driver, const char* requested) {
  if (driver == nullptr) return true;
  const auto same = [](std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  };
  const std::string_view picked(driver);
  if (!same(picked, "offscreen") && !same(picked, "dummy")) return false;
  std::string_view list = requested ? requested : "";
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (same(list.substr(0, comma), picked)) return false;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}

namespace {

using Clock = std::chrono::steady_clock;

// Lets worker threads push repaint events until the event system shuts down;
// a push after that is dropped instead of touching a torn-down queue.
struct RepaintGate {
  std::mutex mutex;
  bool open = true;
  Uint32 event_type = 0;

  void push() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!open) return;
    SDL_Event e{};
    e.type = event_type;
    SDL_PushEvent(&e);
  }
  void shut() {
    std::lock_guard<std::mutex> lock(mutex);
    open = false;
  }
};

class SdlHost : public Host {
 public:
  SdlHost(SDL_Window* window, std::shared_ptr<RepaintGate> gate) : window_(window), gate_(std::move(gate)) {}

  Repaint repaint() override {
    return [gate = gate_] { gate->push(); };
  }
  void request_frame(double seconds) override {
    Clock::time_point at = Clock::now() + std::chrono::microseconds(
        static_cast<long long>(std::clamp(seconds, 0.0, 3600.0) * 1e6));
    if (!next_frame_ || at < *next_frame_) next_frame_ = at;
  }
  void open_url(const std::string& url) override { SDL_OpenURL(url.c_str()); }
  std::optional<ImTextureID> make_texture(const std::vector<uint8_t>& rgba, int width, int height) override {
    if (width <= 0 || height <= 0 || rgba.size() != size_t(width) * size_t(height) * 4) return std::nullopt;
    GLuint tex = 0;
    glGenTextures(1, &tex);
    if (!tex) return std::nullopt;
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // The default wrap mode (repeat) lets linear filtering blend in the
    // opposite edge, which shows as a seam along every tile border.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return reinterpret_cast<ImTextureID>(static_cast<intptr_t>(tex));
  }
  void free_texture(ImTextureID id) override {
    GLuint tex = static_cast<GLuint>(reinterpret_cast<intptr_t>(id));
    glDeleteTextures(1, &tex);
  }
  void screenshot(Capture done) override { capture_ = std::move(done); }
  void close() override { closing_ = true; }

  // How long the loop may sleep before the next requested frame.
  int wait_ms() {
    if (!next_frame_) return 1000;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next_frame_ - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 1000));
  }
  void frame_started() {
    if (next_frame_ && *next_frame_ <= Clock::now() + std::chrono::milliseconds(1)) next_frame_.reset();
  }
  // Reads the back buffer and hands it to a pending capture.
  void deliver_capture(int width, int height) {
    if (!capture_) return;
    Capture done = std::move(*capture_);
    capture_.reset();
    std::vector<uint8_t> rows(size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 4);
    if (!rows.empty()) {
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadBuffer(GL_BACK);
      glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
      // OpenGL counts rows from the bottom.
      size_t stride = size_t(width) * 4;
      for (int y = 0; y < height / 2; ++y)
        std::swap_ranges(rows.begin() + y * stride, rows.begin() + (y + 1) * stride,
                         rows.begin() + (height - 1 - y) * stride);
    }
    done(width, height, rows);
  }
  bool closing() const { return closing_; }

 private:
  SDL_Window* window_;
  std::shared_ptr<RepaintGate> gate_;
  std::optional<Clock::time_point> next_frame_;
  std::optional<Capture> capture_;
  bool closing_ = false;
};

int fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, SDL_GetError());
  SDL_Quit();
  return 0;
}

void set_icon(SDL_Window* window) {
  int w = 0, h = 0, n = 0;
  unsigned char* pixels = stbi_load_from_memory(ICON_PNG, int(ICON_PNG_SIZE), &w, &h, &n, 4);
  if (!pixels) return;
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(pixels, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
  if (surface) {
    SDL_SetWindowIcon(window, surface);
    SDL_FreeSurface(surface);
  }
  stbi_image_free(pixels);
}

}  // namespace

int run_window(Options options, float width, float height) {
  // SDL turns SIGINT and SIGTERM into a quit event, which ends the loop
  // below through on_exit like a closed window.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS | SDL_INIT_TIMER) != 0) return fail("SDL");
  // Without an X or Wayland display SDL quietly falls back to a driver that
  // draws into memory, and the program would run with nothing on screen
  // until it is killed.
  if (no_display(SDL_GetCurrentVideoDriver(), std::getenv("SDL_VIDEODRIVER"))) {
    std::fprintf(stderr, "no display: cannot open a window\n");
    SDL_Quit();
    return 0;
  }

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);

  SDL_Rect screen{0, 0, 16384, 16384};
  SDL_GetDisplayUsableBounds(0, &screen);
  PixelSize size = window_size(width, height, screen.w, screen.h, !options.screenshot);
  SDL_Window* window = SDL_CreateWindow("Orbivane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.width,
                                        size.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  if (!window) return fail("window");
  SDL_SetWindowMinimumSize(window, MIN_WIDTH, MIN_HEIGHT);
  set_icon(window);
  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (!gl) {
    SDL_DestroyWindow(window);
    return fail("OpenGL");
  }
  SDL_GL_MakeCurrent(window, gl);
  SDL_GL_SetSwapInterval(1);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  build_fonts(io.Fonts);
  ImGui::StyleColorsDark();
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 150");

  auto gate = std::make_shared<RepaintGate>();
  gate->event_type = SDL_RegisterEvents(1);
  SdlHost host(window, gate);
  {
    App app(host, std::move(options));
    bool quit = false;
    std::vector<SDL_Event> held;  // events kept back for the next frame
    while (!quit) {
      std::vector<SDL_Event> batch;
      batch.swap(held);
      SDL_Event e;
      if (batch.empty() && SDL_WaitEventTimeout(&e, host.wait_ms())) batch.push_back(e);
      while (SDL_PollEvent(&e)) batch.push_back(e);
      // The SDL backend only records whether a key is down when a frame
      // starts, so a key pressed and released between two frames (a quick
      // tap of Enter on a busy machine) would never reach the widgets. A
      // release whose press is in the same batch waits for the next frame,
      // together with everything after it.
      std::vector<SDL_Scancode> pressed;
      for (size_t i = 0; i < batch.size(); ++i) {
        const SDL_Event& ev = batch[i];
        if (ev.type == SDL_KEYUP &&
            std::find(pressed.begin(), pressed.end(), ev.key.keysym.scancode) != pressed.end()) {
          held.assign(batch.begin() + static_cast<std::ptrdiff_t>(i), batch.end());
          break;
        }
        if (ev.type == SDL_KEYDOWN) pressed.push_back(ev.key.keysym.scancode);
        ImGui_ImplSDL2_ProcessEvent(&ev);
        if (ev.type == SDL_QUIT) quit = true;
        if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
            ev.window.windowID == SDL_GetWindowID(window))
          quit = true;
      }
      if (quit) break;
      host.frame_started();
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL2_NewFrame();
      ImGui::NewFrame();
      app.ui();
      ImGui::Render();
      int w = 0, h = 0;
      SDL_GL_GetDrawableSize(window, &w, &h);
      glViewport(0, 0, w, h);
      ImVec4 c = clear_color();
      glClearColor(c.x, c.y, c.z, c.w);
      glClear(GL_COLOR_BUFFER_BIT);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      host.deliver_capture(w, h);
      SDL_GL_SwapWindow(window);
      if (host.closing()) quit = true;
    }
    app.on_exit();
  }
  gate->shut();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DeleteContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}

}  // namespace orbivane
