// Starts tests/net/fake_services.py on 127.0.0.1 for the life of the
// object and reads back the requests it received.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace orbivane::test {

class FakeServices {
 public:
  FakeServices();
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  // "http://127.0.0.1:PORT"; empty when the server could not be started.
  const std::string& base() const { return base_; }
  // One "<request line>\t<User-Agent>" per request, oldest first.
  std::vector<std::string> requests() const;

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;  // closing it ends the server
  std::string dir_;
  std::string log_;
  std::string base_;
};

// Sets (or, given nothing, removes) an environment variable for the life of
// the object, then puts the old value back. Tests point the services at
// their fixtures with it and never leave them aimed at the public hosts.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A test suite that shares one server among its tests.
class ServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new FakeServices(); }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(server->base().empty()) << "fixture server did not start"; }
  static FakeServices* server;
};

}  // namespace orbivane::test
