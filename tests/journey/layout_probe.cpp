// Where the window draws its texts, worked out by the program's own drawing
// code: the application object runs headless (same fonts, same window size,
// same receivers and services as the real window), and every text quad of a
// frame is read back from ImGui's draw data as a string with its rectangle.
//
// Usage: layout_probe WIDTH HEIGHT STEP...
//   query TEXT       types TEXT into the open setup window and searches
//   apply            presses Apply in the setup window
//   lang N           presses the language button N (0 EN, 1 DE, 2 FR)
//   devices          waits until the receiver search has delivered a list
//   start            presses Start
//   stop             presses Stop
//   until KIND       draws frames until the engine state is KIND
//                    (idle, starting, running, error)
//   touch PATH / rm PATH   creates or removes a file (the fault switches)
//   dump             prints the texts of the next frame, one JSON object a line:
//                    {"text": ..., "x0": ..., "y0": ..., "x1": ..., "y1": ..., "rgba": [...]}
// Ends with status 1 and a line on standard error when a wait runs out.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <imgui.h>

#include "app/app.h"
#include "app/fonts.h"
#include "app/host.h"
#include "app/setup_window.h"
#include "app/window.h"

namespace {

using namespace orbivane;
using Clock = std::chrono::steady_clock;

class ProbeHost : public Host {
 public:
  Repaint repaint() override {
    return [] {};
  }
  void request_frame(double) override {}
  void open_url(const std::string&) override {}
  std::optional<ImTextureID> make_texture(const std::vector<uint8_t>&, int, int) override {
    return reinterpret_cast<ImTextureID>(intptr_t(1));
  }
  void screenshot(Capture) override {}
  void close() override {}
};

void frame(App& app) {
  ImGui::NewFrame();
  app.ui();
  ImGui::Render();
}

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "layout_probe: %s\n", what.c_str());
  std::exit(1);
}

// Draws frames until `done` holds, for at most 20 s.
template <class F>
void frames_until(App& app, F done, const std::string& what) {
  auto limit = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    frame(app);
    if (done()) return;
    if (Clock::now() > limit) give_up("timed out waiting for " + what);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void append_utf8(std::string& out, unsigned c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

struct Run {
  std::string text;
  float x0, y0, x1, y1;
  ImU32 col;
};

// Every glyph quad keeps the atlas corners of its glyph; a quad whose corners
// are those of a known glyph is that character. A quad continues the text
// before it when it stands exactly where that text's pen put the next glyph,
// after no, one or two blanks (which draw no quad); anything else starts a new
// text, even on the same line.
struct Known {
  unsigned codepoint;
  const ImFontGlyph* glyph;
  const ImFont* font;
};

std::vector<Run> texts() {
  std::map<std::tuple<float, float, float, float>, Known> glyphs;
  for (ImFont* f : ImGui::GetIO().Fonts->Fonts) {
    for (const ImFontGlyph& g : f->Glyphs) {
      if (g.Visible) glyphs[{g.U0, g.V0, g.U1, g.V1}] = {g.Codepoint, &g, f};
    }
  }
  std::vector<Run> runs;
  ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
    const Known* last = nullptr;  // the glyph that ended the open text
    float last_x0 = 0, last_y0 = 0;
    for (int i = 0; i + 3 < v.Size;) {
      auto it = glyphs.find({v[i].uv.x, v[i].uv.y, v[i + 2].uv.x, v[i + 2].uv.y});
      if (it == glyphs.end() || v[i + 1].uv.x != v[i + 2].uv.x || v[i + 3].uv.x != v[i].uv.x) {
        last = nullptr;
        ++i;
        continue;
      }
      const Known& k = it->second;
      float x0 = v[i].pos.x, y0 = v[i].pos.y, x1 = v[i + 2].pos.x, y1 = v[i + 2].pos.y;
      int blanks = -1;
      if (last && last->font == k.font && runs.back().col == v[i].col &&
          std::fabs((y0 - k.glyph->Y0) - (last_y0 - last->glyph->Y0)) < 0.01f) {
        float pen = last_x0 - last->glyph->X0 + last->glyph->AdvanceX;
        const ImFontGlyph* blank = k.font->FindGlyphNoFallback(' ');
        float step = blank ? blank->AdvanceX : 0;
        for (int n = 0; n <= 2 && blanks < 0; ++n) {
          if (std::fabs(pen + n * step + k.glyph->X0 - x0) < 0.05f) blanks = n;
        }
      }
      if (blanks < 0) {
        runs.push_back({"", x0, y0, x1, y1, v[i].col});
      } else {
        runs.back().text.append(size_t(blanks), ' ');
      }
      Run& r = runs.back();
      append_utf8(r.text, k.codepoint);
      r.x0 = std::min(r.x0, x0);
      r.y0 = std::min(r.y0, y0);
      r.x1 = std::max(r.x1, x1);
      r.y1 = std::max(r.y1, y1);
      last = &k;
      last_x0 = x0;
      last_y0 = y0;
      i += 4;
    }
  }
  return runs;
}

void dump(App& app) {
  frame(app);
  for (const Run& r : texts()) {
    std::printf("{\"text\": %s, \"x0\": %.1f, \"y0\": %.1f, \"x1\": %.1f, \"y1\": %.1f, \"rgba\": [%u, %u, %u, %u]}\n",
                json_text(r.text).c_str(), r.x0, r.y0, r.x1, r.y1, r.col & 0xFF, (r.col >> 8) & 0xFF,
                (r.col >> 16) & 0xFF, r.col >> 24);
  }
  std::printf("{\"end\": true}\n");
  std::fflush(stdout);
}

State::Kind kind_named(const std::string& name) {
  if (name == "idle") return State::Kind::Idle;
  if (name == "starting") return State::Kind::Starting;
  if (name == "running") return State::Kind::Running;
  if (name == "error") return State::Kind::Error;
  give_up("unknown state " + name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) give_up("usage: layout_probe WIDTH HEIGHT STEP...");
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(std::strtof(argv[1], nullptr), std::strtof(argv[2], nullptr));
  io.DeltaTime = 1.0f / 30;
  build_fonts(io.Fonts);
  apply_window_style();
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

  ProbeHost host;
  {
    App app(host, Options{});
    frame(app);
    for (int i = 3; i < argc; ++i) {
      std::string step = argv[i];
      auto arg = [&] {
        if (i + 1 >= argc) give_up(step + " needs a value");
        return std::string(argv[++i]);
      };
      if (step == "query") {
        if (!app.control().setup()) give_up("no setup window to type into");
        app.control().setup()->query = arg();
        start_search(*app.control().setup(), host.repaint());
        frames_until(app, [&] { return app.control().setup() && !app.control().setup()->searching; }, "the search");
      } else if (step == "apply") {
        run_setup(app.control(), [](Setup&, const std::optional<LatLon>&) { return SetupClick::Apply; });
        if (app.control().setup()) give_up("Apply did not close the setup window");
      } else if (step == "lang") {
        app.control().choose_lang(static_cast<uint8_t>(std::stoi(arg())));
      } else if (step == "devices") {
        const Controller& c = app.control();
        frames_until(app, [&] { return !c.searching() && !c.devices().empty(); }, "the receiver list");
      } else if (step == "start") {
        app.control().start();
      } else if (step == "stop") {
        app.control().stop();
      } else if (step == "until") {
        State::Kind want = kind_named(arg());
        frames_until(app, [&] { return app.control().engine().state().kind == want; }, "the engine state");
      } else if (step == "touch") {
        std::ofstream(arg()) << "unplugged\n";
      } else if (step == "rm") {
        std::remove(arg().c_str());
      } else if (step == "dump") {
        dump(app);
      } else {
        give_up("unknown step " + step);
      }
    }
    // The receiver is released by the engine thread after Stop.
    app.control().engine().stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ImGui::DestroyContext();
  return 0;
}
