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
#include "app/frame_loop.h"
#include "app/main_window.h"
#include "control/frame_events.h"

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

void apply_window_style() {
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.FrameRounding = 4;
  style.GrabRounding = 4;
  style.PopupRounding = 4;
  style.ChildRounding = 6;
  style.ScrollbarSize = 10;
  // Windows over the meter hide what lies beneath them instead of letting
  // it show through.
  style.Colors[ImGuiCol_WindowBg].w = 1;
  style.Colors[ImGuiCol_PopupBg].w = 1;
}

namespace {

using Clock = std::chrono::steady_clock;

// The pacing's clock: time since the program started.
FramePacing::Time since_start() {
  static const Clock::time_point start = Clock::now();
  return Clock::now() - start;
}

// What a window event means for the pacing: shown, hidden or neither.
std::optional<bool> shown_by(const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_HIDDEN:
    case SDL_WINDOWEVENT_MINIMIZED:
      return false;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_EXPOSED:
      return true;
    default:
      return std::nullopt;
  }
}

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
  SdlHost(SDL_Window* window, std::shared_ptr<RepaintGate> gate, FramePacing& pacing)
      : window_(window), gate_(std::move(gate)), pacing_(pacing) {}

  Repaint repaint() override {
    return [gate = gate_] { gate->push(); };
  }
  void request_frame(double seconds) override {
    const double s = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, 3600.0);
    pacing_.request(since_start() + std::chrono::microseconds(static_cast<long long>(s * 1e6)));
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
  bool clear_behind(ImVec2 min, ImVec2 max, ImU32 colour) override {
    clears_.push_back({min, max, colour});
    return true;
  }
  // The clears asked for during this frame, in the drawable's pixels; the
  // list starts afresh for the next frame.
  void clear_asked(int drawable_h) {
    const ImVec2 scale = ImGui::GetIO().DisplayFramebufferScale;
    glEnable(GL_SCISSOR_TEST);
    for (const Clear& c : clears_) {
      // Whole pixels, limited before they become integers.
      const auto px = [](float v, float s) { return static_cast<GLint>(std::lround(std::clamp(v * s, 0.0f, 65536.0f))); };
      const GLint x0 = px(c.min.x, scale.x), x1 = px(c.max.x, scale.x);
      const GLint y0 = px(c.min.y, scale.y), y1 = px(c.max.y, scale.y);
      if (x1 <= x0 || y1 <= y0) continue;
      // OpenGL counts rows from the bottom.
      glScissor(x0, drawable_h - y1, x1 - x0, y1 - y0);
      const ImVec4 rgba = ImGui::ColorConvertU32ToFloat4(c.colour);
      glClearColor(rgba.x, rgba.y, rgba.z, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    clears_.clear();
  }
  void screenshot(Capture done) override { capture_ = std::move(done); }
  void close() override { closing_ = true; }
  float touch_spread() override {
    for (int d = 0; d < SDL_GetNumTouchDevices(); ++d) {
      const SDL_TouchID id = SDL_GetTouchDevice(d);
      if (SDL_GetNumTouchFingers(id) < 2) continue;
      const SDL_Finger* a = SDL_GetTouchFinger(id, 0);
      const SDL_Finger* b = SDL_GetTouchFinger(id, 1);
      if (a == nullptr || b == nullptr) continue;
      return std::hypot(a->x - b->x, a->y - b->y);
    }
    return 0;
  }

  // How long the loop may sleep before the next turn is due (rounded up,
  // so that it does not wake a little early and spin).
  int wait_ms() const {
    const FramePacing::Time now = since_start();
    const std::optional<FramePacing::Time> next = pacing_.next(now);
    if (!next) return 1000;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
    return int(std::clamp<long long>(left, 0, 1000));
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
  FramePacing& pacing_;
  std::optional<Capture> capture_;
  bool closing_ = false;
  struct Clear {
    ImVec2 min, max;
    ImU32 colour;
  };
  std::vector<Clear> clears_;
};

// Counts the frames shown, for the window benchmark: with
// ORBIVANE_FRAME_COUNT set to anything but "" or "0", the count and the rate
// since the window opened go to standard error at exit, and where a frame's
// time went on average: building the toolkit's vertices (the views' code
// included), handing them to OpenGL, and the buffer swap (with a software
// renderer, most of the rasterisation happens there).
class FrameCounter {
 public:
  void swapped(Clock::duration build, Clock::duration draw, Clock::duration swap) {
    ++frames_;
    build_ += build;
    draw_ += draw;
    swap_ += swap;
  }
  void report() const {
    const char* wanted = std::getenv("ORBIVANE_FRAME_COUNT");
    if (wanted == nullptr || *wanted == '\0' || std::string_view(wanted) == "0") return;
    const double seconds = std::chrono::duration<double>(Clock::now() - opened_).count();
    std::fprintf(stderr, "frames: %llu in %.2f s (%.1f per second)\n", frames_, seconds,
                 seconds > 0 ? double(frames_) / seconds : 0.0);
    const auto ms = [this](Clock::duration d) {
      return frames_ ? std::chrono::duration<double, std::milli>(d).count() / double(frames_) : 0.0;
    };
    std::fprintf(stderr, "per frame: %.2f ms building, %.2f ms drawing, %.2f ms swapping\n", ms(build_),
                 ms(draw_), ms(swap_));
  }

 private:
  Clock::time_point opened_ = Clock::now();
  unsigned long long frames_ = 0;
  Clock::duration build_{}, draw_{}, swap_{};
};

int fail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", what, SDL_GetError());
  SDL_Quit();
  return 0;
}

KeyEvent key_event(const SDL_Event& e) {
  if (e.type == SDL_KEYDOWN) return {KeyEvent::Kind::Down, e.key.keysym.scancode};
  if (e.type == SDL_KEYUP) return {KeyEvent::Kind::Up, e.key.keysym.scancode};
  return {};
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
  apply_window_style();
  ImGui_ImplSDL2_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 150");

  auto gate = std::make_shared<RepaintGate>();
  gate->event_type = SDL_RegisterEvents(1);
  FramePacing pacing;
  SdlHost host(window, gate, pacing);
  FrameCounter counter;
  // A screenshot run draws its picture whether or not the window is seen.
  const bool draw_hidden = options.screenshot.has_value();
  {
    App app(host, std::move(options));
    bool quit = false;
    pacing.input();  // the first frame
    std::vector<SDL_Event> held;  // events kept back for the next frame
    const auto draw = [&] {
      const Clock::time_point started = Clock::now();
      ImGui_ImplOpenGL3_NewFrame();
      ImGui_ImplSDL2_NewFrame();
      ImGui::NewFrame();
      app.ui();
      ImGui::Render();
      const Clock::time_point built = Clock::now();
      int w = 0, h = 0;
      SDL_GL_GetDrawableSize(window, &w, &h);
      glViewport(0, 0, w, h);
      ImVec4 c = clear_color();
      glClearColor(c.x, c.y, c.z, c.w);
      glClear(GL_COLOR_BUFFER_BIT);
      host.clear_asked(h);
      ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      host.deliver_capture(w, h);
      const Clock::time_point drawn = Clock::now();
      SDL_GL_SwapWindow(window);
      counter.swapped(built - started, drawn - built, Clock::now() - drawn);
    };
    while (!quit) {
      std::vector<SDL_Event> batch;
      batch.swap(held);
      SDL_Event e;
      if (batch.empty() && pacing.turn(since_start()) == FramePacing::Turn::Wait &&
          SDL_WaitEventTimeout(&e, host.wait_ms()))
        batch.push_back(e);
      while (SDL_PollEvent(&e)) batch.push_back(e);
      // A quick key tap waits for the next frame (see frame_events.h).
      std::vector<KeyEvent> keys;
      keys.reserve(batch.size());
      for (const SDL_Event& ev : batch) keys.push_back(key_event(ev));
      const size_t taken = events_this_frame(keys);
      held.assign(batch.begin() + static_cast<std::ptrdiff_t>(taken), batch.end());
      const FramePacing::Time arrived = since_start();
      for (size_t i = 0; i < taken; ++i) {
        const SDL_Event& ev = batch[i];
        if (ev.type == gate->event_type) {
          // A worker's news: merged with the others into the next frame.
          pacing.request(arrived);
          continue;
        }
        ImGui_ImplSDL2_ProcessEvent(&ev);
        pacing.input();
        if (ev.type == SDL_QUIT) quit = true;
        if (ev.type == SDL_WINDOWEVENT && ev.window.windowID == SDL_GetWindowID(window)) {
          if (ev.window.event == SDL_WINDOWEVENT_CLOSE) quit = true;
          const std::optional<bool> shown = shown_by(ev.window);
          if (shown && (*shown || !draw_hidden)) pacing.set_shown(*shown);
        }
      }
      if (quit) break;
      take_turn(pacing, since_start(), app, draw);
      if (host.closing()) quit = true;
    }
    app.on_exit();
  }
  counter.report();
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
