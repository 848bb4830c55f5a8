// Vendor receiver libraries: found and loaded at run time (never linked),
// their entry points resolved from a table each family fills in, and the
// hint shown when a vendor's open call fails.
//
// A family describes its library once:
//
//   struct FooApi {                                   // published signatures
//     int (*open)(foo_dev**, uint32_t) = nullptr;
//     int (*set_bias)(foo_dev*, int) = nullptr;       // optional
//   };
//   const VendorLibrary<FooApi> FOO{"foo", "foo", {
//       {"foo_open", Need::Required, &FooApi::open},
//       {"foo_set_bias", Need::Optional, &FooApi::set_bias},
//   }};
//
// and FOO.get() gives the filled-in table, or the text naming why not.
//
// Threads: load_lib, resolve_entries and VendorLibrary::get may be called from
// any thread; get() serialises its own loading. A table handed out by get()
// is never freed or changed, and its library never unloaded: vendor threads
// may still run in it while the process exits.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orbivane {

// A loaded vendor library, never unloaded once in use. symbol<F>() resolves
// an entry point.
class Library {
 public:
  explicit Library(void* handle) : handle_(handle) {}
  void* handle() const { return handle_; }
  void* raw_symbol(const char* name) const;
  // The loader's message about the last failed look-up on this thread.
  static std::string last_error();
  // Unloads a library that turned out unusable (a required entry missing).
  void close();
  template <class F>
  F* symbol(const char* name) const {
    return reinterpret_cast<F*>(raw_symbol(name));
  }

 private:
  void* handle_;
};

// One candidate the system loader refused, and its message.
struct LoadFailure {
  std::string candidate;
  std::string message;
};

struct LoadResult {
  std::optional<Library> library;
  std::string path;                   // the candidate that loaded
  std::vector<LoadFailure> failures;  // candidates tried before, in order
  std::string error;                  // load_lib: "driver library '{}' not found ({})"
};

// Tries each candidate in order and keeps the first that loads. An absolute
// path that does not exist is skipped without asking the loader; a bare name
// goes to the system loader's own search. error stays empty: its text is the
// caller's.
LoadResult load_first(const std::vector<std::string>& candidates);

// Searches the driver library folders, then the system loader, for these
// file names (see platform.h); name is what the error text calls it.
LoadResult load_lib_files(const std::string& name, const std::vector<std::string>& files);

// Searches the driver library folders for lib{name}; see platform.h.
LoadResult load_lib(const std::string& name);

// ---- Entry points -----------------------------------------------------------

enum class Need : bool { Optional, Required };

// One row of a family's table: the exported name, whether the driver can do
// without it, and the slot of the function table it fills.
template <class Api>
struct EntryPoint {
  template <class F>
  EntryPoint(const char* entry, Need need_, F* Api::*slot)
      : name(entry),
        need(need_),
        store([slot](Api& api, void* symbol) { api.*slot = reinterpret_cast<F*>(symbol); }) {}

  const char* name;
  Need need;
  std::function<void(Api&, void*)> store;
};

template <class Api>
using EntryTable = std::vector<EntryPoint<Api>>;

// A filled-in function table, or why not.
template <class Api>
struct Resolved {
  std::optional<Api> api;
  std::string error;  // "{family}: {entry} ({loader message})"
};

// The text for a required entry point that is missing; reads the loader's
// message, so call it right after the failed look-up.
std::string missing_entry(const std::string& family, const char* entry);

// Looks every entry up in table order; absent optional ones stay null. The
// first missing required one is the error, and nothing after it is looked up.
template <class Api>
Resolved<Api> resolve_entries(const Library& library, const std::string& family,
                              const EntryTable<Api>& table) {
  Api api{};
  for (const EntryPoint<Api>& entry : table) {
    void* symbol = library.raw_symbol(entry.name);
    if (symbol == nullptr && entry.need == Need::Required) {
      return {std::nullopt, missing_entry(family, entry.name)};
    }
    entry.store(api, symbol);
  }
  return {std::move(api), {}};
}

// A function table, or the text saying why it could not be had.
template <class Api>
struct ApiLoad {
  const Api* api = nullptr;
  std::string error;
};

// A family's library: its search, the prefix of its missing-entry texts and
// its entry table. get() loads on the first success and keeps the table for
// the life of the process; a failure is tried again at the next call (the
// receiver may be plugged in and its library installed meanwhile).
template <class Api>
class VendorLibrary {
 public:
  // lib{name} in the usual file names (see load_lib).
  VendorLibrary(std::string name, std::string family, EntryTable<Api> table)
      : VendorLibrary(std::move(name), {}, std::move(family), std::move(table)) {}
  // These file names instead, for libraries versioned otherwise.
  VendorLibrary(std::string name, std::vector<std::string> files, std::string family,
                EntryTable<Api> table)
      : name_(std::move(name)),
        files_(std::move(files)),
        family_(std::move(family)),
        table_(std::move(table)),
        state_(std::make_unique<State>()) {}

  ApiLoad<Api> get() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->cached != nullptr) return {state_->cached, {}};
    LoadResult loaded = files_.empty() ? load_lib(name_) : load_lib_files(name_, files_);
    if (!loaded.library) return {nullptr, loaded.error};
    Resolved<Api> resolved = resolve(*loaded.library);
    if (!resolved.api) {
      loaded.library->close();
      return {nullptr, resolved.error};
    }
    state_->cached = new Api(std::move(*resolved.api));  // never freed, see above
    return {state_->cached, {}};
  }

  // The table against a library loaded elsewhere; changes nothing here.
  Resolved<Api> resolve(const Library& library) const {
    return resolve_entries(library, family_, table_);
  }
  // Nothing when every required entry point is there, else resolve's error.
  std::optional<std::string> check(const Library& library) const {
    Resolved<Api> resolved = resolve(library);
    if (resolved.api) return std::nullopt;
    return resolved.error;
  }

 private:
  struct State {
    std::mutex mutex;
    const Api* cached = nullptr;
  };
  std::string name_;
  std::vector<std::string> files_;
  std::string family_;
  EntryTable<Api> table_;
  std::unique_ptr<State> state_;
};

// ---- Open failures ------------------------------------------------------------

enum class CodeFamily { Airspy, Libusb };
// "{name}: open failed ({code}) – {hint}", German when the current language
// is German, English otherwise.
std::string open_error(const std::string& name, int code, CodeFamily family);

}  // namespace orbivane
