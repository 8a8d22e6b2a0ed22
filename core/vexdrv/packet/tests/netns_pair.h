// Two network namespaces joined by a veth pair, for tests that send real
// packets: "a" holds 10.77.0.1/24 on its end, "b" 10.77.0.2/24. The names
// start with "kq-" and carry the process id, so that cases running at once
// do not meet; both namespaces (and every rule in them) go with the object.
#pragma once
#include <string>
#include <vector>

namespace kestrel::vexdrv::packet::test {

inline constexpr const char* kAddressA = "10.77.0.1";
inline constexpr const char* kAddressB = "10.77.0.2";

class NetnsPair {
 public:
  NetnsPair();
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  // Empty when packets can be sent here, else why not (not root, no `ip
  // netns`), for GTEST_SKIP.
  static std::string Unavailable();

  bool ok() const { return ok_; }
  const std::string& a() const { return a_; }
  const std::string& b() const { return b_; }

  // Moves the calling thread into a namespace; what it opens and starts
  // from then on lives there.
  bool EnterA() const { return Enter(a_); }
  bool EnterB() const { return Enter(b_); }
  static bool Enter(const std::string& name);

 private:
  std::string a_;
  std::string b_;
  bool ok_ = false;
};

// Runs a program (found under /usr/sbin, /sbin, /usr/bin, /bin) with its
// words; true on exit 0. `output`, when given, receives its standard output.
bool RunTool(const std::vector<std::string>& words, std::string* output = nullptr);

}  // namespace kestrel::vexdrv::packet::test
