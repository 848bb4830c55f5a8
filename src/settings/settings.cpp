#include "settings/settings.h"

#include <algorithm>
#include <bitset>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/correction.h"
#include "platform/platform.h"
#include "util/utf8.h"

namespace orbivane {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;

// The twelve keys, in file order.
enum Field : int { LANG, HAS_LOC, LAT, LON, PLACE, CHANNEL, TONE, BIAS, ZOOM, DEVICE, GAINS, PPM,
                   SERVERS, FIELD_COUNT, UNKNOWN = FIELD_COUNT, NONE };

constexpr const char* KEYS[FIELD_COUNT] = {"lang", "has_loc", "lat",    "lon",   "place",
                                            "channel", "tone", "bias", "zoom", "device",
                                            "gains", "ppm", "servers"};

Field field_of(const std::string& key) {
  for (int f = 0; f < FIELD_COUNT; ++f) {
    if (key == KEYS[f]) return static_cast<Field>(f);
  }
  return UNKNOWN;
}

// Fills a Settings straight from the parser's events, so that no document is
// built: values of unknown keys, however large or deeply nested, are only
// counted through. nlohmann's SAX parser keeps its nesting on the heap, so
// deep input cannot exhaust the stack either. Returning false ends parsing
// and rejects the whole text.
class Reader final : public nlohmann::json_sax<Json> {
 public:
  explicit Reader(Settings& out) : s_(out) {}

  bool complete() const { return started_ && depth_ == 0; }

  bool null() override { return scalar_rejected_by_known_field(); }
  bool boolean(bool v) override {
    if (skipping()) return skipped_scalar();
    bool* target = field_ == HAS_LOC ? &s_.has_loc
                   : field_ == TONE  ? &s_.tone
                   : field_ == BIAS  ? &s_.bias
                                     : nullptr;
    if (target == nullptr || depth_ != 1) return false;
    *target = v;
    return member_done();
  }
  bool number_integer(number_integer_t v) override {
    if (skipping()) return skipped_scalar();
    return v < 0 ? signed_number(v) : unsigned_number(static_cast<uint64_t>(v));
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (skipping()) return skipped_scalar();
    return unsigned_number(v);
  }
  bool number_float(number_float_t v, const string_t&) override {
    if (skipping()) return skipped_scalar();
    if (in_ppm()) return ppm_number(v);
    if (depth_ != 1 || (field_ != LAT && field_ != LON)) return false;
    (field_ == LAT ? s_.lat : s_.lon) = v;
    return member_done();
  }
  bool string(string_t& v) override {
    if (skipping()) return skipped_scalar();
    if (depth_ == 2 && field_ == SERVERS) {
      s_.servers.push_back(std::move(v));
      return true;
    }
    if (depth_ != 1 || (field_ != PLACE && field_ != DEVICE)) return false;
    (field_ == PLACE ? s_.place : s_.device) = std::move(v);
    return member_done();
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (depth_ == 0) {
      if (started_) return false;
      started_ = true;
      depth_ = 1;
      return true;
    }
    if (skipping() || (depth_ == 1 && (field_ == GAINS || field_ == PPM))) {
      ++depth_;
      return true;
    }
    return false;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (!skipping() && !(depth_ == 1 && field_ == SERVERS)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (depth_ == 1) {
      field_ = field_of(k);
      if (field_ == UNKNOWN) return true;
      if (seen_.test(field_)) return false;
      seen_.set(field_);
      return true;
    }
    if (depth_ == 2 && (field_ == GAINS || field_ == PPM)) member_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Inside the value of an unknown key: everything is accepted and dropped.
  bool skipping() const { return field_ == UNKNOWN; }

  bool skipped_scalar() {
    if (depth_ == 1) field_ = NONE;
    return true;
  }

  // null is a valid value only for keys that are skipped anyway.
  bool scalar_rejected_by_known_field() {
    if (skipping()) return skipped_scalar();
    return false;
  }

  bool member_done() {
    field_ = NONE;
    return true;
  }

  bool close() {
    if (depth_ == 0) return false;
    --depth_;
    if (depth_ == 1) field_ = NONE;
    return true;
  }

  bool in_gains() const { return depth_ == 2 && field_ == GAINS; }
  bool in_ppm() const { return depth_ == 2 && field_ == PPM; }

  // Any finite number; normalised() brings it into range.
  bool ppm_number(double v) {
    if (!std::isfinite(v)) return false;
    s_.ppm[member_key_] = v;
    return true;
  }

  bool signed_number(int64_t v) {
    if (in_ppm()) return ppm_number(static_cast<double>(v));
    if (in_gains()) {
      if (v < std::numeric_limits<int32_t>::min()) return false;
      s_.gains[member_key_] = static_cast<int32_t>(v);
      return true;
    }
    if (depth_ != 1 || (field_ != LAT && field_ != LON)) return false;
    (field_ == LAT ? s_.lat : s_.lon) = static_cast<double>(v);
    return member_done();
  }

  bool unsigned_number(uint64_t v) {
    if (in_ppm()) return ppm_number(static_cast<double>(v));
    if (in_gains()) {
      if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
      s_.gains[member_key_] = static_cast<int32_t>(v);
      return true;
    }
    if (depth_ != 1) return false;
    switch (field_) {
      case LANG:
      case ZOOM:
        if (v > std::numeric_limits<uint8_t>::max()) return false;
        (field_ == LANG ? s_.lang : s_.zoom) = static_cast<uint8_t>(v);
        break;
      case CHANNEL:
        if (v > std::numeric_limits<size_t>::max()) return false;
        s_.channel = static_cast<size_t>(v);
        break;
      case LAT:
      case LON:
        (field_ == LAT ? s_.lat : s_.lon) = static_cast<double>(v);
        break;
      default:
        return false;
    }
    return member_done();
  }

  Settings& s_;
  int64_t depth_ = 0;
  bool started_ = false;
  Field field_ = NONE;
  std::bitset<FIELD_COUNT> seen_;
  std::string member_key_;  // inside "gains" or "ppm": the current key
};

// Invalid UTF-8 is repaired first: the loader rejects a file holding it, so
// writing such bytes (say, from a receiver serial number) would lose every
// setting at the next start.
std::string json_string(std::string_view raw) {
  const std::string s = repair_utf8(raw);
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

// The shortest digits that read back to the same double, always with a
// fraction or an exponent so that the number reads back as a float. Laid out
// as JSON writers commonly do: plain decimals for magnitudes from 1e-5 to
// below 1e16 (0.00001, 53.55, 180.0), otherwise one digit before the point
// and a bare exponent (1e16, 1.5e-7), never "e+16" or "e-05". JSON has no
// NaN or infinity; those become null (never produced by valid input).
std::string json_float(double d) {
  if (!std::isfinite(d)) return "null";
  // Scientific form gives the shortest round-trip digits and where the
  // decimal point belongs, whatever the magnitude.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  std::string_view t(buf, static_cast<size_t>(end - buf));
  std::string out;
  if (!t.empty() && t.front() == '-') {
    out += '-';
    t.remove_prefix(1);
  }
  const size_t e = t.find('e');
  if (e == std::string_view::npos) return "null";
  std::string digits;
  for (char c : t.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view exp_text = t.substr(e + 1);
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  int exp = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp);
  // The value is 0.<digits> x 10^point.
  const int n = static_cast<int>(digits.size());
  const int point = exp + 1;
  if (point >= n && point <= 16) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exp);
  }
  return out;
}

const char* json_bool(bool b) { return b ? "true" : "false"; }

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// Writes all of `text` to a new file at `path`, flushed to the disk, with the
// permissions of the file it is to replace (a user may have made it private).
bool write_new_file(const fs::path& path, std::string_view text, const fs::path& replaces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat old {};
  bool ok = ::stat(replaces.c_str(), &old) != 0 || ::fchmod(fd, old.st_mode & 07777) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The new file replaces the old one by name right after this; flushing it
  // first keeps a power cut from leaving an empty file under the old name.
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  return ok;
}

}  // namespace

Settings Settings::defaults() {
  Settings s;
  s.lang = lang_from_locale(platform::locale_id());
  return s;
}

bool Settings::operator==(const Settings& o) const {
  return lang == o.lang && has_loc == o.has_loc && lat == o.lat && lon == o.lon &&
         place == o.place && channel == o.channel && tone == o.tone && bias == o.bias &&
         zoom == o.zoom && device == o.device && gains == o.gains && ppm == o.ppm &&
         servers == o.servers;
}

uint8_t lang_from_locale(std::string_view id) {
  if (id.size() < 2) return 0;
  const auto lower = [&](size_t i) { return std::tolower(static_cast<unsigned char>(id[i])); };
  if (lower(0) == 'd' && lower(1) == 'e') return 1;
  if (lower(0) == 'f' && lower(1) == 'r') return 2;
  return 0;
}

fs::path settings_file() { return platform::config_base() / "Orbivane" / "settings.json"; }

std::optional<Settings> parse_settings(std::string_view text, const Settings& base) {
  Settings s = base;
  Reader reader(s);
  try {
    if (!Json::sax_parse(text.begin(), text.end(), &reader) || !reader.complete()) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return s;
}

namespace {

// An object of one number per receiver, one member per line.
template <class Map, class Format>
std::string per_receiver(const Map& values, Format format) {
  if (values.empty()) return "{}";
  std::string text = "{";
  const char* sep = "\n";
  for (const auto& [key, value] : values) {
    text += fmt::format("{}    {}: {}", sep, json_string(key), format(value));
    sep = ",\n";
  }
  return text + "\n  }";
}

}  // namespace

std::string settings_text(const Settings& s) {
  const std::string gains = per_receiver(s.gains, [](int32_t v) { return std::to_string(v); });
  const std::string ppm = per_receiver(s.ppm, [](double v) { return json_float(v); });
  // Written only when there are servers, so that a file without them reads
  // as it did before they existed.
  std::string servers;
  if (!s.servers.empty()) {
    servers = ",\n  \"servers\": [";
    for (size_t i = 0; i < s.servers.size(); ++i) {
      servers += fmt::format("{}\n    {}", i == 0 ? "" : ",", json_string(s.servers[i]));
    }
    servers += "\n  ]";
  }
  return fmt::format(
      "{{\n"
      "  \"lang\": {},\n"
      "  \"has_loc\": {},\n"
      "  \"lat\": {},\n"
      "  \"lon\": {},\n"
      "  \"place\": {},\n"
      "  \"channel\": {},\n"
      "  \"tone\": {},\n"
      "  \"bias\": {},\n"
      "  \"zoom\": {},\n"
      "  \"device\": {},\n"
      "  \"gains\": {},\n"
      "  \"ppm\": {}{}\n"
      "}}",
      s.lang, json_bool(s.has_loc), json_float(s.lat), json_float(s.lon), json_string(s.place),
      s.channel, json_bool(s.tone), json_bool(s.bias), s.zoom, json_string(s.device), gains, ppm,
      servers);
}

Settings normalised(Settings s, const Options& options,
                    const std::function<size_t(double lat, double lon)>& best_channel) {
  if (options.lang) s.lang = *options.lang;
  size_t channel = s.channel;
  if (options.loc) {
    s.lat = options.loc->at.lat;
    s.lon = options.loc->at.lon;
    s.place = options.loc->name;
    s.has_loc = true;
    channel = best_channel(s.lat, s.lon);
  }
  if (options.channel) channel = *options.channel;
  s.channel = std::min<size_t>(channel, 2);
  s.zoom = std::clamp<uint8_t>(s.zoom, 3, 19);
  for (auto& [id, ppm] : s.ppm) ppm = limited_ppm(ppm);
  return s;
}

bool no_store_requested(const Options& options) {
  return options.loc.has_value() || options.lang.has_value() || options.screenshot.has_value();
}

SettingsFile::SettingsFile(fs::path path) : path_(std::move(path)) {}

Settings SettingsFile::load() {
  Settings defaults = Settings::defaults();
  keep_invalid_ = false;
  std::error_code ec;
  const fs::file_status status = fs::status(path_, ec);
  if (ec || !fs::exists(status)) return defaults;
  std::optional<Settings> loaded;
  if (auto text = read_file(path_)) loaded = parse_settings(*text, defaults);
  if (loaded) return *loaded;
  keep_invalid_ = !fs::is_directory(status);
  return defaults;
}

bool SettingsFile::store(const Settings& s, bool no_store) {
  if (no_store) return false;
  std::error_code ec;
  // Replacing a symbolic link by name would cut it; write where it points.
  fs::path target = path_;
  if (fs::is_symlink(path_, ec)) {
    fs::path resolved = fs::canonical(path_, ec);
    if (!ec) target = resolved;
  }
  fs::create_directories(target.parent_path(), ec);

  fs::path temp = target;
  temp += fmt::format(".{}.tmp", ::getpid());
  if (!write_new_file(temp, settings_text(s), target)) {
    ::unlink(temp.c_str());
    return false;
  }
  if (keep_invalid_) {
    fs::path backup = target;
    backup += ".bak";
    if (::rename(target.c_str(), backup.c_str()) != 0 && errno != ENOENT) {
      ::unlink(temp.c_str());
      return false;
    }
    keep_invalid_ = false;
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace orbivane
